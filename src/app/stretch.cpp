// Stretching the picture to the window-sized canvas: the library's stretch_blit, or rows copied directly.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"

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

// How the direct form covers the whole canvas from sourceWidth x sourceHeight pixels.
struct StretchPlan {
  std::vector<int> columns, rows;  // the source column of each canvas column, the source row of each row
  // Where the canvas is about as wide as the picture, most columns take the source pixel after the
  // previous column's: such runs are copied whole. runs holds where each begins, then the width.
  std::vector<int> runs;
  bool copyRuns = false;
};

static void FindRuns(StretchPlan &plan) {
  plan.runs.clear();
  for (size_t x = 0; x < plan.columns.size(); x++) {
    if (x == 0 || plan.columns[x] != plan.columns[x - 1] + 1) plan.runs.push_back(static_cast<int>(x));
  }
  plan.runs.push_back(static_cast<int>(plan.columns.size()));
  plan.copyRuns = plan.columns.size() >= 8 * (plan.runs.size() - 1);
}

// The plan for the current sizes, learned once per pair of sizes; nullptr when it cannot be learned.
static const StretchPlan *Plan(int sourceWidth, int sourceHeight) {
  static StretchPlan plan;
  static int key[4] = {-1, -1, -1, -1};
  static bool known = false;
  const int now[4] = {sourceWidth, sourceHeight, canvas->w, canvas->h};
  if (memcmp(key, now, sizeof(now)) != 0) {
    memcpy(key, now, sizeof(now));
    known = LearnAxis(sourceWidth, canvas->w, true, plan.columns) &&
            LearnAxis(sourceHeight, canvas->h, false, plan.rows);
    if (known) FindRuns(plan);
  }
  return known ? &plan : nullptr;
}

bool StretchRowsToCanvas(const uint32_t *(*sourceRow)(int r)) {
  if (!DirectPixels(canvas) || ARESX != canvas->w || ARESY != canvas->h || RESX < 2 || RESY < 2) return false;
  const StretchPlan *plan = Plan(RESX - 1, RESY - 1);
  if (!plan) return false;
  const std::vector<int> &columns = plan->columns, &rows = plan->rows, &runs = plan->runs;
  for (int y = 0; y < ARESY; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(canvas->line[y]);
    // Enlarging repeats rows: copy the one just made.
    if (y > 0 && rows[y] == rows[y - 1]) {
      memcpy(out, canvas->line[y - 1], sizeof(uint32_t) * ARESX);
      continue;
    }
    const uint32_t *in = sourceRow(rows[y]);
    if (plan->copyRuns) {
      for (size_t k = 0; k + 1 < runs.size(); k++) {
        memcpy(out + runs[k], in + columns[runs[k]], sizeof(uint32_t) * (runs[k + 1] - runs[k]));
      }
      continue;
    }
    for (int x = 0; x < ARESX; x++) out[x] = in[columns[x]];
  }
  return true;
}

static BITMAP *stretched;  // the bitmap StretchToCanvas is stretching
static const uint32_t *StretchedRow(int r) { return reinterpret_cast<const uint32_t *>(stretched->line[r]); }

void StretchToCanvas(BITMAP *source) {
  stretched = source;
  if (DirectPixels(source) && StretchRowsToCanvas(StretchedRow)) return;
  stretch_blit(source, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
}
