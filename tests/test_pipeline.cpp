// Whole frames in the fast form and the reference: the same seed must give the same pixels, on every
// instruction set and however the rows are shared out over threads.
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "render/internal.h"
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
  std::vector<uint8_t> work, filtered, window;
  std::vector<EntityRecord> table;
  int brush[6];
};

// The window the frames are shown in, and the threads they share rows over (0: as many as at load).
struct Screen {
  int width, height, threads;
};

Snapshot RunFrames(const Settings &s, bool fast, int frames, const Screen &window = {800, 600, 0}) {
  RestoreDefaults();
  ARESX = window.width;
  ARESY = window.height;
  if (window.threads > 0) renderThreads = window.threads;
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
  Snapshot snap{Bytes(buffer), Bytes(temp), Bytes(screen), std::vector<EntityRecord>(Entity, Entity + ENTITY_COUNT),
                {}};
  for (int c = 0; c < 3; c++) {
    snap.brush[c] = brushColor[c];
    snap.brush[3 + c] = brushStep[c];
  }
  return snap;
}

// The fast form's frames of `s` against the reference's, with the bitmaps as RunFrames left them.
void ExpectSameFrames(const Settings &s, const Snapshot &reference, const Snapshot &fast) {
  const int bytes = (s.depth + 7) / 8;
  EXPECT_EQ(FirstDifference(reference.work, fast.work, RESX, bytes), "") << "work bitmap";
  // The filter modes' fast form draws straight onto the canvas and needs no filter bitmap.
  if (s.scene.filter == FILTER_OFF) {
    EXPECT_EQ(FirstDifference(reference.filtered, fast.filtered, RESX, bytes), "") << "filter bitmap";
  }
  EXPECT_EQ(FirstDifference(reference.window, fast.window, ARESX, bytes), "") << "window";
  EXPECT_EQ(memcmp(reference.table.data(), fast.table.data(), sizeof(EntityRecord) * ENTITY_COUNT), 0);
  EXPECT_EQ(memcmp(reference.brush, fast.brush, sizeof(reference.brush)), 0);
}

class Pipeline : public Headless, public ::testing::WithParamInterface<Settings> {};

struct ScreenSettings {
  int width, height;
  Settings settings;
};

class FullScreen : public Headless, public ::testing::WithParamInterface<ScreenSettings> {};

}  // namespace

TEST_P(Pipeline, FastFormMatchesTheReference) {
  const Settings &s = GetParam();
  const Snapshot reference = RunFrames(s, false, 12);
  const Snapshot fast = RunFrames(s, true, 12);
  EXPECT_GT(CountLit(buffer), 0) << "the scene should not be empty";
  ExpectSameFrames(s, reference, fast);
}

// Full-screen windows, where the fade, the pixel filter rows and the stretch are shared out over
// threads: one to three of them, on every instruction set.
TEST_P(FullScreen, EverySplitOfTheRowsMatchesTheReference) {
  const ScreenSettings &c = GetParam();
  const int frames = 4;
  const Snapshot reference = RunFrames(c.settings, false, frames, {c.width, c.height, 1});
  EXPECT_GT(CountLit(buffer), 0) << "the scene should not be empty";
  ForEachSimdTarget([&] {
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ExpectSameFrames(c.settings, reference, RunFrames(c.settings, true, frames, {c.width, c.height, threads}));
      if (HasFailure()) return;
    }
  });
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

// Columns: window width and height, then as above. The benchmark's busy and max scenarios (max on a
// smaller picture, where the reference takes long), each filter look that shares out rows, the plain
// fade of whole rows and the fade by table.
INSTANTIATE_TEST_SUITE_P(
    Screens, FullScreen,
    ::testing::Values(
        ScreenSettings{3840, 2160, {32, 0, {800, 600, 3000, SHAPE_SPHERE, 5, 3, 110, 100, FILTER_CIRCULAR, 8, false}}},
        ScreenSettings{1920, 1080, {32, 1, {800, 600, 3000, SHAPE_SPHERE, 5, 3, 110, 100, FILTER_CIRCULAR, 8, false}}},
        ScreenSettings{3840, 2160,
                       {32, 0, {1203, 901, 3000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_ANTI_ALIAS, 8, false}}},
        ScreenSettings{1920, 1080,
                       {32, 1, {1203, 901, 3000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_ANTI_ALIAS, 4, true}}},
        ScreenSettings{3840, 2160,
                       {32, 1, {1001, 751, 2000, SHAPE_FILLED_SQUARE, 7, 1, 110, 100, FILTER_DISCO, 8, true}}},
        ScreenSettings{1920, 1080,
                       {32, 0, {2401, 1201, 2000, SHAPE_SOLID_CIRCLE, 5, 1, 110, 100, FILTER_DISCO, 3, false}}},
        ScreenSettings{3840, 2160,
                       {32, 0, {640, 480, 2000, SHAPE_HOLLOW_SQUARE, 5, 1, 110, 100, FILTER_OFF, 8, false}}},
        ScreenSettings{1920, 1080,
                       {32, 1, {1921, 1081, 2000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_OFF, 8, false}}},
        ScreenSettings{3840, 2160, {32, 1, {700, 500, 2000, SHAPE_SPHERE, 4, 1, 99, 50, FILTER_RINGS, 8, false}}},
        ScreenSettings{1920, 1080,
                       {32, 0, {901, 677, 2000, SHAPE_SOLID_CIRCLE, 5, 1, 257, 100, FILTER_WATER, 8, true}}},
        ScreenSettings{1280, 720,
                       {32, 0, {1921, 1081, 2000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_WATER, 8, false}}},
        ScreenSettings{1920, 1080,
                       {32, 1, {1203, 901, 2000, SHAPE_SPHERE, 5, 3, 110, 100, FILTER_DISCO_II, 4, true}}},
        ScreenSettings{800, 600,
                       {32, 0, {1001, 751, 2000, SHAPE_FILLED_SQUARE, 7, 1, 110, 100, FILTER_RINGS, 8, false}}},
        ScreenSettings{1024, 768,
                       {32, 1, {2400, 1800, 2000, SHAPE_SPHERE, 5, 1, 110, 100, FILTER_CIRCULAR, 8, false}}}));
