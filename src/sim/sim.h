// The entity table: records, their update pass and the bursts that turn dormant records into particles.
#pragma once

//---------------------------------------------------------------- The table (sim/entities.cpp)
constexpr int ENTITY_COUNT = 10000;  // records in the table; the first NUME are in use
constexpr int LIVE = 0;              // a particle: moves, ripens, is drawn
constexpr int DORMANT = 1;           // hidden and still, ripening until it respawns or bursts

struct EntityRecord {
  int state;       // LIVE or DORMANT
  double x, y;     // position in virtual pixels, wrapped into 0..RESX and 0..RESY
  double vx, vy;   // velocity, virtual pixels per frame
  double ax, ay;   // acceleration, added to the velocity every frame
  int r, g, b;     // colour channels, 1..255
};

extern EntityRecord Entity[ENTITY_COUNT];  // the table, every record dormant after PopulateEntities

// Every write of a whole record goes through here: it clamps each channel into 1..255.
void AlterEntity(int index, int state, double x, double y, double vx, double vy, double ax, double ay,
                 int r, int g, int b);
void PopulateEntities();  // all records dormant, white, at random places
void UpdateEntities();    // one frame of motion, ripening, wrap-around and saturation, in place
// With useFastPaths the pass keeps the records' dormancy as bits, where its bursts find dormant records.

//---------------------------------------------------------------- Bursts (sim/entities.cpp)
void Explosion(int source);  // dormant records taken by index become particles at the source
// A burst at virtual pixel x, y: the first dormant record but the last becomes its source, still.
void BurstAt(int x, int y);
void MouseExplosion();       // while the left button is held, a burst at the pointer
