// Neighbourhood filter: 3x3 sums of the work bitmap, drawn into the filter bitmap in one of six modes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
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

// The bytes 0, 1 and 2 of a pixel spread into 21-bit fields of one word, so a 3x3 sum of all three
// channels (each at most 2295) is plain additions; which byte holds which channel does not matter,
// as every channel is filtered alike and goes back to the byte it came from.
static constexpr int FIELD = 21;
static constexpr uint64_t FIELD_MASK = (uint64_t(1) << FIELD) - 1;
static constexpr int MAX_SUM = 9 * 255;

static uint64_t Spread(uint32_t p) {
  return (p & 0xFF) | (uint64_t(p & 0xFF00) << (FIELD - 8)) | (uint64_t(p & 0xFF0000) << (2 * FIELD - 16));
}

static uint32_t Gather(const uint8_t *channel, uint64_t sum) {
  return channel[sum & FIELD_MASK] | channel[(sum >> FIELD) & FIELD_MASK] << 8 |
         channel[(sum >> (2 * FIELD)) & FIELD_MASK] << 16;
}

// Vertical 3-sums of every column around sample row r; the three spread rows are kept from the last
// sample row when the step lets neighbouring rows share them.
static void ColumnSums(int r, uint64_t *cache, int *cachedRow, uint64_t *sums) {
  const int want[3] = {r - 1 < 0 ? RESY - 1 : r - 1, r, r + 1 >= RESY ? 0 : r + 1};
  const uint64_t *src[3];
  for (int k = 0; k < 3; k++) {
    int slot = -1;
    for (int s = 0; s < 4; s++) {
      if (cachedRow[s] == want[k]) slot = s;
    }
    for (int s = 0; s < 4 && slot < 0; s++) {
      if (cachedRow[s] != want[0] && cachedRow[s] != want[1] && cachedRow[s] != want[2]) slot = s;
    }
    uint64_t *spread = cache + static_cast<size_t>(slot) * RESX;
    if (cachedRow[slot] != want[k]) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(buffer->line[want[k]]);
      for (int x = 0; x < RESX; x++) spread[x] = Spread(row[x]);
      cachedRow[slot] = want[k];
    }
    src[k] = spread;
  }
  for (int x = 0; x < RESX; x++) sums[x] = src[0][x] + src[1][x] + src[2][x];
}

static uint64_t SumAround(const uint64_t *v, int c) {
  return v[c == 0 ? RESX - 1 : c - 1] + v[c] + v[c + 1 >= RESX ? 0 : c + 1];
}

// Hands store(i, colour) the output of every sample point c = i * step of one row; only the first and
// last columns need the wrap, so the loop between them runs without it.
template <typename Store>
static void FilterSampleRow(const uint64_t *v, const uint8_t *channel, int step, Store store) {
  store(0, Gather(channel, SumAround(v, 0)));
  int i = 1, c = step;
  for (; c + 1 < RESX; i++, c += step) store(i, Gather(channel, v[c - 1] + v[c] + v[c + 1]));
  if (c < RESX) store(i, Gather(channel, SumAround(v, c)));
}

static bool ChannelsInLowBytes() {
  const int shifts = 1 << _rgb_r_shift_32 | 1 << _rgb_g_shift_32 | 1 << _rgb_b_shift_32;
  return shifts == (1 << 0 | 1 << 8 | 1 << 16);
}

static bool FastFilterApplies() {
  return useFastPaths && is_memory_bitmap(buffer) && is_memory_bitmap(temp) &&
         bitmap_color_depth(buffer) == 32 && bitmap_color_depth(temp) == 32 && get_color_depth() == 32 &&
         ChannelsInLowBytes();
}

void AntiAlias() {
  if (!FastFilterApplies()) {
    AntiAliasReference();
    return;
  }
  static uint8_t channel[MAX_SUM + 1];
  static std::vector<uint64_t> cache, sums;
  static std::vector<uint32_t> colours;
  for (int sum = 0; sum <= MAX_SUM; sum++) channel[sum] = static_cast<uint8_t>(FilterChannel(sum));
  const int step = SampleStep();
  const int columns = (RESX + step - 1) / step;
  const int sampleRows = (RESY + step - 1) / step;
  const bool pixels = antiAliasMode == 1 || antiAliasMode == 4;
  cache.resize(static_cast<size_t>(4) * RESX);
  sums.resize(RESX);
  if (!pixels) colours.resize(static_cast<size_t>(columns) * sampleRows);
  int cachedRow[4] = {-1, -1, -1, -1};
  for (int j = 0; j < sampleRows; j++) {
    const int r = j * step;
    ColumnSums(r, cache.data(), cachedRow, sums.data());
    if (pixels) {
      // Every pixel of the filter bitmap is written here, black between the sample points, so it
      // needs no clearing first.
      uint32_t *out = reinterpret_cast<uint32_t *>(temp->line[r]);
      if (step > 1) memset(out, 0, sizeof(uint32_t) * RESX);
      FilterSampleRow(sums.data(), channel, step, [out, step](int i, uint32_t colour) { out[i * step] = colour; });
      for (int k = 1; k < step && r + k < RESY; k++) memset(temp->line[r + k], 0, sizeof(uint32_t) * RESX);
    } else {
      uint32_t *column = &colours[j];
      FilterSampleRow(sums.data(), channel, step,
                      [column, sampleRows](int i, uint32_t colour) { column[static_cast<size_t>(i) * sampleRows] = colour; });
    }
  }
  if (pixels) return;
  clear_bitmap(temp);
  // Overlapping discs and rings must land in the column-by-column order, and so must mode 6's draws.
  for (int i = 0; i < columns; i++) {
    for (int j = 0; j < sampleRows; j++) {
      DrawSample(i * step, j * step, static_cast<int>(colours[static_cast<size_t>(i) * sampleRows + j]));
    }
  }
}
