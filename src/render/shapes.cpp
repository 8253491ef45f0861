// Entity shapes: the motion ribbon, circle, shaded sphere and the two squares.
#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"

static int Clamp255(int v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return v;
}

static void DrawRibbon(int x, int y, int x2, int y2, int colour) {
  fastline(buffer, x, y, x2, y2, colour);
  for (int i = 1; i < lineSize; i++) {
    fastline(buffer, x + i, y, x2 + i, y2, colour);
    fastline(buffer, x, y + i, x2, y2 + i, colour);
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
  const int x = static_cast<int>(e.x);
  const int y = static_cast<int>(e.y);
  const int colour = makecol(e.r, e.g, e.b);
  const int h = lineSize / 2;
  switch (entityType) {
    case 0:
      DrawRibbon(x, y, static_cast<int>(e.x + e.vx), static_cast<int>(e.y + e.vy), colour);
      break;
    case 1:
      circlefill(buffer, x, y, lineSize, colour);
      break;
    case 2:
      DrawSphere(e, x, y);
      break;
    case 3:
      rect(buffer, x - h, y - h, x + h, y + h, colour);
      break;
    case 4:
      rectfill(buffer, x - h, y - h, x + h, y + h, colour);
      break;
  }
}

void DrawEntities() {
  for (int i = 0; i < NUME; i++) {
    if (Entity[i].state == LIVE) DrawEntity(i);
  }
}
