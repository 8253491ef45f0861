// The frame loop: order of steps, presentation, overlay and the frame-rate line.
#include "support.h"

TEST_F(Headless, EscapeHeldBeforeTheFrameRunsNothing) {
  key[KEY_ESC] = 1;
  EXPECT_FALSE(RunFrame());
  EXPECT_EQ(frameCount, 0);
  EXPECT_EQ(CountLit(screen), 0);
}
