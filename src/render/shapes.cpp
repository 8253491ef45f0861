// Entity shapes: the table of the motion ribbon, circle, shaded sphere and the two squares, and the
// drawing functions of each.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "sim/sim.h"

// A sphere's colours, one per disc of its table.
static std::vector<uint32_t> sphereColours;

static Band AllRows() { return {buffer->ct, buffer->cb - 1, false}; }

// The offsets dy = -reach .. reach of a shape centred on row y that lie in the band, as first .. last.
static bool RowsReached(const Band &band, int y, int reach, int *first, int *last) {
  *first = static_cast<int>(std::max<int64_t>(-reach, int64_t{band.top} - y));
  *last = static_cast<int>(std::min<int64_t>(reach, int64_t{band.bottom} - y));
  return *first <= *last;
}

//---------------------------------------------------------------- The ribbon (ribbon.cpp)
// It reaches to where the velocity takes it, and chooses its direct form line by line.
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

//---------------------------------------------------------------- The circle
static void DrawCircleReference(const EntityRecord &, int x, int y, int colour) {
  circlefill(buffer, x, y, lineSize, colour);
}

static void PaintCircle(const EntityRecord &, int x, int y, uint32_t colour, const Band &band) {
  const std::vector<int> &halves = *DiscRows(lineSize);
  int first, last;
  if (!RowsReached(band, y, lineSize, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    const int half = halves[dy + lineSize];
    if (half >= 0) FillBandRow(band, y + dy, x - half, x + half, colour);
  }
}

//---------------------------------------------------------------- The sphere
static int SphereColour(const EntityRecord &e, int i) {
  const auto channel = [i](int c) { return std::clamp(c * lineSize / i, 0, 255); };
  return makecol(channel(e.r), channel(e.g), channel(e.b));
}

static void DrawSphereReference(const EntityRecord &e, int x, int y, int) {
  for (int i = 2 * lineSize; i > lineSize; i--) circlefill(buffer, x, y, i / 2, SphereColour(e, i));
}

// Into sphereColours; makecol32 is what makecol gives at the 32 bits the direct forms run at.
static void SphereColours(const EntityRecord &e, const SphereTable &t) {
  sphereColours.resize(t.size);
  const bool inTable = e.r >= 0 && e.r < 256 && e.g >= 0 && e.g < 256 && e.b >= 0 && e.b < 256;
  for (int k = 0; k < t.size; k++) {
    const uint8_t *shade = &t.shade[k * 256];
    sphereColours[k] = static_cast<uint32_t>(inTable ? makecol32(shade[e.r], shade[e.g], shade[e.b])
                                                     : SphereColour(e, t.size + 1 + k));
  }
}

// Painted in order, every sphere shows: its colours are made at once and its rows painted as a
// table lookup of the disc each pixel shows. In a covered band, spheres wholly hidden behind later
// ones need no colours at all.
static void PaintSphere(const EntityRecord &e, int x, int y, uint32_t, const Band &band) {
  const SphereTable &t = *SphereOf(lineSize);
  if (!band.covered) {
    SphereColours(e, t);
    PaintIndexed(buffer->line, x, y, t.size, t.extent.data(), t.disc.data(), sphereColours.data(), buffer->cl,
                 buffer->ct, buffer->cr - 1, buffer->cb - 1);
    return;
  }
  bool coloured = false;
  const int size = t.size;
  int first, last;
  if (!RowsReached(band, y, size, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    const int half = t.extent[dy + size];
    int x1 = x - half, x2 = x + half, to;
    if (half < 0 || !ClipSpan(buffer, y + dy, &x1, &x2)) continue;
    uint32_t *row = reinterpret_cast<uint32_t *>(buffer->line[y + dy]);
    const uint32_t *centre = &t.disc[static_cast<size_t>(dy + size) * (2 * size + 1) + size];
    for (int from = x1; from <= x2 && TakeRun(y + dy, &from, x2, &to); from = to + 1) {
      if (!coloured) SphereColours(e, t);
      coloured = true;
      for (int px = from; px <= to; px++) row[px] = sphereColours[centre[px - x]];
    }
  }
}

//---------------------------------------------------------------- The squares, of side 2 * (lineSize / 2) + 1
template <bool filled>
static void DrawSquareReference(const EntityRecord &, int x, int y, int colour) {
  const int h = lineSize / 2;
  (filled ? rectfill : rect)(buffer, x - h, y - h, x + h, y + h, colour);
}

template <bool filled>
static void PaintSquare(const EntityRecord &, int x, int y, uint32_t colour, const Band &band) {
  const int h = lineSize / 2;
  int first, last;
  if (!RowsReached(band, y, h, &first, &last)) return;
  for (int dy = first; dy <= last; dy++) {
    if (filled || dy == -h || dy == h) {
      FillBandRow(band, y + dy, x - h, x + h, colour);
    } else {
      FillBandRow(band, y + dy, x - h, x - h, colour);
      FillBandRow(band, y + dy, x + h, x + h, colour);
    }
  }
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

//---------------------------------------------------------------- The table
static int LineSize() { return lineSize; }
static int HalfLineSize() { return lineSize / 2; }

constexpr Shape ENTITY_SHAPES[] = {
    // {key, top status line, name}, reference form, direct form, known, reach (solid), runs (outline)
    {{KEY_X, "Entity shape 0", "Half square"}, DrawRibbonReference, PaintRibbon, nullptr, nullptr, ListRibbon},
    {{KEY_C, "Entity shape 1", "Solid circle"}, DrawCircleReference, PaintCircle,
     [](int size) { return DiscRows(size) != nullptr; }, LineSize, nullptr},
    {{KEY_V, "Entity shape 2", "Sphere"}, DrawSphereReference, PaintSphere,
     [](int size) { return SphereOf(size) != nullptr; }, LineSize, nullptr},
    {{KEY_B, "Entity shape 3", "Hollow square"}, DrawSquareReference<false>, PaintSquare<false>, nullptr, nullptr,
     ListHollowSquare},
    {{KEY_N, "Entity shape 4", "Filled square"}, DrawSquareReference<true>, PaintSquare<true>, nullptr,
     HalfLineSize, nullptr},
};
const int SHAPE_COUNT = sizeof ENTITY_SHAPES / sizeof ENTITY_SHAPES[0];
static_assert(SHAPE_FILLED_SQUARE < SHAPE_COUNT, "a row for every named shape");
static_assert(std::size(SHAPE_NAMES) == SHAPE_COUNT, "a name for every shape");

//---------------------------------------------------------------- Drawing
// One live record; `direct` is the pass's shapeSpans form.
static void Draw(const Shape &shape, const EntityRecord &e, bool direct) {
  const int x = ToPixel(e.x), y = ToPixel(e.y);
  if (direct) {
    shape.paint(e, x, y, static_cast<uint32_t>(makecol32(e.r, e.g, e.b)), AllRows());
  } else {
    shape.drawReference(e, x, y, makecol(e.r, e.g, e.b));
  }
}

void DrawEntity(int index) {
  Draw(ENTITY_SHAPES[entityType], Entity[index], CurrentForms().shapeSpans);
}

void DrawEntitiesInOrder() {
  const Shape &shape = ENTITY_SHAPES[entityType];
  const bool direct = CurrentForms().shapeSpans;
  for (int i = 0; i < NUME; i++) {
    if (Entity[i].state == LIVE) Draw(shape, Entity[i], direct);
  }
}

void DrawEntities() {
  const Shape &shape = ENTITY_SHAPES[entityType];
  int live = 0;
  for (int i = 0; i < NUME; i++) live += Entity[i].state == LIVE;
  if (PaintLastToFirst(shape, live) && PaintInBands(shape)) return;
  DrawEntitiesInOrder();
}
