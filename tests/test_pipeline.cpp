// Whole frames in the fast form and the reference: the same seed must give the same pixels.
#include <cstring>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "render/render.h"
#include "sim/sim.h"
#include "scenario.h"
#include "support.h"

namespace {

struct Settings {
  int depth;
  int layout;  // 0 headless, 1 X11 window, 2 a channel in the top byte (no fast path takes it)
  Scenario scene;
};

struct Snapshot {
  std::vector<int> work, filtered, window;
  std::vector<EntityRecord> table;
  int brush[6];
};

std::vector<int> Pixels(BITMAP *bmp) {
  std::vector<int> out;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) out.push_back(getpixel(bmp, x, y));
  }
  return out;
}

Snapshot RunFrames(const Settings &s, bool fast, int frames) {
  RestoreDefaults();
  UseWindowLayout(s.layout == 1);
  if (s.layout == 2) {
    _rgb_r_shift_32 = 24;
    _rgb_g_shift_32 = 16;
    _rgb_b_shift_32 = 8;
  }
  MakeBitmaps(s.scene.width, s.scene.height, s.depth);
  useFastPaths = fast;
  SeedRandom(2024);
  InitBrush();
  PopulateEntities();
  ApplyScenario(s.scene);
  displayFPS = 0;
  mouse_x = 300;
  mouse_y = 200;
  for (int f = 0; f < frames; f++) {
    mouse_b = (f % 3 == 0 ? 1 : 0) | (f % 4 == 1 ? 2 : 0);
    key[KEY_RSHIFT] = f % 8 == 1;
    EXPECT_TRUE(RunFrame());
  }
  Snapshot snap{Pixels(buffer), Pixels(temp), Pixels(screen),
                std::vector<EntityRecord>(Entity, Entity + ENTITY_COUNT), {}};
  for (int c = 0; c < 3; c++) {
    snap.brush[c] = brushColor[c];
    snap.brush[3 + c] = brushStep[c];
  }
  return snap;
}

class Pipeline : public Headless, public ::testing::WithParamInterface<Settings> {};

}  // namespace

TEST_P(Pipeline, FastFormMatchesTheReference) {
  const Settings &s = GetParam();
  const Snapshot reference = RunFrames(s, false, 12);
  const Snapshot fast = RunFrames(s, true, 12);
  EXPECT_GT(CountLit(buffer), 0) << "the scene should not be empty";
  EXPECT_EQ(reference.work, fast.work);
  // The pixel modes' fast form draws straight onto the canvas and needs no filter bitmap.
  if (s.scene.filter != FILTER_ANTI_ALIAS && s.scene.filter != FILTER_DISCO) {
    EXPECT_EQ(reference.filtered, fast.filtered);
  }
  EXPECT_EQ(reference.window, fast.window);
  EXPECT_EQ(memcmp(reference.table.data(), fast.table.data(), sizeof(EntityRecord) * ENTITY_COUNT), 0);
  EXPECT_EQ(memcmp(reference.brush, fast.brush, sizeof(reference.brush)), 0);
}

// Columns: depth, layout; then the scenario: width, height, NUME, shape, lineSize, blurRadius,
// blurFade, blurProbability, filter mode, antiAliasGlow, filterInverse.
INSTANTIATE_TEST_SUITE_P(
    Settings, Pipeline,
    ::testing::Values(
        Settings{32, 0, {200, 150, 100, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_OFF, 8, false}},
        Settings{32, 1, {200, 150, 100, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_ANTI_ALIAS, 8, false}},
        Settings{32, 0, {200, 150, 1000, SHAPE_SPHERE, 5, 3, 110, 60, FILTER_CIRCULAR, 3, true}},
        Settings{32, 1, {200, 150, 1000, SHAPE_SOLID_CIRCLE, 3, 5, 99, 100, FILTER_RINGS, 1, false}},
        Settings{32, 0, {20, 15, 300, SHAPE_HOLLOW_SQUARE, 7, 3, 1, 100, FILTER_DISCO, 8, true}},
        Settings{32, 1, {20, 15, 300, SHAPE_FILLED_SQUARE, 2, 1, 100, 50, FILTER_DISCO_II, 2, false}},
        Settings{32, 0, {37, 23, 500, SHAPE_HALF_SQUARE, 1, 3, 150, 100, FILTER_WATER, 8, false}},
        Settings{32, 1, {41, 31, 500, SHAPE_SPHERE, 4, 1, 99, 2, FILTER_WATER, 5, true}},
        Settings{16, 0, {200, 150, 1000, SHAPE_HALF_SQUARE, 5, 3, 110, 100, FILTER_CIRCULAR, 8, false}},
        Settings{16, 0, {37, 23, 300, SHAPE_FILLED_SQUARE, 5, 1, 1, 100, FILTER_ANTI_ALIAS, 1, true}},
        Settings{32, 2, {60, 45, 400, SHAPE_HALF_SQUARE, 5, 3, 99, 100, FILTER_ANTI_ALIAS, 3, true}},
        Settings{32, 2, {60, 45, 400, SHAPE_SPHERE, 3, 1, 110, 100, FILTER_CIRCULAR, 8, false}},
        Settings{32, 1, {203, 151, 2000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_ANTI_ALIAS, 4, true}},
        Settings{32, 0, {203, 151, 2000, SHAPE_SOLID_CIRCLE, 5, 1, 105, 100, FILTER_ANTI_ALIAS, 6, false}},
        Settings{32, 1, {21, 17, 300, SHAPE_HOLLOW_SQUARE, 9, 1, 110, 100, FILTER_DISCO, 7, true}},
        Settings{32, 0, {64, 48, 400, SHAPE_FILLED_SQUARE, 4, 1, 110, 100, FILTER_ANTI_ALIAS, 11, false}},
        Settings{32, 1, {120, 90, 2000, SHAPE_SPHERE, 30, 1, 110, 100, FILTER_WATER, 8, false}},
        Settings{32, 0, {120, 90, 2000, SHAPE_SOLID_CIRCLE, 40, 3, 110, 100, FILTER_OFF, 8, false}},
        Settings{32, 1, {120, 90, 2000, SHAPE_FILLED_SQUARE, 60, 1, 110, 100, FILTER_DISCO_II, 8, true}}));
