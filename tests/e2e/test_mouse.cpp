// The mouse in the real window: left-button bursts at the pointer, the right-button brush and its mirrors.
#include <cmath>

#include "driver.h"

namespace {

// Window pixel at the middle of virtual pixel (vx, vy) with the default 200x150 picture stretched
// from its first 199x149 pixels.
int WindowX(int vx) { return (2 * vx + 1) * windowWidth / (2 * 199); }
int WindowY(int vy) { return (2 * vy + 1) * windowHeight / (2 * 149); }

bool LitNear(const Picture &p, int x, int y) { return CountLit(p, x - 6, y - 6, x + 7, y + 7) > 0; }

// Automatic progression off: particles die out and nothing bursts by itself any more.
void StopAutomaticBursts() {
  const StatusLines last =
      PressUntil({XK_z}, [](const StatusLines &s) { return s.top == "Automatic progression OFF"; });
  EXPECT_EQ(last.top, "Automatic progression OFF");
  EXPECT_EQ(last.bottom, "");
}

}  // namespace

TEST_F(KivraWindow, LeftButtonBurstsAtThePointer) {
  Settings settings;
  settings.displayFPS = 0;
  settings.maxFPS = 30;
  Launch(settings);
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return CountLit(p, 0, PICTURE_ROW, p.width, p.height) > 0; },
                             DEADLINE));
  StopAutomaticBursts();
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return IsBlack(p, 0); }, DEADLINE))
      << "particles still burst with automatic progression off";

  const int points[][2] = {{200, 150}, {600, 420}, {120, 500}};
  for (const auto &point : points) {
    SCOPED_TRACE(testing::Message() << "click at " << point[0] << "," << point[1]);
    MovePointer(point[0], point[1]);
    Button(1, true);
    Picture shot;
    const bool lit = WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE, &shot);
    Button(1, false);
    ASSERT_TRUE(lit) << "a click set off nothing";

    // Particles start within a pixel of the pointer's virtual pixel and fly a few pixels a frame. The
    // button is still held when the shot is taken, however many frames late a loaded machine takes
    // it, so its frame holds that frame's burst at the pointer; the earlier ones spread around it.
    double sumX = 0, sumY = 0, nearest = 1e9;
    int count = 0;
    for (int y = 0; y < shot.height; y++) {
      for (int x = 0; x < shot.width; x++) {
        if (At(shot, x, y) == BLACK) continue;
        sumX += x;
        sumY += y;
        count++;
        nearest = std::min(nearest, std::hypot(x - point[0], y - point[1]));
      }
    }
    EXPECT_LT(std::hypot(sumX / count - point[0], sumY / count - point[1]), 40.0);
    EXPECT_LT(nearest, 12.0);

    ASSERT_TRUE(WaitForPicture([](const Picture &p) { return IsBlack(p, 0); }, DEADLINE)) << "the burst never faded";
  }
  EXPECT_EQ(Quit(DEADLINE), 0);
}

TEST_F(KivraWindow, RightButtonPaintsTheBrushWithItsMirrors) {
  struct MirrorCase {
    const char *name;
    KeySym modifier;
    bool centre, vertical, horizontal;
  };
  const MirrorCase cases[] = {
      {"no modifier", 0, false, false, false},
      {"right Shift: all four quadrants", XK_Shift_R, true, true, true},
      {"right Control: through the centre only", XK_Control_R, true, false, false},
      {"left Shift takes no part", XK_Shift_L, false, false, false},
      {"left Control takes no part", XK_Control_L, false, false, false},
  };
  Settings settings;
  settings.displayFPS = 0;
  Launch(settings);
  EmptyTable();

  // Pointer (200, 148) is virtual (50, 37); its mirrors are at 200 - 50 and 150 - 37.
  const int px = 200, py = 148;
  const int left = WindowX(50), right = WindowX(150), top = WindowY(37), bottom = WindowY(113);
  for (const MirrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Picture shot = c.modifier ? PaintSpot(px, py, {c.modifier}) : PaintSpot(px, py);
    EXPECT_TRUE(LitNear(shot, left, top));
    EXPECT_EQ(LitNear(shot, right, bottom), c.centre);
    EXPECT_EQ(LitNear(shot, left, bottom), c.vertical);
    EXPECT_EQ(LitNear(shot, right, top), c.horizontal);
    // The blur at its defaults takes the spots away once the button is up.
    ASSERT_TRUE(WaitForPicture([](const Picture &p) { return IsBlack(p, 0); }, DEADLINE));
  }
  EXPECT_EQ(Quit(DEADLINE), 0);
}
