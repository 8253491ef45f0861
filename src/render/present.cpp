// Presentation: the finished work picture, filtered or not, stretched onto the window-sized canvas.
// This room owns the stretch and the canvas, and decides which way the picture takes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

BITMAP *canvas = nullptr;

//---------------------------------------------------------------- The learned stretch
// Where the stretch's rows come from: the work picture, the filter bitmap, or the filter's rows made
// one at a time. Each is asked for top to bottom, each row at most once.
enum RowSource { WORK_PICTURE, FILTER_BITMAP, FILTERED_ROWS };

static const uint32_t *SourceRow(RowSource source, int r, int share) {
  if (source == FILTERED_ROWS) return FilteredRow(r, share);
  return reinterpret_cast<const uint32_t *>((source == WORK_PICTURE ? buffer : temp)->line[r]);
}

// The part of the picture a plain stretch takes (source columns sx .. sx + sw - 1, rows sy .. sy + sh -
// 1, of RESX - 1 by RESY - 1 as stretch_blit takes them) and where on the canvas it lays them: the
// picture's PictureInWindow, black beside it.
struct StretchView {
  int sx, sy, sw, sh;  // in the source
  int dx, dy, dw, dh;  // on the canvas
};

// Cropped, the part of the picture the window shows, the offset and the width rounded; kept whole,
// all of it over the part of the canvas it fits.
static void ViewAxis(int sourceLength, int offset, int length, int canvasLength, int *s, int *sLength, int *d,
                     int *dLength) {
  if (offset >= 0) {
    *s = 0;
    *sLength = sourceLength;
    *d = offset;
    *dLength = length;
    return;
  }
  const auto scaled = [&](int64_t n) { return static_cast<int>((2 * n * sourceLength + length) / (2 * length)); };
  *sLength = std::clamp(scaled(canvasLength), 1, sourceLength);
  *s = std::min(scaled(-static_cast<int64_t>(offset)), sourceLength - *sLength);
  *d = 0;
  *dLength = canvasLength;
}

static StretchView PlainStretchView() {
  const PictureArea area = PictureInWindow(ARESX, ARESY);
  StretchView v;
  ViewAxis(RESX - 1, area.left, area.width, ARESX, &v.sx, &v.sw, &v.dx, &v.dw);
  ViewAxis(RESY - 1, area.top, area.height, ARESY, &v.sy, &v.sh, &v.dy, &v.dh);
  return v;
}

// The canvas beside the view black.
static void ClearBars(const StretchView &v) {
  if (v.dy > 0) rectfill(canvas, 0, 0, ARESX - 1, v.dy - 1, makecol(0, 0, 0));
  if (v.dy + v.dh < ARESY) rectfill(canvas, 0, v.dy + v.dh, ARESX - 1, ARESY - 1, makecol(0, 0, 0));
  if (v.dx > 0) rectfill(canvas, 0, v.dy, v.dx - 1, v.dy + v.dh - 1, makecol(0, 0, 0));
  if (v.dx + v.dw < ARESX) rectfill(canvas, v.dx + v.dw, v.dy, ARESX - 1, v.dy + v.dh - 1, makecol(0, 0, 0));
}

// The first row of the view from y on that takes a source row of its own: where a run of the stretch
// may begin, so that every source row is asked for by one run alone.
static int RunStart(const StretchPlan &plan, int y) {
  const int height = static_cast<int>(plan.rows.size());
  while (y > 0 && y < height && plan.rows[y] == plan.rows[y - 1]) y++;
  return y;
}

// The picture's row `in` across the view's width from `out`.
static void StretchAcross(const StretchPlan &plan, const StretchView &v, const uint32_t *in, uint32_t *out) {
  in += v.sx;
  if (!plan.copyRuns) {
    StretchPixels(in, RESX - v.sx, plan.columns.data(), out, v.dw);
    return;
  }
  const std::vector<int> &runs = plan.runs;
  for (size_t k = 0; k + 1 < runs.size(); k++) {
    memcpy(out + runs[k], in + plan.columns[runs[k]], sizeof(uint32_t) * (runs[k + 1] - runs[k]));
  }
}

// Rows first .. end - 1 of the view on thread `share`.
static void StretchRun(const StretchPlan &plan, const StretchView &v, RowSource source, int share, int first,
                       int end) {
  const std::vector<int> &rows = plan.rows;
  for (int y = first; y < end; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(canvas->line[v.dy + y]) + v.dx;
    // Enlarging repeats rows: copy the one just made.
    if (y > first && rows[y] == rows[y - 1]) {
      memcpy(out, reinterpret_cast<uint32_t *>(canvas->line[v.dy + y - 1]) + v.dx, sizeof(uint32_t) * v.dw);
      continue;
    }
    StretchAcross(plan, v, SourceRow(source, v.sy + rows[y], share), out);
  }
}

// The learned stretch over the canvas's top `band` rows, from the rows `source` hands out, its rows
// shared out.
static void StretchRows(RowSource source, int band) {
  const StretchView v = PlainStretchView();
  const StretchPlan &plan = *LearnedStretch(v.sw, v.sh, v.dw, v.dh);
  if (band > 0) {
    set_clip_rect(canvas, 0, 0, ARESX - 1, band - 1);
    ClearBars(v);
    set_clip_rect(canvas, 0, 0, ARESX - 1, ARESY - 1);
  }
  const int rowWork = v.dw + (source == FILTERED_ROWS ? FILTER_ROW_PASSES * RESX : 0);
  ShareRows(std::clamp(band - v.dy, 0, v.dh), rowWork, [&plan, &v, source](int share, int first, int end) {
    StretchRun(plan, v, source, share, RunStart(plan, first), RunStart(plan, end));
  });
}

// Smooth, the fast form needs the rows of the work and the filter bitmaps and of the canvas. So does
// the learned stretch, at the sizes its plan was learned for; the filter's rows straight into it
// need the discs and rings learned, as the filter's own direct form does.
Presentation CurrentPresentation() {
  const Forms &f = CurrentForms();
  const bool direct = f.workRows && DirectPixels(temp) && DirectPixels(canvas);
  if (smooth == 1) return direct ? PRESENT_SMOOTH : PRESENT_SMOOTH_REFERENCE;
  if (!direct || canvas->w != ARESX || canvas->h != ARESY || RESX < 2 || RESY < 2) return PRESENT_LIBRARY;
  const StretchView v = PlainStretchView();
  if (!LearnedStretch(v.sw, v.sh, v.dw, v.dh)) return PRESENT_LIBRARY;
  const SampleShape draws = FILTER_MODES[antiAliasMode].draws;
  if (draws == SAMPLE_PIXEL || (draws != SAMPLE_NOTHING && f.filterShapes)) return PRESENT_FILTERED_ROWS;
  return PRESENT_LEARNED;
}

void StretchToCanvas(BITMAP *source) {
  const Presentation presentation = CurrentPresentation();
  switch (presentation) {
    case PRESENT_LIBRARY: {
      const StretchView v = PlainStretchView();
      ClearBars(v);
      stretch_blit(source, canvas, v.sx, v.sy, v.sw, v.sh, v.dx, v.dy, v.dw, v.dh);
      return;
    }
    case PRESENT_LEARNED:
    case PRESENT_FILTERED_ROWS:
      StretchRows(source == buffer ? WORK_PICTURE : FILTER_BITMAP, ARESY);
      return;
    case PRESENT_SMOOTH_REFERENCE:
    case PRESENT_SMOOTH:
      SmoothToCanvas(source, presentation == PRESENT_SMOOTH);
      return;
  }
}

//---------------------------------------------------------------- Rows for a server that stretches
// A server that repeats rows takes the plain learned stretch only: its rows are whole canvas rows,
// each made from one picture row. A pass over the stretched picture would need it here.
bool PlainPictureRows(PictureRows *out) {
  // The glow lights window pixels between the rows: the canvas is no longer its rows repeated.
  if (glow > 0) return false;
  const Presentation presentation = CurrentPresentation();
  if (presentation != PRESENT_LEARNED && presentation != PRESENT_FILTERED_ROWS) return false;
  const StretchView v = PlainStretchView();
  out->top = v.dy;
  out->height = v.dh;
  out->count = v.sh;
  out->rows = &LearnedStretch(v.sw, v.sh, v.dw, v.dh)->rows;
  return true;
}

// The filter's rows come in one pass: here the whole filter bitmap is made first.
void ComposeForServer(int band, unsigned char *pixels, int pitch) {
  if (antiAliasMode != FILTER_OFF) AntiAlias();
  const RowSource source = antiAliasMode == FILTER_OFF ? WORK_PICTURE : FILTER_BITMAP;
  StretchRows(source, band);
  const StretchView v = PlainStretchView();
  const StretchPlan &plan = *LearnedStretch(v.sw, v.sh, v.dw, v.dh);
  ShareRows(v.sh, v.dw, [&plan, &v, source, pixels, pitch](int share, int first, int end) {
    for (int r = first; r < end; r++) {
      // A whole canvas row, the bars beside the view black.
      uint32_t *out = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(r) * pitch);
      memset(out, 0, sizeof(uint32_t) * v.dx);
      memset(out + v.dx + v.dw, 0, sizeof(uint32_t) * (ARESX - v.dx - v.dw));
      StretchAcross(plan, v, SourceRow(source, v.sy + r, share), out + v.dx);
    }
  });
}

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
// bitmap. The glow then spreads the stretched picture's light at the window's own resolution.
void ComposePicture() {
  if (CurrentPresentation() == PRESENT_FILTERED_ROWS) {
    BeginFilteredRows();
    StretchRows(FILTERED_ROWS, ARESY);
  } else if (antiAliasMode == FILTER_OFF) {
    StretchToCanvas(buffer);
  } else {
    AntiAlias();
    StretchToCanvas(temp);
  }
  AddGlow();
}
