// Direct row spans on 32-bit memory bitmaps with exactly the library's pixel sets and clipping.
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "render/render.h"

// Beyond this radius the shapes are left to the library: learning one would need a scratch bitmap of
// many megabytes. The keys reach radius 200.
static constexpr int MAX_LEARNED_RADIUS = 1024;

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

// The library's shapes learned so far, per radius: once learned (known), the disc's rows or the
// ring's pixels, empty where the library's shape is not made as the direct forms need. Grown up to
// the largest radius asked for, at most MAX_LEARNED_RADIUS; never forgotten.
static struct {
  std::vector<std::vector<int>> discs;
  std::vector<bool> discKnown;
  std::vector<std::vector<RingPixel>> rings;
  std::vector<bool> ringKnown;
} learned;

// The entry of `radius` in a store, learned on first use; nullptr where it gives nothing.
template <typename T>
static const std::vector<T> *Learned(int radius, std::vector<std::vector<T>> &store, std::vector<bool> &known,
                                     std::vector<T> (*learn)(int)) {
  if (radius < 0 || radius > MAX_LEARNED_RADIUS) return nullptr;
  if (static_cast<size_t>(radius) >= known.size()) {
    known.resize(radius + 1, false);
    store.resize(radius + 1);
  }
  if (!known[radius]) {
    store[radius] = learn(radius);
    known[radius] = true;
  }
  return store[radius].empty() ? nullptr : &store[radius];
}

const std::vector<int> *DiscRows(int radius) { return Learned(radius, learned.discs, learned.discKnown, LearnDisc); }

const std::vector<RingPixel> *RingPixels(int radius) {
  return Learned(radius, learned.rings, learned.ringKnown, LearnRing);
}

bool ClipSpan(BITMAP *bmp, int y, int *x1, int *x2) {
  if (y < bmp->ct || y >= bmp->cb) return false;
  if (*x1 < bmp->cl) *x1 = bmp->cl;
  if (*x2 >= bmp->cr) *x2 = bmp->cr - 1;
  return *x1 <= *x2;
}

void FillSpan(BITMAP *bmp, int y, int x1, int x2, uint32_t colour) {
  if (!ClipSpan(bmp, y, &x1, &x2)) return;
  uint32_t *row = reinterpret_cast<uint32_t *>(bmp->line[y]);
  // Most spans are a few pixels: not worth a call through the dispatch.
  if (x2 - x1 < 16) {
    for (int x = x1; x <= x2; x++) row[x] = colour;
  } else {
    FillPixels(row + x1, x2 - x1 + 1, colour);
  }
}

void FillDisc(BITMAP *bmp, int x, int y, int radius, int colour) {
  const std::vector<int> *rows = DiscRows(radius);
  const int top = y - radius < bmp->ct ? bmp->ct : y - radius;
  const int bottom = y + radius >= bmp->cb ? bmp->cb - 1 : y + radius;
  for (int row = top; row <= bottom; row++) {
    const int half = (*rows)[row - y + radius];
    if (half >= 0) FillSpan(bmp, row, x - half, x + half, static_cast<uint32_t>(colour));
  }
}
