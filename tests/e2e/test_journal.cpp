// A live session kept as a journal becomes an exact clip: kivra-record replays it frame for frame.
#include <allegro.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

// The frame-rate line too: the replay draws the figures the window showed, not its own speed.
TEST_F(KivraWindow, AJournalReplaysAsTheFramesTheWindowShowed) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "1", "--max-fps", "20"};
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
  EXPECT_NE(text.find("\nkivra-journal 4\n"), std::string::npos);
  EXPECT_NE(text.find("\nend "), std::string::npos) << "the journal was not finished";
  ASSERT_EQ(Replay(directory, journal), 0) << ReadText(directory + "/replay.out");
  const std::vector<Picture> frames = ReplayedFrames(directory);
  ASSERT_GT(frames.size(), 10u);
  ASSERT_GT(shots.size(), 10u);
  ExpectShotsAmongFrames(shots, frames);
  // The shots showed figures (read where the picture behind lets them be), which the journal kept
  // and the replay drew in the same place: the shots are replayed frames, their top rows included.
  EXPECT_NE(text.find(" fps "), std::string::npos);
  const long readable = std::count_if(shots.begin(), shots.end(), [](const Picture &p) { return ShownFrameRate(p) >= 0; });
  EXPECT_GT(readable * 2, static_cast<long>(shots.size())) << "the window hardly showed its frame-rate line";
}

namespace {

// For each virtual pixel of a `width` x `height` picture, a pixel of a `windowWidth` x `windowHeight`
// window that shows it as the program stretches it (the library's stretch of all but the last column
// and row over the whole window), or -1 where none does: found by stretching a picture whose every
// pixel names itself, headless.
std::vector<long> VirtualPixelsShown(int width, int height, int windowWidth, int windowHeight) {
  if (!system_driver) install_allegro(SYSTEM_NONE, &errno, atexit);
  BITMAP *picture = create_bitmap_ex(32, width, height), *window = create_bitmap_ex(32, windowWidth, windowHeight);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) putpixel(picture, x, y, y * width + x);
  }
  stretch_blit(picture, window, 0, 0, width - 1, height - 1, 0, 0, windowWidth, windowHeight);
  std::vector<long> at(static_cast<size_t>(width) * height, -1);
  for (int y = 0; y < windowHeight; y++) {
    for (int x = 0; x < windowWidth; x++) at[static_cast<size_t>(getpixel(window, x, y))] = static_cast<long>(y) * windowWidth + x;
  }
  destroy_bitmap(picture);
  destroy_bitmap(window);
  return at;
}

}  // namespace

// A session played in a 640x480 window, where a virtual pixel is 3.2 window pixels, with bursts, the
// brush and its mirrors: replayed at sizes its picture does not divide, without the overlay (drawn at
// the window's scale), every virtual pixel is the one the replay at its own size shows.
TEST_F(KivraWindow, ALiveSessionReplaysAsTheSamePictureAtSizesItsPictureDoesNotDivide) {
  Settings settings;
  settings.resx = 640;
  settings.resy = 480;
  settings.arguments = {"--journal", "live.journal"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  const auto burst = [](int x, int y) {
    MovePointer(x, y);
    Button(1, true);
    EXPECT_TRUE(WaitForPicture([&](const Picture &p) { return CountLit(p, x - 6, y - 6, x + 7, y + 7) > 0; }, DEADLINE));
    Button(1, false);
  };
  burst(200, 150);
  PaintSpot(401, 303);
  burst(613, 461);
  PaintSpot(150, 380, {XK_Control_R});
  PaintSpot(520, 90, {XK_Shift_R});
  burst(33, 437);
  ASSERT_EQ(Quit(DEADLINE), 0);
  const std::string journal = directory + "/live.journal";
  ASSERT_TRUE(std::filesystem::exists(journal)) << ProgramErrors();
  // About thirty frames of the session, however fast the machine ran it.
  const std::string text = ReadText(journal);
  const size_t end = text.rfind("\nend ");
  ASSERT_NE(end, std::string::npos) << text;
  const long every = std::stol(text.substr(end + 5)) / 30 + 1;
  const struct {
    int width, height;
  } sizes[] = {{640, 480}, {960, 720}, {1280, 960}, {1920, 1440}, {1000, 750}};
  std::vector<std::vector<Picture>> replays;
  std::vector<std::vector<long>> shown;
  for (const auto &size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    std::filesystem::create_directory(directory + "/" + name);
    const std::string command = "cd '" + directory + "' && '" + KIVRA_RECORD + "' --quiet --no-overlay --every " + std::to_string(every) + " --size " +
                                name + " --script live.journal " + name + "/frame%05d.png >replay.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(directory + "/replay.out");
    replays.push_back(ReplayedFrames(directory + "/" + name));
    shown.push_back(VirtualPixelsShown(200, 150, size.width, size.height));
    ASSERT_EQ(replays.back().size(), replays.front().size()) << name;
    std::filesystem::remove_all(directory + "/" + name);
  }
  ASSERT_GT(replays.front().size(), 5u);
  for (size_t r = 1; r < replays.size(); r++) {
    for (size_t k = 0; k < replays[r].size(); k++) {
      long differ = 0, compared = 0;
      for (size_t v = 0; v < shown[0].size(); v++) {
        if (shown[0][v] < 0 || shown[r][v] < 0) continue;
        compared++;
        differ += replays[0][k].pixels[static_cast<size_t>(shown[0][v])] != replays[r][k].pixels[static_cast<size_t>(shown[r][v])];
      }
      EXPECT_EQ(compared, 199 * 149);
      EXPECT_EQ(differ, 0) << sizes[r].width << "x" << sizes[r].height << ", kept frame " << k;
    }
  }
}

namespace {

// The durations of an animated WebP's frames, in milliseconds; empty when unreadable.
std::vector<int> FrameDurations(const std::string &path) {
  const std::string bytes = ReadText(path);
  const WebPData data = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
  std::vector<int> durations;
  WebPDemuxer *demuxer = WebPDemux(&data);
  if (!demuxer) return durations;
  WebPIterator frame;
  for (bool more = WebPDemuxGetFrame(demuxer, 1, &frame); more; more = WebPDemuxNextFrame(&frame)) {
    durations.push_back(frame.duration);
  }
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demuxer);
  return durations;
}

int CountLines(const std::string &text, const std::string &word) {
  int count = 0;
  for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at++) count++;
  return count;
}

}  // namespace

// A clip made from a journal lasts as long as the session did, a stall included: the journal keeps
// when each frame was shown.
TEST_F(KivraWindow, AJournalReplaysAtTheSessionsPaceStallsIncluded) {
  Settings settings;
  settings.resx = 320;
  settings.resy = 240;
  settings.arguments = {"--journal", "session.journal", "--max-fps", "60"};
  Launch(settings);
  // The session as the test sees it, from its first frame to the Escape that ends it: seven seconds,
  // so that the few milliseconds each end is seen late are well within the bound.
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE, nullptr, 8));
  const auto start = std::chrono::steady_clock::now();
  const auto moveFor = [](int milliseconds) {
    for (int t = 0; t < milliseconds; t += 20) {
      MovePointer(20 + t % 280, 100);
      usleep(20000);
    }
  };
  moveFor(3000);
  // Stopped, the program shows its last frame until it goes on.
  kill(ProgramProcess(), SIGSTOP);
  usleep(1000000);
  kill(ProgramProcess(), SIGCONT);
  moveFor(3000);
  // Its end is the Escape: the program ends within a frame of it, and how long it then takes to
  // let go of the window and the display is no part of the session.
  const double session = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(Quit(DEADLINE), 0);
  const std::string directory = ProgramDirectory();
  const std::string text = ReadText(directory + "/session.journal");
  ASSERT_EQ(Replay(directory, directory + "/session.journal", "clip.webp"), 0) << ReadText(directory + "/replay.out");
  const std::vector<int> durations = FrameDurations(directory + "/clip.webp");
  ASSERT_GT(durations.size(), 30u);
  long clip = 0;
  for (int d : durations) clip += d;
  printf("session %.0f ms, clip %ld ms in %zu frames; the journal has %d time lines\n", session, clip,
         durations.size(), CountLines(text, " time "));
  EXPECT_NEAR(clip, session, session * 0.05) << text;
  EXPECT_GE(*std::max_element(durations.begin(), durations.end()), 900) << "the stall is not in the clip";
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
// at one frame a second the next frame is far off. At 1600 x 1200 the server stretches the picture
// and draws it again from what it holds; at 800 x 600 the last image is put again.
TEST_F(KivraWindow, AnUncoveredWindowShowsTheLastFrameAgain) {
  for (const int width : {800, 1600}) {
    SCOPED_TRACE(width);
    StopEverything();
    ASSERT_TRUE(StartServer(24, 1700, 1300));
    Settings settings;
    settings.resx = width;
    settings.resy = width * 3 / 4;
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
}

// A journal names one window size: a session written to one keeps the size it opened at when the window
// is resized, the picture stays in it with the pointer, and the recorder replays the journal.
TEST_F(KivraWindow, AJournaledSessionKeepsItsWindowSize) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  ASSERT_TRUE(ResizeWithXdotool(1200, 900));
  ASSERT_TRUE(WaitForProgramWindow(1200, 900));
  MovePointer(1100, 800);
  Button(1, true);  // bursts where the pointer is, at the picture's edge
  std::vector<Picture> shots;
  for (int k = 0; k < 20; k++) Shoot(&shots);
  Button(1, false);
  ASSERT_FALSE(shots.empty()) << "no frame was shown";
  for (const Picture &shot : shots) {
    EXPECT_GT(CountLit(shot, 0, 0, 800, 600), 0);
    EXPECT_EQ(CountLit(shot, 800, 0, shot.width, shot.height) + CountLit(shot, 0, 600, 800, shot.height), 0)
        << "drawn past the size the session opened at";
  }
  ASSERT_EQ(Quit(DEADLINE), 0);
  const std::string text = ReadText(directory + "/session.journal");
  EXPECT_NE(text.find("\nsize 800x600\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(Replay(directory, directory + "/session.journal"), 0) << ReadText(directory + "/replay.out");
}

// Killed, the program leaves its journal under the temporary name, replayable up to its last frame.
TEST_F(KivraWindow, AJournalCutOffByAKillStillReplays) {
  Settings settings;
  settings.arguments = {"--journal", "session.journal", "--show-fps", "0", "--max-fps", "30"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  // Held from a frame after the first: a journal cut off after the key's line then holds at least two
  // frames. Only changes are written, so while the key stays held no later frame adds an input line.
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE));
  Key(XK_r, true);
  // Each frame's lines are written as it is shown: wait for the held key's.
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

namespace {

// Where a table cell puts its journal: a directory of the test's own, perhaps a small file system
// mounted there, gone again with the cell.
struct Place {
  std::string dir;
  bool mounted = false;
  Place() {
    dir = MakeScratchDirectory("kivra-journal-target");
  }
  ~Place() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir, ignored);
  }
  // A file system of `bytes` there (root only); false when it cannot be had. Mounted in a mount
  // namespace of the test's own where it can be, so that none outlives a test that dies.
  bool Mount(long bytes, bool readOnly = false) {
    static const bool own = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own;
    const std::string size = "size=" + std::to_string(bytes);
    mounted = mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, size.c_str()) == 0;
    return mounted;
  }
};

// Fills the file system at `dir` to the last byte, then frees `room` bytes of it again.
bool FillUp(const std::string &dir, long room) {
  const std::string path = dir + "/filler";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<char> block(4096, 'x');
  while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  fclose(f);
  const long size = static_cast<long>(std::filesystem::file_size(path));
  return truncate(path.c_str(), size - room) == 0 || room == 0;
}

// A program that starts the real one with its files held to `bytes` bytes (RLIMIT_FSIZE): a write
// past it fails with EFBIG instead of raising SIGXFSZ, which is ignored from the start. Its standard
// error goes through a pipe, which no such limit cuts short, to the wrapper's.
std::string SizeLimitedProgram(const std::string &dir, long bytes) {
  const std::string path = dir + "/limited-kivra";
  std::ofstream(path) << "#!/bin/bash\ntrap '' XFSZ\n/usr/bin/prlimit --fsize=" << bytes << " '" << KIVRA_BINARY
                      << "' \"$@\" 2> >(/bin/cat >&2)\nstatus=$?\nwait $!\nexit $status\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Journal files in `dir`: the journal's name and every temporary one.
std::vector<std::string> JournalFiles(const std::string &dir, const std::string &name) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string file = entry.path().filename().string();
    if (file == name || file.rfind(".kivra-journal-", 0) == 0) found.push_back(file);
  }
  return found;
}

// How a cell's run ends.
enum EndedBy {
  AT_START,    // refused before any window: status 2 for the name, 1 for the disk
  BY_ESCAPE,   // runs, the pointer moving, until Escape
  NO_DISPLAY,  // no display to open
};

// What is left at the journal's name afterwards.
enum Left {
  NOTHING,     // no journal and no temporary file
  UNTOUCHED,   // what was there before, as it was; no temporary file
  WHOLE,       // a finished journal that replays
  CUT_SHORT,   // the frames before a failed write, whole lines, no end line; replays
};

struct TargetCase {
  const char *what;
  // Makes the target in the cell's place, the program to run ("" for the one built), and gives the
  // journal's name; false when this machine cannot make it (the cell is skipped, and says so).
  std::function<bool(Place *, std::string *name, std::string *program)> make;
  EndedBy ending;
  int status;
  std::string error;  // standard error, "PATH" standing for the journal's name
  Left left;
  long fillsAt = 0;   // CUT_SHORT: the bytes the journal can hold
};

bool IsRoot() { return geteuid() == 0; }

// Lines that start with a frame number.
int EventLines(const std::string &text) {
  int count = 0;
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++) {
    count += at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
  }
  return count;
}

}  // namespace

// Every journal target the user may name, and every way the disk or the display may fail it: nothing
// that is not a regular file is replaced, a start that fails leaves no file, and whatever is kept is
// whole lines that replay.
TEST_F(KivraWindow, EveryJournalTargetEndsWithItsOutcome) {
  using Make = std::function<bool(Place *, std::string *, std::string *)>;
  const auto plain = [](const char *file, const std::function<bool(const std::string &)> &prepare) -> Make {
    return [=](Place *place, std::string *name, std::string *) {
      *name = place->dir + "/" + file;
      return prepare(*name);
    };
  };
  const auto nothing = [](const std::string &) { return true; };
  // The disk is full before the first line, or fills after a few: a small file system (root only),
  // or a limit on the size of the program's files.
  const auto fullDisk = [](long room) -> Make {
    return [=](Place *place, std::string *name, std::string *) {
      *name = place->dir + "/s.journal";
      return place->Mount(64 << 10) && FillUp(place->dir, room);
    };
  };
  const auto sizeLimit = [](long bytes) -> Make {
    return [=](Place *place, std::string *name, std::string *program) {
      *name = place->dir + "/s.journal";
      *program = SizeLimitedProgram(place->dir, bytes);
      return true;
    };
  };
  const std::string cut = "kivra: --journal: writing stopped at frame ";
  const TargetCase cases[] = {
      // what, make, ending, status, error, left (, fillsAt)
      {"a directory", plain("d", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }), AT_START, 2,
       "kivra: --journal: \"PATH\" is a directory\n", UNTOUCHED},
      {"a named pipe", plain("p", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }), AT_START, 2,
       "kivra: --journal: \"PATH\" is a named pipe\n", UNTOUCHED},
      // The device /dev/full is, made here, so that a fault can never replace the real one.
      {"a device node", plain("full", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; }),
       AT_START, 2, "kivra: --journal: \"PATH\" is a device\n", UNTOUCHED},
      {"a symbolic link",
       plain("link", [](const std::string &p) {
         std::ofstream(p + ".target") << "kept\n";
         return symlink((p + ".target").c_str(), p.c_str()) == 0;
       }),
       AT_START, 2, "kivra: --journal: \"PATH\" is a symbolic link (give the name of the file it points to)\n", UNTOUCHED},
      {"a missing directory", plain("missing/s.journal", nothing), AT_START, 2,
       "kivra: --journal: cannot write in \"DIR/missing\": No such file or directory\n", NOTHING},
      {"a read-only directory",
       [](Place *place, std::string *name, std::string *) {
         *name = place->dir + "/s.journal";
         return IsRoot() ? place->Mount(64 << 10, true) : chmod(place->dir.c_str(), 0555) == 0;
       },
       AT_START, 2, IsRoot() ? "kivra: --journal: cannot write in \"DIR\": Read-only file system\n"
                             : "kivra: --journal: cannot write in \"DIR\": Permission denied\n",
       NOTHING},
      {"an earlier journal", plain("s.journal", [](const std::string &p) { return !!(std::ofstream(p) << "old\n"); }),
       BY_ESCAPE, 0, "", WHOLE},
      {"a disk full before the run", fullDisk(0), AT_START, 1,
       "kivra: --journal: cannot write in \"DIR\": No space left on device\n", NOTHING},
      {"a disk that fills during the run", fullDisk(4096), BY_ESCAPE, 1, cut, CUT_SHORT, 4096},
      {"a file size limit below the opening lines", sizeLimit(90), AT_START, 1,
       "kivra: --journal: cannot write in \"DIR\": File too large\n", NOTHING},
      {"a file size limit within the header", sizeLimit(200), BY_ESCAPE, 1,
       "kivra: --journal: nothing was kept of the session (File too large)\n", NOTHING},
      {"a file size limit reached during the run", sizeLimit(1000), BY_ESCAPE, 1, cut, CUT_SHORT, 1000},
      {"no display", plain("s.journal", nothing), NO_DISPLAY, 255, "Unable to start the Allegro library (no display?)\n",
       NOTHING},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.what);
    StopEverything();
    ASSERT_TRUE(StartServer());
    Place place;
    ASSERT_FALSE(place.dir.empty());
    std::string name, program;
    if (!c.make(&place, &name, &program)) {
      printf("skipped \"%s\": it cannot be made here (%s)\n", c.what, strerror(errno));
      continue;
    }
    const std::string file = std::filesystem::path(name).filename().string();
    const std::string dir = std::filesystem::path(name).parent_path().string();
    struct stat before = {};
    lstat(name.c_str(), &before);
    Settings settings;
    settings.binary = program;
    settings.arguments = {"--journal", name, "--max-fps", "60"};
    if (c.ending == AT_START || c.ending == NO_DISPLAY) {
      // Without a display: a refusal before any window comes before the display is looked for.
      ASSERT_TRUE(StartProgram(settings, nullptr));
      EXPECT_EQ(WaitForExit(DEADLINE), c.status);
    } else {
      Launch(settings);
      // Pointer lines for most of a second; where the disk fills, until the temporary file has
      // grown to within a line of its room, and a moment more.
      const auto start = std::chrono::steady_clock::now();
      const auto since = [&] { return std::chrono::steady_clock::now() - start; };
      auto until = start + std::chrono::milliseconds(800);
      if (c.fillsAt > 0) until = start + std::chrono::seconds(static_cast<int>(DEADLINE));
      for (int step = 0; std::chrono::steady_clock::now() < until; step++) {
        MovePointer(100 + step % 400, 100 + (step / 400) % 300);
        usleep(15000);
        if (c.fillsAt == 0 || since() < std::chrono::milliseconds(300)) continue;
        for (const std::string &f : JournalFiles(dir, file)) {
          std::error_code ignored;
          if (static_cast<long>(std::filesystem::file_size(dir + "/" + f, ignored)) >= c.fillsAt - 40 &&
              until > std::chrono::steady_clock::now() + std::chrono::milliseconds(300)) {
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          }
        }
      }
      EXPECT_EQ(Quit(DEADLINE), c.status);
    }
    std::string expected = c.error;
    for (const auto &[word, value] : {std::make_pair("PATH", name), std::make_pair("DIR", place.dir)}) {
      for (size_t at; (at = expected.find(word)) != std::string::npos;) expected.replace(at, strlen(word), value);
    }
    const std::string errors = ProgramErrors();
    if (c.left == CUT_SHORT) {
      EXPECT_EQ(errors.rfind(expected, 0), 0u) << errors;
      EXPECT_NE(errors.find("); \"" + name + "\" holds the frames before it\n"), std::string::npos) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    } else {
      EXPECT_EQ(errors, expected);
    }
    const std::vector<std::string> files = JournalFiles(dir, file);
    switch (c.left) {
      case NOTHING:
        EXPECT_TRUE(files.empty()) << files.front();
        break;
      case UNTOUCHED: {
        struct stat after = {};
        EXPECT_EQ(lstat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(files, std::vector<std::string>{file});
        if (S_ISLNK(before.st_mode)) {
          EXPECT_EQ(ReadText(name + ".target"), "kept\n");
        }
        break;
      }
      case WHOLE:
      case CUT_SHORT: {
        EXPECT_EQ(files, std::vector<std::string>{file});
        const std::string text = ReadText(name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "a cut line";
        EXPECT_EQ(text.find("\nend ") != std::string::npos, c.left == WHOLE) << text;
        EXPECT_GE(EventLines(text), 2) << "hardly a frame was kept";
        EXPECT_EQ(Replay(ProgramDirectory(), name, "last.png"), 0) << ReadText(ProgramDirectory() + "/replay.out");
        break;
      }
    }
  }
}

namespace {

// A program that starts the real one under the umask `mask`.
std::string UnderUmask(const std::string &dir, mode_t mask) {
  const std::string path = dir + "/umasked-kivra";
  std::ofstream(path) << "#!/bin/sh\numask " << std::oct << mask << "\nexec '" << KIVRA_BINARY << "' \"$@\"\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Runs a short session journaled to `name` until Escape; its exit status.
int JournalASession(Settings settings, const std::string &name) {
  settings.arguments = {"--journal", name, "--max-fps", "60"};
  if (!StartProgram(settings, DisplayName().c_str()) || !WaitForWindow(DEADLINE)) return -1;
  for (int step = 0; step < 20; step++) {
    MovePointer(100 + step * 10, 100 + step * 5);
    usleep(15000);
  }
  return Quit(DEADLINE);
}

}  // namespace

// A journal is the user's file like a clip: made with the mode the umask gives, and written over an
// earlier one with that file's mode, whatever the umask.
TEST_F(KivraWindow, AJournalsModeFollowsTheUmaskOrTheFileItReplaces) {
  const struct {
    mode_t umask;
    mode_t earlier;  // the mode of a file already at the journal's name; 0 for none
    mode_t mode;     // the journal's
  } cases[] = {
      {022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, {077, 0644, 0644}, {022, 0600, 0600}, {0, 0640, 0640},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", earlier file " + std::to_string(c.earlier));
    Place place;
    const std::string name = place.dir + "/s.journal";
    if (c.earlier) {
      std::ofstream(name) << "old\n";
      ASSERT_EQ(chmod(name.c_str(), c.earlier), 0);
    }
    Settings settings;
    settings.binary = UnderUmask(place.dir, c.umask);
    ASSERT_EQ(JournalASession(settings, name), 0) << ProgramErrors();
    struct stat s = {};
    ASSERT_EQ(stat(name.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, c.mode) << std::oct << (s.st_mode & 07777);
    EXPECT_NE(ReadText(name).find("\nend "), std::string::npos);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}

// The journal's directory removed while the session runs takes the session with it: the end line says
// that, and names no temporary file, which went with the directory.
TEST_F(KivraWindow, AJournalWhoseDirectoryWasRemovedSaysWhatWasLost) {
  Place place;
  const std::string dir = place.dir + "/sessions";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  Settings settings;
  settings.arguments = {"--journal", dir + "/s.journal", "--max-fps", "60"};
  Launch(settings);
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return ShownFrameRate(p) >= 0; }, DEADLINE, nullptr, PICTURE_ROW));
  std::filesystem::remove_all(dir);
  MovePointer(200, 200);
  EXPECT_EQ(Quit(DEADLINE), 1);
  EXPECT_EQ(ProgramErrors(), "kivra: --journal: nothing was kept of the session (\"" + dir + "\" was removed while it ran)\n");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The X connection lost at any moment of a frame: the journal is finished before the program ends,
// every frame so far in it, and the one line says where it is.
TEST_F(KivraWindow, AJournalIsFinishedWhenTheXConnectionIsLost) {
  const int runs = RunsPerCell(5, 20);
  std::mt19937 random(28);
  for (int maxFPS : {60, 0}) {
    for (int run = 0; run < runs; run++) {
      SCOPED_TRACE("maxFPS " + std::to_string(maxFPS) + ", run " + std::to_string(run));
      StopEverything();
      ASSERT_TRUE(StartServer());
      Settings settings;
      settings.maxFPS = maxFPS;
      settings.arguments = {"--journal", "s.journal"};
      Launch(settings);
      // Two frames shown at least: the first lit picture, then another.
      Picture first;
      ASSERT_TRUE(WaitForPicture([](const Picture &p) { return !IsBlack(p, 0); }, DEADLINE, &first));
      ASSERT_TRUE(WaitForPicture([&](const Picture &p) { return p.pixels != first.pixels; }, DEADLINE));
      for (int moves = random() % 20; moves > 0; moves--) {
        MovePointer(100 + moves * 10, 200);
        usleep(10000);
      }
      KillServer();
      ASSERT_EQ(WaitForExit(DEADLINE), 1);
      EXPECT_EQ(ProgramErrors(),
                "The connection to the X server was lost; --journal: the session until then is in \"s.journal\"\n");
      const std::string directory = ProgramDirectory();
      EXPECT_EQ(JournalFiles(directory, "s.journal"), std::vector<std::string>{"s.journal"});
      const std::string text = ReadText(directory + "/s.journal");
      long end = 0;
      const size_t at = text.find("\nend ");
      ASSERT_NE(at, std::string::npos) << text;
      end = atol(text.c_str() + at + 5);
      EXPECT_GE(end, 2) << "the frames shown before the loss are not all in it";
      EXPECT_EQ(Replay(directory, directory + "/s.journal", "last.png"), 0) << ReadText(directory + "/replay.out");
    }
  }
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

// A session started with a look: its journal keeps the look's text; kivra-record --look-at writes the
// look in force at a frame, and a recording started with that look and the session's seed is the
// session's replay, frame for frame (nobody steered: the look is all of the session's state).
TEST_F(KivraWindow, ALookTakenFromAJournalsFrameRecordsTheSessionAgain) {
  Settings settings;
  settings.arguments = {"--journal", "s.journal", "--look", std::string(KIVRA_DATA) + "/looks/sphere-water.look",
                        "--show-fps", "0", "--max-fps", "30"};
  Launch(settings);
  const std::string directory = ProgramDirectory();
  ASSERT_TRUE(WaitForPicture([](const Picture &p) { return CountLit(p, 0, 0, p.width, p.height) > 1000; }, DEADLINE));
  usleep(500000);
  ASSERT_EQ(Quit(DEADLINE), 0);
  const std::string text = ReadText(directory + "/s.journal");
  EXPECT_NE(text.find("\nkivra-journal 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlook name = Sphere water\n"), std::string::npos) << text;
  const size_t seedAt = text.find("\nseed ");
  ASSERT_NE(seedAt, std::string::npos);
  const std::string seed = text.substr(seedAt + 6, text.find('\n', seedAt + 1) - seedAt - 6);

  const std::string command = "cd '" + directory + "' && '" + KIVRA_RECORD +
                              "' --script s.journal --look-at 10 mine.look >look.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(directory + "/look.out");
  const std::string look = ReadText(directory + "/mine.look");
  EXPECT_NE(look.find("\nname = mine\n"), std::string::npos) << look;
  EXPECT_NE(look.find("\nauthor = kivra\n"), std::string::npos) << look;
  EXPECT_NE(look.find("\nantiAliasMode = water\n"), std::string::npos) << look;

  ASSERT_EQ(Replay(directory, "s.journal"), 0) << ReadText(directory + "/replay.out");
  const std::vector<Picture> session = ReplayedFrames(directory);
  ASSERT_GT(session.size(), 10u);
  const std::string again = "cd '" + directory + "' && mkdir again && '" + KIVRA_RECORD + "' --look mine.look --seed " +
                            seed + " --size 800x600 --frames " + std::to_string(session.size()) +
                            " 'again/frame%05d.png' >again.out 2>&1";
  ASSERT_EQ(std::system(again.c_str()), 0) << ReadText(directory + "/again.out");
  const std::vector<Picture> recorded = ReplayedFrames(directory + "/again");
  ASSERT_EQ(recorded.size(), session.size());
  for (size_t k = 10; k < session.size(); k++) {
    ASSERT_TRUE(recorded[k].pixels == session[k].pixels) << "frame " << k;
  }
}
