// The program as a desktop user gets it: installed, settings where desktops keep them, the window
// known to the desktop and closed by its button, and the opt-in full screen.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// A scratch prefix holding the program installed with cmake --install; "" when that failed.
std::string InstallIntoScratchPrefix() {
  const std::string prefix = MakeScratchDirectory("kivra-prefix");
  if (prefix.empty()) return "";
  const std::string install =
      std::string("'") + KIVRA_CMAKE + "' --install '" + KIVRA_BUILD + "' --prefix '" + prefix + "' >/dev/null";
  return std::system(install.c_str()) == 0 ? prefix : "";
}

void WriteWindowSize(const std::string &directory, int width, int height) {
  std::filesystem::create_directories(directory);
  std::ofstream(directory + "/kivra.cfg") << "[Screen]\nRESX = " << width << "\nRESY = " << height << "\n";
}

}  // namespace

// Installed into a scratch prefix and started from an empty directory with no settings of the user's:
// the installed samples give the window, the font and the pace of 60 frames a second.
TEST_F(KivraWindow, InstalledProgramRunsFromAnEmptyDirectory) {
  const std::string prefix = InstallIntoScratchPrefix();
  ASSERT_NE(prefix, "") << "cmake --install failed";
  for (const char *file : {"bin/kivra", "share/kivra/kivra.cfg", "share/kivra/bfont.pcx", "share/man/man6/kivra.6.gz",
                           "share/applications/io.github.kivra_toy.kivra.desktop",
                           "share/metainfo/io.github.kivra_toy.kivra.metainfo.xml",
                           "share/icons/hicolor/128x128/apps/kivra.png", "share/icons/hicolor/16x16/apps/kivra.png",
                           "share/icons/hicolor/scalable/apps/kivra.svg", "share/doc/kivra/copyright"}) {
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
  const int rate = MedianFrameRate(20);
  EXPECT_GE(rate, 1) << "no frame-rate line";
  EXPECT_LE(rate, 66) << "the installed sample's maxFPS of 60 does not pace the loop";
  EXPECT_EQ(Quit(DEADLINE), 0);

  std::error_code error;
  std::filesystem::remove_all(prefix, error);
}

// Settings are found in the working directory, which always wins, then in $XDG_CONFIG_HOME/kivra (by
// default ~/.config/kivra; a relative XDG_CONFIG_HOME does not count), then in the installed samples.
// Each place here asks for a window size of its own.
TEST_F(KivraWindow, SettingsAreFoundWhereDesktopsKeepThem) {
  const std::string prefix = InstallIntoScratchPrefix();
  ASSERT_NE(prefix, "") << "cmake --install failed";
  WriteWindowSize(prefix + "/share/kivra", 720, 540);
  const std::string home = prefix + "/home";
  const struct {
    const char *name;
    bool inWorkingDirectory, inXdg, inHomeConfig;
    const char *xdg;
    int width, height;
  } cases[] = {
      {"working directory over all", true, true, true, "/xdg", 640, 480},
      {"XDG_CONFIG_HOME over ~/.config and the samples", false, true, true, "/xdg", 560, 420},
      {"~/.config when XDG_CONFIG_HOME is empty", false, true, true, "", 480, 360},
      {"~/.config when XDG_CONFIG_HOME is relative", false, true, true, "xdg", 480, 360},
      {"the installed samples last", false, false, false, "/xdg", 720, 540},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    if (c.inXdg) WriteWindowSize(home + "/xdg/kivra", 560, 420);
    if (c.inHomeConfig) WriteWindowSize(home + "/.config/kivra", 480, 360);
    Settings settings;
    settings.binary = prefix + "/bin/kivra";
    settings.resx = 640;
    settings.resy = 480;
    settings.writeConfig = c.inWorkingDirectory;
    settings.environment = {"HOME=" + home};
    settings.environment.push_back(std::string(c.xdg).empty() ? "XDG_CONFIG_HOME="
                                   : std::string("XDG_CONFIG_HOME=") + (c.xdg[0] == '/' ? home : "") + c.xdg);
    Launch(settings);
    EXPECT_EQ(windowWidth, c.width);
    EXPECT_EQ(windowHeight, c.height);
    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
  std::error_code error;
  std::filesystem::remove_all(prefix, error);
}

// The desktop ties the window to its menu entry by its class, shows the program's own icon, and its
// close button ends the run as Escape does.
TEST_F(KivraWindow, TheDesktopKnowsTheWindowAndItsCloseButtonEndsTheRun) {
  Launch();
  EXPECT_EQ(WindowClass(), "kivra/kivra");
  EXPECT_EQ(WindowTitle(), "kivra");
  EXPECT_TRUE(WindowHasIcon()) << "the window carries no icon";
  EXPECT_GE(MedianFrameRate(3), 0) << "the loop never ran";
  RequestClose();
  EXPECT_EQ(WaitForExit(DEADLINE), 0) << "the close request did not end the run";
  EXPECT_EQ(ProgramErrors(), "");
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

// The window takes the size a user gives it (xdotool windowsize): at each, the picture fills the
// window as a start at that size would, reaching past the old size, and the frame-rate line is drawn
// at the size's scale (twice the font's size at 1600 wide). Then, with no entity left only the brush
// draws: at a new size the pointer paints where it is.
TEST_F(KivraWindow, TheWindowTakesTheSizeItIsGiven) {
  StopEverything();
  ASSERT_TRUE(StartServer(24, 1800, 1300));
  Launch();
  ASSERT_TRUE(WaitForProgramWindow(800, 600));
  const struct {
    int width, height;
  } sizes[] = {{1200, 900}, {1600, 1200}, {800, 600}};
  int lastWidth = 800;
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_TRUE(ResizeWithXdotool(size.width, size.height));
    ASSERT_TRUE(WaitForProgramWindow(size.width, size.height)) << "window " << windowWidth << "x" << windowHeight;
    EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter";
    if (size.width > lastWidth) {
      EXPECT_TRUE(WaitForPicture([&](const Picture &p) { return CountLit(p, lastWidth, 0, p.width, p.height) > 0; },
                                 DEADLINE))
          << "nothing drawn right of the old size";
    }
    EXPECT_TRUE(WaitForPicture([](const Picture &p) { return ShownFrameRate(p) >= 0; }, DEADLINE))
        << "no frame-rate line readable at the size's scale";
    lastWidth = size.width;
  }
  EXPECT_EQ(Quit(DEADLINE), 0);

  Settings settings;
  settings.displayFPS = 0;
  Launch(settings);
  // At once, before the program may be watching its size: a size given that early is taken too.
  ASSERT_TRUE(WaitForProgramWindow(800, 600));
  ASSERT_TRUE(ResizeWithXdotool(1200, 900));
  ASSERT_TRUE(WaitForProgramWindow(1200, 900));
  EmptyTable();
  const Picture shot = PaintSpot(1150, 850);
  EXPECT_EQ(CountLit(shot, 0, 0, 1000, shot.height), 0) << "the spot was drawn away from the pointer";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// Sizes down to a pixel, and thin or wide ones, in each look: the run goes on through all of them, and
// back at 800x600 the picture fills the window again.
TEST_F(KivraWindow, TheWindowSurvivesOddSizes) {
  StopEverything();
  ASSERT_TRUE(StartServer(24, 1800, 1300));
  const std::vector<std::string> looks[] = {{}, {"--smooth", "--aspect", "fit"}, {"--aspect", "fill"}};
  for (const auto &look : looks) {
    SCOPED_TRACE(look.empty() ? "plain" : look[0] + " " + look.back());
    Settings settings;
    settings.arguments = look;
    Launch(settings);
    const struct {
      int width, height;
    } sizes[] = {{1, 1}, {3, 2}, {1, 600}, {1700, 7}, {5, 900}, {800, 600}};
    for (const auto &size : sizes) {
      ASSERT_TRUE(ResizeWithXdotool(size.width, size.height));
      ASSERT_TRUE(WaitForProgramWindow(size.width, size.height)) << size.width << "x" << size.height;
    }
    EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter";
    EXPECT_EQ(Quit(DEADLINE), 0);
    EXPECT_EQ(ProgramErrors(), "");
  }
}

// A window manager's full screen (its key binding sends the desktop's _NET_WM_STATE request) fills
// the screen with the picture, and its undo gives back the window, filled again.
TEST_F(KivraWindow, TheWindowManagersFullScreenComesAndGoes) {
  ASSERT_TRUE(StartWindowManager()) << "openbox did not manage the screen";
  Settings settings;
  settings.displayFPS = 0;
  Launch(settings);
  ASSERT_TRUE(WaitForProgramWindow(800, 600)) << "window " << windowWidth << "x" << windowHeight;
  RequestFullScreen(true);
  ASSERT_TRUE(WaitForProgramWindow(1280, 1024, 0, 0))
      << "window " << windowWidth << "x" << windowHeight << " at " << windowX << "," << windowY;
  EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter of the screen";
  EXPECT_TRUE(WaitForPicture([](const Picture &p) { return CountLit(p, 800, 600, p.width, p.height) > 0; }, DEADLINE))
      << "nothing drawn beyond 800x600";
  RequestFullScreen(false);
  ASSERT_TRUE(WaitForProgramWindow(800, 600)) << "window " << windowWidth << "x" << windowHeight;
  EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter of the window";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// Two monitors side by side: the full screen covers exactly one, the one under the pointer unless
// --monitor or the key "monitor" names another the server has, and the other monitor stays as it was
// (black), with a window manager and without. Xephyr keeps its pointer on its first screen (neither
// XTest nor the outer server's pointer moves it onto the second), where it starts, at (640, 512).
TEST_F(KivraWindow, FullScreenFillsOneMonitorOfTwo) {
  const struct {
    const char *name;
    std::vector<std::string> arguments;
    const char *monitorKey;
    int expectedX;
  } cases[] = {
      {"--fullscreen: the pointer's monitor", {"--fullscreen"}, nullptr, 0},
      {"--monitor 1", {"--fullscreen", "--monitor", "1"}, nullptr, 1280},
      {"monitor = 1", {"--fullscreen"}, "1", 1280},
      {"--monitor 0 over monitor = 1", {"--fullscreen", "--monitor", "0"}, "1", 0},
      {"--monitor 5, which the server lacks: the pointer's", {"--fullscreen", "--monitor", "5"}, nullptr, 0},
  };
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "no window manager");
    StopEverything();
    ASSERT_TRUE(StartServerWithTwoMonitors()) << "Xephyr with two monitors did not start";
    if (managed) {
      ASSERT_TRUE(StartWindowManager()) << "openbox did not manage the screen";
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Settings settings;
      settings.displayFPS = 0;
      settings.arguments = c.arguments;
      if (c.monitorKey) {
        settings.rawConfig = std::string("[Screen]\nmaxFPS = 60\ndisplayFPS = 0\nmonitor = ") + c.monitorKey + "\n";
      }
      Launch(settings);
      ASSERT_TRUE(WaitForProgramWindow(1280, 1024, c.expectedX, 0))
          << "window " << windowWidth << "x" << windowHeight << " at " << windowX << "," << windowY;
      EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter of the monitor";
      WatchWholeScreen();
      const int otherX = c.expectedX == 0 ? 1280 : 0;
      const Picture screen = Capture();
      EXPECT_EQ(CountLit(screen, otherX, 0, otherX + 1280, 1024), 0) << "drawn on the other monitor";
      ASSERT_TRUE(WaitForProgramWindow(1280, 1024, c.expectedX, 0));
      // The pointer may be on the other monitor, where Escape would not reach the window.
      RequestClose();
      EXPECT_EQ(WaitForExit(DEADLINE), 0);
    }
  }
}
