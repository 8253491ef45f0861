// Direct row spans on 32-bit memory bitmaps with exactly the library's pixel sets and clipping.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

// Beyond this radius the shapes are left to the library: learning one would need a scratch bitmap of
// many megabytes. The keys reach radius 200.
static constexpr int MAX_LEARNED_RADIUS = 1024;
// Lines whose bounding box holds more pixels than this are not learned.
static constexpr int64_t MAX_LINES_AREA = int64_t{1} << 20;

// The library's shapes learned so far, per radius: once learned, the disc's rows or the ring's
// pixels, empty where the library's shape is not made as the direct forms need; grown up to the
// largest radius asked for, at most MAX_LEARNED_RADIUS, and never forgotten. The sphere of the
// lineSize last asked for. The bitmap LibraryLineRuns draws lines into, black between calls, grown
// to hold the bounding boxes asked for, at most MAX_LINES_AREA pixels.
template <typename T>
using LearnedStore = std::vector<std::optional<std::vector<T>>>;
static struct {
  LearnedStore<int> discs;
  LearnedStore<RingPixel> rings;
  SphereTable sphere;
  int sphereFor = 0;
  BITMAP *lineScratch = nullptr;
} learnedShapes;

// The library's circlefill and circle are drawn once per radius into a scratch bitmap and read back,
// so the direct forms light exactly the pixels the library lights, whatever its rounding.
static BITMAP *Scratch(int radius, void (*draw)(BITMAP *, int, int, int, int)) {
  const int size = 2 * radius + 3;
  BITMAP *scratch = create_bitmap_ex(32, size, size);
  if (!scratch) return nullptr;
  clear_bitmap(scratch);
  draw(scratch, radius + 1, radius + 1, radius, 1);
  return scratch;
}

static bool Lit(BITMAP *scratch, int x, int y) { return reinterpret_cast<uint32_t *>(scratch->line[y])[x] != 0; }

// Rows of a disc as half-widths, or empty when the library's disc is not made of centred row spans.
static std::vector<int> LearnDisc(int radius) {
  std::vector<int> halfWidths(2 * radius + 1, -1);
  BITMAP *scratch = Scratch(radius, circlefill);
  if (!scratch) return {};
  bool spans = true;
  for (int y = 0; y < scratch->h && spans; y++) {
    int first = -1, last = -1, count = 0;
    for (int x = 0; x < scratch->w; x++) {
      if (!Lit(scratch, x, y)) continue;
      if (first < 0) first = x;
      last = x;
      count++;
    }
    if (count == 0) continue;
    const int dy = y - (radius + 1);
    const int half = last - (radius + 1);
    spans = dy >= -radius && dy <= radius && count == last - first + 1 && first - (radius + 1) == -half;
    if (spans) halfWidths[dy + radius] = half;
  }
  destroy_bitmap(scratch);
  return spans ? halfWidths : std::vector<int>{};
}

static std::vector<RingPixel> LearnRing(int radius) {
  std::vector<RingPixel> pixels;
  BITMAP *scratch = Scratch(radius, circle);
  if (!scratch) return {};
  for (int y = 0; y < scratch->h; y++) {
    for (int x = 0; x < scratch->w; x++) {
      if (Lit(scratch, x, y)) pixels.push_back({x - (radius + 1), y - (radius + 1)});
    }
  }
  destroy_bitmap(scratch);
  return pixels;
}

// The entry of `radius` in a store, learned on first use; nullptr where it gives nothing.
template <typename T>
static const std::vector<T> *Learned(int radius, LearnedStore<T> &store, std::vector<T> (*learn)(int)) {
  if (radius < 0 || radius > MAX_LEARNED_RADIUS) return nullptr;
  if (static_cast<size_t>(radius) >= store.size()) store.resize(radius + 1);
  if (!store[radius]) store[radius] = learn(radius);
  return store[radius]->empty() ? nullptr : &*store[radius];
}

const std::vector<int> *DiscRows(int radius) { return Learned(radius, learnedShapes.discs, LearnDisc); }

const std::vector<RingPixel> *RingPixels(int radius) { return Learned(radius, learnedShapes.rings, LearnRing); }

// The sphere's discs shrink as they are drawn, so each pixel ends with the colour of the smallest
// disc holding it (of two discs of one radius, the later, smaller i). Per pixel (dx, dy) from the
// centre that is disc `winner`, the same for every sphere of one lineSize.
static void BuildSphereTable(SphereTable &t, int size) {
  t.size = 0;
  for (int i = size + 1; i <= 2 * size; i++) {
    if (!DiscRows(i / 2)) return;
  }
  const int width = 2 * size + 1;
  t.extent.assign(width, -1);
  t.disc.assign(static_cast<size_t>(width) * width + 64, 0);
  for (int dy = -size; dy <= size; dy++) {
    uint32_t *centre = &t.disc[static_cast<size_t>(dy + size) * width + size];
    int reached = -1;
    for (int i = size + 1; i <= 2 * size; i++) {
      const int radius = i / 2;
      if (dy < -radius || dy > radius) continue;
      const int half = (*DiscRows(radius))[dy + radius];
      for (int dx = reached + 1; dx <= half; dx++) centre[dx] = centre[-dx] = static_cast<uint32_t>(i - size - 1);
      if (half > reached) reached = half;
    }
    t.extent[dy + size] = reached;
  }
  // Below 256: c * size / (size + 1 + k) is less than c.
  t.shade.resize(static_cast<size_t>(size) * 256);
  for (int k = 0; k < size; k++) {
    for (int c = 0; c < 256; c++) t.shade[k * 256 + c] = static_cast<uint8_t>(c * size / (size + 1 + k));
  }
  t.size = size;
}

const SphereTable *SphereOf(int size) {
  if (learnedShapes.sphereFor != size) {
    learnedShapes.sphereFor = size;
    BuildSphereTable(learnedShapes.sphere, size);
  }
  return learnedShapes.sphere.size == size ? &learnedShapes.sphere : nullptr;
}

bool ClipSpan(BITMAP *bmp, int y, int *x1, int *x2) {
  if (y < bmp->ct || y >= bmp->cb) return false;
  if (*x1 < bmp->cl) *x1 = bmp->cl;
  if (*x2 >= bmp->cr) *x2 = bmp->cr - 1;
  return *x1 <= *x2;
}

void FillSpan(BITMAP *bmp, int y, int x1, int x2, uint32_t colour) {
  if (!ClipSpan(bmp, y, &x1, &x2)) return;
  FillPixels(reinterpret_cast<uint32_t *>(bmp->line[y]) + x1, x2 - x1 + 1, colour);
}

void FillDisc(BITMAP *bmp, int x, int y, int radius, int colour) {
  const std::vector<int> &halves = *DiscRows(radius);
  // FillSpan leaves out the rows beyond the clip rectangle.
  for (int dy = -radius; dy <= radius; dy++) {
    const int half = halves[dy + radius];
    if (half >= 0) FillSpan(bmp, y + dy, x - half, x + half, static_cast<uint32_t>(colour));
  }
}

static bool LineScratch(int w, int h) {
  BITMAP *&scratch = learnedShapes.lineScratch;
  if (scratch && scratch->w >= w && scratch->h >= h) return true;
  if (scratch) {
    // Wide boxes and tall ones both fit, as long as that stays within the bound.
    const int wider = std::max(w, scratch->w), taller = std::max(h, scratch->h);
    if (int64_t{wider} * taller <= MAX_LINES_AREA) {
      w = wider;
      h = taller;
    }
    destroy_bitmap(scratch);
  }
  scratch = create_bitmap_ex(32, w, h);
  if (!scratch) return false;
  clear_bitmap(scratch);
  return true;
}

// The lines are drawn with the bitmap's clip rectangle moved along with them, as far as it crosses
// their bounding box; its edges beyond the box, which the clipping never meets, are left at the
// scratch bitmap's sides.
bool LibraryLineRuns(BITMAP *bmp, const std::vector<LineEnds> &lines, std::vector<PixelRun> &rows) {
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const LineEnds &l : lines) {
    x0 = std::min<int64_t>({x0, l.x1, l.x2});
    y0 = std::min<int64_t>({y0, l.y1, l.y2});
    x1 = std::max<int64_t>({x1, l.x1, l.x2});
    y1 = std::max<int64_t>({y1, l.y1, l.y2});
  }
  const int64_t left = std::max<int64_t>(x0, bmp->cl), right = std::min<int64_t>(x1, bmp->cr - 1);
  const int64_t top = std::max<int64_t>(y0, bmp->ct), bottom = std::min<int64_t>(y1, bmp->cb - 1);
  if (left > right || top > bottom) return true;
  const int64_t w = x1 - x0 + 3, h = y1 - y0 + 3;
  if (w * h > MAX_LINES_AREA || !LineScratch(static_cast<int>(w), static_cast<int>(h))) return false;
  BITMAP *lineScratch = learnedShapes.lineScratch;
  // The box's corner lands on (1, 1).
  const int64_t ox = x0 - 1, oy = y0 - 1;
  const auto fit = [](int64_t v, int size) { return static_cast<int>(std::clamp<int64_t>(v, -1, size)); };
  set_clip_rect(lineScratch, fit(bmp->cl - ox, lineScratch->w), fit(bmp->ct - oy, lineScratch->h),
                fit(bmp->cr - 1 - ox, lineScratch->w), fit(bmp->cb - 1 - oy, lineScratch->h));
  for (const LineEnds &l : lines) {
    fastline(lineScratch, static_cast<int>(l.x1 - ox), static_cast<int>(l.y1 - oy), static_cast<int>(l.x2 - ox),
             static_cast<int>(l.y2 - oy), 1);
  }
  // Read back and cleared again.
  for (int64_t y = top; y <= bottom; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(lineScratch->line[y - oy]);
    for (int64_t x = left - ox; x <= right - ox; x++) {
      if (row[x] == 0) continue;
      const int64_t from = x;
      while (x < right - ox && row[x + 1] != 0) x++;
      std::fill(row + from, row + x + 1, 0u);
      rows.push_back({static_cast<int>(y), static_cast<int>(from + ox), static_cast<int>(x + ox)});
    }
  }
  return true;
}
