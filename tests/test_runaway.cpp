// A particle that never ripens keeps accelerating: its motion and its drawing stay defined at any speed.
#include <climits>

#include "render/render.h"
#include "sim/sim.h"
#include "support.h"

namespace {

class RunawayParticle : public Headless {};

}  // namespace

// Colour increase 100 and variation 1 leave a channel of 1 at 1 for ever; after some 10^9 frames of
// acceleration the particle moves more than the int range in one frame.
TEST_F(RunawayParticle, RibbonEndsSaturateAtTheIntRange) {
  colorInc = 100;
  colorVar = 1;
  NUME = 1;
  lineSize = 1;
  const struct {
    const char *name;
    double vx, vy;
    double x;  // where the wrap puts it
  } cases[] = {
      {"right, beyond INT_MAX", 3e9, 0, 0},
      {"left, beyond INT_MIN", -3e9, 0, 200},
      {"right, far beyond", 1e300, 0, 0},
      {"just inside the range", 2147483000.0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_bitmap(buffer);
    AlterEntity(0, LIVE, 100, 70, c.vx, c.vy, 0, 0, 1, 1, 1);
    UpdateEntities();
    EXPECT_EQ(Entity[0].x, c.x);
    EXPECT_EQ(Entity[0].y, 70);
    EXPECT_EQ(Entity[0].r, 1) << "it never ripens";
    DrawEntities();
    // The ribbon runs from the wrapped position along its row to the far side of the bitmap.
    for (int x = 0; x < RESX; x++) ASSERT_NE(getpixel(buffer, x, 70), 0) << x;
    EXPECT_EQ(CountLit(buffer), RESX) << "nothing but that row";
  }
}

TEST_F(RunawayParticle, EveryShapeDrawsAtAnySpeed) {
  colorVar = 1;
  NUME = 1;
  lineSize = 200;
  for (int shape = 0; shape < SHAPE_COUNT; shape++) {
    entityType = shape;
    clear_bitmap(buffer);
    AlterEntity(0, LIVE, 100, 70, 5e9, -5e9, 2.5, -2.5, 200, 200, 200);
    for (int frame = 0; frame < 3; frame++) UpdateEntities();
    DrawEntities();
    EXPECT_GT(CountLit(buffer), 0) << "shape " << shape;
  }
}
