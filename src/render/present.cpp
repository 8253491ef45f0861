// Presentation: the finished work picture, filtered or not, stretched onto the window-sized canvas.
// This room owns the stretch and its plan, and the canvas.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"

BITMAP *canvas = nullptr;

//---------------------------------------------------------------- Caches
// How the direct stretch covers the canvas from the source's RESX - 1 by RESY - 1 pixels: learned from
// the library for one pair of sizes and kept until either changes. Holds one entry per canvas column
// and row (at most 8192 each).
static struct {
  int sourceWidth = -1, sourceHeight = -1, width = -1, height = -1;  // the sizes it was learned for
  bool known = false;               // false when the library's stretch could not be learned
  std::vector<int> columns, rows;   // the source column of each canvas column, the source row of each row
  // Where the canvas is about as wide as the picture, most columns take the source pixel after the
  // previous column's: such runs are copied whole. runs holds where each begins, then the width.
  std::vector<int> runs;
  bool copyRuns = false;
} plan;

//---------------------------------------------------------------- The stretch
// Which source pixel each destination pixel of one axis takes: learned from the library by
// stretching a line of pixels that hold their own index, so the direct form picks exactly the
// library's pixels. stretch_blit steps each axis on its own.
static bool LearnAxis(int sourceLength, int length, bool columns, std::vector<int> &map) {
  BITMAP *from = create_bitmap_ex(32, columns ? sourceLength + 1 : 1, columns ? 1 : sourceLength + 1);
  BITMAP *to = create_bitmap_ex(32, columns ? length : 1, columns ? 1 : length);
  bool learned = from && to;
  if (learned) {
    for (int k = 0; k <= sourceLength; k++) {
      reinterpret_cast<uint32_t *>(from->line[columns ? 0 : k])[columns ? k : 0] = static_cast<uint32_t>(k);
    }
    clear_to_color(to, 0xFFFFFFFF);
    if (columns) {
      stretch_blit(from, to, 0, 0, sourceLength, 1, 0, 0, length, 1);
    } else {
      stretch_blit(from, to, 0, 0, 1, sourceLength, 0, 0, 1, length);
    }
    map.resize(length);
    for (int k = 0; k < length; k++) {
      const uint32_t v = reinterpret_cast<uint32_t *>(to->line[columns ? 0 : k])[columns ? k : 0];
      learned = learned && v <= static_cast<uint32_t>(sourceLength);
      map[k] = static_cast<int>(v);
    }
  }
  if (from) destroy_bitmap(from);
  if (to) destroy_bitmap(to);
  return learned;
}

// The stretch's runs of rows and its shuffles take each axis's source pixels in order.
static bool Rising(const std::vector<int> &map) { return std::is_sorted(map.begin(), map.end()); }

static void FindRuns() {
  plan.runs.clear();
  for (size_t x = 0; x < plan.columns.size(); x++) {
    if (x == 0 || plan.columns[x] != plan.columns[x - 1] + 1) plan.runs.push_back(static_cast<int>(x));
  }
  plan.runs.push_back(static_cast<int>(plan.columns.size()));
  plan.copyRuns = plan.columns.size() >= 8 * (plan.runs.size() - 1);
}

// The plan for the current sizes; false when it cannot be learned.
static bool PlanKnown() {
  const int sourceWidth = RESX - 1, sourceHeight = RESY - 1;
  if (plan.sourceWidth != sourceWidth || plan.sourceHeight != sourceHeight || plan.width != canvas->w ||
      plan.height != canvas->h) {
    plan.sourceWidth = sourceWidth;
    plan.sourceHeight = sourceHeight;
    plan.width = canvas->w;
    plan.height = canvas->h;
    plan.known = LearnAxis(sourceWidth, canvas->w, true, plan.columns) &&
                 LearnAxis(sourceHeight, canvas->h, false, plan.rows) && Rising(plan.columns) && Rising(plan.rows);
    if (plan.known) FindRuns();
  }
  return plan.known;
}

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
static int RunStart(int y) {
  while (y > 0 && y < ARESY && plan.rows[y] == plan.rows[y - 1]) y++;
  return y;
}

// Canvas rows first .. end - 1 on thread `share`.
static void StretchRun(RowSource source, int share, int first, int end) {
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

// The direct stretch over the rows `source` hands out, its rows shared out; false, with nothing asked
// or drawn, where the plan cannot be learned.
static bool StretchRows(RowSource source) {
  if (!PlanKnown()) return false;
  const int rowWork = ARESX + (source == FILTERED_ROWS ? FILTER_ROW_PASSES * RESX : 0);
  ShareRows(ARESY, rowWork, [source](int share, int first, int end) {
    StretchRun(source, share, RunStart(first), RunStart(end));
  });
  return true;
}

void StretchToCanvas(BITMAP *source) {
  const bool sourceRows = source == buffer ? CurrentForms().workRows : CurrentForms().filterRows;
  if (CurrentForms().stretchRows && sourceRows && StretchRows(source == buffer ? WORK_PICTURE : FILTER_BITMAP)) {
    return;
  }
  stretch_blit(source, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
}

// The plan first: mode 6 draws its random radii as the filter begins, and must not draw them twice.
static bool StretchFilteredRows() {
  if (!PlanKnown()) return false;
  BeginFilteredRows();
  return StretchRows(FILTERED_ROWS);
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
// bitmap.
void ComposePicture() {
  const Forms &forms = CurrentForms();
  if (antiAliasMode == FILTER_OFF) {
    if (!forms.stretchRows || !forms.workRows || !StretchRows(WORK_PICTURE)) {
      stretch_blit(buffer, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
    }
  } else if (!forms.filteredRows || !StretchFilteredRows()) {
    AntiAlias();
    StretchToCanvas(temp);
  }
}
