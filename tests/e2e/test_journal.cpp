// A live session kept as a journal becomes an exact clip: kivra-record replays it frame for frame.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The pixels of an 8-bit RGB or RGBA PNG as 0xRRGGBB; empty when unreadable.
Picture ReadPng(const std::string &path) {
  Picture picture;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    picture.pixels.push_back(static_cast<uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]));
  }
  return picture;
}

// Replays `journal` with kivra-record in `directory` (beside the run's kivra.cfg and font), every frame
// to frame%05d.png; the recorder's exit status.
int Replay(const std::string &directory, const std::string &journal) {
  const std::string command = "cd '" + directory + "' && '" + KIVRA_RECORD + "' --script '" + journal +
                              "' 'frame%05d.png' >replay.out 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Picture> ReplayedFrames(const std::string &directory) {
  std::vector<Picture> frames;
  for (int k = 0;; k++) {
    char name[32];
    snprintf(name, sizeof name, "/frame%05d.png", k);
    if (!std::filesystem::exists(directory + name)) break;
    frames.push_back(ReadPng(directory + name));
  }
  return frames;
}

std::string ReadText(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Distinct window pictures, in order. The window is black from its mapping until the first frame is
// shown, which is no frame at all: shots begin with the first lit picture.
void Shoot(std::vector<Picture> *shots) {
  const Picture p = Capture();
  if (p.pixels.empty() || (shots->empty() && IsBlack(p, 0))) return;
  if (shots->empty() || shots->back().pixels != p.pixels) shots->push_back(p);
}

// Which replayed frame a shot is nearest to, and where they differ: for the report of a mismatch.
std::string Closest(const Picture &shot, const std::vector<Picture> &frames) {
  size_t best = 0, fewest = SIZE_MAX;
  int top = 0, bottom = 0;
  for (size_t k = 0; k < frames.size(); k++) {
    if (frames[k].pixels.size() != shot.pixels.size()) continue;
    size_t differ = 0;
    int first = -1, last = -1;
    for (size_t i = 0; i < shot.pixels.size(); i++) {
      if (shot.pixels[i] == frames[k].pixels[i]) continue;
      differ++;
      if (first < 0) first = static_cast<int>(i) / shot.width;
      last = static_cast<int>(i) / shot.width;
    }
    if (differ < fewest) {
      fewest = differ;
      best = k;
      top = first;
      bottom = last;
    }
  }
  return "nearest frame " + std::to_string(best) + ", " + std::to_string(fewest) + " pixels differ in rows " +
         std::to_string(top) + " to " + std::to_string(bottom);
}

bool RowEquals(const Picture &a, const Picture &b, int y) {
  return std::equal(a.pixels.begin() + static_cast<long>(y) * a.width,
                    a.pixels.begin() + static_cast<long>(y + 1) * a.width, b.pixels.begin() + static_cast<long>(y) * b.width);
}

// The library sends a picture to the server in bands from the top, so a capture can catch the window
// between two of them: the top rows already from the frame being shown, the rest still from the one
// before. Such a shot is frame `k` spliced onto frame k - 1, every pixel still from a replayed frame.
bool ShowsFrame(const Picture &shot, const std::vector<Picture> &frames, size_t k) {
  const Picture &frame = frames[k];
  if (frame.width != shot.width || frame.height != shot.height) return false;
  if (frame.pixels == shot.pixels) return true;
  if (k == 0 || frames[k - 1].width != shot.width || frames[k - 1].height != shot.height) return false;
  int y = 0;
  while (y < shot.height && RowEquals(shot, frame, y)) y++;
  while (y < shot.height && RowEquals(shot, frames[k - 1], y)) y++;
  return y == shot.height;
}

// Every shot equals one replayed frame, pixel for pixel, and they come in the order they were taken.
void ExpectShotsAmongFrames(const std::vector<Picture> &shots, const std::vector<Picture> &frames) {
  size_t next = 0;
  for (size_t s = 0; s < shots.size(); s++) {
    size_t k = next;
    while (k < frames.size() && !ShowsFrame(shots[s], frames, k)) k++;
    ASSERT_LT(k, frames.size()) << "shot " << s << " of " << shots.size() << " is no replayed frame from "
                                << next << " on (" << frames.size() << " frames); " << Closest(shots[s], frames);
    next = k;
  }
}

}  // namespace

TEST_F(KivraWindow, AJournalReplaysAsTheFramesTheWindowShowed) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "20"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  std::vector<Picture> shots;
  const auto shootFor = [&](int milliseconds) {
    for (int t = 0; t < milliseconds; t += 40) {
      Shoot(&shots);
      usleep(40000);
    }
  };
  shootFor(600);
  Key(XK_r, true);  // more entities, held over several frames
  shootFor(500);
  Key(XK_r, false);
  MovePointer(200, 200);
  Button(1, true);  // bursts at the pointer
  shootFor(300);
  Button(1, false);
  Button(3, true);  // a brush stroke
  for (int x = 300; x < 600; x += 30) {
    MovePointer(x, 350);
    shootFor(80);
  }
  Button(3, false);
  Key(XK_3, true);  // another filter
  shootFor(300);
  Key(XK_3, false);
  Key(XK_grave, true);  // the inversion, held over several frames: it flips once
  shootFor(300);
  Key(XK_grave, false);
  Key(XK_F6, true);  // another virtual size
  shootFor(300);
  Key(XK_F6, false);
  shootFor(400);
  ASSERT_EQ(Quit(DEADLINE), 0);

  const std::string journal = directory + "/session.journal";
  ASSERT_TRUE(std::filesystem::exists(journal)) << "no journal; stderr: " << ProgramErrors();
  const std::string text = ReadText(journal);
  EXPECT_EQ(text.rfind("# ", 0), 0u);
  EXPECT_NE(text.find("\nkivra-journal 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nend "), std::string::npos) << "the journal was not finished";
  ASSERT_EQ(Replay(directory, journal), 0) << ReadText(directory + "/replay.out");
  const std::vector<Picture> frames = ReplayedFrames(directory);
  ASSERT_GT(frames.size(), 10u);
  ASSERT_GT(shots.size(), 10u);
  ExpectShotsAmongFrames(shots, frames);
}

// Full screen and a window of the same size show the same frames: every shot of either is a frame
// the recorder makes from its journal, which knows nothing of windows, status lines and all.
TEST_F(KivraWindow, FullScreenAndAWindowShowTheSameFramesAt1920x1080) {
  const struct {
    bool fullscreen;
    int screenWidth, screenHeight;
  } cases[] = {{true, 1920, 1080}, {false, 2048, 1280}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fullscreen ? "full screen" : "window");
    StopEverything();
    ASSERT_TRUE(StartServer(24, c.screenWidth, c.screenHeight));
    Settings settings;
    settings.resx = 1920;
    settings.resy = 1080;
    settings.fullscreen = c.fullscreen ? 1 : 0;
    settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "15", "--seed", "7"};
    Launch(settings);
    ASSERT_TRUE(WaitForWindowOfSize(1920, 1080));
    const std::string directory = ProgramDirectory();
    std::vector<Picture> shots;
    MovePointer(960, 540);
    for (int t = 0; t < 1200; t += 60) {
      if (t == 300) Button(1, true);  // bursts at the pointer
      if (t == 600) Button(1, false);
      // Status lines, drawn at twice the font's size on a window this wide.
      if (t == 600) Key(XK_c, true);
      if (t == 720) Key(XK_c, false);
      Shoot(&shots);
      usleep(60000);
    }
    ASSERT_EQ(Quit(DEADLINE), 0);
    ASSERT_EQ(Replay(directory, directory + "/session.journal"), 0) << ReadText(directory + "/replay.out");
    const std::vector<Picture> frames = ReplayedFrames(directory);
    ASSERT_GT(shots.size(), 3u);
    ExpectShotsAmongFrames(shots, frames);
  }
}

// Uncovered between two frames, the window shows the last frame again at once, not an older picture:
// at one frame a second the next frame is far off.
TEST_F(KivraWindow, AnUncoveredWindowShowsTheLastFrameAgain) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "1"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  std::vector<Picture> shots;
  for (int t = 0; t < 2500; t += 100) {
    Shoot(&shots);
    usleep(100000);
  }
  ASSERT_FALSE(shots.empty()) << "no frame was shown";
  CoverWindowAMoment();
  Picture uncovered;
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE, &uncovered))
      << "the uncovered window stayed black";
  shots.push_back(uncovered);
  ASSERT_EQ(Quit(DEADLINE), 0);
  ASSERT_EQ(Replay(directory, directory + "/session.journal"), 0) << ReadText(directory + "/replay.out");
  ExpectShotsAmongFrames(shots, ReplayedFrames(directory));
}

// Killed, the program leaves its journal under the temporary name, replayable up to its last flushed frame.
TEST_F(KivraWindow, AJournalCutOffByAKillStillReplays) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "30"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  // Held from a frame after the first: a journal cut off after the key's line then holds at least two
  // frames. Only changes are written, so while the key stays held no later frame adds a line.
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE));
  Key(XK_r, true);
  // Flushed twice a second: wait for a second flush to carry the held key.
  std::string temporary;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(DEADLINE)) {
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
      if (entry.path().filename().string().rfind(".kivra-journal-", 0) == 0) temporary = entry.path().string();
    }
    if (!temporary.empty() && ReadText(temporary).find(" key r down\n") != std::string::npos) break;
    usleep(50000);
  }
  Key(XK_r, false);
  ASSERT_NE(temporary, "") << "no temporary journal beside the journal's name";
  ASSERT_NE(ReadText(temporary).find(" key r down\n"), std::string::npos) << "nothing flushed";
  kill(ProgramProcess(), SIGKILL);
  WaitForExit(DEADLINE);
  EXPECT_FALSE(std::filesystem::exists(directory + "/session.journal"));
  EXPECT_EQ(ReadText(temporary).find("\nend "), std::string::npos);
  ASSERT_EQ(Replay(directory, temporary), 0) << ReadText(directory + "/replay.out");
  EXPECT_GT(ReplayedFrames(directory).size(), 1u);
}

// A journal that cannot be made ends the program before any window, with one line and status 2.
TEST_F(KivraWindow, AJournalThatCannotBeMadeEndsBeforeTheWindow) {
  Settings settings;
  settings.arguments = {"--journal", "/nonexistent/session.journal"};
  ASSERT_TRUE(StartProgram(settings, nullptr));
  EXPECT_EQ(WaitForExit(DEADLINE), 2);
  EXPECT_EQ(ProgramErrors(), "kivra: --journal: cannot write in \"/nonexistent\": No such file or directory\n");
}

// Not part of the suite: plays the live session whose journal becomes the README's "live session" clip,
// and keeps the journal at $KIVRA_SESSION_JOURNAL. Run it by name with --gtest_also_run_disabled_tests
// (scripts/screenshots --session does).
TEST_F(KivraWindow, DISABLED_PlayTheReadmeSession) {
  const char *keep = getenv("KIVRA_SESSION_JOURNAL");
  ASSERT_NE(keep, nullptr) << "set KIVRA_SESSION_JOURNAL to where the journal goes";
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "60", "--seed", "7"};
  Launch(settings);
  const auto hold = [](KeySym sym, int milliseconds) {
    Key(sym, true);
    usleep(milliseconds * 1000);
    Key(sym, false);
  };
  hold(XK_r, 1500);  // more entities
  hold(XK_v, 100);   // spheres
  for (int x = 150; x <= 650; x += 100) {  // bursts along the window
    MovePointer(x, 250 + (x % 200));
    Button(1, true);
    usleep(120000);
    Button(1, false);
    usleep(250000);
  }
  Key(XK_Shift_R, true);  // a brush stroke mirrored into all four quarters
  Button(3, true);
  for (int step = 0; step < 40; step++) {
    MovePointer(200 + 5 * step, 150 + 3 * step);
    usleep(40000);
  }
  Button(3, false);
  Key(XK_Shift_R, false);
  hold(XK_7, 100);  // the water filter
  usleep(2500000);
  ASSERT_EQ(Quit(DEADLINE), 0);
  std::error_code error;
  std::filesystem::copy_file(ProgramDirectory() + "/session.journal", keep,
                             std::filesystem::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << error.message();
}
