// The screen saver: the picture in a window the test made or in the root window, a resize followed,
// the endings a daemon expects, bad window numbers refused before any drawing, the tour of the looks.
#include <png.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// A daemon wants its saver gone within a tenth of a second of SIGTERM; the test allows a second for a
// sanitizer build, times the machine's slowness, and still fails a program that waits out a slow frame
// or ignores it.
double StopWithin() { return 1.0 * SLOWNESS; }

Settings WithArguments(std::vector<std::string> arguments) {
  Settings settings;
  settings.arguments = std::move(arguments);
  return settings;
}

std::string Hex(unsigned long id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool LitIn(int x0, int y0, int x1, int y1, double seconds) {
  return WaitForPicture([&](const Picture &p) { return CountLit(p, x0, y0, x1, y1) > 0; }, seconds);
}

// The status lines as shown, white or (with the inversion through a filter) black; "" when none.
std::string StatusShown(const Picture &p) {
  for (uint32_t ink : {WHITE, BLACK}) {
    const std::string top = ReadLine(p, TOP_ROW, ink);
    if (!top.empty() && top.find('?') == std::string::npos) return top + " / " + ReadLine(p, BOTTOM_ROW, ink);
  }
  return "";
}

// Sends `signal` and waits for the end: the signal the program died by, 0 when it exited instead,
// -1 when it did not end.
int StopWith(int signal, double *seconds) {
  const auto start = Clock::now();
  kill(ProgramProcess(), signal);
  const Ending ending = WaitForAllToEnd(DEADLINE)[0];
  *seconds = SecondsSince(start);
  return ending.ended ? ending.signal : -1;
}

}  // namespace

// The daemon's ways of naming a window: its number after --window-id (decimal or hex, with one dash
// or two), XSCREENSAVER_WINDOW with --root, and its settings dialog's preview, the saver's command
// line (--root) with --window-id added, where the window id wins. The picture appears at once,
// takes no window, grab or input of its own, follows a resize, and SIGTERM or SIGINT end it at once,
// by that signal.
TEST_F(KivraWindow, SaverDrawsIntoAGivenWindowAndFollowsItsSize) {
  enum Naming { HEX_OPTION, DECIMAL_SINGLE_DASH, ENVIRONMENT, PREVIEW };
  const struct {
    Naming naming;
    int signal;
  } cases[] = {{HEX_OPTION, SIGTERM}, {DECIMAL_SINGLE_DASH, SIGINT}, {ENVIRONMENT, SIGTERM}, {PREVIEW, SIGTERM}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.naming);
    const unsigned long id = CreateTestWindow(320, 200);
    ASSERT_NE(id, 0ul);
    Settings settings;
    if (c.naming == HEX_OPTION) settings.arguments = {"--window-id", Hex(id)};
    if (c.naming == DECIMAL_SINGLE_DASH) settings.arguments = {"-window-id", std::to_string(id)};
    if (c.naming == ENVIRONMENT) {
      settings.arguments = {"-root"};
      settings.environment = {"XSCREENSAVER_WINDOW=" + Hex(id)};
    }
    if (c.naming == PREVIEW) settings.arguments = {"-root", "-window-id", Hex(id)};
    ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
    EXPECT_TRUE(LitIn(0, 0, 320, 200, 2.0 * SLOWNESS)) << "nothing drawn in the window within 2 s (a quiet machine's)";
    EXPECT_EQ(CountMappedTopLevels(), 1) << "a window of the program's own";
    EXPECT_TRUE(GrabKeyboard(true)) << "the keyboard is held";
    GrabKeyboard(false);

    ResizeTestWindow(640, 480);
    EXPECT_TRUE(LitIn(320, 200, 640, 480, DEADLINE)) << "the picture does not follow the window's new size";
    WatchWholeScreen();
    EXPECT_EQ(CountLit(Capture(), 640, 0, windowWidth, windowHeight), 0) << "drawn beside the window";
    EXPECT_EQ(CountLit(Capture(), 0, 480, windowWidth, windowHeight), 0) << "drawn below the window";

    double seconds = 0;
    EXPECT_EQ(StopWith(c.signal, &seconds), c.signal);
    EXPECT_LT(seconds, StopWithin());
    EXPECT_EQ(ProgramErrors(), "");
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}

// With nothing else named, --root draws on the desktop's background, the root window, all of it: on
// two monitors side by side, across both (each holds two of the quarters).
TEST_F(KivraWindow, SaverRootLightsTheRootWindow) {
  for (const bool twoMonitors : {false, true}) {
    SCOPED_TRACE(twoMonitors ? "two monitors" : "one screen");
    if (twoMonitors) {
      StopEverything();
      ASSERT_TRUE(StartServerWithTwoMonitors()) << "Xephyr with two monitors did not start";
    }
    ASSERT_TRUE(StartProgram(WithArguments({"--root"}), DisplayName().c_str()));
    WatchWholeScreen();
    EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the root window never lit up in every quarter";
    EXPECT_EQ(CountMappedTopLevels(), 0) << "a window of the program's own";
    double seconds = 0;
    EXPECT_EQ(StopWith(SIGTERM, &seconds), SIGTERM);
    EXPECT_LT(seconds, StopWithin());
  }
}

// The target is the daemon's, which destroys it when the saver is done: an orderly end, status 0 and
// nothing said.
TEST_F(KivraWindow, SaverEndsInOrderWhenItsWindowIsDestroyed) {
  const unsigned long id = CreateTestWindow(320, 200);
  ASSERT_TRUE(StartProgram(WithArguments({"--window-id", Hex(id)}), DisplayName().c_str()));
  ASSERT_TRUE(LitIn(0, 0, 320, 200, DEADLINE)) << "nothing drawn in the window";
  DestroyWindow();
  EXPECT_EQ(WaitForExit(DEADLINE), 0);
  EXPECT_EQ(ProgramErrors(), "");
}

// A number that is no window's, or no number, ends the run with status 2 and a line naming where the
// number came from, before anything is drawn.
TEST_F(KivraWindow, SaverRefusesBadWindowNumbersBeforeDrawing) {
  const struct {
    std::vector<std::string> arguments;
    const char *environment;
    const char *line;
  } cases[] = {
      {{"--window-id", "0xdead"}, nullptr, "kivra: --window-id: no window 0xdead"},
      {{"--window-id", "0"}, nullptr, "kivra: --window-id: no window 0x0"},
      {{"--window-id", "nonsense"}, nullptr, "kivra: --window-id: a window's number, decimal or 0x hex, not \"nonsense\""},
      {{"--window-id", "0x123456789"}, nullptr, "kivra: --window-id: a window's number, decimal or 0x hex, not \"0x123456789\""},
      {{"--root"}, "XSCREENSAVER_WINDOW=0xdead", "kivra: XSCREENSAVER_WINDOW: no window 0xdead"},
      {{"--root"}, "XSCREENSAVER_WINDOW=12ab", "kivra: XSCREENSAVER_WINDOW: a window's number, decimal or 0x hex, not \"12ab\""},
      {{"--root", "--window-id", "1"}, nullptr, "kivra: --window-id: no window 0x1"},
      {{"--window-id", "1", "--size", "64x64"}, nullptr, "kivra: --size is for kivra's own window, not with --root or --window-id"},
      {{"--tour", "5"}, nullptr, "kivra: --tour needs --root or --window-id"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Settings settings = WithArguments(c.arguments);
    if (c.environment) settings.environment = {c.environment};
    ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
    EXPECT_EQ(WaitForExit(DEADLINE), 2);
    const std::string errors = ProgramErrors();
    EXPECT_EQ(errors.substr(0, errors.find('\n')), c.line);
    WatchWholeScreen();
    EXPECT_TRUE(IsBlack(Capture(), 0)) << "drawn on the screen";
    EXPECT_EQ(CountMappedTopLevels(), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}

// Without a display there is nothing to draw into: status 255 and one line, as for the program's window.
TEST_F(KivraWindow, SaverWithoutADisplayEndsWithStatus255) {
  ASSERT_TRUE(StartProgram(WithArguments({"--root"}), nullptr));
  EXPECT_EQ(WaitForExit(DEADLINE), 255);
  EXPECT_EQ(ProgramErrors(), "Unable to open the X display (no display?)\n");
  EXPECT_EQ(ProgramOutput(), "");
}

// The picture's pixels follow the window's visual: the screen's at 24 and 16 bits, a 32-bit one with
// an alpha channel, and a server without shared memory (as a remote display is). The frame-rate line
// read glyph by glyph in exact white shows the conversion exact.
TEST_F(KivraWindow, SaverDrawsInEveryTrueColourVisual) {
  const struct {
    const char *name;
    int serverDepth;
    int windowDepth;
    std::vector<std::string> serverArguments;
  } cases[] = {
      {"24 bits", 24, 0, {}},
      {"16 bits", 16, 0, {}},
      {"32 bits with alpha", 24, 32, {}},
      {"no shared memory", 24, 0, {"-extension", "MIT-SHM"}},
  };
  StopEverything();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartServer(c.serverDepth, 1280, 1024, c.serverArguments));
    const unsigned long id = CreateTestWindow(320, 200, c.windowDepth);
    ASSERT_NE(id, 0ul) << "no such visual";
    ASSERT_TRUE(StartProgram(WithArguments({"--window-id", Hex(id), "--show-fps", "1"}), DisplayName().c_str()));
    EXPECT_TRUE(LitIn(0, PICTURE_ROW, 320, 200, DEADLINE)) << "nothing drawn";
    Picture shown;
    EXPECT_TRUE(WaitForPicture([](const Picture &p) { return ShownFrameRate(p) > 0; }, DEADLINE, &shown, PICTURE_ROW))
        << "frame-rate line \"" << ReadLine(shown, FPS_ROW) << "\"";
    double seconds = 0;
    EXPECT_EQ(StopWith(SIGTERM, &seconds), SIGTERM);
    StopEverything();
  }
}

// The tour changes the look silently: over seconds of moves a second, at a pace that would have shown
// each move's status lines for a whole second, no status line and no frame-rate line shows; asked
// for, the frame-rate line does.
TEST_F(KivraWindow, SaverTourIsSilentAndTheFrameRateLineOnlyAsked) {
  for (const char *showFps : {"0", "1"}) {
    SCOPED_TRACE(std::string("--show-fps ") + showFps);
    const unsigned long id = CreateTestWindow(400, 300);
    std::vector<std::string> arguments = {"--window-id", Hex(id), "--tour", "1", "--seed", "11", "--max-fps", "10"};
    if (*showFps == '1') arguments.insert(arguments.end(), {"--show-fps", "1"});
    ASSERT_TRUE(StartProgram(WithArguments(arguments), DisplayName().c_str()));
    const auto start = Clock::now();
    std::string status;
    bool frameRate = false;
    WaitForPicture(
        [&](const Picture &p) {
          if (status.empty()) status = StatusShown(p);
          for (uint32_t ink : {WHITE, BLACK}) frameRate = frameRate || ReadLine(p, FPS_ROW, ink).find(" FPS") != std::string::npos;
          return SecondsSince(start) > 2.5;
        },
        DEADLINE, nullptr, PICTURE_ROW);
    EXPECT_EQ(status, "") << "a status line showed";
    EXPECT_EQ(frameRate, *showFps == '1');
    double seconds = 0;
    EXPECT_EQ(StopWith(SIGTERM, &seconds), SIGTERM);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}

// Looks of a dark and a light picture: with --looks the saver tours them, changing from one to the other
// every --tour seconds and never showing one twice in a row; --look shows one alone.
TEST_F(KivraWindow, SaverToursTheLooksOrShowsTheOneChosen) {
  char pattern[] = "/tmp/kivra-saver-looks-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string looks = pattern;
  std::ofstream(looks + "/dark.look") << "[Look]\nname = Dark\nantiAliasMode = anti-alias\nNUME = 200\n";
  std::ofstream(looks + "/light.look") << "[Look]\nname = Light\nantiAliasMode = anti-alias\nfilterInverse = 1\nNUME = 200\n";
  // The mean of the channels below the overlay: a faded pixel is seldom quite black, so the light look
  // is told by its brightness, not by how many pixels are lit.
  const auto brightness = [&](const Picture &p) {
    double sum = 0;
    for (int y = 60; y < p.height; y++) {
      for (int x = 0; x < p.width; x++) {
        const uint32_t c = At(p, x, y);
        sum += (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF);
      }
    }
    return sum / (3.0 * p.width * std::max(1, p.height - 60));
  };
  for (const char *chosen : {"", "light"}) {
    SCOPED_TRACE(std::string("--look ") + chosen);
    const unsigned long id = CreateTestWindow(320, 240);
    std::vector<std::string> arguments = {"--window-id", Hex(id), "--tour", "1", "--seed", "5", "--looks", looks};
    if (*chosen) arguments.insert(arguments.end(), {"--look", chosen});
    ASSERT_TRUE(StartProgram(WithArguments(arguments), DisplayName().c_str()));
    // Changes seen: dark to light or back, and how long the run was watched.
    int changes = 0, lastKind = 0;
    const auto start = Clock::now();
    WaitForPicture(
        [&](const Picture &p) {
          const double mean = brightness(p);
          // Black before the first frame is shown, and the first light frame may be caught half
          // sent, dark below: counting begins at the first light picture.
          const int kind = mean > 200 ? 2 : mean >= 1 && mean < 100 && lastKind ? 1 : 0;
          if (kind && lastKind && kind != lastKind) changes++;
          if (kind) lastKind = kind;
          return *chosen ? SecondsSince(start) > 3.5 : changes >= 3;
        },
        DEADLINE);
    if (*chosen) {
      EXPECT_EQ(changes, 0);
      EXPECT_EQ(lastKind, 2) << "the light look";
    } else {
      EXPECT_GE(changes, 3) << "the tour changed look " << changes << " times";
    }
    double seconds = 0;
    EXPECT_EQ(StopWith(SIGTERM, &seconds), SIGTERM);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
  std::filesystem::remove_all(looks);
}

// For scripts/screenshots --saver: the screen saver on a 1920x1080 screen four seconds after it
// starts, with its looks and as it was before them (no look found: the keys' tour), as PNG files in
// $KIVRA_SAVER_STILLS. Run it by name with --gtest_also_run_disabled_tests.
TEST_F(KivraWindow, DISABLED_ShootTheSaver) {
  const char *keep = getenv("KIVRA_SAVER_STILLS");
  ASSERT_NE(keep, nullptr) << "set KIVRA_SAVER_STILLS to where the stills go";
  for (const auto &[name, looks] : {std::pair<std::string, std::string>{"saver-plain", "/nonexistent"},
                                    {"saver-looks", std::string(KIVRA_DATA) + "/looks"}}) {
    StopEverything();
    ASSERT_TRUE(StartServer(24, 1920, 1080));
    const unsigned long id = CreateTestWindow(1920, 1080);
    ASSERT_TRUE(StartProgram(WithArguments({"--window-id", Hex(id), "--seed", "3", "--looks", looks}),
                             DisplayName().c_str()));
    const auto start = Clock::now();
    Picture shot;
    WaitForPicture([&](const Picture &) { return SecondsSince(start) > 4; }, DEADLINE, &shot);
    std::vector<png_byte> rgb;
    for (uint32_t c : shot.pixels) rgb.insert(rgb.end(), {png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(shot.width);
    image.height = static_cast<png_uint_32>(shot.height);
    image.format = PNG_FORMAT_RGB;
    EXPECT_TRUE(png_image_write_to_file(&image, (std::string(keep) + "/" + name + ".png").c_str(), 0, rgb.data(), 0,
                                        nullptr));
    double seconds = 0;
    EXPECT_EQ(StopWith(SIGTERM, &seconds), SIGTERM);
  }
  StopEverything();
  ASSERT_TRUE(StartServer());
}

namespace {

// A home for the daemon whose settings list only kivra, and kivra's own settings and font where it
// looks for them; owned by `user`, whom the daemon runs as. kivra runs under a wrapper that hands it
// the stop signals the daemon sends and notes how each run ended, its status in "statuses" and its
// standard error in "errors". "" when it could not be made.
std::string DaemonHome(uid_t user, gid_t group) {
  char pattern[] = "/tmp/kivra-daemon-XXXXXX";
  if (!mkdtemp(pattern)) return "";
  const std::string home = pattern;
  const std::string settings = home + "/.config/kivra";
  std::filesystem::create_directories(settings);
  std::error_code error;
  for (const char *file : {"kivra.cfg", "bfont.pcx"}) {
    std::filesystem::copy_file(std::string(KIVRA_DATA) + "/" + file, settings + "/" + file, error);
  }
  std::ofstream(home + "/kivra-run") << "#!/bin/sh\n"
                                     << "'" KIVRA_BINARY "' --root --show-fps 1 2>>\"$HOME/errors\" &\n"
                                     << "child=$!\n"
                                     << "trap 'kill -TERM $child' TERM INT HUP\n"
                                     << "while kill -0 $child 2>/dev/null; do wait $child; status=$?; done\n"
                                     << "echo $status >>\"$HOME/statuses\"\n";
  std::filesystem::permissions(home + "/kivra-run", std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  // The frame-rate line tells kivra's picture from anything the daemon draws itself.
  std::ofstream(home + "/.xscreensaver") << "mode: one\nselected: 0\nlock: False\nfade: False\nunfade: False\n"
                                         << "splash: False\ntimeout: 0:30:00\n"
                                         << "programs: \"kivra\" " << home << "/kivra-run\\n\n";
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home)) {
    if (chown(entry.path().c_str(), user, group) != 0) return "";
  }
  return chown(home.c_str(), user, group) == 0 ? home : "";
}

std::string ReadFile(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Command(const std::string &verb) {
  const std::string command = "DISPLAY=" + DisplayName() + " xscreensaver-command -" + verb + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

// The daemon itself with a home of its own, activated by command: it starts kivra in its window, and
// kivra draws there. Deactivated, the daemon destroys the window and sends SIGTERM, in either order:
// every run ends in order, with status 0 or by SIGTERM, and nothing said. The daemon runs no screen saver as root: a
// test run as root runs it as nobody.
TEST_F(KivraWindow, SaverRunsUnderTheScreenSaverDaemon) {
  if (access("/usr/bin/xscreensaver", X_OK) != 0 || access("/usr/bin/xscreensaver-command", X_OK) != 0) {
    GTEST_SKIP() << "xscreensaver is not installed (scripts/install-deps installs it)";
  }
  const passwd *nobody = getpwnam("nobody");
  const bool root = getuid() == 0;
  ASSERT_TRUE(!root || nobody) << "no user nobody to run the daemon as";
  // A build in a private directory (mktemp -d makes it 0700) is out of the daemon's user's reach.
  const std::string reach = "/usr/bin/setpriv --reuid=" + std::to_string(root ? nobody->pw_uid : getuid()) +
                            " --regid=" + std::to_string(root ? nobody->pw_gid : getgid()) +
                            " --clear-groups test -x '" + KIVRA_BINARY + "'";
  if (root && std::system(reach.c_str()) != 0) {
    GTEST_SKIP() << "user nobody, whom the daemon runs as, cannot run " << KIVRA_BINARY
                 << " (a directory on its way is private)";
  }
  const std::string home = DaemonHome(root ? nobody->pw_uid : getuid(), root ? nobody->pw_gid : getgid());
  ASSERT_NE(home, "") << "no home for the daemon";
  Settings settings;
  settings.binary = "/usr/bin/xscreensaver";
  settings.arguments = {"--no-splash"};
  if (root) {
    settings.binary = "/usr/bin/setpriv";
    settings.arguments = {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                          "--clear-groups", "/usr/bin/xscreensaver", "--no-splash"};
  }
  settings.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                          "XDG_DATA_HOME=" + home + "/.local/share", "PATH=/usr/bin:/bin"};
  ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
  WatchWholeScreen();
  const int runs = RunsPerCell(10, 30);
  for (int run = 0; run < runs; run++) {
    SCOPED_TRACE("activation " + std::to_string(run + 1));
    // The daemon answers commands once it runs; until then the command fails.
    const auto start = Clock::now();
    while (!Command("activate") && SecondsSince(start) < DEADLINE) usleep(100000);
    Picture shown;
    ASSERT_TRUE(WaitForPicture([](const Picture &p) { return ShownFrameRate(p) > 0; }, DEADLINE, &shown, PICTURE_ROW))
        << "no frame-rate line of kivra's on the screen: \"" << ReadLine(shown, FPS_ROW) << "\"";
    if (run == 0) {
      EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the daemon's window never lit up in every quarter";
    }
    ASSERT_TRUE(Command("deactivate")) << "the daemon did not take the command";
    const auto stopped = Clock::now();
    const auto ended = [&] {
      const std::string statuses = ReadFile(home + "/statuses");
      return std::count(statuses.begin(), statuses.end(), '\n') > run;
    };
    while (!ended() && SecondsSince(stopped) < DEADLINE) usleep(20000);
  }
  // 0 where the window went first, 143 (as the shell tells death by SIGTERM) where the signal came first.
  std::istringstream statuses(ReadFile(home + "/statuses"));
  int ends = 0;
  for (std::string status; std::getline(statuses, status); ends++) {
    EXPECT_TRUE(status == "0" || status == "143") << "run " << ends + 1 << " ended with status " << status;
  }
  EXPECT_EQ(ends, runs);
  EXPECT_EQ(ReadFile(home + "/errors"), "");
  StopEverything();
  std::error_code error;
  std::filesystem::remove_all(home, error);
}
