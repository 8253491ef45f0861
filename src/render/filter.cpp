// Neighbourhood filter: 3x3 sums of the work bitmap, drawn into the filter bitmap in one of six modes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"

static int SampleStep() {
  switch (antiAliasMode) {
    case FILTER_RINGS:
      return 3;
    case FILTER_DISCO_II:
      return 5;
    case FILTER_CIRCULAR:
    case FILTER_DISCO:
    case FILTER_WATER:
      return 2;
    default:
      return 1;
  }
}

static int FilterChannel(int sum) {
  int v = sum / antiAliasGlow;
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return filterInverse ? 255 - v : v;
}

static void DrawSample(int c, int r, int colour) {
  switch (antiAliasMode) {
    case FILTER_ANTI_ALIAS:
    case FILTER_DISCO:
      putpixel(temp, c, r, colour);
      break;
    case FILTER_CIRCULAR:
    case FILTER_DISCO_II:
      circlefill(temp, c, r, 2, colour);
      break;
    case FILTER_RINGS:
      circle(temp, c, r, 4, colour);
      break;
    case FILTER_WATER:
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

// The fast form sums each byte of a pixel in a 16-bit lane of its own (a 3x3 sum is at most 2295).
// Which byte holds which channel does not matter: every channel is filtered alike and goes back to
// the byte it came from, and the top byte is dropped as makecol leaves it 0.
static constexpr int MAX_SUM = 9 * 255;
static constexpr int LANES = 4;

static uint8_t channelOf[MAX_SUM + 1];

static uint32_t OutputOfSums(const uint16_t *a, const uint16_t *b, const uint16_t *c) {
  return channelOf[a[0] + b[0] + c[0]] | channelOf[a[1] + b[1] + c[1]] << 8 |
         channelOf[a[2] + b[2] + c[2]] << 16;
}

// Vertical 3-sums, lane by lane, of every column around row r.
static void ColumnSums(int r, uint16_t *sums) {
  const uint8_t *up = buffer->line[r - 1 < 0 ? RESY - 1 : r - 1];
  const uint8_t *mid = buffer->line[r];
  const uint8_t *down = buffer->line[r + 1 >= RESY ? 0 : r + 1];
  SumColumns(up, mid, down, sums, LANES * RESX);
}

// ceil(65536 / d) divides every sum the filter can make exactly through a high-half multiply.
static constexpr int Reciprocal(int d) { return (65536 + d - 1) / d; }
static constexpr bool ReciprocalExact(int d) {
  for (int sum = 0; sum <= MAX_SUM; sum++) {
    if ((sum * Reciprocal(d)) >> 16 != sum / d) return false;
  }
  return true;
}
static_assert(ReciprocalExact(2) && ReciprocalExact(3) && ReciprocalExact(4) && ReciprocalExact(5) &&
                  ReciprocalExact(6) && ReciprocalExact(7) && ReciprocalExact(8),
              "the filter's divisions must be exact");

// Columns 1 .. last - 1 by the SIMD kernel where its divisions are exact; returns the first column
// left for the lane-by-lane form.
static int FilterInterior(const uint16_t *sums, uint32_t *out) {
  if (antiAliasGlow < 1 || antiAliasGlow > 8) return 1;
  return FilterSpan(sums, out, 1, RESX - 1, static_cast<uint16_t>(Reciprocal(antiAliasGlow)), antiAliasGlow > 1,
                    filterInverse ? 0x00FFFFFFu : 0);
}

// The output of every column of row r as if each were a sample point.
static void FilterRow(int r, uint16_t *sums, uint32_t *out) {
  ColumnSums(r, sums);
  const int last = RESX - 1;
  out[0] = OutputOfSums(sums + LANES * last, sums, sums + LANES * (RESX > 1 ? 1 : 0));
  for (int c = FilterInterior(sums, out); c < last; c++) {
    out[c] = OutputOfSums(sums + LANES * (c - 1), sums + LANES * c, sums + LANES * (c + 1));
  }
  if (last > 0) out[last] = OutputOfSums(sums + LANES * (last - 1), sums + LANES * last, sums);
}

// The radius of the disc or ring each mode draws; mode 6 adds 0 or 1 at random.
static constexpr int DISC_RADIUS = 2;
static constexpr int RING_RADIUS = 4;

static bool OutputShapesKnown() {
  return DiscRows(DISC_RADIUS) && DiscRows(DISC_RADIUS + 1) && RingPixels(RING_RADIUS);
}

// Whether discs of this radius at every step-th pixel leave no pixel of the filter bitmap unwritten:
// each pixel lies at most step - 1 right of and below a sample point.
static bool DiscsCoverEverything(int radius, int step) {
  const std::vector<int> &rows = *DiscRows(radius);
  for (int dy = 0; dy < step; dy++) {
    if (dy > radius || rows[radius + dy] < step - 1) return false;
  }
  return true;
}

// Discs and rings in the visiting order, column by column, so that later ones cover earlier ones
// as in the reference; colours holds sample (i * step, j * step) at i * sampleRows + j.
static void DrawOutputs(const std::vector<uint32_t> &colours, int columns, int sampleRows, int step) {
  static std::vector<int> draws;
  const bool water = antiAliasMode == FILTER_WATER;
  const size_t samples = static_cast<size_t>(columns) * sampleRows;
  if (water) {
    draws.resize(samples);
    FastFill(draws.data(), static_cast<long>(samples));
  }
  if (antiAliasMode == FILTER_RINGS || !DiscsCoverEverything(DISC_RADIUS, step)) clear_bitmap(temp);
  size_t k = 0;
  for (int i = 0; i < columns; i++) {
    for (int j = 0; j < sampleRows; j++, k++) {
      const int c = i * step, r = j * step;
      if (antiAliasMode == FILTER_RINGS) {
        DrawRing(temp, c, r, RING_RADIUS, static_cast<int>(colours[k]));
      } else {
        FillDisc(temp, c, r, DISC_RADIUS + (water ? draws[k] % 2 : 0), static_cast<int>(colours[k]));
      }
    }
  }
}

void AntiAlias() {
  if (!DirectPixels(buffer) || !DirectPixels(temp) || !OutputShapesKnown()) {
    AntiAliasReference();
    return;
  }
  static std::vector<uint16_t> sums;
  static std::vector<uint32_t> row, colours;
  for (int sum = 0; sum <= MAX_SUM; sum++) channelOf[sum] = static_cast<uint8_t>(FilterChannel(sum));
  const int step = SampleStep();
  const int columns = (RESX + step - 1) / step;
  const int sampleRows = (RESY + step - 1) / step;
  const bool pixels = antiAliasMode == FILTER_ANTI_ALIAS || antiAliasMode == FILTER_DISCO;
  sums.resize(static_cast<size_t>(LANES) * RESX);
  row.resize(RESX);
  if (!pixels) colours.resize(static_cast<size_t>(columns) * sampleRows);
  for (int j = 0; j < sampleRows; j++) {
    const int r = j * step;
    FilterRow(r, sums.data(), pixels && step == 1 ? reinterpret_cast<uint32_t *>(temp->line[r]) : row.data());
    if (pixels && step > 1) {
      // Pixel modes write every pixel of the filter bitmap, black between the sample points, so it
      // needs no clearing first.
      uint32_t *out = reinterpret_cast<uint32_t *>(temp->line[r]);
      memset(out, 0, sizeof(uint32_t) * RESX);
      for (int c = 0; c < RESX; c += step) out[c] = row[c];
      for (int k = 1; k < step && r + k < RESY; k++) memset(temp->line[r + k], 0, sizeof(uint32_t) * RESX);
    } else if (!pixels) {
      for (int i = 0; i < columns; i++) colours[static_cast<size_t>(i) * sampleRows + j] = row[i * step];
    }
  }
  if (!pixels) DrawOutputs(colours, columns, sampleRows, step);
}
