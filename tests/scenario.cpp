// Scenarios: setting the shared parameters from one table row.
#include "scenario.h"

#include "app/app.h"
#include "sim/sim.h"

void ApplyScenario(const Scenario &s) {
  RESX = s.width;
  RESY = s.height;
  NUME = s.entities;
  entityType = s.shape;
  lineSize = s.size;
  blurRadius = s.radius;
  blurFade = s.fade;
  blurProbability = s.probability;
  antiAliasMode = s.filter;
  antiAliasGlow = s.divisor;
  filterInverse = s.inverse;
}

void WakeAllEntities() {
  for (int i = 0; i < NUME; i++) {
    // One draw per statement: the order of draws within one expression is not fixed.
    const double x = Random() % RESX;
    const double y = Random() % RESY;
    const double vx = (Random() % 201 - 100) / 50.0;
    const double vy = (Random() % 201 - 100) / 50.0;
    const int r = 50 + Random() % 100;
    const int g = 50 + Random() % 100;
    const int b = 50 + Random() % 100;
    AlterEntity(i, LIVE, x, y, vx, vy, 0, 0, r, g, b);
  }
}
