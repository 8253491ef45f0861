// Start-up and shutdown of the real program: window size from kivra.cfg, frame-rate line, exit statuses.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

namespace {

struct StartCase {
  const char *name;
  Settings settings;
  bool fpsLine;
};

Settings Written(int resx, int resy, int displayFPS, int maxFPS, bool writeConfig) {
  Settings settings;
  settings.resx = resx;
  settings.resy = resy;
  settings.displayFPS = displayFPS;
  settings.maxFPS = maxFPS;
  settings.writeConfig = writeConfig;
  return settings;
}

const StartCase startCases[] = {
    {"defaults", Written(800, 600, 1, 60, true), true},
    {"small window, no frame rate", Written(640, 480, 0, 60, true), false},
    {"displayFPS 2 is not 1", Written(800, 600, 2, 60, true), false},
    {"no kivra.cfg: 800x600, frame rate shown, loop unpaced", Written(800, 600, 1, 0, false), true},
};

// The frame rate shown by a line of the form "%i FPS", or -1.
int FrameRate(const std::string &line) {
  int value = -1, used = 0;
  if (std::sscanf(line.c_str(), "%d FPS%n", &value, &used) != 1 || used != static_cast<int>(line.size())) return -1;
  return value;
}

}  // namespace

TEST_F(KivraWindow, WindowPictureFrameRateLineAndEscape) {
  for (const StartCase &c : startCases) {
    SCOPED_TRACE(c.name);
    Launch(c.settings);
    EXPECT_EQ(windowX, 0);
    EXPECT_EQ(windowY, 0);
    EXPECT_EQ(windowWidth, c.settings.resx);
    EXPECT_EQ(windowHeight, c.settings.resy);

    // Bursts start by themselves and spread over the whole stretched picture.
    Quarters quarters;
    EXPECT_TRUE(WaitForPicture([&](const Picture &p) { return AddQuarters(&quarters, p); }, DEADLINE))
        << "the picture never lit up in every quarter";

    // The motion blur fades every pixel before it is shown, so pure white there is overlay text.
    Picture shot;
    if (c.fpsLine) {
      std::string text;
      EXPECT_TRUE(WaitForPicture([&](const Picture &p) { text = ReadLine(p, FPS_ROW); return FrameRate(text) >= 0; },
                                 DEADLINE, &shot))
          << "frame-rate line reads \"" << text << "\"";
      // One two-frame measurement can run short after a slow frame; the median of several cannot.
      std::vector<int> rates;
      for (int i = 0; i < 15; i++) {
        rates.push_back(FrameRate(ReadLine(Capture(PICTURE_ROW), FPS_ROW)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      std::sort(rates.begin(), rates.end());
      EXPECT_GE(rates.front(), 0) << "a frame-rate line that is not \"%i FPS\"";
      if (c.settings.maxFPS > 0) {
        EXPECT_LE(rates[rates.size() / 2], c.settings.maxFPS + 5) << "maxFPS does not cap the loop";
      }
    } else {
      for (int i = 0; i < 20; i++) {
        shot = Capture();
        EXPECT_EQ(ReadLine(shot, FPS_ROW), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    EXPECT_EQ(CountColour(shot, WHITE, 0, 8, shot.width, shot.height), 0) << "white pixels outside the overlay";

    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}

// Without a usable display the window cannot open: one line on standard error (there is no display
// for a message box) and status -1, seen as 255.
TEST_F(KivraWindow, NoDisplayEndsWithStatus255AndAMessage) {
  const char *const displays[] = {nullptr, ":32700"};
  for (const char *target : displays) {
    SCOPED_TRACE(target ? target : "DISPLAY unset");
    ASSERT_TRUE(StartProgram(Settings(), target));
    EXPECT_EQ(WaitForExit(DEADLINE), 255);
    EXPECT_EQ(ProgramErrors(), "Unable to start the Allegro library (no display?)\n");
    EXPECT_EQ(ProgramOutput(), "");
    StopEverything();
  }
}

// Whatever the two files hold, the program opens its window, runs with sane values and ends on Escape.
TEST_F(KivraWindow, BadFilesStillGiveARunningProgram) {
  std::string shipped;
  {
    std::ifstream font(std::string(KIVRA_DATA) + "/bfont.pcx", std::ios::binary);
    shipped.assign(std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>());
  }
  std::string noise(5000, '\0');
  unsigned state = 12345;
  for (char &c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  std::string hugeHeader = shipped.substr(0, 128);
  hugeHeader[8] = hugeHeader[9] = hugeHeader[10] = hugeHeader[11] = '\xff';
  const struct {
    const char *name;
    std::string config, font;
    int width, height;
  } cases[] = {
      {"malformed UTF-8 that hangs the library's reader, random font bytes",
       std::string("[Screen]\n\xff\x81\x81\x81\x81\x81\x81\x81\nRESX = 640\n"), noise, 640, 600},
      {"sizes out of range, truncated font", "[Screen]\nRESX = -5\nRESY = 99999999999\nmaxFPS = 60\n",
       shipped.substr(0, 300), 800, 600},
      {"text where numbers belong, a font header claiming a huge image", "[Screen]\nRESX = abc\nRESY = x4\n",
       hugeHeader, 800, 600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.rawConfig = c.config;
    settings.rawFont = c.font;
    Launch(settings);
    EXPECT_EQ(windowWidth, c.width);
    EXPECT_EQ(windowHeight, c.height);
    std::string text;
    EXPECT_TRUE(WaitForPicture([&](const Picture &p) { text = ReadLine(p, FPS_ROW); return FrameRate(text) >= 0; },
                               DEADLINE))
        << "the built-in font draws the frame-rate line; it reads \"" << text << "\"";
    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}
