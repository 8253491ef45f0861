// Neighbourhood filter: 3x3 sums of the work bitmap, drawn into the filter bitmap in one of six modes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

static const FilterMode &Mode() { return FILTER_MODES[antiAliasMode]; }

static int FilterChannel(int sum) {
  const int v = std::clamp(sum / antiAliasGlow, 0, 255);
  return filterInverse ? 255 - v : v;
}

static void DrawSample(int c, int r, int colour) {
  const FilterMode &mode = Mode();
  switch (mode.draws) {
    case SAMPLE_NOTHING:
      break;
    case SAMPLE_PIXEL:
      putpixel(temp, c, r, colour);
      break;
    case SAMPLE_DISC:
      circlefill(temp, c, r, mode.larger ? mode.radius + Random() % 2 : mode.radius, colour);
      break;
    case SAMPLE_RING:
      circle(temp, c, r, mode.radius, colour);
      break;
  }
}

void AntiAliasReference() {
  clear_bitmap(temp);
  const int step = Mode().step;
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
static constexpr int LARGEST_STEP =
    std::max_element(std::begin(FILTER_MODES), std::end(FILTER_MODES),
                     [](const FilterMode &a, const FilterMode &b) { return a.step < b.step; })->step;

// A sample point whose output may reach a pixel (x, y): sample (x / step + di, y / step + dj),
// reaching it at every radius or, where the mode draws larger shapes at random, only at the larger one.
struct Candidate {
  int di, dj;
  bool always;
};

// The sample points of a pass, sample (i * step, j * step) at column i of sample row j, as one thread
// sees them. Their outputs are made a sample row at a time, top down, just before the first pixel row
// that may show them, and kept in a ring of as many sample rows as one pixel row reaches (up .. down
// from its own); larger[j * columns + i] says whether that sample drew the larger shape.
struct Samples {
  int columns, rows, step;
  int up, down;
  int ringRows;  // sample row j is at ring + (j % ringRows) * columns
  int made;      // the sample rows before this one are made, the last ringRows of them kept
  int share;     // the thread whose scratch makes them
  uint32_t *ring;
  uint32_t *classRows;  // a row of resolved colours per pixel class (DrawOutputRow)
  const uint8_t *larger;
};

// Where one thread of rows shared out (ShareRows) filters its rows; apart in memory from the next's.
struct alignas(64) RowScratch {
  std::vector<uint16_t> sums;    // the column sums of the row being filtered, LANES per pixel
  std::vector<uint32_t> output;  // a row of outputs, one per column
  std::vector<uint32_t> ring;    // a shape mode's ring of sample rows' outputs
  std::vector<uint32_t> classRows;
  std::vector<uint32_t> pixels;  // a shape mode's pixel row handed out (FilteredRow)
  Samples samples;
};

// The filter's working memory. channelOf and the rows' scratch are renewed for every pass
// (BeginFilteredRows); the random radii's choices hold one entry per sample point of the pass; the
// candidates depend on the mode alone and are found anew when it changes (candidatesFor).
static struct {
  uint8_t channelOf[MAX_SUM + 1];   // a channel's output for each 3x3 sum, with glow and inversion
  std::vector<RowScratch> rows;     // one per thread
  std::vector<uint32_t> black;      // a black row for the pixel modes' rows between sample rows; only
                                    //   ever grown
  std::vector<int> draws;           // the random radii's draws for a group of sample columns (DrawRadii)
  std::vector<uint8_t> larger;      // whether sample j * columns + i drew the larger shape
  std::vector<Candidate> byClass[LARGEST_STEP * LARGEST_STEP];  // per pixel class, see FindCandidates
  int candidatesFor = FILTER_OFF;   // the mode they were found for
} filterScratch;

static uint32_t OutputOfSums(const uint16_t *a, const uint16_t *b, const uint16_t *c) {
  return filterScratch.channelOf[a[0] + b[0] + c[0]] | filterScratch.channelOf[a[1] + b[1] + c[1]] << 8 |
         filterScratch.channelOf[a[2] + b[2] + c[2]] << 16;
}

// Vertical 3-sums, lane by lane, of every column around row r.
static void ColumnSums(int r, uint16_t *sums) {
  const int above = r - 1 < 0 ? RESY - 1 : r - 1, below = r + 1 >= RESY ? 0 : r + 1;
  const auto bytes = [](int row) { return static_cast<const uint8_t *>(buffer->line[row]); };
  SumColumns(bytes(above), bytes(r), bytes(below), sums, LANES * RESX);
}

// ceil(65536 / d) divides every sum the filter can make exactly through a high-half multiply, for
// every glow the SIMD kernel divides by (FilterInterior).
static constexpr int Reciprocal(int d) { return (65536 + d - 1) / d; }
static constexpr bool ReciprocalsExact() {
  for (int d = 2; d <= 8; d++) {
    for (int sum = 0; sum <= MAX_SUM; sum++) {
      if ((sum * Reciprocal(d)) >> 16 != sum / d) return false;
    }
  }
  return true;
}
static_assert(std::size(FILTER_NAMES) == FILTER_MODE_COUNT, "a name for every filter mode");
static_assert(ReciprocalsExact(), "the filter's divisions must be exact");

// Columns 1 .. last - 1 by the SIMD kernel where its divisions are exact; returns the first column
// left to be made one at a time.
static int FilterInterior(const uint16_t *sums, uint32_t *out) {
  if (antiAliasGlow < 1 || antiAliasGlow > 8) return 1;
  return FilterSpan(sums, out, 1, RESX - 1, static_cast<uint16_t>(Reciprocal(antiAliasGlow)), antiAliasGlow > 1,
                    filterInverse ? 0x00FFFFFFu : 0);
}

// The output of every column of row r as if each were a sample point, in thread `share`'s output row.
static uint32_t *FilterRow(int r, int share) {
  uint16_t *sums = filterScratch.rows[share].sums.data();
  uint32_t *out = filterScratch.rows[share].output.data();
  ColumnSums(r, sums);
  const int last = RESX - 1;
  out[0] = OutputOfSums(sums + LANES * last, sums, sums + LANES * (RESX > 1 ? 1 : 0));
  for (int c = FilterInterior(sums, out); c < last; c++) {
    out[c] = OutputOfSums(sums + LANES * (c - 1), sums + LANES * c, sums + LANES * (c + 1));
  }
  if (last > 0) out[last] = OutputOfSums(sums + LANES * (last - 1), sums + LANES * last, sums);
  return out;
}

// Whether the output shape of the given radius holds the pixel at offset (ox, oy) from its centre.
static bool ShapeHolds(int radius, int ox, int oy) {
  if (Mode().draws == SAMPLE_RING) {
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

static uint32_t *SampleRow(const Samples &s, int j) {
  return s.ring + static_cast<size_t>(j % s.ringRows) * s.columns;
}

// Makes the sample rows first .. last (clipped to the pass) that the ring does not hold yet. Rows are
// asked for top down; a thread asked for rows above its last ones starts its ring afresh there.
static void MakeSampleRows(Samples &s, int first, int last) {
  first = std::max(first, 0);
  if (s.made < first || s.made - s.ringRows > first) s.made = first;
  for (; s.made <= last && s.made < s.rows; s.made++) {
    const uint32_t *outputs = FilterRow(s.made * s.step, s.share);
    uint32_t *row = SampleRow(s, s.made);
    for (int i = 0; i < s.columns; i++) row[i] = outputs[static_cast<size_t>(i) * s.step];
  }
}

// Away from the edges every candidate is in range, and a walk over a class's candidates ends at the
// latest at the first that reaches at every radius: the class's chain is its list up to that one.
static size_t ChainLength(const std::vector<Candidate> &list) {
  for (size_t k = 0; k < list.size(); k++) {
    if (list[k].always) return k + 1;
  }
  return list.size();
}

// The sample columns lo .. hi - 1 whose whole groups of step pixels in pixel row (j, py) lie in the
// row and have every class's chain in range; lo == hi when there are none.
static void ChainsInRange(const Samples &s, int j, int py, int *lo, int *hi) {
  *lo = 0;
  *hi = std::min(s.columns, RESX / s.step);
  for (int px = 0; px < s.step; px++) {
    const std::vector<Candidate> &list = filterScratch.byClass[px * s.step + py];
    const size_t length = ChainLength(list);
    for (size_t k = 0; k < length; k++) {
      if (j + list[k].dj < 0 || j + list[k].dj >= s.rows) *hi = 0;
      *lo = std::max(*lo, -list[k].di);
      *hi = std::min(*hi, s.columns - list[k].di);
    }
  }
  if (*lo >= *hi) *lo = *hi = 0;
}

// Pixels i * step + px of pixel row (j, py) for the sample columns i = lo .. lo + count - 1 of
// ChainsInRange: the chain's last candidate where it reaches at every radius (else black), taken over
// by each earlier one that drew the larger disc, the earliest last. Without any such override the
// samples are read in place; otherwise the colours are resolved into `row`.
static const uint32_t *ClassColours(const Samples &s, const std::vector<Candidate> &list, int j, int lo, int count,
                                    uint32_t *row) {
  size_t overrides = ChainLength(list);
  const uint32_t *colours = filterScratch.black.data();
  if (overrides > 0 && list[overrides - 1].always) {
    const Candidate &k = list[--overrides];
    colours = SampleRow(s, j + k.dj) + lo + k.di;
  }
  while (overrides-- > 0) {
    const Candidate &k = list[overrides];
    const uint8_t *larger = s.larger + static_cast<size_t>(j + k.dj) * s.columns + lo + k.di;
    ChoosePixels(row, larger, SampleRow(s, j + k.dj) + lo + k.di, colours, count);
    colours = row;
  }
  return colours;
}

// The colour of pixel (i * step + px) of pixel row (j, py), walking its candidates.
static uint32_t Walk(const Samples &s, int i, int j, int px, int py) {
  for (const Candidate &k : filterScratch.byClass[px * s.step + py]) {
    const int si = i + k.di, sj = j + k.dj;
    if (si < 0 || si >= s.columns || sj < 0 || sj >= s.rows) continue;
    if (!k.always && !s.larger[static_cast<size_t>(sj) * s.columns + si]) continue;
    return SampleRow(s, sj)[si];
  }
  return 0u;
}

// One pixel row of the filter bitmap: near the edges each pixel walks its candidates; elsewhere a
// run of each pixel class at a time goes through its chain, and the classes are laid side by side.
static void DrawOutputRow(const Samples &s, int j, int py, uint32_t *out) {
  const int step = s.step;
  int lo, hi;
  ChainsInRange(s, j, py, &lo, &hi);
  for (int x = 0; x < lo * step; x++) out[x] = Walk(s, x / step, j, x % step, py);
  if (lo < hi) {
    const uint32_t *classes[LARGEST_STEP];
    for (int px = 0; px < step; px++) {
      classes[px] = ClassColours(s, filterScratch.byClass[px * step + py], j, lo, hi - lo,
                                 s.classRows + static_cast<size_t>(px) * s.columns);
    }
    if (step == 2) {
      InterleavePixels(out + 2 * lo, classes[0], classes[1], hi - lo);
    } else {
      for (int i = 0; i < hi - lo; i++) {
        for (int px = 0; px < step; px++) out[(lo + i) * step + px] = classes[px][i];
      }
    }
  }
  for (int x = hi * step; x < RESX; x++) out[x] = Walk(s, x / step, j, x % step, py);
}

// The sample rows the pixels of sample row j may show: j + *up .. j + *down.
static void SampleReach(int step, int *up, int *down) {
  *up = *down = 0;
  for (int c = 0; c < step * step; c++) {
    for (const Candidate &k : filterScratch.byClass[c]) {
      *up = std::min(*up, k.dj);
      *down = std::max(*down, k.dj);
    }
  }
}

// Discs and rings land in the visiting order, later ones over earlier ones, so each pixel of the
// filter bitmap shows the last sample point whose output reaches it, or black. That sample point is
// found directly and every pixel written once. Pixel row y depends only on the picture and the
// random radii's draws, so any thread may make any row.
static void ShapeRow(int y, uint32_t *out, int share) {
  Samples &s = filterScratch.rows[share].samples;
  const int j = y / s.step, py = y % s.step;
  MakeSampleRows(s, j + s.up, j + s.down);
  DrawOutputRow(s, j, py, out);
}

// The random radii: one number per sample point in the visiting order, column by column, into `larger`,
// which is kept row by row: eight columns are drawn at a time, and each of their sample rows gets its
// eight bytes in one store.
static void DrawRadii(int columns, int sampleRows) {
  constexpr int GROUP = 8;
  filterScratch.draws.resize(static_cast<size_t>(GROUP) * sampleRows);
  filterScratch.larger.resize(static_cast<size_t>(columns) * sampleRows);
  // Local pointers: the byte stores below could otherwise alias the vectors' own.
  const int *draws = filterScratch.draws.data();
  uint8_t *larger = filterScratch.larger.data();
  for (int from = 0; from < columns; from += GROUP) {
    const int width = std::min(columns - from, GROUP);
    FastFill(filterScratch.draws.data(), static_cast<long>(width) * sampleRows);
    const auto choice = [&](int q, int j) -> uint8_t {
      return draws[static_cast<size_t>(q) * sampleRows + j] % 2 != 0;
    };
    uint8_t *row = larger + from;
    for (int j = 0; j < sampleRows; j++, row += columns) {
      if (width < GROUP) {
        for (int q = 0; q < width; q++) row[q] = choice(q, j);
        continue;
      }
      uint8_t bytes[GROUP];
      for (int q = 0; q < GROUP; q++) bytes[q] = choice(q, j);
      memcpy(row, bytes, GROUP);
    }
  }
}

// Ready for a pass of a shape mode, the rows sized: the random radii's draws for every sample point
// (all of them, as the reference draws them, whichever rows are shown), the candidates, and each
// thread's ring.
static void BeginShapes() {
  const FilterMode &mode = Mode();
  Samples s = {};
  s.step = mode.step;
  s.columns = (RESX + s.step - 1) / s.step;
  s.rows = (RESY + s.step - 1) / s.step;
  if (mode.larger) {
    DrawRadii(s.columns, s.rows);
    s.larger = filterScratch.larger.data();
  }
  if (filterScratch.candidatesFor != antiAliasMode) {
    FindCandidates(s.step, mode.larger ? mode.radius + 1 : mode.radius, mode.radius, filterScratch.byClass);
    filterScratch.candidatesFor = antiAliasMode;
  }
  SampleReach(s.step, &s.up, &s.down);
  s.ringRows = s.down - s.up + 1;
  // A pixel row y reads sample rows (y / step + up) .. (y / step + down), each its row and the two beside.
  for (size_t share = 0; share < filterScratch.rows.size(); share++) {
    RowScratch &row = filterScratch.rows[share];
    row.ring.resize(static_cast<size_t>(s.ringRows) * s.columns);
    row.classRows.resize(static_cast<size_t>(s.step) * s.columns);
    row.pixels.resize(RESX);
    row.samples = s;
    row.samples.share = static_cast<int>(share);
    row.samples.ring = row.ring.data();
    row.samples.classRows = row.classRows.data();
  }
}

static bool PixelMode() { return Mode().draws == SAMPLE_PIXEL; }

// Ready for one filter pass at the current size, glow and inversion, its rows shared out over up to
// renderThreads threads, and a shape mode's samples (BeginShapes).
void BeginFilteredRows() {
  for (int sum = 0; sum <= MAX_SUM; sum++) filterScratch.channelOf[sum] = static_cast<uint8_t>(FilterChannel(sum));
  filterScratch.rows.resize(std::max(renderThreads, 1));
  for (RowScratch &row : filterScratch.rows) {
    row.sums.resize(static_cast<size_t>(LANES) * RESX);
    row.output.resize(RESX);
  }
  if (filterScratch.black.size() < static_cast<size_t>(RESX)) filterScratch.black.resize(RESX, 0);
  if (!PixelMode()) BeginShapes();
}

// Row r of what a pixel mode leaves in the filter bitmap: black between the sample points.
static const uint32_t *PixelModeRow(int r, int share) {
  const int step = Mode().step;
  if (r % step != 0) return filterScratch.black.data();
  uint32_t *out = FilterRow(r, share);
  if (step > 1) {
    for (int c = 0; c < RESX; c++) {
      if (c % step != 0) out[c] = 0;
    }
  }
  return out;
}

const uint32_t *FilteredRow(int r, int share) {
  if (PixelMode()) return PixelModeRow(r, share);
  uint32_t *out = filterScratch.rows[share].pixels.data();
  ShapeRow(r, out, share);
  return out;
}

void AntiAlias() {
  if (!CurrentForms().filterShapes) {
    AntiAliasReference();
    return;
  }
  BeginFilteredRows();
  // Pixel modes write every pixel of the filter bitmap, black between the sample points, so it needs
  // no clearing first.
  if (PixelMode()) {
    ShareRows(RESY, FILTER_ROW_PASSES * RESX, [](int share, int first, int end) {
      for (int r = first; r < end; r++) memcpy(temp->line[r], PixelModeRow(r, share), sizeof(uint32_t) * RESX);
    });
    return;
  }
  for (int y = 0; y < RESY; y++) ShapeRow(y, reinterpret_cast<uint32_t *>(temp->line[y]), 0);
}
