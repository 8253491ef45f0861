// Bursts: dormant records taken by index become particles around a source record.
#include <algorithm>

#include "app/app.h"
#include "sim/sim.h"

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
  const uint64_t *dormant = KeptDormancy();
  if (!dormant) {
    for (int i = 0; i < end; i++) {
      if (Entity[i].state == DORMANT && !take(i)) return;
    }
    return;
  }
  // A launch changes only its own record, so the bits ahead of it in a word stay as read.
  for (int word = 0; word * 64 < end; word++) {
    for (uint64_t bits = dormant[word]; bits != 0; bits &= bits - 1) {
      const int i = word * 64 + __builtin_ctzll(bits);
      if (i >= end || !take(i)) return;
    }
  }
}

void MouseExplosion() {
  const Pointer pointer = ReadPointer();
  if (!pointer.left) return;
  for (int i = 0; i < NUME - 1; i++) {
    if (Entity[i].state != DORMANT) continue;
    const EntityRecord &e = Entity[i];
    AlterEntity(i, LIVE, pointer.x, pointer.y, 0, 0, 0, 0, e.r, e.g, e.b);
    Explosion(i);
    return;
  }
}
