// Painting last to first: each pixel is written once, by the first shape that reaches it.
#include <cstdint>
#include <vector>

#include "render/render.h"

// Per row, next[x] leads to the first pixel at or right of x that no shape has taken yet (the row's
// width when none is left). Rows are reset lazily, the first time a pass touches them.
static std::vector<uint16_t> next;
static std::vector<uint32_t> rowPass;
static uint32_t pass = 0;
static int width = 0, height = 0;

bool BeginCover(int w, int h) {
  if (w <= 0 || h <= 0 || w >= UINT16_MAX) return false;
  if (w != width || h != height) {
    width = w;
    height = h;
    next.assign(static_cast<size_t>(w + 1) * h, 0);
    rowPass.assign(h, 0);
    pass = 0;
  }
  if (++pass == 0) {
    rowPass.assign(h, 0);
    pass = 1;
  }
  return true;
}

static uint16_t *Row(int y) {
  uint16_t *row = &next[static_cast<size_t>(width + 1) * y];
  if (rowPass[y] != pass) {
    for (int x = 0; x <= width; x++) row[x] = static_cast<uint16_t>(x);
    rowPass[y] = pass;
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
  *from = x;
  *to = end;
  return true;
}
