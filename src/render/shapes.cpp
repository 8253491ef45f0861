// Entity shapes: the motion ribbon, circle, shaded sphere and the two squares.
#include <climits>
#include <cstdint>

#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"

static int Clamp255(int v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return v;
}

static bool Inside(int x, int y) { return x >= 0 && y >= 0 && x < RESX && y < RESY; }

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

// Most particles move less than a pixel a frame. A line whose ends are at most one pixel apart on
// each axis is exactly its two end points, which fastline always draws, so they are put directly.
static void Line(int x, int y, int x2, int y2, int colour, bool direct) {
  const long dx = static_cast<long>(x2) - x, dy = static_cast<long>(y2) - y;
  const bool shortLine = dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
  if (useFastPaths && shortLine && Inside(x, y) && Inside(x2, y2)) {
    if (direct) {
      reinterpret_cast<uint32_t *>(buffer->line[y])[x] = static_cast<uint32_t>(colour);
      reinterpret_cast<uint32_t *>(buffer->line[y2])[x2] = static_cast<uint32_t>(colour);
    } else {
      putpixel(buffer, x, y, colour);
      putpixel(buffer, x2, y2, colour);
    }
  } else {
    fastline(buffer, x, y, x2, y2, colour);
  }
}

static void DrawRibbon(int x, int y, int x2, int y2, int colour) {
  const bool direct = DirectPixels(buffer);
  Line(x, y, x2, y2, colour, direct);
  for (int i = 1; i < lineSize; i++) {
    Line(Offset(x, i), y, Offset(x2, i), y2, colour, direct);
    Line(x, Offset(y, i), x2, Offset(y2, i), colour, direct);
  }
}

static void DrawSphere(const EntityRecord &e, int x, int y) {
  for (int i = 2 * lineSize; i > lineSize; i--) {
    const int colour = makecol(Clamp255(e.r * lineSize / i), Clamp255(e.g * lineSize / i),
                               Clamp255(e.b * lineSize / i));
    circlefill(buffer, x, y, i / 2, colour);
  }
}

void DrawEntity(int index) {
  const EntityRecord &e = Entity[index];
  const int x = ToPixel(e.x);
  const int y = ToPixel(e.y);
  const int colour = makecol(e.r, e.g, e.b);
  const int h = lineSize / 2;
  switch (entityType) {
    case SHAPE_HALF_SQUARE:
      DrawRibbon(x, y, ToPixel(e.x + e.vx), ToPixel(e.y + e.vy), colour);
      break;
    case SHAPE_SOLID_CIRCLE:
      circlefill(buffer, x, y, lineSize, colour);
      break;
    case SHAPE_SPHERE:
      DrawSphere(e, x, y);
      break;
    case SHAPE_HOLLOW_SQUARE:
      rect(buffer, x - h, y - h, x + h, y + h, colour);
      break;
    case SHAPE_FILLED_SQUARE:
      rectfill(buffer, x - h, y - h, x + h, y + h, colour);
      break;
  }
}

void DrawEntities() {
  for (int i = 0; i < NUME; i++) {
    if (Entity[i].state == LIVE) DrawEntity(i);
  }
}
