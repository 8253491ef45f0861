// Entity shapes: the motion ribbon, circle, shaded sphere and the two squares.
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"

static int Clamp255(int v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return v;
}

// Inside the work bitmap's clip rectangle, where fastline draws a line whole.
static bool Inside(int x, int y) { return x >= buffer->cl && y >= buffer->ct && x < buffer->cr && y < buffer->cb; }

// Nothing slows a particle down, so one that never ripens speeds up without bound and the end of its
// ribbon leaves the int range, where a plain conversion is undefined. Beyond it the end saturates;
// inside it this is the truncation toward zero the shapes have always used.
static int ToPixel(double v) {
  if (v >= 2147483648.0) return INT_MAX;
  if (v > -2147483649.0) return static_cast<int>(v);
  return v < 0 ? INT_MIN : 0;
}

// A ribbon's lines are offset by up to lineSize - 1 pixels; a saturated end point stays saturated.
static int Offset(int v, int by) { return v > INT_MAX - by ? INT_MAX : v + by; }

// fastline's pixels for a line whose ends both lie inside the work bitmap: Bresenham along the
// major axis from (x, y), stepping the minor axis whenever the decision term is not negative
// (matched to the library over every direction and length by the tests).
static void DirectLine(int x, int y, int x2, int y2, uint32_t colour) {
  const int sx = x2 < x ? -1 : 1, sy = y2 < y ? -1 : 1;
  const int ax = std::abs(x2 - x), ay = std::abs(y2 - y);
  uint32_t *const *rows = reinterpret_cast<uint32_t *const *>(buffer->line);
  const int major = ax >= ay ? ax : ay, minor = ax >= ay ? ay : ax;
  int d = 2 * minor - major;
  for (int i = 0; i <= major; i++) {
    rows[y][x] = colour;
    const bool step = d >= 0;
    d += step ? 2 * (minor - major) : 2 * minor;
    if (ax >= ay) {
      x += sx;
      if (step) y += sy;
    } else {
      y += sy;
      if (step) x += sx;
    }
  }
}

static void Line(int x, int y, int x2, int y2, int colour, bool direct) {
  if (!direct || !Inside(x, y) || !Inside(x2, y2)) {
    fastline(buffer, x, y, x2, y2, colour);
    return;
  }
  DirectLine(x, y, x2, y2, static_cast<uint32_t>(colour));
}

static void DrawRibbon(int x, int y, int x2, int y2, int colour, bool direct) {
  Line(x, y, x2, y2, colour, direct);
  for (int i = 1; i < lineSize; i++) {
    Line(Offset(x, i), y, Offset(x2, i), y2, colour, direct);
    Line(x, Offset(y, i), x2, Offset(y2, i), colour, direct);
  }
}

static int SphereColour(const EntityRecord &e, int i) {
  return makecol(Clamp255(e.r * lineSize / i), Clamp255(e.g * lineSize / i), Clamp255(e.b * lineSize / i));
}

static void DrawSphereReference(const EntityRecord &e, int x, int y) {
  for (int i = 2 * lineSize; i > lineSize; i--) circlefill(buffer, x, y, i / 2, SphereColour(e, i));
}

// The sphere's discs shrink as they are drawn, so each pixel ends with the colour of the smallest
// disc holding it (of two discs of one radius, the later, smaller i). Per pixel (dx, dy) from the
// centre that is disc `winner`, the same for every sphere of one lineSize.
struct SphereTable {
  int size = 0;                // the lineSize it was built for; 0 when none could be
  std::vector<int> extent;     // per dy + size: the half-width of the whole row, -1 for none
  std::vector<uint32_t> disc;  // per (dy + size) * (2 * size + 1) + dx + size: i - size - 1 of the
                               //   winner; then the 64 zeros PaintIndexed reads past the end
  std::vector<uint8_t> shade;  // per (i - size - 1) * 256 + channel: the disc's value of that channel
};

static bool BuildSphereTable(SphereTable &t, int size) {
  t.size = 0;
  for (int i = size + 1; i <= 2 * size; i++) {
    if (!DiscRows(i / 2)) return false;
  }
  const int width = 2 * size + 1;
  t.extent.assign(width, -1);
  t.disc.assign(static_cast<size_t>(width) * width + 64, 0);
  for (int dy = -size; dy <= size; dy++) {
    uint32_t *centre = &t.disc[static_cast<size_t>(dy + size) * width + size];
    int reached = -1;
    for (int i = size + 1; i <= 2 * size; i++) {
      const int radius = i / 2;
      if (dy < -radius || dy > radius) continue;
      const int half = (*DiscRows(radius))[dy + radius];
      for (int dx = reached + 1; dx <= half; dx++) centre[dx] = centre[-dx] = static_cast<uint32_t>(i - size - 1);
      if (half > reached) reached = half;
    }
    t.extent[dy + size] = reached;
  }
  t.shade.resize(static_cast<size_t>(size) * 256);
  for (int k = 0; k < size; k++) {
    for (int c = 0; c < 256; c++) t.shade[k * 256 + c] = static_cast<uint8_t>(Clamp255(c * size / (size + 1 + k)));
  }
  t.size = size;
  return true;
}

// The sphere's table for one lineSize (its disc indices hold (2 * lineSize + 1)^2 entries), built
// anew when lineSize changes, and a sphere's colours, one per disc.
static struct {
  SphereTable table;
  int builtFor = 0;
  std::vector<uint32_t> colours;
} sphere;

static const SphereTable *Sphere() {
  if (sphere.builtFor != lineSize) {
    sphere.builtFor = lineSize;
    BuildSphereTable(sphere.table, lineSize);
  }
  return sphere.table.size == lineSize ? &sphere.table : nullptr;
}

bool SphereKnown() { return Sphere() != nullptr; }

// Row y of a shape from x1 to x2 in the colour colourAt(x) gives: all of it, or in a covered pass
// (painting last to first) only the pixels no later shape has taken.
template <typename ColourAt>
static void PaintRow(int y, int x1, int x2, bool covered, ColourAt colourAt) {
  if (!ClipSpan(buffer, y, &x1, &x2)) return;
  uint32_t *row = reinterpret_cast<uint32_t *>(buffer->line[y]);
  if (!covered) {
    for (int x = x1; x <= x2; x++) row[x] = colourAt(x);
    return;
  }
  int from = x1, to;
  while (from <= x2 && TakeRun(y, &from, x2, &to)) {
    for (int x = from; x <= to; x++) row[x] = colourAt(x);
    from = to + 1;
  }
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

// Painted in order, every sphere shows: its colours are made at once and its rows painted as a
// table lookup of the disc each pixel shows.
static void PaintSphereRows(const EntityRecord &e, int x, int y, const SphereTable &t) {
  SphereColours(e, t, sphere.colours);
  PaintIndexed(buffer->line, x, y, t.size, t.extent.data(), t.disc.data(), sphere.colours.data(), buffer->cl,
               buffer->ct, buffer->cr - 1, buffer->cb - 1);
}

static void PaintSphere(const EntityRecord &e, int x, int y, bool covered) {
  const SphereTable &t = *Sphere();
  if (!covered) {
    PaintSphereRows(e, x, y, t);
    return;
  }
  std::vector<uint32_t> &colours = sphere.colours;
  // Spheres wholly hidden behind later ones need no colours at all.
  bool coloured = false;
  const int size = t.size;
  for (int dy = -size; dy <= size; dy++) {
    const int half = t.extent[dy + size];
    if (half < 0) continue;
    const uint32_t *centre = &t.disc[static_cast<size_t>(dy + size) * (2 * size + 1) + size];
    PaintRow(y + dy, x - half, x + half, covered, [&](int px) {
      if (!coloured) {
        SphereColours(e, t, colours);
        coloured = true;
      }
      return colours[centre[px - x]];
    });
  }
}

static void PaintDisc(int x, int y, int radius, uint32_t colour, bool covered) {
  const std::vector<int> &rows = *DiscRows(radius);
  for (int dy = -radius; dy <= radius; dy++) {
    const int half = rows[dy + radius];
    if (half >= 0) PaintRow(y + dy, x - half, x + half, covered, [colour](int) { return colour; });
  }
}

static void PaintSquare(int x, int y, int h, uint32_t colour, bool filled, bool covered) {
  const auto flat = [colour](int) { return colour; };
  for (int row = y - h; row <= y + h; row++) {
    if (filled || row == y - h || row == y + h) {
      PaintRow(row, x - h, x + h, covered, flat);
    } else {
      PaintRow(row, x - h, x - h, covered, flat);
      PaintRow(row, x + h, x + h, covered, flat);
    }
  }
}

// One entity of a shape other than the ribbon, drawn directly.
static void Paint(const EntityRecord &e, bool covered) {
  const int x = ToPixel(e.x);
  const int y = ToPixel(e.y);
  const uint32_t colour = static_cast<uint32_t>(makecol32(e.r, e.g, e.b));
  switch (entityType) {
    case SHAPE_SOLID_CIRCLE:
      PaintDisc(x, y, lineSize, colour, covered);
      break;
    case SHAPE_SPHERE:
      PaintSphere(e, x, y, covered);
      break;
    case SHAPE_HOLLOW_SQUARE:
    case SHAPE_FILLED_SQUARE:
      PaintSquare(x, y, lineSize / 2, colour, entityType == SHAPE_FILLED_SQUARE, covered);
      break;
  }
}

static void DrawEntityReference(const EntityRecord &e) {
  const int x = ToPixel(e.x);
  const int y = ToPixel(e.y);
  const int colour = makecol(e.r, e.g, e.b);
  const int h = lineSize / 2;
  switch (entityType) {
    case SHAPE_SOLID_CIRCLE:
      circlefill(buffer, x, y, lineSize, colour);
      break;
    case SHAPE_SPHERE:
      DrawSphereReference(e, x, y);
      break;
    case SHAPE_HOLLOW_SQUARE:
      rect(buffer, x - h, y - h, x + h, y + h, colour);
      break;
    case SHAPE_FILLED_SQUARE:
      rectfill(buffer, x - h, y - h, x + h, y + h, colour);
      break;
  }
}

// One live record; `direct` is the pass's shapeSpans form.
static void Draw(const EntityRecord &e, bool direct) {
  // The ribbon chooses its fast form line by line.
  if (entityType == SHAPE_HALF_SQUARE) {
    DrawRibbon(ToPixel(e.x), ToPixel(e.y), ToPixel(e.x + e.vx), ToPixel(e.y + e.vy), makecol(e.r, e.g, e.b), direct);
    return;
  }
  if (!direct) {
    DrawEntityReference(e);
    return;
  }
  Paint(e, false);
}

void DrawEntity(int index) {
  assert(PictureSettled());
  Draw(Entity[index], CurrentForms().shapeSpans);
}

void DrawEntities() {
  assert(PictureSettled());
  const bool direct = CurrentForms().shapeSpans;
  int live = 0;
  for (int i = 0; i < NUME; i++) live += Entity[i].state == LIVE;
  if (!PaintLastToFirst(live) || !BeginCover(RESX, RESY)) {
    for (int i = 0; i < NUME; i++) {
      if (Entity[i].state == LIVE) Draw(Entity[i], direct);
    }
    return;
  }
  // Once the picture is covered, the shapes still to paint lie wholly under later ones.
  for (int i = NUME - 1; i >= 0 && !CoverComplete(); i--) {
    if (Entity[i].state == LIVE) Paint(Entity[i], true);
  }
}
