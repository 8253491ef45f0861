// Painting last to first: a pass of shapes band by band, each pixel written once, by the last shape
// over it, as painting them in order would leave it.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "sim/sim.h"

// A solid shape of a pass painted last to first: its record, where it lies, its colour and the rows
// it reaches inside the clip rectangle.
struct Placed {
  int index;
  int x, y;
  uint32_t colour;
  int top, bottom;
};

// Pixels taken down columns have their colour written when the band is finished, a few columns at a
// time, so that each row's cache line is loaded once for all of them.
struct ColumnTake {
  int x;
  uint32_t colour;
  uint32_t rows;  // bit y - top for row y
};

// The live records of a pass painted last to first, in index order: solid shapes placed, outlines as
// their runs (one record's as listed in rows and columns). Per band of COVER_BAND_ROWS rows of the
// clip rectangle, entries firstInBand[b] .. firstInBand[b + 1] - 1 of inBand (places in `placed`) or
// of bandRuns (runs cut to the band) reach it, in index order. As large as the largest pass so far.
static struct {
  std::vector<Placed> placed;
  std::vector<BandRun> runs, bandRuns;
  std::vector<PixelRun> rows, columns;
  std::vector<int> firstInBand, inBand;
} pass;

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

//---------------------------------------------------------------- The pass
// Measured with `kivra_bench shapes-sweep` (every shape at sizes 1 to 200, 300 to 10000 live records,
// pictures of 40x30 to 2400x1800): painting last to first wins, for solid shapes, once the live ones
// would cover the picture more times over than their row of this table gives for the side of their
// square (clipped to the picture); small shapes cost little each in order and need more. Outlines
// win from a lineSize of about 30 on, whatever their count, once they would cover an eighth of the
// picture. A shape without its row here (one added later, not yet measured) is painted in order.
constexpr int RULE_SIDES[] = {3, 7, 15, 31, 63, 127, 255, INT_MAX};
constexpr int RULE_SIDE_COUNT = sizeof RULE_SIDES / sizeof RULE_SIDES[0];
constexpr double SOLID_COVERAGE[][RULE_SIDE_COUNT] = {
    {},                                         // the ribbon: an outline
    {75, 31, 26, 28, 17, 22, 25, 11},           // the solid circle
    {75, 21, 30, 44, 8, 6.4, 2.8, 2.8},         // the sphere
    {},                                         // the hollow square: an outline
    {75, 21, 25, 10, 16, 21, 9.3, 9.3},         // the filled square
};
constexpr int OUTLINE_SIZE = 30;

bool PaintLastToFirst(const Shape &shape, int live) {
  if (!CurrentForms().shapeSpans) return false;
  const double area = static_cast<double>(RESX) * RESY;
  // An outline covers about 4 * lineSize pixels.
  if (shape.runs) return lineSize >= OUTLINE_SIZE && live * 4.0 * lineSize * 8 > area;
  const size_t measured = static_cast<size_t>(&shape - ENTITY_SHAPES);
  if (measured >= std::size(SOLID_COVERAGE)) return false;
  const long side = 2L * shape.reach() + 1;
  int row = 0;
  while (side > RULE_SIDES[row]) row++;
  const double covered = live * static_cast<double>(std::min<long>(side, RESX)) * std::min<long>(side, RESY);
  return covered > SOLID_COVERAGE[measured][row] * area;
}

static int BandOf(int y) { return (y - buffer->ct) / COVER_BAND_ROWS; }

// Every live outline's runs; false when one's cannot be listed.
static bool ListOutlines(const Shape &shape) {
  pass.runs.clear();
  for (int i = 0; i < NUME; i++) {
    const EntityRecord &e = Entity[i];
    if (e.state != LIVE) continue;
    pass.rows.clear();
    pass.columns.clear();
    if (!shape.runs(e, ToPixel(e.x), ToPixel(e.y), pass.rows, pass.columns)) return false;
    const uint32_t colour = static_cast<uint32_t>(makecol32(e.r, e.g, e.b));
    for (const PixelRun &r : pass.rows) pass.runs.push_back({r.at, r.from, r.to, colour, false});
    for (const PixelRun &c : pass.columns) pass.runs.push_back({c.at, c.from, c.to, colour, true});
  }
  return true;
}

// Every live solid shape placed, reaching `reach` pixels from its centre each way.
static void PlaceSolids(int reach) {
  pass.placed.clear();
  for (int i = 0; i < NUME; i++) {
    const EntityRecord &e = Entity[i];
    if (e.state != LIVE) continue;
    const int x = ToPixel(e.x), y = ToPixel(e.y);
    const Placed p = {i, x, y, static_cast<uint32_t>(makecol32(e.r, e.g, e.b)),
                      static_cast<int>(std::max<int64_t>(int64_t{y} - reach, buffer->ct)),
                      static_cast<int>(std::min<int64_t>(int64_t{y} + reach, buffer->cb - 1))};
    const bool across = int64_t{p.x} + reach >= buffer->cl && int64_t{p.x} - reach < buffer->cr;
    if (across && p.top <= p.bottom) pass.placed.push_back(p);
  }
}

// Counting sort of `count` records by key (0 .. keys - 1): reach(k, put) calls put(key, entry) once
// for each key of record k, once to count and once to place. Then first[key] .. first[key + 1] - 1
// are the key's entries, in record order: counted up to where each key's entries end, they are placed
// from the last record back. `entries` grows with room to spare, as the next frame's pass is about as
// large: fresh memory costs a page fault per 4 KiB.
template <typename T, typename Reach>
static void SortByKey(int keys, size_t count, std::vector<int> &first, std::vector<T> &entries, Reach reach) {
  first.assign(keys + 1, 0);
  for (size_t k = 0; k < count; k++) reach(k, [&first](int key, const T &) { first[key]++; });
  for (int key = 0; key < keys; key++) first[key + 1] += first[key];
  const size_t total = static_cast<size_t>(first[keys]);
  if (entries.capacity() < total) entries.reserve(total + total / 4);
  entries.resize(total);
  for (size_t k = count; k-- > 0;) reach(k, [&](int key, const T &e) { entries[--first[key]] = e; });
}

static void SortPlacedIntoBands(int bands) {
  SortByKey(bands, pass.placed.size(), pass.firstInBand, pass.inBand, [](size_t k, auto put) {
    const Placed &p = pass.placed[k];
    for (int b = BandOf(p.top); b <= BandOf(p.bottom); b++) put(b, static_cast<int>(k));
  });
}

// A run down a column is cut at the bands' edges.
static void SortRunsIntoBands(int bands) {
  SortByKey(bands, pass.runs.size(), pass.firstInBand, pass.bandRuns, [](size_t k, auto put) {
    const BandRun &r = pass.runs[k];
    if (!r.down) return put(BandOf(r.at), r);
    for (int b = BandOf(r.from); b <= BandOf(r.to); b++) {
      const int top = buffer->ct + b * COVER_BAND_ROWS;
      put(b, BandRun{r.at, std::max(r.from, top), std::min(r.to, top + COVER_BAND_ROWS - 1), r.colour, true});
    }
  });
}

//---------------------------------------------------------------- The band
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

// The bits of word w of a row of bits that pixels x1 .. x2 hold.
static uint64_t WordBits(int w, int x1, int x2) {
  return Bits(w == x1 >> 6 ? x1 & 63 : 0, w == x2 >> 6 ? x2 & 63 : 63);
}

static void MarkRow(uint64_t *row, int x1, int x2) {
  for (int w = x1 >> 6; w <= x2 >> 6; w++) row[w] |= WordBits(w, x1, x2);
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
  const int end = takenBits == 0 ? last : std::min(last, w * 64 + __builtin_ctzll(takenBits) - 1);
  MarkRow(row, x, end);
  *from = x;
  *to = end;
  return true;
}

void FillUntaken(int y, int x1, int x2, uint32_t colour, uint32_t *row) {
  if (cover.byColumns) {
    cover.free -= FillByColumns(cover.columns.data(), row, x1, x2, 1u << (y - cover.top), colour);
    return;
  }
  uint64_t *const taken = &cover.rows[static_cast<size_t>(y - cover.top) * cover.words];
  long count = 0;
  for (int w = x1 >> 6; w <= x2 >> 6; w++) {
    uint64_t free = WordBits(w, x1, x2) & ~taken[w];
    taken[w] |= free;
    // Each run of consecutive bits: from its lowest bit to below the next clear one.
    while (free != 0) {
      const int start = __builtin_ctzll(free);
      const uint64_t above = ~free & (ALL << start);
      const int end = above == 0 ? 63 : __builtin_ctzll(above) - 1;
      FillPixels(row + w * 64 + start, end - start + 1, colour);
      count += end - start + 1;
      free = end == 63 ? 0 : free & (ALL << (end + 1));
    }
  }
  cover.free -= count;
}

void FillBandRow(const Band &band, int y, int x1, int x2, uint32_t colour) {
  if (y < band.top || y > band.bottom) return;
  if (!band.covered) {
    FillSpan(buffer, y, x1, x2, colour);
  } else if (ClipSpan(buffer, y, &x1, &x2)) {
    FillUntaken(y, x1, x2, colour, reinterpret_cast<uint32_t *>(buffer->line[y]));
  }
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
  const int groups = ((cover.right - cover.left) >> GROUP_SHIFT) + 1;
  SortByKey(groups, cover.down.size(), cover.firstOfGroup, cover.sorted, [](size_t k, auto put) {
    put((cover.down[k].x - cover.left) >> GROUP_SHIFT, cover.down[k]);
  });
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

bool PaintInBands(const Shape &shape) {
  const int cl = buffer->cl, ct = buffer->ct, cr = buffer->cr, cb = buffer->cb;
  if (cl >= cr || ct >= cb) return true;
  const int bands = BandOf(cb - 1) + 1;
  const bool outlines = shape.runs != nullptr;
  if (outlines) {
    if (!ListOutlines(shape)) return false;
    SortRunsIntoBands(bands);
  } else {
    PlaceSolids(shape.reach());
    SortPlacedIntoBands(bands);
  }
  uint32_t *const *lines = reinterpret_cast<uint32_t *const *>(buffer->line);
  for (int b = 0; b < bands; b++) {
    const Band band = {ct + b * COVER_BAND_ROWS, std::min(ct + (b + 1) * COVER_BAND_ROWS, cb) - 1, true};
    const int first = pass.firstInBand[b], end = pass.firstInBand[b + 1];
    BeginCover(cl, band.top, cr - 1, band.bottom, outlines);
    if (outlines) {
      PaintRunsLastToFirst(pass.bandRuns.data() + first, end - first, lines);
      continue;
    }
    for (int k = end - 1; k >= first && !CoverComplete(); k--) {
      const Placed &p = pass.placed[pass.inBand[k]];
      shape.paint(Entity[p.index], p.x, p.y, p.colour, band);
    }
  }
  return true;
}

