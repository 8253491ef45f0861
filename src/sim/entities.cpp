// Entity records: filling the table, and the per-frame motion, ripening, wrap-around and saturation rule.
#include "app/app.h"
#include "sim/sim.h"

EntityRecord Entity[ENTITY_COUNT];

static int ClampChannel(int c) {
  if (c > 255) c = 255;
  if (c <= 0) c = 1;
  return c;
}

void AlterEntity(int index, int state, double x, double y, double vx, double vy, double ax, double ay,
                 int r, int g, int b) {
  EntityRecord &e = Entity[index];
  e.state = state;
  e.x = x;
  e.y = y;
  e.vx = vx;
  e.vy = vy;
  e.ax = ax;
  e.ay = ay;
  e.r = ClampChannel(r);
  e.g = ClampChannel(g);
  e.b = ClampChannel(b);
}

static void Respawn(int index) {
  const int x = Random() % RESX;
  const int y = Random() % RESY;
  const int r = entityBaseColor + Random() % entityRandomColor;
  const int g = entityBaseColor + Random() % entityRandomColor;
  const int b = entityBaseColor + Random() % entityRandomColor;
  AlterEntity(index, DORMANT, x, y, 0, 0, 0, 0, r, g, b);
}

void PopulateEntities() {
  for (int i = 0; i < ENTITY_COUNT; i++) {
    const int x = Random() % RESX;
    const int y = Random() % RESY;
    AlterEntity(i, DORMANT, x, y, 0, 0, 0, 0, 255, 255, 255);
  }
}

static int Ripen(int channel) {
  channel = (colorInc + Random() % colorVar) * channel / 100;
  return channel > 255 ? 255 : channel;
}

static double Wrap(double position, int edge) {
  if (position < 0) position = edge;
  if (position > edge) position = 0;
  return position;
}

static void ApplySaturationRule(int index) {
  const int k = Random() % 100;
  if (k < 99 - entityChainProbability) {
    Respawn(index);
  } else if (automaticProgression == 1) {
    Explosion(index);
  }
}

// In place and in index order: particles a burst makes at higher indices move in this same pass.
void UpdateEntities() {
  for (int i = 0; i < NUME; i++) {
    EntityRecord &e = Entity[i];
    e.vx += e.ax;
    e.vy += e.ay;
    e.x += e.vx;
    e.y += e.vy;
    e.r = Ripen(e.r);
    e.g = Ripen(e.g);
    e.b = Ripen(e.b);
    e.x = Wrap(e.x, RESX);
    e.y = Wrap(e.y, RESY);
    if (e.r > 254 || e.g > 254 || e.b > 254) ApplySaturationRule(i);
  }
}
