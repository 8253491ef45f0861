// The learned stretch: which source pixel stretch_blit takes for each canvas column and row.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "render/internal.h"

//---------------------------------------------------------------- Caches
// The plan for one pair of sizes, kept until either changes.
static struct {
  std::array<int, 4> sizes = {-1, -1, -1, -1};  // the source's width and height, then the canvas's
  bool known = false;  // false when the library's stretch could not be learned
  StretchPlan plan;
} keptPlan;

// Which source pixel each destination pixel of one axis takes: learned from the library by
// stretching a line of pixels that hold their own index, so the direct form picks exactly the
// library's pixels. stretch_blit steps each axis on its own.
static bool LearnAxis(int sourceLength, int length, bool columns, std::vector<int> &map) {
  // A line of n pixels along the axis, and its pixel k.
  const auto line = [columns](int n) { return create_bitmap_ex(32, columns ? n : 1, columns ? 1 : n); };
  const auto pixel = [columns](BITMAP *b, int k) -> uint32_t & {
    return reinterpret_cast<uint32_t *>(b->line[columns ? 0 : k])[columns ? k : 0];
  };
  BITMAP *from = line(sourceLength + 1);
  BITMAP *to = line(length);
  bool known = from && to;
  if (known) {
    for (int k = 0; k <= sourceLength; k++) pixel(from, k) = static_cast<uint32_t>(k);
    clear_to_color(to, 0xFFFFFFFF);
    stretch_blit(from, to, 0, 0, columns ? sourceLength : 1, columns ? 1 : sourceLength, 0, 0, to->w, to->h);
    map.resize(length);
    for (int k = 0; k < length; k++) {
      known = known && pixel(to, k) <= static_cast<uint32_t>(sourceLength);
      map[k] = static_cast<int>(pixel(to, k));
    }
  }
  if (from) destroy_bitmap(from);
  if (to) destroy_bitmap(to);
  return known;
}

// The stretch's runs of rows and its shuffles take each axis's source pixels in order.
static bool Rising(const std::vector<int> &map) { return std::is_sorted(map.begin(), map.end()); }

static void FindRuns(StretchPlan &plan) {
  plan.runs.clear();
  for (size_t x = 0; x < plan.columns.size(); x++) {
    if (x == 0 || plan.columns[x] != plan.columns[x - 1] + 1) plan.runs.push_back(static_cast<int>(x));
  }
  plan.runs.push_back(static_cast<int>(plan.columns.size()));
  plan.copyRuns = plan.columns.size() >= 8 * (plan.runs.size() - 1);
}

const StretchPlan *LearnedStretch(int sourceWidth, int sourceHeight, int width, int height) {
  const std::array<int, 4> sizes = {sourceWidth, sourceHeight, width, height};
  if (keptPlan.sizes != sizes) {
    keptPlan.sizes = sizes;
    StretchPlan &plan = keptPlan.plan;
    keptPlan.known = LearnAxis(sourceWidth, width, true, plan.columns) &&
                    LearnAxis(sourceHeight, height, false, plan.rows) && Rising(plan.columns) && Rising(plan.rows);
    if (keptPlan.known) FindRuns(plan);
  }
  return keptPlan.known ? &keptPlan.plan : nullptr;
}
