// The X server's own stretch of the picture: what the window shows is, pixel for pixel, the frame the
// program's own stretch makes (kivra-record's replay of the session's journal), on every aspect and
// a table of window sizes; where the server stretches and where the program keeps its own way.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"

namespace {

struct Case {
  int width, height;
  const char *aspect;
  bool smooth;
  bool fullscreen;
  bool serverStretches;  // the window's picture is composited by the server (Render requests seen)
};

std::string Describe(const Case &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.aspect + (c.smooth ? " smooth" : "") +
         (c.fullscreen ? " full screen" : "");
}

// A session of a second and a half at 15 frames a second with its frame-rate line, a burst, a
// filter mode and its status lines, shot as it runs; then replayed and compared, and the server's
// composites counted.
void ExpectTheProgramsOwnStretch(const Case &c) {
  Settings settings;
  settings.resx = c.width;
  settings.resy = c.height;
  settings.fullscreen = c.fullscreen ? 1 : 0;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "1", "--max-fps", "15", "--seed", "7",
                        "--aspect", c.aspect, c.smooth ? "--smooth" : "--no-smooth"};
  ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
  ASSERT_TRUE(WaitForWindowOfSize(c.width, c.height));
  MovePointer(c.width / 2, c.height / 2);
  ASSERT_TRUE(StartCountingComposites());
  std::vector<Picture> shots;
  for (int t = 0; t < 1500; t += 100) {
    if (t == 200) Button(1, true);
    if (t == 500) Button(1, false);
    if (t == 700) Key(XK_3, true);  // a filter mode, with its status lines
    if (t == 800) Key(XK_3, false);
    Shoot(&shots);
    usleep(100000);
  }
  ASSERT_EQ(Quit(DEADLINE), 0);
  const long composites = CompositesCounted();
  StopCountingComposites();
  const std::string directory = ProgramDirectory();
  ASSERT_EQ(Replay(directory, directory + "/session.journal"), 0) << ReadText(directory + "/replay.out");
  const std::vector<Picture> frames = ReplayedFrames(directory);
  ASSERT_GT(shots.size(), 3u);
  ExpectShotsAmongFrames(shots, frames);
  // Every frame shown by the server takes a composite per run of rows.
  if (c.serverStretches) {
    EXPECT_GT(composites, static_cast<long>(frames.size())) << "the server did not stretch the picture";
  } else {
    EXPECT_EQ(composites, 0) << "the server stretched a picture the program must stretch";
  }
}

void RunCases(const std::vector<Case> &cases, int screenWidth, int screenHeight) {
  for (const Case &c : cases) {
    SCOPED_TRACE(Describe(c));
    StopEverything();
    ASSERT_TRUE(StartServer(24, c.fullscreen ? c.width : screenWidth, c.fullscreen ? c.height : screenHeight));
    ExpectTheProgramsOwnStretch(c);
  }
}

}  // namespace

// The plain stretch at sizes of no whole ratio to the 199 x 149 pixels it takes, the window's shape
// meeting the picture's in each aspect: stretched, cropped, between bars above and below or beside
// it. Small windows, where two requests a picture row would cost more than they save, stay the
// program's own.
TEST_F(KivraWindow, TheServersStretchIsTheProgramsInAWindow) {
  RunCases({{640, 480, "stretch", false, false, false},
            {1000, 750, "fit", false, false, false},
            {333, 777, "fill", false, false, false},
            {1280, 960, "stretch", false, false, true},
            {1600, 1200, "fill", false, false, true},
            {1200, 1199, "fill", false, false, true},
            {1200, 1199, "fit", false, false, false},  // 900 rows of 1200 pixels: 7248 a picture row
            {1999, 1001, "fit", false, false, true},
            {1920, 1080, "stretch", false, false, true},
            {1920, 1080, "fill", false, false, true}},
           2000, 1200);
}

// Full screens of 4K, and the smooth stretch, which the server's bilinear filter does not give bit
// for bit: the program's own.
TEST_F(KivraWindow, TheServersStretchIsTheProgramsAt4KAndSmoothStaysTheProgramsOwn) {
  RunCases({{3840, 2160, "stretch", false, true, true},
            {3840, 2160, "fill", false, true, true},
            {3840, 2160, "fit", false, true, true},
            {1920, 1080, "fill", true, false, false},
            {1600, 1200, "stretch", true, false, false}},
           2000, 1200);
}

// A screen saver in its plain look (blocks, from kivra.cfg) on a large target: the server stretches
// its picture, and every shot is a frame kivra-record makes from the same seed and settings with the
// program's own stretch (a saver takes no input, and without a tour its frames follow the seed).
TEST_F(KivraWindow, TheServersStretchIsTheProgramsInASaversWindow) {
  StopEverything();
  ASSERT_TRUE(StartServer(24, 1700, 1300));
  const unsigned long id = CreateTestWindow(1600, 1200);
  ASSERT_NE(id, 0ul);
  char hex[24];
  snprintf(hex, sizeof hex, "0x%lx", id);
  Settings settings;
  settings.rawConfig =
      "[Screen]\nRESX = 1600\nRESY = 1200\ndisplayFPS = 0\nsmooth = 0\naspect = fill\nresolution = 200x150\nglow = 0\n";
  settings.arguments = {"--window-id", hex, "--seed", "7", "--tour", "0", "--max-fps", "15"};
  ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
  ASSERT_TRUE(StartCountingComposites());
  std::vector<Picture> shots;
  for (int t = 0; t < 1500; t += 100) {
    Shoot(&shots);
    usleep(100000);
  }
  kill(ProgramProcess(), SIGTERM);
  ASSERT_TRUE(WaitForAllToEnd(DEADLINE)[0].ended);
  const long composites = CompositesCounted();
  StopCountingComposites();
  const std::string directory = ProgramDirectory();
  const std::string command = "cd '" + directory + "' && '" + KIVRA_RECORD +
                              "' --seed 7 --frames 200 --size 1600x1200 'frame%05d.png' >replay.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(directory + "/replay.out");
  const std::vector<Picture> frames = ReplayedFrames(directory);
  ASSERT_GT(shots.size(), 3u);
  ExpectShotsAmongFrames(shots, frames);
  EXPECT_GT(composites, static_cast<long>(shots.size())) << "the server did not stretch the saver's picture";
}
