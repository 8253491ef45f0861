// The frame loop: Escape, presentation rectangles, the overlay lines and the frame-rate measurement.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"
#include "program/program.h"
#include "support.h"

namespace {

// A quiet frame: nothing in use, so only what the test puts in the work bitmap is shown.
class Frame : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    NUME = 0;
    displayFPS = 0;
  }
};

// Does any pixel in the band of rows [top, top + 8) of the window have the colour `colour`?
bool BandHas(int top, int colour) {
  for (int y = top; y < top + 8; y++) {
    for (int x = 0; x < 400; x++) {
      if (getpixel(screen, x, y) == colour) return true;
    }
  }
  return false;
}

// Pixels of `text` drawn with the built-in font, compared with the same band of the window.
bool BandShowsText(int top, const char *text, int colour) {
  BITMAP *expected = create_bitmap(ARESX, 8);
  clear_to_color(expected, colour == 0 ? makecol(1, 2, 3) : 0);
  textout_ex(expected, font, text, 0, 0, colour, -1);
  bool same = true;
  for (int y = 0; y < 8 && same; y++) {
    for (int x = 0; x < ARESX && same; x++) {
      same = (getpixel(expected, x, y) == colour) == (getpixel(screen, x, top + y) == colour);
    }
  }
  destroy_bitmap(expected);
  return same;
}


// A picture behind the overlay: the work bitmap's content and the filter mode it is shown through.
struct Background {
  const char *name;
  int mode;
  bool inverse;
  void (*fill)();
};

void FillBlack() { clear_bitmap(buffer); }
void FillWhite() { clear_to_color(buffer, makecol(255, 255, 255)); }
// Every pixel a colour of its own draw, so that any colour can sit beside the text.
void FillNoise() {
  for (int y = 0; y < buffer->h; y++) {
    for (int x = 0; x < buffer->w; x++) putpixel(buffer, x, y, makecol(rand() % 256, rand() % 256, rand() % 256));
  }
}

const Background backgrounds[] = {
    {"black", FILTER_OFF, false, FillBlack},
    {"white", FILTER_OFF, false, FillWhite},
    {"noise", FILTER_OFF, false, FillNoise},
    {"inverted black", FILTER_ANTI_ALIAS, true, FillBlack},
    {"disco grid", FILTER_DISCO, false, FillWhite},
    {"disco grid inverted", FILTER_DISCO, true, FillWhite},
    {"disco noise inverted", FILTER_DISCO, true, FillNoise},
    {"disco II inverted", FILTER_DISCO_II, true, FillWhite},
    {"water noise inverted", FILTER_WATER, true, FillNoise},
};

// The three overlay lines as a test sets them: rows 0, 20 and 40 of the font's pixels.
const char *const FPS_TEXT = "60 FPS";
const char *const TOP_TEXT = "Color inversion enabled when filtering is active.";
const char *const BOTTOM_TEXT = "Disco mode";

// One frame over `background`, the overlay's lines shown or not, in the window made last; the
// window's pixels after it into `pixels`. The generator starts alike for every frame, so the water's
// discs do too.
void OverlayFrame(const Background &background, bool withText, std::vector<int> *pixels) {
  antiAliasMode = background.mode;
  filterInverse = background.inverse;
  srand(5);
  background.fill();
  SeedRandom(1);
  displayFPS = withText ? 1 : 0;
  fps = 60;
  frameCount = 1;  // odd: the figure shown stays 60
  keydelay = withText ? 10 : 0;
  strcpy(topline, TOP_TEXT);
  strcpy(botline, BOTTOM_TEXT);
  EXPECT_TRUE(RunFrame());
  pixels->clear();
  for (int y = 0; y < screen->h; y++) {
    const int *row = reinterpret_cast<const int *>(screen->line[y]);
    pixels->insert(pixels->end(), row, row + screen->w);
  }
}

// The font's pixels of the overlay's lines, unscaled: 1 for ink.
BITMAP *OverlayInk(int width) {
  BITMAP *ink = create_bitmap(width, 50);
  clear_bitmap(ink);
  textout_ex(ink, font, FPS_TEXT, 0, 0, 1, -1);
  textout_ex(ink, font, TOP_TEXT, 0, 20, 1, -1);
  textout_ex(ink, font, BOTTOM_TEXT, 0, 40, 1, -1);
  return ink;
}

}  // namespace

TEST_F(Frame, EscapeHeldBeforeTheFrameRunsNothing) {
  putpixel(buffer, 10, 10, makecol(255, 255, 255));
  key[KEY_ESC] = -1;
  EXPECT_FALSE(RunFrame());
  EXPECT_EQ(frameCount, 0);
  EXPECT_EQ(CountLit(screen), 0);
}

TEST_F(Frame, EscapeFirstSeenAfterPresentingEndsBeforeCounting) {
  blurProbability = 0;
  putpixel(buffer, 10, 10, makecol(255, 255, 255));
  strcpy(topline, "Shown");
  keydelay = 3;
  PresentFrame();
  key[KEY_ESC] = -1;
  EXPECT_FALSE(EndFrame());
  EXPECT_EQ(frameCount, 0);
  EXPECT_GT(CountLit(screen), 0) << "the frame was presented";
  EXPECT_TRUE(BandShowsText(20, "Shown", makecol(255, 255, 255))) << "with its overlay";
  key[KEY_ESC] = 0;
  EXPECT_TRUE(EndFrame());
  EXPECT_EQ(frameCount, 1);
}

// The wait under maxFPS is the loop's own: Escape held during it ends the run like the second Escape
// test. (A tap between two polls, which only the library's queue keeps, needs a real keyboard driver:
// the end-to-end tests tap it.) Unpaced, only the two tests of the frame count.
TEST_F(Frame, EscapeHeldEndsTheWait) {
  maxFPS = 2;
  key[KEY_ESC] = -1;
  EXPECT_FALSE(PaceFrame()) << "Escape held";
  key[KEY_ESC] = 0;
  maxFPS = 1000;
  EXPECT_TRUE(EndFrame());
  EXPECT_EQ(frameCount, 1);
}

TEST_F(Frame, FrameCountWrapsKeepingItsParity) {
  frameCount = INT_MAX;
  ASSERT_TRUE(EndFrame());
  EXPECT_EQ(frameCount, INT_MIN);
  EXPECT_EQ(frameCount % 2, 0) << "after an odd frame comes an even one";
}

TEST_F(Frame, FramesCountAndGoOnWithoutEscape) {
  for (int i = 0; i < 3; i++) EXPECT_TRUE(RunFrame());
  EXPECT_EQ(frameCount, 3);
}

TEST_F(Frame, LastColumnAndRowAreNeverShown) {
  blurProbability = 0;
  const int white = makecol(255, 255, 255);
  for (int y = 0; y < RESY; y++) putpixel(buffer, RESX - 1, y, white);
  for (int x = 0; x < RESX; x++) putpixel(buffer, x, RESY - 1, white);
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(CountLit(screen), 0);
}

TEST_F(Frame, TheRestFillsTheWholeWindow) {
  blurProbability = 0;
  const int white = makecol(255, 255, 255);
  putpixel(buffer, 0, 0, white);
  putpixel(buffer, RESX - 2, RESY - 2, white);
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(getpixel(screen, 0, 0), white);
  EXPECT_EQ(getpixel(screen, ARESX - 1, ARESY - 1), white);
  EXPECT_NE(getpixel(screen, ARESX / 2, ARESY / 2), white);
}

TEST_F(Frame, ResolutionReadEveryFrame) {
  blurProbability = 0;
  MakeBitmaps(220, 165);
  const int white = makecol(255, 255, 255);
  putpixel(buffer, 218, 163, white);
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(getpixel(screen, ARESX - 1, ARESY - 1), white);
}

TEST_F(Frame, FilterModeShowsTheFilteredPicture) {
  blurProbability = 0;
  antiAliasMode = FILTER_ANTI_ALIAS;
  putpixel(buffer, 100, 75, makecol(255, 255, 255));
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(Rgb(screen, 100 * ARESX / (RESX - 1) + 2, 75 * ARESY / (RESY - 1) + 2),
            (std::array<int, 3>{31, 31, 31}));
}

// The frame leaves a plain fade to its presentation: it must land exactly once in every filter
// mode, also on rows a shrinking stretch never reads, and a picture a command clears or replaces in
// the same frame must stay black.
TEST_F(Frame, APlainFadeLandsOnceInEveryFilterModeAndNeverOnAClearedPicture) {
  struct Case {
    int width, height, windowWidth, windowHeight, mode, command;
  };
  std::vector<Case> cases;
  for (const Case &size : {Case{200, 150, 800, 600, 0, 0}, Case{1000, 750, 160, 120, 0, 0}}) {
    for (int mode : {FILTER_OFF, FILTER_ANTI_ALIAS, FILTER_DISCO, FILTER_CIRCULAR}) {
      for (int command : {0, static_cast<int>(KEY_SPACE), static_cast<int>(KEY_F5), static_cast<int>(KEY_F6)}) {
        cases.push_back({size.width, size.height, size.windowWidth, size.windowHeight, mode, command});
      }
    }
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, mode " + std::to_string(c.mode) + " key " +
                 std::to_string(c.command));
    ARESX = c.windowWidth;
    ARESY = c.windowHeight;
    MakeBitmaps(c.width, c.height);
    antiAliasMode = c.mode;
    keydelay = 0;
    clear_to_color(buffer, makecol(200, 100, 50));
    if (c.command) key[c.command] = 1;
    ASSERT_TRUE(RunFrame());
    if (c.command) key[c.command] = 0;
    ASSERT_EQ(buffer->w, RESX);
    ASSERT_EQ(buffer->h, RESY);
    if (c.command) {
      EXPECT_EQ(CountLit(buffer), 0);
      continue;
    }
    // 200, 100 and 50 times 100 / 110.
    const int faded = makecol(181, 90, 45);
    int wrong = 0;
    for (int y = 0; y < RESY; y++) {
      for (int x = 0; x < RESX; x++) wrong += getpixel(buffer, x, y) != faded;
    }
    EXPECT_EQ(wrong, 0);
    if (c.mode == FILTER_OFF) {
      EXPECT_EQ(getpixel(screen, ARESX / 2, ARESY / 2), faded);
    }
  }
}

TEST_F(Frame, FilterOffLeavesTheFilterBitmapAlone) {
  putpixel(temp, 5, 5, makecol(1, 2, 3));
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(Rgb(temp, 5, 5), (std::array<int, 3>{1, 2, 3}));
}

TEST_F(Frame, StatusLinesShowForTenFramesThenVanish) {
  strcpy(topline, "Entities +10");
  strcpy(botline, "Currently: 110");
  keydelay = 10;
  const int white = makecol(255, 255, 255);
  for (int frame = 0; frame < 12; frame++) {
    clear_bitmap(buffer);
    ASSERT_TRUE(RunFrame());
    const bool shown = frame < 10;
    EXPECT_EQ(BandHas(20, white), shown) << frame;
    EXPECT_EQ(BandHas(40, white), shown) << frame;
    if (shown) {
      EXPECT_TRUE(BandShowsText(20, topline, white));
      EXPECT_TRUE(BandShowsText(40, botline, white));
    }
    EXPECT_EQ(keydelay, shown ? 9 - frame : 0);
  }
}

TEST_F(Frame, StatusTextIsDrawnAsPlainText) {
  strcpy(topline, "%s%n%x 100%");
  strcpy(botline, "%i%%");
  keydelay = 1;
  ASSERT_TRUE(RunFrame());
  const int white = makecol(255, 255, 255);
  EXPECT_TRUE(BandShowsText(20, "%s%n%x 100%", white));
  EXPECT_TRUE(BandShowsText(40, "%i%%", white));
}

// Black text only where the inversion shows, which is through a filter mode; unfiltered, the picture
// is not inverted and black text would vanish on its black.
TEST_F(Frame, TextTurnsBlackOnlyWhileTheInversionShows) {
  const struct {
    bool inverse;
    int mode;
    bool black;
  } cases[] = {{false, FILTER_OFF, false}, {true, FILTER_OFF, false}, {true, FILTER_ANTI_ALIAS, true},
               {true, FILTER_WATER, true}, {false, FILTER_ANTI_ALIAS, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("inverse ") + (c.inverse ? "on" : "off") + ", mode " + std::to_string(c.mode));
    blurProbability = 0;
    filterInverse = c.inverse;
    antiAliasMode = c.mode;
    strcpy(topline, "Text");
    keydelay = 5;
    ASSERT_TRUE(RunFrame());
    const int ink = c.black ? makecol(0, 0, 0) : makecol(255, 255, 255);
    EXPECT_EQ(textcol, ink);
    EXPECT_TRUE(BandShowsText(20, "Text", ink));
  }
}

TEST(Overlay, ScaleGrowsByWholeStepsWithTheWindowsWidth) {
  const struct {
    int width, scale;
  } cases[] = {{320, 1}, {800, 1}, {1280, 1}, {1499, 1}, {1500, 2}, {1920, 2}, {2560, 2}, {3000, 3}, {3840, 3}, {7680, 6}};
  for (const auto &c : cases) EXPECT_EQ(OverlayScale(c.width), c.scale) << c.width;
}

// Over any picture, every pixel of the text is in its colour and every pixel around it, one font
// pixel deep, in the opposite one; all else is the picture. Big windows scale the lines, their rows
// and their edges by a whole factor.
TEST_F(Frame, OverlayTextIsEdgedInTheOppositeColourOnEveryPictureAndScaled) {
  const struct {
    int width, height, scale;
  } windows[] = {{800, 600, 1}, {1920, 1080, 2}, {3840, 2160, 3}};
  for (const auto &w : windows) {
    BITMAP *ink = OverlayInk(w.width);
    const auto inkAt = [&](int fx, int fy) { return fx >= 0 && fy >= 0 && fx < ink->w && fy < ink->h && getpixel(ink, fx, fy) != 0; };
    ARESX = w.width;
    ARESY = w.height;
    MakeBitmaps(RESX, RESY);
    NUME = 0;
    blurProbability = 0;
    std::vector<int> plain, shown;
    for (const Background &b : backgrounds) {
      SCOPED_TRACE(std::string(b.name) + " at " + std::to_string(w.width) + "x" + std::to_string(w.height));
      OverlayFrame(b, false, &plain);
      OverlayFrame(b, true, &shown);
      ASSERT_EQ(OverlayScale(ARESX), w.scale);
      const bool blackText = b.inverse && b.mode != FILTER_OFF;
      const int text = blackText ? makecol(0, 0, 0) : makecol(255, 255, 255);
      const int edge = blackText ? makecol(255, 255, 255) : makecol(0, 0, 0);
      int textPixels = 0, edgePixels = 0, wrong = 0;
      std::string first;
      // Below the overlay's rows and their edge, the picture alone.
      const int overlayBottom = (ink->h + 1) * w.scale;
      EXPECT_TRUE(std::equal(shown.begin() + static_cast<long>(overlayBottom) * w.width, shown.end(),
                             plain.begin() + static_cast<long>(overlayBottom) * w.width));
      for (int y = 0; y < overlayBottom; y++) {
        for (int x = 0; x < w.width; x++) {
          const int fx = x / w.scale, fy = y / w.scale;
          bool near = false;
          for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) near = near || inkAt(fx + dx, fy + dy);
          }
          const size_t i = static_cast<size_t>(y) * w.width + x;
          const int expected = inkAt(fx, fy) ? text : near ? edge : plain[i];
          textPixels += inkAt(fx, fy);
          edgePixels += near && !inkAt(fx, fy);
          if (shown[i] == expected) continue;
          if (wrong++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
      }
      EXPECT_EQ(wrong, 0) << "first at " << first;
      // The top line's glyphs alone hold a few hundred ink pixels at the font's size.
      EXPECT_GT(textPixels, 300 * w.scale * w.scale);
      EXPECT_GT(edgePixels, textPixels);
    }
    destroy_bitmap(ink);
  }
}

TEST_F(Frame, FrameRateLineOnlyForDisplayFpsOne) {
  const struct {
    int setting;
    bool shown;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const auto &c : cases) {
    RestoreDefaults();
    NUME = 0;
    displayFPS = c.setting;
    fps = 37;
    lastClock = 0;
    frameCount = 1;  // odd: the value shown stays 37
    ASSERT_TRUE(RunFrame());
    EXPECT_EQ(BandShowsText(0, "37 FPS", makecol(255, 255, 255)), c.shown) << c.setting;
    EXPECT_EQ(BandHas(0, makecol(255, 255, 255)), c.shown) << c.setting;
    EXPECT_EQ(lastClock, 0) << "odd frames and hidden lines never restart the measurement";
  }
}

TEST_F(Frame, EvenFramesRestartTheMeasurementAfterDrawing) {
  lastClock = 0;
  displayFPS = 1;
  ASSERT_TRUE(RunFrame());
  EXPECT_GE(lastClock, 0);
  const long first = lastClock;
  ASSERT_TRUE(RunFrame());  // odd
  EXPECT_EQ(lastClock, first);
}

TEST(FrameRate, TwoFrameDurations) {
  const struct {
    int frame;
    long elapsed;
    int before;
    int after;
  } cases[] = {
      {0, 1, 5, 2000}, {0, 0, 5, 5},   {0, 2001, 5, 0}, {0, 400, 0, 5},
      {0, 40, 0, 50},  {1, 10, 5, 5},  {2, 3, 0, 666},  {-2, 7, 0, 285},
  };
  for (const auto &c : cases) {
    frameCount = c.frame;
    fps = c.before;
    lastClock = 1000;
    UpdateFrameRate(1000 + c.elapsed);
    EXPECT_EQ(fps, c.after) << "frame " << c.frame << ", " << c.elapsed << " ms";
  }
  frameCount = 0;
  lastClock = 0;
  fps = 0;
}

// Frames begun on time keep the schedule, so the rate is the cap's exactly; whatever the wake-ups'
// lateness, two frames never take less than two periods, less a frame's tolerance, so the frame-rate
// line never shows more than one above the cap.
TEST(Pacing, NoFrameIsCutShortAfterALateOne) {
  using std::chrono::microseconds;
  const microseconds period(1000000 / 60);
  const struct {
    const char *name;
    std::vector<long> lateness;  // how late each frame begins after its turn, microseconds
  } cases[] = {
      {"on time", {0, 0, 0, 0, 0, 0}},
      {"a small wake-up delay", {100, 200, 0, 249, 0, 0}},
      {"a stall", {0, 200000, 0, 0, 0, 0}},
      {"wake-ups late on a loaded machine", {5000, 12000, 300, 9000, 30000, 8000, 1000, 0}},
  };
  for (const auto &c : cases) {
    std::chrono::steady_clock::time_point turn{}, began{};
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (long late : c.lateness) {
      turn = NextTurn(turn, began, period);
      began = turn + microseconds(late);
      starts.push_back(began);
    }
    for (size_t i = 2; i < starts.size(); i++) {
      const double rate = 2e6 / std::chrono::duration_cast<microseconds>(starts[i] - starts[i - 2]).count();
      EXPECT_LE(rate, 61.0) << c.name << ", frames " << i - 2 << " to " << i;
    }
    if (std::string(c.name) == "on time") {
      EXPECT_EQ(starts.back() - starts.front(), 5 * period) << "the schedule drifts";
    }
  }
}

TEST(Clock, CountsElapsedMillisecondsFromNearZero) {
  const long a = ClockMs();
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 10L * 60 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(ClockMs() - a, 30) << "elapsed time, not processor time";
}
