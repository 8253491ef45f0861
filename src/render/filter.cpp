// Neighbourhood filter: 3x3 sums of the work bitmap, drawn into the filter bitmap in one of six modes.
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "app/random.h"
#include "render/render.h"

static int SampleStep() {
  static const int steps[7] = {1, 1, 2, 3, 2, 5, 2};
  return steps[antiAliasMode];
}

static int FilterChannel(int sum) {
  int v = sum / antiAliasGlow;
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return filterInverse ? 255 - v : v;
}

static void DrawSample(int c, int r, int colour) {
  switch (antiAliasMode) {
    case 1:
    case 4:
      putpixel(temp, c, r, colour);
      break;
    case 2:
    case 5:
      circlefill(temp, c, r, 2, colour);
      break;
    case 3:
      circle(temp, c, r, 4, colour);
      break;
    case 6:
      circlefill(temp, c, r, 2 + Random() % 2, colour);
      break;
  }
}

void AntiAliasReference() {
  clear_bitmap(temp);
  const int step = SampleStep();
  for (int c = 0; c < RESX; c += step) {
    const int cols[3] = {c - 1 < 0 ? RESX - 1 : c - 1, c, c + 1 >= RESX ? 0 : c + 1};
    for (int r = 0; r < RESY; r += step) {
      const int rows[3] = {r - 1 < 0 ? RESY - 1 : r - 1, r, r + 1 >= RESY ? 0 : r + 1};
      int sr = 0, sg = 0, sb = 0;
      for (int y : rows) {
        for (int x : cols) {
          const int p = getpixel(buffer, x, y);
          sr += getr(p);
          sg += getg(p);
          sb += getb(p);
        }
      }
      DrawSample(c, r, makecol(FilterChannel(sr), FilterChannel(sg), FilterChannel(sb)));
    }
  }
}

// Channels unpacked into 21-bit fields of one word, so a 3x3 sum (at most 2295) is plain additions.
static constexpr int FIELD = 21;
static constexpr uint64_t FIELD_MASK = (1u << FIELD) - 1;
static constexpr int MAX_SUM = 9 * 255;

struct OutputTable {
  uint32_t red[MAX_SUM + 1];
  uint32_t green[MAX_SUM + 1];
  uint32_t blue[MAX_SUM + 1];
};

static void BuildOutputTable(OutputTable &t) {
  for (int s = 0; s <= MAX_SUM; s++) {
    const uint32_t v = static_cast<uint32_t>(FilterChannel(s));
    t.red[s] = v << _rgb_r_shift_32;
    t.green[s] = v << _rgb_g_shift_32;
    t.blue[s] = v << _rgb_b_shift_32;
  }
}

static uint32_t Output(const OutputTable &t, uint64_t sum) {
  return t.red[sum & FIELD_MASK] | t.green[(sum >> FIELD) & FIELD_MASK] |
         t.blue[(sum >> (2 * FIELD)) & FIELD_MASK];
}

static void UnpackRow(int y, uint64_t *out) {
  const uint32_t *row = reinterpret_cast<const uint32_t *>(buffer->line[y]);
  for (int x = 0; x < RESX; x++) {
    const uint32_t p = row[x];
    out[x] = ((p >> _rgb_r_shift_32) & 0xFF) | (uint64_t((p >> _rgb_g_shift_32) & 0xFF) << FIELD) |
             (uint64_t((p >> _rgb_b_shift_32) & 0xFF) << (2 * FIELD));
  }
}

// Vertical 3-sums of every column for the rows around sample row r, reusing the rows unpacked last time.
static void ColumnSums(int r, std::vector<uint64_t> &rows, int *rowOf, uint64_t *sums) {
  const int want[3] = {r - 1 < 0 ? RESY - 1 : r - 1, r, r + 1 >= RESY ? 0 : r + 1};
  const uint64_t *src[3];
  for (int k = 0; k < 3; k++) {
    int slot = -1;
    for (int s = 0; s < 4; s++) {
      if (rowOf[s] == want[k]) slot = s;
    }
    if (slot < 0) {
      for (int s = 0; s < 4 && slot < 0; s++) {
        if (rowOf[s] != want[0] && rowOf[s] != want[1] && rowOf[s] != want[2]) slot = s;
      }
      rowOf[slot] = want[k];
      UnpackRow(want[k], &rows[static_cast<size_t>(slot) * RESX]);
    }
    src[k] = &rows[static_cast<size_t>(slot) * RESX];
  }
  for (int x = 0; x < RESX; x++) sums[x] = src[0][x] + src[1][x] + src[2][x];
}

static bool FastFilterApplies() {
  return useFastPaths && is_memory_bitmap(buffer) && is_memory_bitmap(temp) &&
         bitmap_color_depth(buffer) == 32 && bitmap_color_depth(temp) == 32 && get_color_depth() == 32;
}

void AntiAlias() {
  if (!FastFilterApplies()) {
    AntiAliasReference();
    return;
  }
  static OutputTable table;
  static std::vector<uint64_t> rows, sums;
  static std::vector<uint32_t> colours;
  BuildOutputTable(table);
  clear_bitmap(temp);
  const int step = SampleStep();
  const int columns = (RESX + step - 1) / step;
  const int sampleRows = (RESY + step - 1) / step;
  const bool pixels = antiAliasMode == 1 || antiAliasMode == 4;
  rows.resize(static_cast<size_t>(4) * RESX);
  sums.resize(RESX);
  if (!pixels) colours.resize(static_cast<size_t>(columns) * sampleRows);
  int rowOf[4] = {-1, -1, -1, -1};
  for (int j = 0; j < sampleRows; j++) {
    const int r = j * step;
    ColumnSums(r, rows, rowOf, sums.data());
    uint32_t *out = reinterpret_cast<uint32_t *>(temp->line[r]);
    for (int i = 0; i < columns; i++) {
      const int c = i * step;
      const uint64_t sum = sums[c == 0 ? RESX - 1 : c - 1] + sums[c] + sums[c + 1 >= RESX ? 0 : c + 1];
      const uint32_t colour = Output(table, sum);
      if (pixels) {
        out[c] = colour;
      } else {
        colours[static_cast<size_t>(i) * sampleRows + j] = colour;
      }
    }
  }
  if (pixels) return;
  // Overlapping discs and rings must land in the column-by-column order, and so must mode 6's draws.
  for (int i = 0; i < columns; i++) {
    for (int j = 0; j < sampleRows; j++) {
      DrawSample(i * step, j * step, static_cast<int>(colours[static_cast<size_t>(i) * sampleRows + j]));
    }
  }
}
