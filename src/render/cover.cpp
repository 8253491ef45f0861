// Painting last to first: each pixel is written once, by the first shape that reaches it.
#include <cstdint>
#include <vector>

#include "render/render.h"

// The pixels taken so far in the current band of rows top .. top + height - 1: bit x % 64 of
// rows[(y - top) * words + x / 64] per pixel; where runs may also be taken down columns, bit y - top
// of columns[x] too, both kept up to date by either kind of run. Sized for the widest band seen.
static struct {
  std::vector<uint64_t> rows;
  std::vector<uint64_t> columns;
  int words = 0;
  int top = 0;
  bool byColumns = false;
  long free = 0;  // pixels of the band's rectangle not yet taken
} cover;

static constexpr uint64_t ALL = ~uint64_t{0};

void BeginCover(int left, int top, int right, int bottom, bool columns) {
  cover.words = (right >> 6) + 1;
  cover.top = top;
  cover.byColumns = columns;
  cover.free = static_cast<long>(right - left + 1) * (bottom - top + 1);
  cover.rows.assign(static_cast<size_t>(cover.words) * (bottom - top + 1), 0);
  if (columns) cover.columns.assign(static_cast<size_t>(right) + 1, 0);
}

// Bits first .. last of one 64-bit word, 0 <= first <= last <= 63.
static uint64_t Bits(int first, int last) { return (ALL << first) & (ALL >> (63 - last)); }

// Bit `bit` of count column words, as a row's run takes their pixels.
static void MarkColumns(uint64_t *columns, int count, uint64_t bit) {
  for (int k = 0; k < count; k++) columns[k] |= bit;
}

static void MarkRow(uint64_t *row, int y, int x1, int x2) {
  const int w1 = x1 >> 6, w2 = x2 >> 6;
  if (w1 == w2) {
    row[w1] |= Bits(x1 & 63, x2 & 63);
  } else {
    row[w1] |= ALL << (x1 & 63);
    for (int w = w1 + 1; w < w2; w++) row[w] = ALL;
    row[w2] |= ALL >> (63 - (x2 & 63));
  }
  if (cover.byColumns) MarkColumns(&cover.columns[x1], x2 - x1 + 1, uint64_t{1} << (y - cover.top));
  cover.free -= x2 - x1 + 1;
}

bool TakeRun(int y, int *from, int last, int *to) {
  uint64_t *row = &cover.rows[static_cast<size_t>(y - cover.top) * cover.words];
  const int lastWord = last >> 6;
  int w = *from >> 6;
  uint64_t freeBits = ~row[w] & (ALL << (*from & 63));
  while (freeBits == 0) {
    if (++w > lastWord) return false;
    freeBits = ~row[w];
  }
  const int x = w * 64 + __builtin_ctzll(freeBits);
  if (x > last) return false;
  // The run ends before the next taken pixel, or at `last`.
  uint64_t takenBits = row[w] & (ALL << (x & 63));
  while (takenBits == 0 && w < lastWord) takenBits = row[++w];
  int end = takenBits == 0 ? last : w * 64 + __builtin_ctzll(takenBits) - 1;
  if (end > last) end = last;
  MarkRow(row, y, x, end);
  *from = x;
  *to = end;
  return true;
}

void FillUntaken(int y, int x1, int x2, uint32_t colour, uint32_t *pixels) {
  uint64_t *const row = &cover.rows[static_cast<size_t>(y - cover.top) * cover.words];
  uint64_t *const columns = cover.byColumns ? cover.columns.data() : nullptr;
  const uint64_t bit = uint64_t{1} << (y - cover.top);
  const int w1 = x1 >> 6, w2 = x2 >> 6;
  long count = 0;
  for (int w = w1; w <= w2; w++) {
    const uint64_t wanted = Bits(w == w1 ? x1 & 63 : 0, w == w2 ? x2 & 63 : 63);
    uint64_t taken = wanted & ~row[w];
    if (taken == 0) continue;
    row[w] |= taken;
    // Each run of consecutive bits: from its lowest bit to below the next clear one.
    while (taken != 0) {
      const int start = __builtin_ctzll(taken);
      const uint64_t above = ~taken & (ALL << start);
      const int end = above == 0 ? 63 : __builtin_ctzll(above) - 1;
      const int x = w * 64 + start, n = end - start + 1;
      if (n < 16) {
        for (int k = 0; k < n; k++) pixels[x + k] = colour;
      } else {
        FillPixels(pixels + x, n, colour);
      }
      if (columns) MarkColumns(columns + x, n, bit);
      count += n;
      taken = end == 63 ? 0 : taken & (ALL << (end + 1));
    }
  }
  cover.free -= count;
}

uint64_t TakeColumn(int x, int y1, int y2) {
  uint64_t *const column = &cover.columns[x];
  const uint64_t taken = Bits(y1 - cover.top, y2 - cover.top) & ~*column;
  *column |= taken;
  const uint64_t bit = uint64_t{1} << (x & 63);
  uint64_t *const rows = &cover.rows[x >> 6];
  const size_t words = static_cast<size_t>(cover.words);
  long count = 0;
  for (uint64_t bits = taken; bits != 0; bits &= bits - 1) {
    rows[static_cast<size_t>(__builtin_ctzll(bits)) * words] |= bit;
    count++;
  }
  cover.free -= count;
  return taken;
}

bool CoverComplete() { return cover.free == 0; }
