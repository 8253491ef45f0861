// Entity records: filling the table, and the per-frame motion, ripening, wrap-around and saturation rule.
#include <algorithm>
#include <cstdint>

#include "app/app.h"
#include "sim/sim.h"

EntityRecord Entity[ENTITY_COUNT];

static int ClampChannel(int c) {
  if (c > 255) c = 255;
  if (c <= 0) c = 1;
  return c;
}

// Bursts in the update pass look for dormant records often, each time from the start of the table.
// In the fast form the records' dormancy is kept as bits for the pass's length, changed with every
// record written: only AlterEntity writes records meanwhile. The reference walks the table.
static uint64_t dormantBits[(ENTITY_COUNT + 63) / 64];
static bool dormancyKept = false;

static void KeepDormancy(int index, int state) {
  const uint64_t bit = uint64_t{1} << (index % 64);
  if (state == DORMANT) {
    dormantBits[index / 64] |= bit;
  } else {
    dormantBits[index / 64] &= ~bit;
  }
}

const uint64_t *KeptDormancy() { return dormancyKept ? dormantBits : nullptr; }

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
  if (dormancyKept) KeepDormancy(index, state);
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

static int Ripen(int channel, const Modulus &variation) {
  channel = (colorInc + Remainder(static_cast<uint32_t>(Random()), variation)) * channel / 100;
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
  const Modulus variation = ModulusOf(static_cast<uint32_t>(colorVar));
  dormancyKept = useFastPaths;
  if (dormancyKept) {
    for (int i = 0; i < NUME; i++) KeepDormancy(i, Entity[i].state);
  }
  for (int i = 0; i < NUME; i++) {
    EntityRecord &e = Entity[i];
    e.vx += e.ax;
    e.vy += e.ay;
    e.x += e.vx;
    e.y += e.vy;
    e.r = Ripen(e.r, variation);
    e.g = Ripen(e.g, variation);
    e.b = Ripen(e.b, variation);
    e.x = Wrap(e.x, RESX);
    e.y = Wrap(e.y, RESY);
    if (e.r > 254 || e.g > 254 || e.b > 254) ApplySaturationRule(i);
  }
  dormancyKept = false;
}
