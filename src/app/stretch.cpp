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

// The maps for stretching sourceWidth x sourceHeight pixels over the whole canvas, or false.
static bool Maps(int sourceWidth, int sourceHeight, const std::vector<int> **columns, const std::vector<int> **rows) {
  static std::vector<int> columnMap, rowMap;
  static int key[4] = {-1, -1, -1, -1};
  static bool known = false;
  const int now[4] = {sourceWidth, sourceHeight, canvas->w, canvas->h};
  if (memcmp(key, now, sizeof(now)) != 0) {
    memcpy(key, now, sizeof(now));
    known = LearnAxis(sourceWidth, canvas->w, true, columnMap) && LearnAxis(sourceHeight, canvas->h, false, rowMap);
  }
  *columns = &columnMap;
  *rows = &rowMap;
  return known;
}

bool StretchRowsToCanvas(const uint32_t *(*sourceRow)(int r)) {
  const std::vector<int> *columns = nullptr, *rows = nullptr;
  if (!useFastPaths || !DirectPixels(canvas) || ARESX != canvas->w || ARESY != canvas->h || RESX < 2 || RESY < 2 ||
      !Maps(RESX - 1, RESY - 1, &columns, &rows)) {
    return false;
  }
  // Where the canvas is about as wide as the picture, most columns take the source pixel after the
  // previous column's: such runs are copied whole. runs holds where each begins, then ARESX.
  static std::vector<int> runs;
  runs.clear();
  for (int x = 0; x < ARESX; x++) {
    if (x == 0 || (*columns)[x] != (*columns)[x - 1] + 1) runs.push_back(x);
  }
  runs.push_back(ARESX);
  const bool copyRuns = ARESX >= 8 * static_cast<int>(runs.size() - 1);
  for (int y = 0; y < ARESY; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(canvas->line[y]);
    // Enlarging repeats rows: copy the one just made.
    if (y > 0 && (*rows)[y] == (*rows)[y - 1]) {
      memcpy(out, canvas->line[y - 1], sizeof(uint32_t) * ARESX);
      continue;
    }
    const uint32_t *in = sourceRow((*rows)[y]);
    if (copyRuns) {
      for (size_t k = 0; k + 1 < runs.size(); k++) {
        memcpy(out + runs[k], in + (*columns)[runs[k]], sizeof(uint32_t) * (runs[k + 1] - runs[k]));
      }
      continue;
    }
    for (int x = 0; x < ARESX; x++) out[x] = in[(*columns)[x]];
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
