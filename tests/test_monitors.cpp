// Which monitor a full screen fills, and when RandR's list is the screen's.
#include <vector>

#include "program/program.h"
#include "support.h"

// Two monitors side by side, a third below the first: the wanted one where it exists, else the one
// holding the pointer (its left and top edges inside, right and bottom outside), else the first.
TEST(Monitors, TheWantedOneElseThePointersElseTheFirst) {
  const std::vector<MonitorArea> monitors = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}, {0, 1024, 1280, 1024}};
  const struct {
    int wanted, x, y, chosen;
  } cases[] = {
      {-1, 100, 100, 0},   {-1, 1279, 1023, 0}, {-1, 1280, 0, 1},  {-1, 3199, 1079, 1}, {-1, 640, 1024, 2},
      {-1, 2000, 1500, 0}, {-1, -1, -1, 0},     {1, 100, 100, 1},  {2, 2000, 500, 2},   {0, 2000, 500, 0},
      {3, 2000, 500, 1},   {63, 640, 1500, 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PickMonitor(monitors, c.wanted, c.x, c.y), c.chosen)
        << "wanted " << c.wanted << ", pointer at " << c.x << "," << c.y;
  }
  EXPECT_EQ(PickMonitor({{0, 0, 800, 600}}, 1, 900, 900), 0) << "one monitor, a point past it";
}

// A server that joins two screens with Xinerama answers RandR for its first screen only: that list
// does not reach across the screen, and Xinerama's heads are taken instead.
TEST(Monitors, RandrsListCountsWhereItReachesAcrossTheScreen) {
  const struct {
    std::vector<MonitorArea> monitors;
    int width, height;
    bool across;
  } cases[] = {
      {{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}}, 2560, 1024, true},
      {{{0, 0, 1280, 1024}}, 2560, 1024, false},
      {{{0, 0, 1280, 1024}}, 1280, 1024, true},
      {{{1280, 0, 1920, 1200}, {0, 176, 1280, 1024}}, 3200, 1200, true},
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, 1920, 1080, true},
      {{}, 1280, 1024, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReachAcross(c.monitors, c.width, c.height), c.across)
        << c.monitors.size() << " monitors on " << c.width << "x" << c.height;
  }
}
