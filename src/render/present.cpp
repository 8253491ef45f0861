// Presentation: the finished work picture, filtered or not, stretched onto the window-sized canvas.
// This room owns the stretch and the canvas; which way the picture takes is CurrentForms().presentation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"

BITMAP *canvas = nullptr;

//---------------------------------------------------------------- The learned stretch
// Where the stretch's rows come from: the work picture, the filter bitmap, or the filter's rows made
// one at a time. Each is asked for top to bottom, each row at most once.
enum RowSource { WORK_PICTURE, FILTER_BITMAP, FILTERED_ROWS };

static const uint32_t *SourceRow(RowSource source, int r, int share) {
  switch (source) {
    case WORK_PICTURE:
      return reinterpret_cast<const uint32_t *>(buffer->line[r]);
    case FILTER_BITMAP:
      return reinterpret_cast<const uint32_t *>(temp->line[r]);
    case FILTERED_ROWS:
      return FilteredRow(r, share);
  }
  return nullptr;
}

// The first canvas row from y on that takes a source row of its own: where a run of the stretch may
// begin, so that every source row is asked for by one run alone.
static int RunStart(const StretchPlan &plan, int y) {
  while (y > 0 && y < ARESY && plan.rows[y] == plan.rows[y - 1]) y++;
  return y;
}

// Canvas rows first .. end - 1 on thread `share`.
static void StretchRun(const StretchPlan &plan, RowSource source, int share, int first, int end) {
  if (first >= end) return;
  const std::vector<int> &columns = plan.columns, &rows = plan.rows, &runs = plan.runs;
  for (int y = first; y < end; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(canvas->line[y]);
    // Enlarging repeats rows: copy the one just made.
    if (y > first && rows[y] == rows[y - 1]) {
      memcpy(out, canvas->line[y - 1], sizeof(uint32_t) * ARESX);
      continue;
    }
    const uint32_t *in = SourceRow(source, rows[y], share);
    if (plan.copyRuns) {
      for (size_t k = 0; k + 1 < runs.size(); k++) {
        memcpy(out + runs[k], in + columns[runs[k]], sizeof(uint32_t) * (runs[k + 1] - runs[k]));
      }
      continue;
    }
    StretchPixels(in, RESX, columns.data(), out, ARESX);
  }
}

// The learned stretch over the rows `source` hands out, its rows shared out.
static void StretchRows(RowSource source) {
  const StretchPlan &plan = *LearnedStretch(RESX - 1, RESY - 1, ARESX, ARESY);
  const int rowWork = ARESX + (source == FILTERED_ROWS ? FILTER_ROW_PASSES * RESX : 0);
  ShareRows(ARESY, rowWork, [&plan, source](int share, int first, int end) {
    StretchRun(plan, source, share, RunStart(plan, first), RunStart(plan, end));
  });
}

void StretchToCanvas(BITMAP *source) {
  switch (CurrentForms().presentation) {
    case PRESENT_LIBRARY:
      stretch_blit(source, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
      return;
    case PRESENT_LEARNED:
    case PRESENT_FILTERED_ROWS:
      StretchRows(source == buffer ? WORK_PICTURE : FILTER_BITMAP);
      return;
    case PRESENT_SMOOTH_REFERENCE:
    case PRESENT_SMOOTH:
      SmoothToCanvas(source);
      return;
  }
}

PictureArea PictureOnCanvas(int canvasWidth, int canvasHeight) { return {0, 0, canvasWidth, canvasHeight}; }

//---------------------------------------------------------------- The picture
// A new canvas of ARESX x ARESY in place of the old one, its pixels as the library leaves them; false,
// the old one kept, when memory runs out.
static bool ReplaceCanvas() {
  BITMAP *made = create_bitmap(ARESX, ARESY);
  if (!made) return false;
  if (canvas) destroy_bitmap(canvas);
  canvas = made;
  return true;
}

bool CreateCanvas() {
  if (!ReplaceCanvas()) return false;
  clear_bitmap(canvas);
  return true;
}

// The library draws on a memory bitmap only through its row pointers: re-seated, they lead every
// drawing into `pixels`, and the bitmap's own block is never touched (so never backed by memory).
bool CreateCanvasIn(unsigned char *pixels, int pitch) {
  if (!ReplaceCanvas()) return false;
  MoveCanvasTo(pixels, pitch);
  return true;
}

void MoveCanvasTo(unsigned char *pixels, int pitch) {
  for (int y = 0; y < canvas->h; y++) canvas->line[y] = pixels + static_cast<size_t>(y) * pitch;
}

// Unfiltered, the work picture itself; filtered, straight from the filter's rows, made only where the
// stretch takes one (nothing reads the filter bitmap but this stretch), or else through the filter
// bitmap.
void ComposePicture() {
  if (CurrentForms().presentation == PRESENT_FILTERED_ROWS) {
    BeginFilteredRows();
    StretchRows(FILTERED_ROWS);
  } else if (antiAliasMode == FILTER_OFF) {
    StretchToCanvas(buffer);
  } else {
    AntiAlias();
    StretchToCanvas(temp);
  }
}
