// Whole frames in the fast and the straightforward form: the same seed must give the same pixels.
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"
#include "support.h"

namespace {

struct Settings {
  int width, height, depth;
  int layout;  // 0 headless, 1 X11 window, 2 a channel in the top byte (no fast path takes it)
  int entities, shape, size, radius, fade, probability, filter, glow;
  bool inverse;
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
  MakeBitmaps(s.width, s.height, s.depth);
  useFastPaths = fast;
  SeedRandom(2024);
  InitBrush();
  PopulateEntities();
  NUME = s.entities;
  entityType = s.shape;
  lineSize = s.size;
  blurRadius = s.radius;
  blurFade = s.fade;
  blurProbability = s.probability;
  antiAliasMode = s.filter;
  antiAliasGlow = s.glow;
  filterInverse = s.inverse;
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

TEST_P(Pipeline, FastFormMatchesTheStraightforwardForm) {
  const Settings &s = GetParam();
  const Snapshot plain = RunFrames(s, false, 12);
  const Snapshot fast = RunFrames(s, true, 12);
  EXPECT_GT(CountLit(buffer), 0) << "the scene should not be empty";
  EXPECT_EQ(plain.work, fast.work);
  EXPECT_EQ(plain.filtered, fast.filtered);
  EXPECT_EQ(plain.window, fast.window);
  EXPECT_EQ(memcmp(plain.table.data(), fast.table.data(), sizeof(EntityRecord) * ENTITY_COUNT), 0);
  EXPECT_EQ(memcmp(plain.brush, fast.brush, sizeof(plain.brush)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Pipeline,
    ::testing::Values(
        Settings{200, 150, 32, 0, 100, 0, 5, 1, 110, 100, 0, 8, false},
        Settings{200, 150, 32, 1, 100, 0, 5, 1, 110, 100, 1, 8, false},
        Settings{200, 150, 32, 0, 1000, 2, 5, 3, 110, 60, 2, 3, true},
        Settings{200, 150, 32, 1, 1000, 1, 3, 5, 99, 100, 3, 1, false},
        Settings{20, 15, 32, 0, 300, 3, 7, 3, 1, 100, 4, 8, true},
        Settings{20, 15, 32, 1, 300, 4, 2, 1, 100, 50, 5, 2, false},
        Settings{37, 23, 32, 0, 500, 0, 1, 3, 150, 100, 6, 8, false},
        Settings{41, 31, 32, 1, 500, 2, 4, 1, 99, 2, 6, 5, true},
        Settings{200, 150, 16, 0, 1000, 0, 5, 3, 110, 100, 2, 8, false},
        Settings{37, 23, 16, 0, 300, 4, 5, 1, 1, 100, 1, 1, true},
        Settings{60, 45, 32, 2, 400, 0, 5, 3, 99, 100, 1, 3, true},
        Settings{60, 45, 32, 2, 400, 2, 3, 1, 110, 100, 2, 8, false},
        Settings{203, 151, 32, 1, 2000, 0, 5, 1, 110, 100, 1, 4, true},
        Settings{203, 151, 32, 0, 2000, 1, 5, 1, 105, 100, 1, 6, false},
        Settings{21, 17, 32, 1, 300, 3, 9, 1, 110, 100, 4, 7, true},
        Settings{64, 48, 32, 0, 400, 4, 4, 1, 110, 100, 1, 11, false}));

