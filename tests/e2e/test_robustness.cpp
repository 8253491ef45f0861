// Never stuck, never wrong: Escape during the loop's wait, palette and 16-bit displays, start-up files
// that would block, and a window destroyed from outside.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The frame-rate line is drawn: the loop is running.
bool FrameRateShown(const Picture &p) {
  const std::string line = ReadLine(p, FPS_ROW);
  return line.size() > 4 && line.compare(line.size() - 4, 4, " FPS") == 0;
}

bool WaitForLoop() { return WaitForPicture(FrameRateShown, DEADLINE, nullptr, PICTURE_ROW); }

// Restart the server at another depth for the rest of the test.
void RestartServer(int depth) {
  StopEverything();
  ASSERT_TRUE(StartServer(depth)) << "Xvfb did not start at " << depth << " bits";
}

// The shared-memory segments a process has mapped: /proc names each "/SYSV<key>" with its ID as the inode.
std::vector<long> SegmentsOf(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<long> ids;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    long inode = -1;
    fields >> range >> perms >> offset >> device >> inode;
    ids.push_back(inode);
  }
  return ids;
}

bool SegmentExists(long id) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string header;
  std::getline(table, header);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    long key = 0, shmid = -1;
    fields >> key >> shmid;
    if (shmid == id) return true;
  }
  return false;
}

// Every one of `ids` is gone within the deadline: the server lets go of a dead client's segments
// as soon as it notices the client's end.
bool AllGone(const std::vector<long> &ids) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(DEADLINE);
  for (;;) {
    if (std::none_of(ids.begin(), ids.end(), SegmentExists)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
}

}  // namespace

// A tap far shorter than a frame ends the run, whether the loop waits most of each frame (a low
// maxFPS) or not at all (maxFPS 0, where a large window makes every frame slow).
TEST_F(KivraWindow, AShortEscapeTapEndsTheRunAtAnyPace) {
  const struct {
    int maxFPS;
    int width, height;
  } cases[] = {{0, 4000, 3000}, {60, 4000, 3000}, {2, 800, 600}};
  for (const auto &c : cases) {
    SCOPED_TRACE("maxFPS " + std::to_string(c.maxFPS) + ", " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    StopEverything();
    ASSERT_TRUE(StartServer(24, std::max(c.width, 1280), std::max(c.height, 1024)));
    Settings settings;
    settings.maxFPS = c.maxFPS;
    settings.resx = c.width;
    settings.resy = c.height;
    Launch(settings);
    ASSERT_TRUE(WaitForLoop()) << "no frame-rate line";
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    EXPECT_EQ(WaitForExit(DEADLINE), 0) << "the tap was lost";
  }
}

// On a palette display the program still draws at 32 bits, so the fade reaches black.
TEST_F(KivraWindow, TrailsFadeToBlackOnAnEightBitDisplay) {
  RestartServer(8);
  Settings settings;
  settings.displayFPS = 0;
  settings.maxFPS = 30;
  Launch(settings);
  EXPECT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, PICTURE_ROW); }, DEADLINE))
      << "no burst ever showed";
  // Automatic bursts off: particles ripen and respawn dormant, so nothing is drawn any more.
  StatusLines last;
  for (int attempt = 0; attempt < 3 && last.top != "Automatic progression OFF"; attempt++) {
    last = PressUntil({XK_z}, [](const StatusLines &s) { return s.top.rfind("Automatic progression", 0) == 0; });
  }
  EXPECT_EQ(last.top, "Automatic progression OFF");
  Picture shot;
  EXPECT_TRUE(WaitForPicture([](const Picture &p) { return IsBlack(p, 0); }, DEADLINE, &shot))
      << CountLit(shot, 0, 0, shot.width, shot.height) << " pixels never faded";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// At 16 bits the window's own pixels are read (see the harness): white text is exactly white, and the
// picture's colours keep all three channels.
TEST_F(KivraWindow, SixteenBitDisplayShowsWhiteTextAndEveryChannel) {
  RestartServer(16);
  Launch();
  EXPECT_TRUE(WaitForLoop()) << "the frame-rate line is not pure white text";
  // Entity colours differ channel by channel: over a few pictures each channel leads somewhere.
  bool leads[3] = {};
  const auto allLead = [&](const Picture &p) {
    for (int y = PICTURE_ROW; y < p.height; y++) {
      for (int x = 0; x < p.width; x++) {
        const uint32_t c = At(p, x, y);
        const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        leads[0] = leads[0] || (r > g && r > b);
        leads[1] = leads[1] || (g > r && g > b);
        leads[2] = leads[2] || (b > r && b > g);
      }
    }
    return leads[0] && leads[1] && leads[2];
  };
  EXPECT_TRUE(WaitForPicture(allLead, DEADLINE)) << "red " << leads[0] << ", green " << leads[1] << ", blue "
                                                 << leads[2];
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// A named pipe as either start-up file would block its opening for ever: it counts as missing.
TEST_F(KivraWindow, NamedPipesAsStartUpFilesCountAsMissing) {
  for (const char *name : {"kivra.cfg", "bfont.pcx"}) {
    SCOPED_TRACE(name);
    Settings settings;
    settings.resx = 640;
    settings.resy = 480;
    settings.namedPipe = name;
    Launch(settings);
    const bool noSettings = std::string(name) == "kivra.cfg";
    EXPECT_EQ(windowWidth, noSettings ? 800 : 640);
    EXPECT_EQ(windowHeight, noSettings ? 600 : 480);
    EXPECT_TRUE(WaitForLoop()) << "no frame-rate line (the built-in font draws the same glyphs)";
    EXPECT_EQ(Quit(DEADLINE), 0);
    RestartServer(24);
  }
}

// Destroyed from outside, the window takes the program down in order. The library's late requests on
// the vanished window fail at one moment or another: the check runs a few times.
TEST_F(KivraWindow, ADestroyedWindowEndsTheProgramWithStatusOne) {
  for (int run = 0; run < 10; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    Launch();
    ASSERT_TRUE(WaitForLoop());
    DestroyWindow();
    EXPECT_EQ(WaitForExit(DEADLINE), 1);
    // Only the program's own line: no dump from Xlib about late requests on the vanished window.
    EXPECT_EQ(ProgramErrors(), "The window was destroyed from outside\n");
    RestartServer(24);
  }
}

// However the run ends, it leaves no shared memory behind: a segment outlives its process unless it
// was marked for removal, and the system has only a few thousand.
TEST_F(KivraWindow, NoSharedMemoryOutlivesTheProgram) {
  enum Ending { KILLED, SERVER_GONE, ESCAPE };
  const struct {
    Ending ending;
    const char *name;
  } cases[] = {{KILLED, "killed"}, {SERVER_GONE, "server killed"}, {ESCAPE, "Escape"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Launch();
    ASSERT_TRUE(WaitForLoop());
    const std::vector<long> segments = SegmentsOf(ProgramProcess());
    ASSERT_FALSE(segments.empty()) << "the window's picture is in no shared segment: nothing to check";
    if (c.ending == KILLED) {
      kill(ProgramProcess(), SIGKILL);
      WaitForExit(DEADLINE);
    } else if (c.ending == SERVER_GONE) {
      KillServer();
      EXPECT_EQ(WaitForExit(DEADLINE), 1);
    } else {
      Key(XK_Escape, true);
      EXPECT_EQ(WaitForExit(DEADLINE), 0);
    }
    EXPECT_TRUE(AllGone(segments)) << "a segment outlived the program";
    RestartServer(24);
  }
}
