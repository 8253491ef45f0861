// Painting last to first: each pixel is written once, by the first shape that reaches it.
#include <cstdint>
#include <vector>

#include "render/render.h"

// The pixels still free in the current pass, for a picture of width x height (renewed when its size
// changes): per row, next[x] leads to the first pixel at or right of x that no shape has taken yet
// (the row's width when none is left). Rows are reset lazily, the first time a pass touches them.
// Once every row is full, no shape of the pass can show any more: the pass may stop.
static struct {
  std::vector<uint16_t> next;     // (width + 1) entries per row
  std::vector<uint32_t> rowPass;  // per row, the pass that last reset it
  std::vector<uint16_t> free;     // per row, its pixels still free (valid once the pass reset it)
  uint32_t pass = 0;
  int width = 0, height = 0;
  int fullRows = 0;               // rows of this pass with no pixel free
} cover;

bool BeginCover(int w, int h) {
  if (w <= 0 || h <= 0 || w >= UINT16_MAX) return false;
  if (w != cover.width || h != cover.height) {
    cover.width = w;
    cover.height = h;
    cover.next.assign(static_cast<size_t>(w + 1) * h, 0);
    cover.rowPass.assign(h, 0);
    cover.free.assign(h, 0);
    cover.pass = 0;
  }
  cover.fullRows = 0;
  if (++cover.pass == 0) {
    cover.rowPass.assign(h, 0);
    cover.pass = 1;
  }
  return true;
}

static uint16_t *Row(int y) {
  uint16_t *row = &cover.next[static_cast<size_t>(cover.width + 1) * y];
  if (cover.rowPass[y] != cover.pass) {
    for (int x = 0; x <= cover.width; x++) row[x] = static_cast<uint16_t>(x);
    cover.rowPass[y] = cover.pass;
    cover.free[y] = static_cast<uint16_t>(cover.width);
  }
  return row;
}

// With path halving, so that a run of taken pixels is crossed in a step or two the next time.
static int Find(uint16_t *row, int x) {
  while (row[x] != x) {
    row[x] = row[row[x]];
    x = row[x];
  }
  return x;
}

bool TakeRun(int y, int *from, int last, int *to) {
  uint16_t *row = Row(y);
  const int x = Find(row, *from);
  if (x > last) return false;
  int end = x;
  while (end < last && row[end + 1] == end + 1) end++;
  for (int k = x; k <= end; k++) row[k] = static_cast<uint16_t>(end + 1);
  cover.free[y] = static_cast<uint16_t>(cover.free[y] - (end - x + 1));
  if (cover.free[y] == 0) cover.fullRows++;
  *from = x;
  *to = end;
  return true;
}

bool CoverComplete() { return cover.fullRows == cover.height; }
