// Neighbourhood filter: 3x3 sums of the work bitmap, drawn into the filter bitmap in one of six modes.
#include <algorithm>
#include <cassert>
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
  assert(PictureSettled());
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
static constexpr int LARGEST_STEP = 5;

// A sample point whose output may reach a pixel (x, y): sample (x / step + di, y / step + dj),
// reaching it at every radius or, in mode 6, only at the larger one.
struct Candidate {
  int di, dj;
  bool always;
};

// The filter's working memory. channelOf, scratch.rowSums and scratch.outputRow are renewed for every pass (Prepare);
// the sample colours and mode 6's choices hold one entry per sample point of the pass; the candidates
// depend on the mode alone and are found anew when it changes (candidatesFor).
static struct {
  uint8_t channelOf[MAX_SUM + 1];   // a channel's output for each 3x3 sum, with glow and inversion
  std::vector<uint16_t> rowSums;    // the column sums of the row being filtered, LANES per pixel
  std::vector<uint32_t> outputRow;  // a row of outputs, one per column
  std::vector<uint32_t> black;      // a black row for the pixel modes' rows between sample rows; only
                                    //   ever grown
  std::vector<uint32_t> colours;    // sample (i * step, j * step)'s output at j * columns + i
  std::vector<int> draws;           // mode 6's draws, one per sample point in the visiting order
  std::vector<uint8_t> larger;      // mode 6: whether sample j * columns + i drew the larger disc
  std::vector<Candidate> byClass[LARGEST_STEP * LARGEST_STEP];  // per pixel class, see FindCandidates
  int candidatesFor = FILTER_OFF;   // the mode they were found for
} scratch;

static uint32_t OutputOfSums(const uint16_t *a, const uint16_t *b, const uint16_t *c) {
  return scratch.channelOf[a[0] + b[0] + c[0]] | scratch.channelOf[a[1] + b[1] + c[1]] << 8 |
         scratch.channelOf[a[2] + b[2] + c[2]] << 16;
}

// Vertical 3-sums, lane by lane, of every column around row r, read as the picture is: a row that
// owes a fade gets it as it is read, still at hand when summed.
static void ColumnSums(int r, uint16_t *sums) {
  const int above = r - 1 < 0 ? RESY - 1 : r - 1, below = r + 1 >= RESY ? 0 : r + 1;
  const auto bytes = [](int row) { return reinterpret_cast<const uint8_t *>(PictureRow(row)); };
  SumColumns(bytes(above), bytes(r), bytes(below), sums, LANES * RESX);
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

// Whether the output shape of the given radius holds the pixel at offset (ox, oy) from its centre.
static bool ShapeHolds(int radius, int ox, int oy) {
  if (antiAliasMode == FILTER_RINGS) {
    for (const RingPixel &p : *RingPixels(radius)) {
      if (p.dx == ox && p.dy == oy) return true;
    }
    return false;
  }
  if (oy < -radius || oy > radius) return false;
  const int half = (*DiscRows(radius))[oy + radius];
  return ox >= -half && ox <= half;
}

// Per pixel (x % step, y % step), the sample points whose shape of the largest radius holds it, the
// one visited last first: column by column, the lower one first within a column.
static void FindCandidates(int step, int largest, int smallest, std::vector<Candidate> *byClass) {
  for (int px = 0; px < step; px++) {
    for (int py = 0; py < step; py++) {
      std::vector<Candidate> &list = byClass[px * step + py];
      list.clear();
      // (dc, dr): from the pixel to the sample point; both sums below are multiples of step.
      for (int dc = largest; dc >= -largest; dc--) {
        for (int dr = largest; dr >= -largest; dr--) {
          if (((px + dc) % step + step) % step != 0 || ((py + dr) % step + step) % step != 0) continue;
          if (!ShapeHolds(largest, -dc, -dr)) continue;
          list.push_back({(px + dc + step * largest) / step - largest, (py + dr + step * largest) / step - largest,
                          ShapeHolds(smallest, -dc, -dr)});
        }
      }
    }
  }
}

// Discs and rings land in the visiting order, later ones over earlier ones, so each pixel of the
// filter bitmap shows the last sample point whose output reaches it, or black. That sample point is
// found directly and every pixel written once. colours holds sample (i * step, j * step) at
// j * columns + i; in mode 6 `larger` says which of them drew the larger disc.
static void DrawOutputs(const std::vector<uint32_t> &colours, const std::vector<uint8_t> &larger, int columns,
                        int sampleRows, int step) {
  const bool water = antiAliasMode == FILTER_WATER;
  const int smallest = antiAliasMode == FILTER_RINGS ? FILTER_RING_RADIUS : FILTER_DISC_RADIUS;
  const int largest = water ? FILTER_DISC_RADIUS + 1 : smallest;
  std::vector<Candidate> *byClass = scratch.byClass;
  if (scratch.candidatesFor != antiAliasMode) {
    FindCandidates(step, largest, smallest, byClass);
    scratch.candidatesFor = antiAliasMode;
  }
  // The colour of pixel (i * step + px, y), sample row j, walking its candidates.
  const auto walk = [&](int i, int j, int px, int py) {
    for (const Candidate &k : byClass[px * step + py]) {
      const int si = i + k.di, sj = j + k.dj;
      if (si < 0 || si >= columns || sj < 0 || sj >= sampleRows) continue;
      const size_t sample = static_cast<size_t>(sj) * columns + si;
      if (!k.always && !larger[sample]) continue;
      return colours[sample];
    }
    return 0u;
  };
  for (int y = 0, j = 0, py = 0; y < RESY; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(temp->line[y]);
    // Away from the edges, a class whose first candidate reaches at every radius always takes it:
    // one read per pixel. first[px] is that candidate's sample in row-major order, less i.
    long first[LARGEST_STEP];
    bool direct = true;
    int lo = 0, hi = columns;  // sample columns i where every class's first candidate is in range
    for (int px = 0; px < step; px++) {
      const std::vector<Candidate> &list = byClass[px * step + py];
      if (list.empty() || !list[0].always || j + list[0].dj < 0 || j + list[0].dj >= sampleRows) {
        direct = false;
        break;
      }
      first[px] = static_cast<long>(j + list[0].dj) * columns + list[0].di;
      lo = std::max(lo, -list[0].di);
      hi = std::min(hi, columns - list[0].di);
    }
    // Whole groups of step pixels only, inside the row.
    hi = std::min(hi, RESX / step);
    if (!direct || lo >= hi) lo = hi = 0;
    for (int x = 0; x < lo * step; x++) out[x] = walk(x / step, j, x % step, py);
    if (step == 2 && lo < hi) {
      // The modes of step 2 interleave two rows of samples.
      const uint32_t *even = &colours[static_cast<size_t>(first[0] + lo)];
      const uint32_t *odd = &colours[static_cast<size_t>(first[1] + lo)];
      uint32_t *pair = out + 2 * lo;
      for (int k = 0; k < hi - lo; k++) {
        pair[2 * k] = even[k];
        pair[2 * k + 1] = odd[k];
      }
    } else {
      for (int i = lo; i < hi; i++) {
        for (int px = 0; px < step; px++) out[i * step + px] = colours[static_cast<size_t>(first[px] + i)];
      }
    }
    for (int x = hi * step; x < RESX; x++) out[x] = walk(x / step, j, x % step, py);
    if (++py == step) {
      py = 0;
      j++;
    }
  }
}

static bool PixelMode() { return antiAliasMode == FILTER_ANTI_ALIAS || antiAliasMode == FILTER_DISCO; }

// Ready for one filter pass at the current size, glow and inversion.
static void Prepare() {
  for (int sum = 0; sum <= MAX_SUM; sum++) scratch.channelOf[sum] = static_cast<uint8_t>(FilterChannel(sum));
  scratch.rowSums.resize(static_cast<size_t>(LANES) * RESX);
  scratch.outputRow.resize(RESX);
}

// Row r of what a pixel mode leaves in the filter bitmap: black between the sample points.
static const uint32_t *PixelModeRow(int r) {
  const int step = SampleStep();
  if (r % step != 0) {
    if (scratch.black.size() < static_cast<size_t>(RESX)) scratch.black.resize(RESX, 0);
    return scratch.black.data();
  }
  FilterRow(r, scratch.rowSums.data(), scratch.outputRow.data());
  if (step > 1) {
    for (int c = 0; c < RESX; c++) {
      if (c % step != 0) scratch.outputRow[c] = 0;
    }
  }
  return scratch.outputRow.data();
}

void BeginFilteredRows() { Prepare(); }

const uint32_t *FilteredRow(int r) { return PixelModeRow(r); }

void AntiAlias() {
  SettlePicture();
  if (!CurrentForms().filterShapes) {
    AntiAliasReference();
    return;
  }
  Prepare();
  // Pixel modes write every pixel of the filter bitmap, black between the sample points, so it needs
  // no clearing first.
  if (PixelMode()) {
    for (int r = 0; r < RESY; r++) memcpy(temp->line[r], PixelModeRow(r), sizeof(uint32_t) * RESX);
    return;
  }
  std::vector<uint32_t> &colours = scratch.colours;
  std::vector<uint8_t> &larger = scratch.larger;
  const int step = SampleStep();
  const int columns = (RESX + step - 1) / step;
  const int sampleRows = (RESY + step - 1) / step;
  colours.resize(static_cast<size_t>(columns) * sampleRows);
  for (int j = 0; j < sampleRows; j++) {
    FilterRow(j * step, scratch.rowSums.data(), scratch.outputRow.data());
    for (int i = 0; i < columns; i++) colours[static_cast<size_t>(j) * columns + i] = scratch.outputRow[i * step];
  }
  // Mode 6 draws one number per sample point in the visiting order, column by column.
  if (antiAliasMode == FILTER_WATER) {
    std::vector<int> &draws = scratch.draws;
    draws.resize(static_cast<size_t>(columns) * sampleRows);
    FastFill(draws.data(), static_cast<long>(draws.size()));
    larger.resize(draws.size());
    size_t k = 0;
    for (int i = 0; i < columns; i++) {
      for (int j = 0; j < sampleRows; j++) larger[static_cast<size_t>(j) * columns + i] = draws[k++] % 2 != 0;
    }
  }
  DrawOutputs(colours, larger, columns, sampleRows, step);
}
