// The entity table: records, their update pass and the bursts that turn dormant records into particles.
#pragma once

constexpr int ENTITY_COUNT = 10000;
constexpr int LIVE = 0;
constexpr int DORMANT = 1;

struct EntityRecord {
  int state;
  double x;
  double y;
  double vx;
  double vy;
  double ax;
  double ay;
  int r;
  int g;
  int b;
};

extern EntityRecord Entity[ENTITY_COUNT];

void AlterEntity(int index, int state, double x, double y, double vx, double vy, double ax, double ay,
                 int r, int g, int b);
void PopulateEntities();
void UpdateEntities();
void Explosion(int source);
void MouseExplosion();
