// Entity shapes: the motion ribbon, circle, shaded sphere and the two squares, the rows of the shapes'
// table with the drawing functions of each.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"

// A sphere's colours, one per disc of its table.
static std::vector<uint32_t> sphereColours;

static int Clamp255(int v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return v;
}

static int SphereColour(const EntityRecord &e, int i) {
  return makecol(Clamp255(e.r * lineSize / i), Clamp255(e.g * lineSize / i), Clamp255(e.b * lineSize / i));
}

// makecol32 is what makecol gives at the 32 bits the direct forms run at.
static void SphereColours(const EntityRecord &e, const SphereTable &t, std::vector<uint32_t> &colours) {
  colours.resize(t.size);
  const bool inTable = e.r >= 0 && e.r < 256 && e.g >= 0 && e.g < 256 && e.b >= 0 && e.b < 256;
  for (int k = 0; k < t.size; k++) {
    const uint8_t *shade = &t.shade[k * 256];
    colours[k] = static_cast<uint32_t>(inTable ? makecol32(shade[e.r], shade[e.g], shade[e.b])
                                               : SphereColour(e, t.size + 1 + k));
  }
}

static Band AllRows() { return {buffer->ct, buffer->cb - 1, false}; }

// Of row y of a shape from x1 to x2, what no later shape has taken, in a covered pass: each run from
// .. to goes to paint(row, from, to).
template <typename PaintRun>
static void PaintUntaken(const Band &band, int y, int x1, int x2, PaintRun paint) {
  if (y < band.top || y > band.bottom || !ClipSpan(buffer, y, &x1, &x2)) return;
  uint32_t *row = reinterpret_cast<uint32_t *>(buffer->line[y]);
  int from = x1, to;
  while (from <= x2 && TakeRun(y, &from, x2, &to)) {
    paint(row, from, to);
    from = to + 1;
  }
}

// Row y of a shape from x1 to x2 in one colour: all of it, or when covered what no later shape has taken.
static void PaintFlatRow(const Band &band, int y, int x1, int x2, uint32_t colour) {
  if (y < band.top || y > band.bottom || !ClipSpan(buffer, y, &x1, &x2)) return;
  uint32_t *row = reinterpret_cast<uint32_t *>(buffer->line[y]);
  if (band.covered) {
    FillUntaken(y, x1, x2, colour, row);
  } else if (x2 - x1 < 16) {
    // Most spans are a few pixels: not worth a call through the dispatch.
    for (int x = x1; x <= x2; x++) row[x] = colour;
  } else {
    FillPixels(row + x1, x2 - x1 + 1, colour);
  }
}

// The offsets dy = -reach .. reach of a shape centred on row y that lie in the band, as first .. last.
static bool RowsReached(const Band &band, int y, int reach, int *first, int *last) {
  *first = static_cast<int>(std::max<int64_t>(-reach, int64_t{band.top} - y));
  *last = static_cast<int>(std::min<int64_t>(reach, int64_t{band.bottom} - y));
  return *first <= *last;
}

// Painted in order, every sphere shows: its colours are made at once and its rows painted as a
// table lookup of the disc each pixel shows.
static void PaintSphereRows(const EntityRecord &e, int x, int y, const SphereTable &t) {
  SphereColours(e, t, sphereColours);
  PaintIndexed(buffer->line, x, y, t.size, t.extent.data(), t.disc.data(), sphereColours.data(), buffer->cl,
               buffer->ct, buffer->cr - 1, buffer->cb - 1);
}

static void PaintSphere(const EntityRecord &e, int x, int y, uint32_t, const Band &band) {
  const SphereTable &t = *SphereOf(lineSize);
  if (!band.covered) {
    PaintSphereRows(e, x, y, t);
    return;
  }
  std::vector<uint32_t> &colours = sphereColours;
  // Spheres wholly hidden behind later ones need no colours at all.
  bool coloured = false;
  const int size = t.size;
  int first, last;
  if (!RowsReached(band, y, size, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    const int half = t.extent[dy + size];
    if (half < 0) continue;
    const uint32_t *centre = &t.disc[static_cast<size_t>(dy + size) * (2 * size + 1) + size];
    PaintUntaken(band, y + dy, x - half, x + half, [&](uint32_t *row, int from, int to) {
      if (!coloured) {
        SphereColours(e, t, colours);
        coloured = true;
      }
      for (int px = from; px <= to; px++) row[px] = colours[centre[px - x]];
    });
  }
}

static void PaintDisc(int x, int y, int radius, uint32_t colour, const Band &band) {
  const std::vector<int> &halves = *DiscRows(radius);
  int first, last;
  if (!RowsReached(band, y, radius, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    const int half = halves[dy + radius];
    if (half >= 0) PaintFlatRow(band, y + dy, x - half, x + half, colour);
  }
}

static void PaintSquare(int x, int y, int h, uint32_t colour, bool filled, const Band &band) {
  int first, last;
  if (!RowsReached(band, y, h, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    if (filled || dy == -h || dy == h) {
      PaintFlatRow(band, y + dy, x - h, x + h, colour);
    } else {
      PaintFlatRow(band, y + dy, x - h, x - h, colour);
      PaintFlatRow(band, y + dy, x + h, x + h, colour);
    }
  }
}

static void DrawSphereReference(const EntityRecord &e, int x, int y, int) {
  for (int i = 2 * lineSize; i > lineSize; i--) circlefill(buffer, x, y, i / 2, SphereColour(e, i));
}

// The ribbon reaches to where its velocity takes it, and chooses its direct form line by line.
static void DrawRibbonReference(const EntityRecord &e, int x, int y, int colour) {
  DrawRibbon(x, y, ToPixel(e.x + e.vx), ToPixel(e.y + e.vy), colour, false);
}

static void PaintRibbon(const EntityRecord &e, int x, int y, uint32_t colour, const Band &) {
  DrawRibbon(x, y, ToPixel(e.x + e.vx), ToPixel(e.y + e.vy), static_cast<int>(colour), true);
}

static bool ListRibbon(const EntityRecord &e, int x, int y, std::vector<PixelRun> &rows,
                       std::vector<PixelRun> &columns) {
  return RibbonRuns(x, y, ToPixel(e.x + e.vx), ToPixel(e.y + e.vy), rows, columns);
}

// A hollow square's sides, as rect draws them: the top and bottom rows whole, the columns between.
static bool ListHollowSquare(const EntityRecord &, int x, int y, std::vector<PixelRun> &rows,
                             std::vector<PixelRun> &columns) {
  const int h = lineSize / 2;
  const int64_t cl = buffer->cl, ct = buffer->ct, cr = buffer->cr, cb = buffer->cb;
  const auto row = [&](int64_t at) {
    const int64_t from = std::max<int64_t>(int64_t{x} - h, cl), to = std::min<int64_t>(int64_t{x} + h, cr - 1);
    if (at >= ct && at < cb && from <= to) rows.push_back({int(at), int(from), int(to)});
  };
  const auto column = [&](int64_t at) {
    const int64_t from = std::max<int64_t>(int64_t{y} - h + 1, ct), to = std::min<int64_t>(int64_t{y} + h - 1, cb - 1);
    if (at >= cl && at < cr && from <= to) columns.push_back({int(at), int(from), int(to)});
  };
  row(int64_t{y} - h);
  if (h == 0) return true;
  row(int64_t{y} + h);
  column(int64_t{x} - h);
  column(int64_t{x} + h);
  return true;
}

static void DrawCircleReference(const EntityRecord &, int x, int y, int colour) {
  circlefill(buffer, x, y, lineSize, colour);
}

static void DrawSquareReference(const EntityRecord &, int x, int y, int colour) {
  const int h = lineSize / 2;
  rect(buffer, x - h, y - h, x + h, y + h, colour);
}

static void DrawFilledSquareReference(const EntityRecord &, int x, int y, int colour) {
  const int h = lineSize / 2;
  rectfill(buffer, x - h, y - h, x + h, y + h, colour);
}

static void PaintCircle(const EntityRecord &, int x, int y, uint32_t colour, const Band &band) {
  PaintDisc(x, y, lineSize, colour, band);
}

static void PaintHollowSquare(const EntityRecord &, int x, int y, uint32_t colour, const Band &band) {
  PaintSquare(x, y, lineSize / 2, colour, false, band);
}

static void PaintFilledSquare(const EntityRecord &, int x, int y, uint32_t colour, const Band &band) {
  PaintSquare(x, y, lineSize / 2, colour, true, band);
}

static int LineSize() { return lineSize; }
static int HalfLineSize() { return lineSize / 2; }

constexpr Shape ENTITY_SHAPES[] = {
    // {key, top status line, name}, reference form, direct form, known, reach (solid), runs (outline)
    {{KEY_X, "Entity shape 0", "Half square"}, DrawRibbonReference, PaintRibbon, nullptr, nullptr, ListRibbon},
    {{KEY_C, "Entity shape 1", "Solid circle"}, DrawCircleReference, PaintCircle, DiscKnown, LineSize, nullptr},
    {{KEY_V, "Entity shape 2", "Sphere"}, DrawSphereReference, PaintSphere, SphereKnown, LineSize, nullptr},
    {{KEY_B, "Entity shape 3", "Hollow square"}, DrawSquareReference, PaintHollowSquare, nullptr, nullptr,
     ListHollowSquare},
    {{KEY_N, "Entity shape 4", "Filled square"}, DrawFilledSquareReference, PaintFilledSquare, nullptr, HalfLineSize,
     nullptr},
};
static_assert(ENTITY_SHAPES[SHAPE_COUNT - 1].key.code != 0, "a row for every shape");

// One live record; `direct` is the pass's shapeSpans form.
static void Draw(const EntityRecord &e, bool direct) {
  const Shape &shape = ENTITY_SHAPES[entityType];
  const int x = ToPixel(e.x), y = ToPixel(e.y);
  if (direct) {
    shape.paint(e, x, y, static_cast<uint32_t>(makecol32(e.r, e.g, e.b)), AllRows());
  } else {
    shape.drawReference(e, x, y, makecol(e.r, e.g, e.b));
  }
}

void DrawEntity(int index) {
  Draw(Entity[index], CurrentForms().shapeSpans);
}

//---------------------------------------------------------------- Painting last to first in bands
// A solid shape of a pass painted last to first: its record, where it lies, its colour and the rows
// it reaches inside the clip rectangle.
struct Placed {
  int index;
  int x, y;
  uint32_t colour;
  int top, bottom;
};

// The live records of a pass painted last to first, in index order: solid shapes placed, outline
// shapes (ribbon and hollow square) as their runs (one record's as listed in rows and columns). Per
// band of COVER_BAND_ROWS rows of the clip rectangle, entries firstInBand[b] .. firstInBand[b + 1] -
// 1 of inBand (places in `placed`) or of bandRuns (runs cut to the band) reach it, in index order.
// As large as the largest pass so far.
static struct {
  std::vector<Placed> placed;
  std::vector<BandRun> runs, bandRuns;
  std::vector<PixelRun> rows, columns;
  std::vector<int> firstInBand, filling, inBand;
} pass;

static int BandOf(int y) { return (y - buffer->ct) / COVER_BAND_ROWS; }

// Every live outline's runs; false when a ribbon's cannot be listed.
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
    Placed p;
    p.index = i;
    p.x = ToPixel(e.x);
    p.y = ToPixel(e.y);
    p.colour = static_cast<uint32_t>(makecol32(e.r, e.g, e.b));
    p.top = static_cast<int>(std::max<int64_t>(int64_t{p.y} - reach, buffer->ct));
    p.bottom = static_cast<int>(std::min<int64_t>(int64_t{p.y} + reach, buffer->cb - 1));
    const bool across = int64_t{p.x} + reach >= buffer->cl && int64_t{p.x} - reach < buffer->cr;
    if (across && p.top <= p.bottom) pass.placed.push_back(p);
  }
}

// Counting sort into the bands: firstInBand from how many entries each band gets (in
// firstInBand[b + 1]), and `filling` the next free entry of each; `entries` made room for them.
// It grows with room to spare, as the next frame's pass is about as large: fresh memory costs a
// page fault per 4 KiB.
template <typename T>
static void StartBands(int bands, std::vector<T> &entries) {
  for (int b = 0; b < bands; b++) pass.firstInBand[b + 1] += pass.firstInBand[b];
  pass.filling.assign(pass.firstInBand.begin(), pass.firstInBand.end() - 1);
  const size_t count = static_cast<size_t>(pass.firstInBand[bands]);
  if (entries.capacity() < count) entries.reserve(count + count / 4);
  entries.resize(count);
}

static void SortPlacedIntoBands(int bands) {
  pass.firstInBand.assign(bands + 1, 0);
  for (const Placed &p : pass.placed) {
    for (int b = BandOf(p.top); b <= BandOf(p.bottom); b++) pass.firstInBand[b + 1]++;
  }
  StartBands(bands, pass.inBand);
  for (size_t k = 0; k < pass.placed.size(); k++) {
    const Placed &p = pass.placed[k];
    for (int b = BandOf(p.top); b <= BandOf(p.bottom); b++) pass.inBand[pass.filling[b]++] = static_cast<int>(k);
  }
}

// A run down a column is cut at the bands' edges.
static void SortRunsIntoBands(int bands) {
  pass.firstInBand.assign(bands + 1, 0);
  for (const BandRun &r : pass.runs) {
    if (!r.down) {
      pass.firstInBand[BandOf(r.at) + 1]++;
      continue;
    }
    for (int b = BandOf(r.from); b <= BandOf(r.to); b++) pass.firstInBand[b + 1]++;
  }
  StartBands(bands, pass.bandRuns);
  const int ct = buffer->ct;
  for (const BandRun &r : pass.runs) {
    if (!r.down) {
      pass.bandRuns[pass.filling[BandOf(r.at)]++] = r;
      continue;
    }
    for (int b = BandOf(r.from); b <= BandOf(r.to); b++) {
      const int top = ct + b * COVER_BAND_ROWS;
      pass.bandRuns[pass.filling[b]++] = {r.at, std::max(r.from, top), std::min(r.to, top + COVER_BAND_ROWS - 1),
                                          r.colour, true};
    }
  }
}

// Band by band, each small enough for its pixels and their taken bits to stay in the cache, the
// records reaching it from the last to the first, until every pixel of the band is taken. False
// (nothing painted) when a ribbon's pixels cannot be listed: the pass is then painted in order.
static bool PaintInBands(const Shape &shape) {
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

void DrawEntities() {
  const bool direct = CurrentForms().shapeSpans;
  int live = 0;
  for (int i = 0; i < NUME; i++) live += Entity[i].state == LIVE;
  if ((PaintLastToFirst(live) || PaintOutlinesLastToFirst(live)) && PaintInBands(ENTITY_SHAPES[entityType])) return;
  for (int i = 0; i < NUME; i++) {
    if (Entity[i].state == LIVE) Draw(Entity[i], direct);
  }
}
