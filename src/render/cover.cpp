// Painting last to first: each pixel is written once, by the first shape that reaches it.
#include <cassert>
#include <cstdint>
#include <vector>

#include "render/render.h"

// Pixels taken down columns have their colour written when the band is finished, a few columns at a
// time, so that each row's cache line is loaded once for all of them.
struct ColumnTake {
  int x;
  uint32_t colour;
  uint32_t rows;  // bit y - top for row y
};

// The pixels taken so far in the current band of rows top .. top + height - 1, as bits by rows (bit
// x % 64 of rows[(y - top) * words + x / 64]) or, where runs are also taken down columns, by columns
// (bit y - top of columns[x]), so that taking down a column is one step. Sized for the widest band
// seen; `down` and `sorted` as long as a band's takes down columns, `firstOfGroup` a word per 16
// columns.
static struct {
  std::vector<uint64_t> rows;
  std::vector<uint32_t> columns;
  std::vector<ColumnTake> down, sorted;
  std::vector<int> firstOfGroup;
  int words = 0;
  int top = 0, left = 0, right = 0, height = 0;
  bool byColumns = false;
  long free = 0;  // pixels of the band's rectangle not yet taken
} cover;

static constexpr uint64_t ALL = ~uint64_t{0};

void BeginCover(int left, int top, int right, int bottom, bool columns) {
  assert(bottom - top < COVER_BAND_ROWS);
  cover.top = top;
  cover.left = left;
  cover.right = right;
  cover.height = bottom - top + 1;
  cover.byColumns = columns;
  cover.free = static_cast<long>(right - left + 1) * (bottom - top + 1);
  cover.down.clear();
  if (columns) {
    cover.columns.assign(static_cast<size_t>(right) + 1, 0);
  } else {
    cover.words = (right >> 6) + 1;
    cover.rows.assign(static_cast<size_t>(cover.words) * (bottom - top + 1), 0);
  }
}

// Bits first .. last of one 64-bit word, 0 <= first <= last <= 63.
static uint64_t Bits(int first, int last) { return (ALL << first) & (ALL >> (63 - last)); }

static void MarkRow(uint64_t *row, int x1, int x2) {
  const int w1 = x1 >> 6, w2 = x2 >> 6;
  if (w1 == w2) {
    row[w1] |= Bits(x1 & 63, x2 & 63);
  } else {
    row[w1] |= ALL << (x1 & 63);
    for (int w = w1 + 1; w < w2; w++) row[w] = ALL;
    row[w2] |= ALL >> (63 - (x2 & 63));
  }
  cover.free -= x2 - x1 + 1;
}

bool TakeRun(int y, int *from, int last, int *to) {
  assert(!cover.byColumns);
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
  MarkRow(row, x, end);
  *from = x;
  *to = end;
  return true;
}

static void Fill(uint32_t *pixels, int count, uint32_t colour) {
  // Most runs are a few pixels: not worth a call through the dispatch.
  if (count < 16) {
    for (int k = 0; k < count; k++) pixels[k] = colour;
  } else {
    FillPixels(pixels, count, colour);
  }
}

void FillUntaken(int y, int x1, int x2, uint32_t colour, uint32_t *row) {
  if (cover.byColumns) {
    cover.free -= FillByColumns(cover.columns.data(), row, x1, x2, 1u << (y - cover.top), colour);
    return;
  }
  uint64_t *const taken = &cover.rows[static_cast<size_t>(y - cover.top) * cover.words];
  const int w1 = x1 >> 6, w2 = x2 >> 6;
  long count = 0;
  for (int w = w1; w <= w2; w++) {
    const uint64_t wanted = Bits(w == w1 ? x1 & 63 : 0, w == w2 ? x2 & 63 : 63);
    uint64_t free = wanted & ~taken[w];
    taken[w] |= free;
    // Each run of consecutive bits: from its lowest bit to below the next clear one.
    while (free != 0) {
      const int start = __builtin_ctzll(free);
      const uint64_t above = ~free & (ALL << start);
      const int end = above == 0 ? 63 : __builtin_ctzll(above) - 1;
      Fill(row + w * 64 + start, end - start + 1, colour);
      count += end - start + 1;
      free = end == 63 ? 0 : free & (ALL << (end + 1));
    }
  }
  cover.free -= count;
}

static void TakeColumn(int x, int y1, int y2, uint32_t colour) {
  uint32_t &column = cover.columns[x];
  const uint32_t free = static_cast<uint32_t>(Bits(y1 - cover.top, y2 - cover.top)) & ~column;
  if (free == 0) return;
  column |= free;
  // Counted as the bits of 2, then 4, 8, 16 and 32 neighbours.
  uint32_t n = free - ((free >> 1) & 0x55555555u);
  n = (n & 0x33333333u) + ((n >> 2) & 0x33333333u);
  n = (((n + (n >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
  cover.free -= n;
  cover.down.push_back({x, colour, free});
}

// Columns sharing a 64-byte line of 32-bit pixels.
static constexpr int GROUP_SHIFT = 4;

// The pixels taken down columns painted.
static void PaintColumnTakes(uint32_t *const *lines) {
  if (cover.down.empty()) return;
  // Sorted by group of columns, by counting.
  const int groups = ((cover.right - cover.left) >> GROUP_SHIFT) + 1;
  std::vector<int> &first = cover.firstOfGroup;
  first.assign(groups + 1, 0);
  for (const ColumnTake &t : cover.down) first[((t.x - cover.left) >> GROUP_SHIFT) + 1]++;
  for (int g = 0; g < groups; g++) first[g + 1] += first[g];
  cover.sorted.resize(cover.down.size());
  for (const ColumnTake &t : cover.down) cover.sorted[first[(t.x - cover.left) >> GROUP_SHIFT]++] = t;
  uint32_t *const *const band = lines + cover.top;
  const uint32_t whole = static_cast<uint32_t>(Bits(0, cover.height - 1));
  for (const ColumnTake &t : cover.sorted) {
    // Most take the band's whole height.
    if (t.rows == whole) {
      for (int r = 0; r < cover.height; r++) band[r][t.x] = t.colour;
      continue;
    }
    for (uint32_t bits = t.rows; bits != 0; bits &= bits - 1) band[__builtin_ctz(bits)][t.x] = t.colour;
  }
}

void PaintRunsLastToFirst(const BandRun *runs, int count, uint32_t *const *lines) {
  for (int k = count - 1; k >= 0 && cover.free > 0; k--) {
    const BandRun &r = runs[k];
    if (r.down) {
      assert(cover.byColumns);
      TakeColumn(r.at, r.from, r.to, r.colour);
    } else {
      FillUntaken(r.at, r.from, r.to, r.colour, lines[r.at]);
    }
  }
  PaintColumnTakes(lines);
}

bool CoverComplete() { return cover.free == 0; }
