// Entity records: filling the table, the per-frame motion, ripening, wrap-around and saturation rule,
// and the bursts that turn dormant records into particles around a source record.
#include <algorithm>
#include <cstdint>

#include "app/app.h"
#include "sim/sim.h"

EntityRecord Entity[ENTITY_COUNT];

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
  e.r = std::clamp(r, 1, 255);
  e.g = std::clamp(g, 1, 255);
  e.b = std::clamp(b, 1, 255);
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
  return std::min((colorInc + Remainder(static_cast<uint32_t>(Random()), variation)) * channel / 100, 255);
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

//---------------------------------------------------------------- Bursts
static void LaunchParticle(int index, int source) {
  // The source is read anew for every particle: a dormant source taken earlier passes on its new values.
  const EntityRecord &s = Entity[source];
  const double x = s.x + Random() % 3 - 1;
  const double y = s.y + Random() % 3 - 1;
  const double vx = static_cast<double>(Random() % 501 - 250) / entitySpeedFactor;
  const double vy = static_cast<double>(Random() % 501 - 250) / entitySpeedFactor;
  const double ax = static_cast<double>(Random() % 51 - 25) / entityAccelFactor;
  const double ay = static_cast<double>(Random() % 51 - 25) / entityAccelFactor;
  const int r = s.r - 80 - Random() % 20;
  const int g = s.g - 80 - Random() % 20;
  const int b = s.b - 80 - Random() % 20;
  AlterEntity(index, LIVE, x, y, vx, vy, ax, ay, r, g, b);
}

void Explosion(int source) {
  const Modulus odds = ModulusOf(static_cast<uint32_t>(NUME / 50 + 2));
  // The count is checked after every record, so with no room at all only the first is looked at.
  const int end = entityMaxExplosion > 0 ? NUME : std::min(NUME, 1);
  int made = 0;
  // A dormant record's turn; false once the burst is complete.
  const auto take = [&](int i) {
    if (Remainder(static_cast<uint32_t>(Random()), odds) != 0) return true;
    LaunchParticle(i, source);
    return ++made < entityMaxExplosion;
  };
  if (!dormancyKept) {
    for (int i = 0; i < end; i++) {
      if (Entity[i].state == DORMANT && !take(i)) return;
    }
    return;
  }
  // A launch changes only its own record, so the bits ahead of it in a word stay as read.
  for (int word = 0; word * 64 < end; word++) {
    for (uint64_t bits = dormantBits[word]; bits != 0; bits &= bits - 1) {
      const int i = word * 64 + __builtin_ctzll(bits);
      if (i >= end || !take(i)) return;
    }
  }
}

void BurstAt(int x, int y) {
  for (int i = 0; i < NUME - 1; i++) {
    if (Entity[i].state != DORMANT) continue;
    const EntityRecord &e = Entity[i];
    AlterEntity(i, LIVE, x, y, 0, 0, 0, 0, e.r, e.g, e.b);
    Explosion(i);
    return;
  }
}

void MouseExplosion() {
  const Pointer pointer = ReadPointer();
  if (pointer.left) BurstAt(pointer.x, pointer.y);
}
