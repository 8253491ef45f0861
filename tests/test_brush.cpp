// Mouse brush: colour advance and bounce, the rings of the spot, the mirrored copies and the start values.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "support.h"

namespace {

using Triple = std::array<int, 3>;

// The tests name draws by their index in this list: d[i] is the number the code gets from its draw
// i + 1 after the same seed. The generator is left moved on, so it has to be seeded again before
// the code under test runs.
std::vector<int> Draws(unsigned seed, int count) {
  SeedRandom(seed);
  std::vector<int> draws(count);
  for (int &d : draws) d = Random();
  return draws;
}

void SetBrush(const Triple &colour, const Triple &step) {
  for (int c = 0; c < 3; c++) {
    brushColor[c] = colour[c];
    brushStep[c] = step[c];
  }
}

Triple BrushColour() { return {brushColor[0], brushColor[1], brushColor[2]}; }
Triple BrushStep() { return {brushStep[0], brushStep[1], brushStep[2]}; }

int Clamp(int v) { return std::min(255, std::max(0, v)); }

// What a spot painted with brush colour (200, 150, 100) shows at distance d from its centre: the ring
// of radius r is brush + 32 - 10 r, and the centre belongs to the last disc, of radius 1.
int Ring(int d) {
  // The innermost disc has radius 1 and covers the centre as well, so distance 0 shows the same
  // colour as distance 1: 200 + 32 - 10 = 222 in red. At distance 20 red is 32, while green and
  // blue would be negative and are clamped to 0.
  const int r = std::max(d, 1);
  return makecol(Clamp(200 + 32 - 10 * r), Clamp(150 + 32 - 10 * r), Clamp(100 + 32 - 10 * r));
}

// Every test starts with the right button held at (400, 300), which in an 800x600 window over a
// 200x150 picture is the centre pixel (100, 75). The base set-up runs first, so the pointer set
// here is the one that counts.
class Brush : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    PointAt(400, 300);
  }
  static void PointAt(int x, int y) {
    // Bit 1 of mouse_b is the right button. PointAt presses it on every call, so a test that wants
    // it released must write mouse_b afterwards.
    mouse_b = 2;
    mouse_x = x;
    mouse_y = y;
  }
};

TEST_F(Brush, AdvanceThenPaintThirtyNineRings) {
  for (const Depth &depth : kDepths) {
    SCOPED_TRACE(depth.name);
    UseWindowLayout(depth.windowLayout);
    MakeBitmaps(200, 150, depth.bits);
    // One step before (200, 150, 100), the colour Ring assumes. The rings can only match if the
    // colour advances before the spot is painted. No channel reaches a bound, so no random number
    // may be drawn.
    SetBrush({190, 145, 103}, {10, 5, -3});
    const int firstDraw = Draws(5, 1)[0];
    SeedRandom(5);
    PollInput();
    MouseBrush();
    EXPECT_EQ(BrushColour(), (Triple{200, 150, 100}));
    EXPECT_EQ(BrushStep(), (Triple{10, 5, -3}));
    EXPECT_EQ(Random(), firstDraw);

    EXPECT_EQ(getpixel(buffer, 120, 75), makecol(32, 0, 0));
    EXPECT_EQ(getpixel(buffer, 100, 75), makecol(222, 172, 122));
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto &dir : dirs) {
      // Distance 21 is included to show that the spot ends at 20 in all four directions.
      for (int d = 0; d <= 21; d++) {
        EXPECT_EQ(getpixel(buffer, 100 + dir[0] * d, 75 + dir[1] * d), d <= 20 ? Ring(d) : 0)
            << "distance " << d << " direction " << dir[0] << "," << dir[1];
      }
    }
  }
}

TEST_F(Brush, ChannelsBounceAtTheCeilingAndFloorWithFreshSteps) {
  struct Bounce {
    char kind;  // 'k' keeps its step, 'C' ceiling, 'F' floor
    int draw;   // which draw of the frame gives the new step
  };
  struct Case {
    const char *name;
    Triple colour, step, after;
    std::array<Bounce, 3> bounce;
    int draws;
  };
  // A channel that reaches 255 or 92 is set to that bound and gets a new step. Ceilings are
  // handled for all channels before floors: in the second case green takes draw 0 at the ceiling,
  // although red, an earlier channel, is at the floor and gets draw 1.
  const Case cases[] = {
      {"red reaches 255, blue 92", {250, 150, 97}, {5, 0, -5}, {255, 150, 92}, {{{'C', 0}, {'k', 0}, {'F', 1}}}, 2},
      {"every ceiling before any floor", {97, 250, 150}, {-5, 5, 0}, {92, 255, 150},
       {{{'F', 1}, {'C', 0}, {'k', 0}}}, 2},
      {"overshoot is set to the bound", {250, 100, 250}, {10, -10, 10}, {255, 92, 255},
       {{{'C', 0}, {'F', 2}, {'C', 1}}}, 3},
      {"254 and 93 do not bounce", {249, 98, 200}, {5, -5, 0}, {254, 93, 200}, {{{'k', 0}, {'k', 0}, {'k', 0}}}, 0},
      {"floors in channel order", {100, 100, 100}, {-8, -9, -10}, {92, 92, 92}, {{{'F', 0}, {'F', 1}, {'F', 2}}}, 3},
      {"ceilings in channel order", {250, 250, 250}, {5, 6, 7}, {255, 255, 255}, {{{'C', 0}, {'C', 1}, {'C', 2}}}, 3},
  };
  // Draws whose remainders all differ, so a step taken from the wrong draw shows.
  unsigned seed = 1;
  std::vector<int> d;
  for (;; seed++) {
    // Three draws are the most one frame can use, and the fourth is the number that must follow.
    // The search has no upper limit; it ends at the first seed whose first three remainders by 20
    // differ.
    d = Draws(seed, 4);
    if (d[0] % 20 != d[1] % 20 && d[1] % 20 != d[2] % 20 && d[0] % 20 != d[2] % 20) break;
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clear_bitmap(buffer);
    SetBrush(c.colour, c.step);
    SeedRandom(seed);
    PollInput();
    MouseBrush();
    EXPECT_EQ(BrushColour(), c.after);
    for (int ch = 0; ch < 3; ch++) {
      const Bounce &b = c.bounce[ch];
      // The new step leads away from the bound: -10 to -29 after a ceiling, 10 to 29 after a
      // floor. It takes effect in the next frame only, since this frame's colour is the bound
      // itself.
      const int expected = b.kind == 'C' ? -(d[b.draw] % 20) - 10 : b.kind == 'F' ? d[b.draw] % 20 + 10 : c.step[ch];
      EXPECT_EQ(brushStep[ch], expected) << "channel " << ch;
    }
    EXPECT_EQ(Random(), d[c.draws]);
    // The centre shows the colour after the bounce plus 22, the offset of the innermost disc, so a
    // channel at 255 stays clamped at 255.
    EXPECT_EQ(getpixel(buffer, 100, 75),
              makecol(Clamp(c.after[0] + 22), Clamp(c.after[1] + 22), Clamp(c.after[2] + 22)));
  }
}

TEST_F(Brush, StepZeroHoldsItsChannel) {
  // Green at 253 is just short of the ceiling and must stay there. Blue rises by 4 and reaches 256
  // in frame 19, where it bounces; steps given by a bounce are at least 10 in size, so blue's step
  // cannot be 4 again.
  SetBrush({127, 253, 180}, {0, 0, 4});
  PollInput();
  for (int frame = 0; frame < 200; frame++) MouseBrush();
  EXPECT_EQ(brushColor[0], 127);
  EXPECT_EQ(brushColor[1], 253);
  EXPECT_EQ(brushStep[0], 0);
  EXPECT_EQ(brushStep[1], 0);
  EXPECT_NE(brushStep[2], 4);
}

TEST_F(Brush, NothingHappensWhileTheRightButtonIsUp) {
  // None of these values has the right button's bit, 2, set. The mirror key is held and two
  // channels stand one step from a bound, so an advance that ran regardless would change the
  // colours and use up draws.
  for (int buttons : {0, 1, 4, 5}) {
    SCOPED_TRACE(buttons);
    mouse_b = buttons;
    key[KEY_RSHIFT] = -1;
    SetBrush({250, 95, 180}, {9, -9, 3});
    const int firstDraw = Draws(6, 1)[0];
    SeedRandom(6);
    PollInput();
    for (int frame = 0; frame < 100; frame++) MouseBrush();
    EXPECT_EQ(CountLit(buffer), 0);
    EXPECT_EQ(BrushColour(), (Triple{250, 95, 180}));
    EXPECT_EQ(BrushStep(), (Triple{9, -9, 3}));
    EXPECT_EQ(Random(), firstDraw);
  }
}

TEST_F(Brush, PointerIsScaledProductFirst) {
  struct Case {
    int aresx, aresy, mx, my, px, py;
  };
  // The virtual position is pointer * picture size / window size in integers: 7 * 150 / 600 gives
  // 1 and 639 * 200 / 640 gives 199. Dividing first would turn every one of these pointers into 0.
  const Case cases[] = {
      {800, 600, 400, 300, 100, 75},
      {800, 600, 3, 7, 0, 1},
      {640, 480, 639, 479, 199, 149},
      {1000, 700, 999, 1, 199, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mx) + "," + std::to_string(c.my) + " in " + std::to_string(c.aresx) + "x" +
                 std::to_string(c.aresy));
    ARESX = c.aresx;
    ARESY = c.aresy;
    PointAt(c.mx, c.my);
    SetBrush({200, 150, 100}, {0, 0, 0});
    clear_bitmap(buffer);
    PollInput();
    MouseBrush();
    // Probes the side where 21 pixels still fit, because getpixel returns -1 outside the bitmap,
    // which would match neither the ring colour nor black.
    const int sx = c.px + 21 < RESX ? 1 : -1;
    const int sy = c.py + 21 < RESY ? 1 : -1;
    EXPECT_EQ(getpixel(buffer, c.px, c.py), Ring(0));
    EXPECT_EQ(getpixel(buffer, c.px + 20 * sx, c.py), Ring(20));
    EXPECT_EQ(getpixel(buffer, c.px + 21 * sx, c.py), 0);
    EXPECT_EQ(getpixel(buffer, c.px, c.py + 20 * sy), Ring(20));
    EXPECT_EQ(getpixel(buffer, c.px, c.py + 21 * sy), 0);
  }
}

TEST_F(Brush, RightShiftAndRightControlMirrorTheSpot) {
  struct Case {
    const char *name;
    std::vector<int> keys;
    bool throughCentre, aboutAxes;
  };
  const Case cases[] = {
      {"right Shift", {KEY_RSHIFT}, true, true},
      {"right Control", {KEY_RCONTROL}, true, false},
      {"both right keys", {KEY_RSHIFT, KEY_RCONTROL}, true, true},
      {"left Shift", {KEY_LSHIFT}, false, false},
      {"left Control", {KEY_LCONTROL}, false, false},
      {"both left keys", {KEY_LSHIFT, KEY_LCONTROL}, false, false},
      {"no key", {}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseInput();
    PointAt(0, 0);
    for (int k : c.keys) key[k] = -1;
    SetBrush({200, 150, 100}, {0, 0, 0});
    clear_bitmap(buffer);
    PollInput();
    MouseBrush();

    EXPECT_EQ(getpixel(buffer, 0, 0), Ring(0));
    EXPECT_EQ(getpixel(buffer, 10, 0), Ring(10));
    EXPECT_EQ(getpixel(buffer, 0, 10), Ring(10));
    // Copies centred at (200, 150), (0, 150) and (200, 0): each is the original reflected about
    // x = 100 and / or y = 75, cut off at the last column and row.
    int originalLit = 0;
    for (int y = 0; y <= 25; y++) {
      for (int x = 0; x <= 25; x++) {
        const int p = getpixel(buffer, x, y);
        originalLit += p != 0;
        // The reflection of column 0 is column 200 and that of row 0 is row 150, both just outside
        // the picture, so those have no mirrored pixel to compare.
        if (x > 0 && y > 0) {
          ASSERT_EQ(getpixel(buffer, 200 - x, 150 - y), c.throughCentre ? p : 0) << x << "," << y;
        }
        if (y > 0) {
          ASSERT_EQ(getpixel(buffer, x, 150 - y), c.aboutAxes ? p : 0) << x << "," << y;
        }
        if (x > 0) {
          ASSERT_EQ(getpixel(buffer, 200 - x, y), c.aboutAxes ? p : 0) << x << "," << y;
        }
      }
    }
    // A quarter disc of radius 20 covers about 314 pixels. Without this check, an empty picture
    // would pass the comparisons with the copies.
    EXPECT_GT(originalLit, 300);
    int litElsewhere = 0;
    for (int y = 0; y < RESY; y++) {
      for (int x = 0; x < RESX; x++) {
        // The spots reach 20 pixels from their corners, so these corner squares hold all four of
        // them, and anything lit outside is a copy in the wrong place.
        const bool nearCorner = (x <= 25 || x >= 175) && (y <= 25 || y >= 125);
        litElsewhere += !nearCorner && getpixel(buffer, x, y) != 0;
      }
    }
    EXPECT_EQ(litElsewhere, 0);
  }
}

TEST_F(Brush, CopiesAtTheCentreCoincide) {
  // The steps are 0 so that the second call paints the same colour as the first. With the spot at
  // (100, 75), reflecting about x = 100 and y = 75 gives the same centre, so all four copies must
  // fall on one another.
  SetBrush({200, 150, 100}, {0, 0, 0});
  PollInput();
  MouseBrush();
  BITMAP *single = create_bitmap(RESX, RESY);
  blit(buffer, single, 0, 0, 0, 0, RESX, RESY);
  clear_bitmap(buffer);
  key[KEY_RSHIFT] = 1;
  PollInput();
  MouseBrush();
  for (int y = 0; y < RESY; y++) {
    for (int x = 0; x < RESX; x++) ASSERT_EQ(getpixel(buffer, x, y), getpixel(single, x, y)) << x << "," << y;
  }
  destroy_bitmap(single);
}

// Every copy of one disc is drawn before the next smaller disc, so overlapping spots merge.
TEST_F(Brush, OverlappingCopiesShowTheInnerDiscsOfEach) {
  PointAt(380, 300);  // virtual (95, 75); the copy through the centre sits at (105, 75)
  key[KEY_RCONTROL] = 1;
  SetBrush({200, 150, 100}, {0, 0, 0});
  PollInput();
  MouseBrush();
  EXPECT_EQ(getpixel(buffer, 95, 75), Ring(0));
  EXPECT_EQ(getpixel(buffer, 105, 75), Ring(0));
  // Pixel 98 is 3 from the first centre and 7 from the second, and must show the ring of the
  // nearer one. If the spots were painted one after the other, the second would cover it with
  // Ring(7).
  EXPECT_EQ(getpixel(buffer, 98, 75), Ring(3));
  EXPECT_EQ(getpixel(buffer, 102, 75), Ring(3));
  EXPECT_EQ(getpixel(buffer, 100, 75), Ring(5));
  EXPECT_EQ(getpixel(buffer, 95, 53), 0);
}

TEST_F(Brush, StartValuesAreChannelsThenStepsInRange) {
  for (unsigned seed : {1u, 2u, 77u, 4096u}) {
    SCOPED_TRACE(seed);
    // The first three draws give the channels, the next three the steps, and the seventh must be
    // the next number once InitBrush is done.
    const std::vector<int> d = Draws(seed, 7);
    SeedRandom(seed);
    InitBrush();
    for (int c = 0; c < 3; c++) {
      EXPECT_EQ(brushColor[c], 127 + d[c] % 127) << "channel " << c;
      EXPECT_EQ(brushStep[c], d[3 + c] % 21 - 10) << "channel " << c;
    }
    EXPECT_EQ(Random(), d[6]);
  }
  // The 3000 seeds give 9000 values of each kind, enough to meet both ends of 127 to 253 and of
  // -10 to 10, so a range one too wide or too narrow shows.
  Extent<int> colours, steps;
  for (unsigned seed = 1; seed <= 3000; seed++) {
    SeedRandom(seed);
    InitBrush();
    for (int c = 0; c < 3; c++) {
      colours.Add(brushColor[c]);
      steps.Add(brushStep[c]);
    }
  }
  EXPECT_EQ(colours.lo, 127);
  EXPECT_EQ(colours.hi, 253);
  EXPECT_EQ(steps.lo, -10);
  EXPECT_EQ(steps.hi, 10);
}

// Spots mirrored into all four quadrants, at every corner and edge and beyond the window.
TEST_F(Brush, FastFormMatchesTheReferenceBitForBit) {
  const int pointers[][2] = {{0, 0}, {799, 599}, {400, 0}, {0, 300}, {30, 570}, {-200, 50}, {5000, 5000}, {401, 299}};
  const int sizes[][2] = {{200, 150}, {20, 15}, {37, 23}, {2400, 1800}};
  for (const Depth &depth : kDepths) {
    for (const auto &size : sizes) {
      UseDepth(depth, size[0], size[1]);
      for (const auto &pointer : pointers) {
        SCOPED_TRACE(std::string(depth.name) + " " + std::to_string(RESX) + "x" + std::to_string(RESY) +
                     " pointer " + std::to_string(pointer[0]) + "," + std::to_string(pointer[1]));
        key[KEY_RSHIFT] = -1;
        std::vector<uint8_t> pictures[2];
        for (bool fast : {true, false}) {
          useFastPaths = fast;
          PointAt(pointer[0], pointer[1]);
          // Set anew for each form, because MouseBrush advances the colour and the second form
          // would otherwise paint a different one.
          SetBrush({200, 150, 100}, {3, -4, 5});
          // A background that is not black also shows pixels wrongly painted black.
          clear_to_color(buffer, makecol(1, 2, 3));
          PollInput();
          MouseBrush();
          pictures[fast] = Bytes(buffer);
        }
        ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, (depth.bits + 7) / 8), "");
      }
    }
  }
}

}  // namespace
