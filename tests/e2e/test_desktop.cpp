// The program as a desktop user gets it: installed with cmake --install, and the opt-in full screen.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver.h"

namespace {

bool ShowsFrameRate(const Picture &p) {
  int value = -1, used = 0;
  const std::string line = ReadLine(p, FPS_ROW);
  return std::sscanf(line.c_str(), "%d FPS%n", &value, &used) == 1 && used == static_cast<int>(line.size()) &&
         value >= 0;
}

// The program's window, or the transient full-screen window the library shows while it tries the
// full screen, until one of the wanted size is up.
bool WaitForWindowOfSize(int width, int height) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < DEADLINE) {
    if (WaitForWindow(DEADLINE) && windowWidth == width && windowHeight == height) return true;
    usleep(50000);
  }
  return false;
}

// Lit pixels in every quarter of the picture below the overlay, seen over several frames.
bool LightsEveryQuarter(double seconds) {
  Quarters seen;
  return WaitForPicture([&](const Picture &p) { return AddQuarters(&seen, p); }, seconds);
}

}  // namespace

// Installed into a scratch prefix and started from an empty directory: no settings, no font file.
TEST_F(KivraWindow, InstalledProgramRunsFromAnEmptyDirectory) {
  char pattern[] = "/tmp/kivra-prefix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string prefix = pattern;
  const std::string install =
      std::string("'") + KIVRA_CMAKE + "' --install '" + KIVRA_BUILD + "' --prefix '" + prefix + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  for (const char *file : {"bin/kivra", "share/kivra/kivra.cfg", "share/kivra/bfont.pcx", "share/man/man6/kivra.6.gz",
                           "share/applications/kivra.desktop", "share/icons/hicolor/128x128/apps/kivra.png",
                           "share/doc/kivra/copyright"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file << " not installed";
  }

  Settings settings;
  settings.writeConfig = false;
  settings.writeFont = false;
  settings.binary = prefix + "/bin/kivra";
  Launch(settings);
  EXPECT_EQ(windowWidth, 800);
  EXPECT_EQ(windowHeight, 600);
  EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter";
  EXPECT_TRUE(WaitForPicture(ShowsFrameRate, DEADLINE, nullptr, PICTURE_ROW))
      << "no frame-rate line in the built-in font";
  EXPECT_EQ(Quit(DEADLINE), 0);

  std::error_code error;
  std::filesystem::remove_all(prefix, error);
}

// "fullscreen = 1": the picture covers the whole 1280x1024 screen, whatever RESX and RESY say, and the
// pointer reaches all of it.
TEST_F(KivraWindow, FullScreenFillsTheDesktop) {
  Settings settings;
  settings.resx = 640;
  settings.resy = 480;
  settings.displayFPS = 0;
  settings.fullscreen = 1;
  Launch(settings);
  // The library shows a small window of its own before the full screen: wait for the latter.
  ASSERT_TRUE(WaitForWindowOfSize(1280, 1024)) << "window " << windowWidth << "x" << windowHeight;
  EXPECT_EQ(windowX, 0);
  EXPECT_EQ(windowY, 0);
  EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter of the screen";
  EXPECT_TRUE(WaitForPicture([](const Picture &p) { return CountLit(p, 800, 600, p.width, p.height) > 0; }, DEADLINE))
      << "nothing drawn beyond 800x600";

  // With no entity left only the brush draws: a spot near the far corner shows that mouse positions
  // are scaled from the full screen's size.
  EmptyTable();
  const Picture shot = PaintSpot(1200, 950);
  EXPECT_EQ(CountLit(shot, 0, 0, 1000, shot.height), 0) << "the spot was drawn away from the pointer";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// The window as configured when the key is 0 or not 1, and when the full screen cannot be had
// because another program holds the keyboard; nothing is drawn outside the window.
TEST_F(KivraWindow, WindowWithoutFullScreen) {
  const struct {
    const char *name;
    int fullscreen;
    bool keyboardHeld;
  } cases[] = {
      {"fullscreen = 0", 0, false},
      {"fullscreen = 2", 2, false},
      {"fullscreen = 1, keyboard held by another program", 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyboardHeld) {
      ASSERT_TRUE(GrabKeyboard(true));
    }
    Settings settings;
    settings.fullscreen = c.fullscreen;
    Launch(settings);
    ASSERT_TRUE(WaitForWindowOfSize(800, 600)) << "window " << windowWidth << "x" << windowHeight;
    EXPECT_EQ(windowX, 0);
    EXPECT_EQ(windowY, 0);
    EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter";
    WatchWholeScreen();
    const Picture screen = Capture();
    EXPECT_EQ(CountLit(screen, 800, 0, screen.width, screen.height), 0) << "drawn right of the window";
    EXPECT_EQ(CountLit(screen, 0, 600, screen.width, screen.height), 0) << "drawn below the window";
    ASSERT_TRUE(WaitForWindow(DEADLINE));
    if (c.keyboardHeld) GrabKeyboard(false);
    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}
