// Keyboard commands in the real window: status lines, clearing, fading, the filter's inversion, resolution.
#include <cstdio>
#include <thread>

#include "driver.h"

namespace {

bool Black(const Picture &p) { return IsBlack(p, 0); }
bool PictureLit(const Picture &p) { return CountLit(p, 0, PICTURE_ROW, p.width, p.height) > 0; }
bool AllWhite(const Picture &p) { return CountColour(p, WHITE, 0, 0, p.width, p.height) == p.width * p.height; }
bool PictureWhite(const Picture &p) {
  return CountColour(p, WHITE, 0, PICTURE_ROW, p.width, p.height) == p.width * (p.height - PICTURE_ROW);
}

// Settings for driving commands: no frame-rate line, and a slow enough loop that a key released as
// soon as its status shows has not yet repeated (a held key acts every fourth frame).
Settings Quiet() {
  Settings settings;
  settings.displayFPS = 0;
  settings.maxFPS = 30;
  return settings;
}

// Over about a second of frames, every picture equals `first`.
bool StaysUnchanged(const Picture &first) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    if (Capture().pixels != first.pixels) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Flip the inversion (filter mode 1 over a black work bitmap) with one press, held until its status
// lines have gone, ten frames on: the picture settles white (on) or black (off) while the key is still
// down, and stays so after it is let go. The overlay rows of the first flipped picture.
Picture FlipInversion(bool on) {
  const auto flipped = [on](const Picture &p) {
    return CountColour(p, on ? WHITE : BLACK, 0, 0, p.width, TOP_ROW) == p.width * TOP_ROW;
  };
  Picture shot, settled;
  Key(XK_grave, true);
  const bool shown = WaitForPicture(flipped, DEADLINE, &shot, PICTURE_ROW);
  const bool quiet =
      shown && WaitForPicture([](const Picture &p) { return AllWhite(p) || Black(p); }, DEADLINE, &settled);
  Key(XK_grave, false);
  EXPECT_TRUE(shown) << "the inversion did not flip " << (on ? "on" : "off");
  EXPECT_TRUE(quiet) << "the held key went on flipping the inversion";
  EXPECT_EQ(AllWhite(settled), on);
  EXPECT_TRUE(StaysUnchanged(settled)) << "the picture changed after the key was let go";
  return shot;
}

}  // namespace

TEST_F(KivraWindow, CommandsShowTwoStatusLinesThatGoAway) {
  struct StatusCase {
    KeySym sym;
    const char *top;
    const char *bottom;
  };
  // Each parameter is stepped once from its initial value.
  const StatusCase cases[] = {
      {XK_x, "Entity shape 0", "Half square"},
      {XK_n, "Entity shape 4", "Filled square"},
      {XK_1, "Filtering disabled.", ""},
      {XK_w, "Fade color rate +1", "Currently: 11"},
      {XK_j, "Entity speed divisor -10", "Currently: 190"},
      {XK_t, "Color inc. rate +1", "Currently: 101"},
      {XK_r, "Entities +10", "Currently: 110"},
      {XK_F2, "Filter glow +1", "Currently: 2"},
      {XK_z, "Automatic progression OFF", ""},
  };
  Launch(Quiet());
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.top);
    ASSERT_TRUE(WaitStatusGone(DEADLINE));
    Key(c.sym, true);
    Picture overlay;
    const bool shown =
        WaitForPicture([](const Picture &p) { return ReadLine(p, TOP_ROW) != ""; }, DEADLINE, &overlay, PICTURE_ROW);
    Key(c.sym, false);
    ASSERT_TRUE(shown) << "no status line";
    EXPECT_EQ(ReadLine(overlay, TOP_ROW), c.top);
    EXPECT_EQ(ReadLine(overlay, BOTTOM_ROW), c.bottom);
    // The lines sit at y 20 and 40 and nothing else is white.
    EXPECT_EQ(CountColour(overlay, WHITE, 0, 0, overlay.width, TOP_ROW), 0);
    EXPECT_EQ(CountColour(overlay, WHITE, 0, TOP_ROW + 8, overlay.width, BOTTOM_ROW), 0);
    EXPECT_EQ(CountColour(overlay, WHITE, 0, BOTTOM_ROW + 8, overlay.width, overlay.height), 0);
    const Picture whole = Capture();
    EXPECT_EQ(CountColour(whole, WHITE, 0, PICTURE_ROW, whole.width, whole.height), 0);
    EXPECT_TRUE(WaitStatusGone(DEADLINE)) << "the status lines stayed";
  }
  EXPECT_EQ(Quit(DEADLINE), 0);
}

TEST_F(KivraWindow, SpaceKeepsThePictureBlackWhileHeld) {
  Launch(Quiet());
  ASSERT_TRUE(WaitForPicture(PictureLit, DEADLINE));
  Key(XK_Control_L, true);
  Key(XK_space, true);
  EXPECT_TRUE(WaitForPicture(Black, DEADLINE)) << "Space did not clear the picture";
  // The particles go on underneath; every frame's drawing is cleared before it is shown.
  for (int i = 0; i < 20; i++) {
    EXPECT_TRUE(Black(Capture())) << "a frame was shown uncleared";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Key(XK_space, false);
  Key(XK_Control_L, false);
  EXPECT_TRUE(WaitForPicture(PictureLit, DEADLINE)) << "nothing drawn after Space was released";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

TEST_F(KivraWindow, BlurFadesPaintOutAndStopsWithProbabilityZero) {
  Launch(Quiet());
  EmptyTable();

  PaintSpot(400, 300);
  EXPECT_TRUE(WaitForPicture(Black, DEADLINE)) << "the spot did not fade out";

  const StatusLines off = HoldUntilBound({XK_Control_L, XK_d});
  EXPECT_EQ(off.top, "Fade probability -2");
  EXPECT_EQ(off.bottom, "Currently: 0");
  PaintSpot(400, 300);
  // The button's release reaches the loop a frame or so later: wait for two equal pictures.
  Picture settled = Capture();
  auto taken = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForPicture(
      [&](const Picture &p) {
        if (std::chrono::steady_clock::now() - taken < std::chrono::milliseconds(250)) return false;
        if (p.pixels == settled.pixels) return true;
        settled = p;
        taken = std::chrono::steady_clock::now();
        return false;
      },
      DEADLINE));
  EXPECT_TRUE(PictureLit(settled));
  EXPECT_TRUE(StaysUnchanged(settled)) << "the picture changed with nothing drawing and no blur";

  // Space clears at once what the blur no longer takes away.
  Key(XK_space, true);
  EXPECT_TRUE(WaitForPicture(Black, DEADLINE));
  Key(XK_space, false);
  EXPECT_TRUE(StaysUnchanged(Capture()));

  const StatusLines on = HoldUntilBound({XK_Control_L, XK_e});
  EXPECT_EQ(on.top, "Fade probability +2");
  EXPECT_EQ(on.bottom, "Currently: 100");
  PaintSpot(400, 300);
  EXPECT_TRUE(WaitForPicture(Black, DEADLINE)) << "fading did not come back";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

TEST_F(KivraWindow, InversionWhitensTheFilteredBlackPicture) {
  Launch(Quiet());
  EmptyTable();

  const StatusLines last = PressUntil({XK_2}, [](const StatusLines &) { return true; });
  EXPECT_EQ(last.top, "Filtering enabled.");
  EXPECT_EQ(last.bottom, "Anti-aliasing mode");
  EXPECT_TRUE(Black(Capture())) << "the filter lit a black picture";

  // Inverted, the filtered black picture is white and the status text black.
  Picture shot = FlipInversion(true);
  EXPECT_EQ(ReadLine(shot, TOP_ROW, BLACK), "Color inversion enabled when filtering is active.");
  EXPECT_EQ(ReadLine(shot, BOTTOM_ROW, BLACK), "");

  // Disco mode lights only the sample points, every second virtual pixel each way: a quarter.
  Key(XK_5, true);
  const bool disco = WaitForPicture([](const Picture &p) { return !AllWhite(p); }, DEADLINE, &shot);
  Key(XK_5, false);
  ASSERT_TRUE(disco);
  const double whiteShare = CountColour(shot, WHITE, 0, PICTURE_ROW, shot.width, shot.height) /
                            static_cast<double>(shot.width * (shot.height - PICTURE_ROW));
  EXPECT_NEAR(whiteShare, 0.25, 0.03);

  // With filtering off the inversion does not apply: the picture is black again, and so the status
  // text is white on it, not black on black.
  Key(XK_1, true);
  EXPECT_TRUE(WaitForPicture(
      [](const Picture &p) { return IsBlack(p, PICTURE_ROW) && ReadLine(p, TOP_ROW) == "Filtering disabled."; },
      DEADLINE, &shot))
      << "unfiltered picture still inverted, or its status unreadable: \"" << ReadLine(shot, TOP_ROW) << "\"";
  Key(XK_1, false);
  EXPECT_TRUE(WaitForPicture(Black, DEADLINE)) << "the status lines never went";

  // Back in mode 1, a second flip restores black and white text.
  ASSERT_TRUE(WaitForPicture(Black, DEADLINE));
  Key(XK_2, true);
  EXPECT_TRUE(WaitForPicture(PictureWhite, DEADLINE));
  Key(XK_2, false);
  EXPECT_TRUE(WaitForPicture(AllWhite, DEADLINE));
  shot = FlipInversion(false);
  EXPECT_EQ(ReadLine(shot, TOP_ROW), "Color inversion disabled when filtering is active.");
  EXPECT_EQ(Quit(DEADLINE), 0);
}

TEST_F(KivraWindow, VirtualResolutionSetsTheBlockSize) {
  Launch(Quiet());
  EmptyTable();

  // A brush spot has a ring per virtual pixel, so its runs of equal colour are one block long.
  const auto expectBlocks = [&](int resx, int resy) {
    SCOPED_TRACE(testing::Message() << resx << "x" << resy);
    const Picture shot = PaintSpot(400, 300);
    EXPECT_NEAR(CommonRun(shot, 300, true), windowWidth / (resx - 1.0), 1.0);
    EXPECT_NEAR(CommonRun(shot, 400, false), windowHeight / (resy - 1.0), 1.0);
    EXPECT_TRUE(WaitForPicture(Black, DEADLINE));
  };
  expectBlocks(200, 150);

  const StatusLines smallest = HoldUntilBound({XK_Control_L, XK_F5});
  EXPECT_EQ(smallest.top, "Virtual Res -");
  EXPECT_EQ(smallest.bottom, "20x15");
  expectBlocks(20, 15);

  int resx = 20;
  for (int step = 0; step < 3; step++) {
    const StatusLines grown = PressUntil({XK_F6}, [](const StatusLines &s) { return s.top != ""; });
    EXPECT_EQ(grown.top, "Virtual Res +");
    int newX = 0, newY = 0, used = 0;
    ASSERT_EQ(std::sscanf(grown.bottom.c_str(), "%dx%d%n", &newX, &newY, &used), 2) << grown.bottom;
    ASSERT_EQ(used, static_cast<int>(grown.bottom.size())) << grown.bottom;
    EXPECT_GT(newX, resx);
    EXPECT_EQ(newX % 20, 0);
    EXPECT_EQ(newY, newX * 3 / 4);
    resx = newX;
    expectBlocks(newX, newY);
  }
  EXPECT_EQ(Quit(DEADLINE), 0);
}
