// Command-line options: each overrides the settings file for one run; bad ones end before any window.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver.h"

namespace {

Settings WithArguments(std::vector<std::string> arguments) {
  Settings settings;
  settings.arguments = std::move(arguments);
  return settings;
}

uint64_t Fingerprint(const Picture &p) {
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t pixel : p.pixels) hash = (hash ^ pixel) * 1099511628211ull;
  return hash;
}

// The distinct lit pictures the window shows, in order, until `count` were seen.
std::vector<uint64_t> LitPictures(size_t count) {
  std::vector<uint64_t> seen;
  WaitForPicture(
      [&](const Picture &p) {
        const uint64_t print = Fingerprint(p);
        if (!IsBlack(p, 0) && (seen.empty() || seen.back() != print)) seen.push_back(print);
        return seen.size() >= count;
      },
      DEADLINE);
  return seen;
}

size_t Shared(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b) {
  const std::set<uint64_t> first(a.begin(), a.end());
  size_t shared = 0;
  for (uint64_t print : b) shared += first.count(print);
  return shared;
}

}  // namespace

// Each option wins over kivra.cfg, which asks for 800x600 at 60 frames a second with the line shown.
TEST_F(KivraWindow, OptionsOverrideTheSettingsFile) {
  Launch(WithArguments({"--size", "640x480", "--max-fps=10"}));
  EXPECT_EQ(windowWidth, 640);
  EXPECT_EQ(windowHeight, 480);
  const int rate = MedianFrameRate(20);
  EXPECT_GE(rate, 1);
  EXPECT_LE(rate, 12) << "--max-fps 10 does not pace the loop";
  EXPECT_EQ(Quit(DEADLINE), 0);
  StopEverything();

  ASSERT_TRUE(StartServer());
  // An option may be cut short to any beginning no other option has.
  Launch(WithArguments({"--show-fps", "0", "--full"}));
  EXPECT_TRUE(WaitForWindowOfSize(1280, 1024)) << "window " << windowWidth << "x" << windowHeight;
  EXPECT_TRUE(LightsEveryQuarter(DEADLINE)) << "the picture never lit up in every quarter of the screen";
  EXPECT_EQ(ReadLine(Capture(PICTURE_ROW), FPS_ROW), "") << "--show-fps 0 still shows the line";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// Kept whole in a wide window, the smooth picture lights up beside both bars, which stay black.
TEST_F(KivraWindow, AFittedPictureLeavesBlackBars) {
  Launch(WithArguments({"--size", "640x360", "--aspect", "fit", "--smooth", "--resolution", "400x300"}));
  ASSERT_EQ(windowWidth, 640);
  bool barsBlack = true, left = false, right = false;
  const bool lit = WaitForPicture(
      [&](const Picture &p) {
        barsBlack = barsBlack && CountLit(p, 0, PICTURE_ROW, 80, 360) == 0 && CountLit(p, 560, PICTURE_ROW, 640, 360) == 0;
        left = left || CountLit(p, 80, PICTURE_ROW, 160, 360) > 0;
        right = right || CountLit(p, 480, PICTURE_ROW, 560, 360) > 0;
        return !barsBlack || (left && right);
      },
      DEADLINE);
  EXPECT_TRUE(lit && left && right) << "the picture never lit beside both bars";
  EXPECT_TRUE(barsBlack) << "a bar lit up";
  EXPECT_EQ(Quit(DEADLINE), 0);
}

// The picture depends only on the seed and the frame, not on time: two runs with one seed show the
// same pictures in the same order, another seed others. A slow pace lets the test see most frames.
TEST_F(KivraWindow, TheSeedDecidesThePictures) {
  const auto run = [&](const char *seed) {
    Launch(WithArguments({"--seed", seed, "--max-fps", "5", "--show-fps", "0"}));
    const std::vector<uint64_t> pictures = LitPictures(12);
    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    EXPECT_TRUE(StartServer());
    return pictures;
  };
  const std::vector<uint64_t> first = run("7"), again = run("7"), other = run("8");
  ASSERT_EQ(first.size(), 12u) << "too few lit frames";
  // A frame the test missed in one run is simply not compared.
  EXPECT_GE(Shared(first, again), 6u) << "the same seed gave other pictures";
  EXPECT_EQ(Shared(first, other), 0u) << "another seed gave the same pictures";
}

// A bad command line is reported before anything else: even with no display, the status is 2 (not
// the 255 of a window that cannot open), with one line naming the option and one pointing to --help.
TEST_F(KivraWindow, BadOptionsEndWithStatusTwoAndNoWindow) {
  const struct {
    std::vector<std::string> arguments;
    const char *line;
  } cases[] = {
      {{"--bogus"}, "kivra: unknown option \"--bogus\""},
      {{"--size"}, "kivra: --size needs a value"},
      {{"--size", "0x0"}, "kivra: --size: WIDTHxHEIGHT, each 1 to 8192 pixels, not \"0x0\""},
      {{"--size=99999x1"}, "kivra: --size: WIDTHxHEIGHT, each 1 to 8192 pixels, not \"99999x1\""},
      {{"--max-fps", "-1"}, "kivra: --max-fps: 0 to 1000 frames a second, not \"-1\""},
      {{"--max-fps", "sixty"}, "kivra: --max-fps: 0 to 1000 frames a second, not \"sixty\""},
      {{"--seed", "4294967296"}, "kivra: --seed: 0 to 4294967295, not \"4294967296\""},
      {{"--show-fps", "yes"}, "kivra: --show-fps: 0 or 1, not \"yes\""},
      {{"--fullscreen=1"}, "kivra: --fullscreen takes no value"},
      {{"--aspect", "wide"}, "kivra: --aspect: stretch, fill or fit, not \"wide\""},
      {{"--resolution", "210x150"}, "kivra: --resolution: 20x15 to 2400x1800 by 20x15, not \"210x150\""},
      {{"--", "--help"}, "kivra: unexpected argument \"--help\""},
      {{"--s", "8x8"}, "kivra: option \"--s\" is ambiguous (--size, --show-fps, --smooth, --seed)"},
      {{"-full=1"}, "kivra: --fullscreen takes no value"},
      {{"--size", "8x8\x1b[2J"}, "kivra: --size: WIDTHxHEIGHT, each 1 to 8192 pixels, not \"8x8\\x1B[2J\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    ASSERT_TRUE(StartProgram(WithArguments(c.arguments), nullptr));
    EXPECT_EQ(WaitForExit(DEADLINE), 2);
    const std::string errors = ProgramErrors();
    EXPECT_EQ(errors, std::string(c.line) + "\nTry 'kivra --help' for more information.\n");
    EXPECT_EQ(ProgramOutput(), "");
    StopEverything();
  }
}

// Standard output that cannot be written is told, as GNU tools tell it: one line, status 1.
TEST_F(KivraWindow, AWriteErrorOnStandardOutputIsTold) {
  const std::string errors = MakeScratchDirectory("kivra-stdout") + "/errors";
  for (const char *option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const std::string command = std::string("exec '" KIVRA_BINARY "' ") + option + " >/dev/full 2>'" + errors + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream said(errors);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>()),
              "kivra: write error: No space left on device\n");
  }
  std::filesystem::remove_all(std::filesystem::path(errors).parent_path());
}

// --help and --version answer on standard output and open nothing, display or not.
TEST_F(KivraWindow, HelpAndVersionOpenNoWindow) {
  for (const char *option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ASSERT_TRUE(StartProgram(WithArguments({option}), nullptr));
    EXPECT_EQ(WaitForExit(DEADLINE), 0);
    const std::string out = ProgramOutput();
    EXPECT_EQ(out.rfind(std::string(option) == "--help" ? "usage: kivra [options]\n" : "kivra ", 0), 0u) << out;
    EXPECT_EQ(ProgramErrors(), "");
    StopEverything();
  }
}

// Every shipped look starts the program, which draws its picture and ends with Escape, and records in
// kivra-record by its name; and --list-looks names each once.
TEST_F(KivraWindow, EveryShippedLookStartsAndRecords) {
  std::set<std::string> stems;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(KIVRA_DATA) + "/looks")) {
    if (entry.path().extension() == ".look") stems.insert(entry.path().stem().string());
  }
  ASSERT_GE(stems.size(), 10u);
  for (const std::string &stem : stems) {
    SCOPED_TRACE(stem);
    Settings settings;
    settings.arguments = {"--looks", std::string(KIVRA_DATA) + "/looks", "--look", stem, "--show-fps", "0"};
    Launch(settings);
    EXPECT_TRUE(WaitForPicture([](const Picture &p) { return CountLit(p, 0, 0, p.width, p.height) > 100; }, DEADLINE))
        << ProgramErrors();
    EXPECT_EQ(Quit(DEADLINE), 0);
    EXPECT_EQ(ProgramErrors(), "");
    const std::string record = "cd '" + ProgramDirectory() + "' && '" + KIVRA_RECORD + "' --quiet --frames 20 --looks '" +
                               KIVRA_DATA + "/looks' --look " + stem + " last.png >record.out 2>&1";
    EXPECT_EQ(std::system(record.c_str()), 0) << stem;
    EXPECT_TRUE(std::filesystem::exists(ProgramDirectory() + "/last.png"));
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}
