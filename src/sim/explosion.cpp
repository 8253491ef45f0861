// Bursts: dormant records taken by index become particles around a source record.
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
  int made = 0;
  const int odds = NUME / 50 + 2;
  for (int i = 0; i < NUME; i++) {
    if (Entity[i].state == DORMANT && Random() % odds == 0) {
      LaunchParticle(i, source);
      made++;
    }
    if (made >= entityMaxExplosion) break;
  }
}

void MouseExplosion() {
  if (!(mouse_b & 1)) return;
  for (int i = 0; i < NUME - 1; i++) {
    if (Entity[i].state != DORMANT) continue;
    const EntityRecord &e = Entity[i];
    AlterEntity(i, LIVE, mouse_x * RESX / ARESX, mouse_y * RESY / ARESY, 0, 0, 0, 0, e.r, e.g, e.b);
    Explosion(i);
    return;
  }
}
