// Every ending is an orderly ending: stop signals at any moment and in every mode (and then death by
// the signal), close requests however early, the screen-saver daemon's deactivation, and no shared-memory segment left behind.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

enum Mode { WINDOW, FULL_SCREEN, WINDOW_ID, ROOT };
enum Moment { DURING_START_UP, RUNNING };

const char *NameOf(Mode mode) {
  static const char *const names[] = {"window", "full screen", "--window-id", "--root"};
  return names[mode];
}

std::string Hex(unsigned long id) {
  std::ostringstream text;
  text << "0x" << std::hex << id;
  return text.str();
}

// A shared-memory segment as /proc/sysvipc/shm lists it.
struct Segment {
  long id = 0;
  int mode = 0;  // permission bits and the kernel's flags (01000: marked for removal)
  pid_t creator = 0;
};

// Segments listed now, before a program starts: a segment some earlier process left behind may name a
// creator whose process number the new program reuses.
std::set<long> SegmentsNow() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);
  std::set<long> ids;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0;
    fields >> key >> id;
    ids.insert(id);
  }
  return ids;
}

// The segments process `pid` made, other than those listed `before` it started.
std::vector<Segment> SegmentsMadeBy(pid_t pid, const std::set<long> &before) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);
  std::vector<Segment> made;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, size = 0;
    Segment s;
    fields >> key >> s.id >> std::oct >> s.mode >> std::dec >> size >> s.creator;
    if (s.creator == pid && !before.count(s.id)) made.push_back(s);
  }
  return made;
}

// Whether the process has a handler of its own for `signal` (the kernel's list of caught signals).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

bool WaitUntilCaught(pid_t pid, int signal) {
  const auto start = Clock::now();
  while (!Catches(pid, signal)) {
    if (SecondsSince(start) > DEADLINE) return false;
    usleep(500);
  }
  return true;
}

// The frame-rate line drawn where the test looks: the loop runs.
bool LoopShown() {
  return WaitForPicture([](const Picture &p) { return ShownFrameRate(p) >= 0; }, DEADLINE, nullptr, PICTURE_ROW);
}

// Starts a run of `mode` at `maxFPS` with the frame-rate line on; a journal where the mode allows one.
bool StartIn(Mode mode, int maxFPS) {
  Settings settings;
  settings.maxFPS = maxFPS;
  settings.arguments = {"--show-fps", "1", "--max-fps", std::to_string(maxFPS)};
  if (mode == WINDOW || mode == FULL_SCREEN) settings.arguments.insert(settings.arguments.end(), {"--journal", "session.journal"});
  if (mode == FULL_SCREEN) settings.arguments.push_back("--fullscreen");
  if (mode == WINDOW_ID) settings.arguments.insert(settings.arguments.end(), {"--window-id", Hex(CreateTestWindow(320, 200))});
  if (mode == ROOT) settings.arguments.push_back("--root");
  if (!StartProgram(settings, DisplayName().c_str())) return false;
  if (mode == FULL_SCREEN || mode == ROOT) WatchWholeScreen();
  return true;
}

bool ShowsItsLoop(Mode mode) { return (mode != WINDOW || WaitForWindow(DEADLINE)) && LoopShown(); }

// The journal a run ended in order wrote is finished, alone in its directory, and replays; a run
// ended before its first frame keeps none, and says so in one line. `errors` is what the run said.
// Whether a journal was kept.
bool ExpectFinishedJournal(const std::string &errors) {
  const std::string dir = ProgramDirectory();
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".kivra-journal", 0), std::string::npos)
        << "a temporary journal was left: " << entry.path();
  }
  if (!std::filesystem::exists(dir + "/session.journal")) {
    EXPECT_EQ(errors, "kivra: --journal: the session ended before its first frame; no journal was kept\n");
    return false;
  }
  EXPECT_EQ(errors, "");
  std::ifstream journal(dir + "/session.journal");
  std::string line, last;
  while (std::getline(journal, line)) last = line;
  EXPECT_EQ(last.rfind("end ", 0), 0u) << "the journal's last line: \"" << last << "\"";
  const std::string replay = "cd '" + dir + "' && '" KIVRA_RECORD "' --script session.journal last.png >/dev/null 2>&1";
  EXPECT_EQ(std::system(replay.c_str()), 0) << "the journal does not replay";
  return true;
}

// The program's segments, once every process that held them has gone. A segment marked for removal
// goes with its last holder, and a holder reaped a moment ago may still be letting go of it (a killed
// server's children among them), so the check waits for that rather than reading the list once.
void ExpectNoSegmentLeftBy(pid_t pid, const std::set<long> &before) {
  const auto start = Clock::now();
  std::vector<Segment> left = SegmentsMadeBy(pid, before);
  while (!left.empty() && SecondsSince(start) < DEADLINE) {
    usleep(20000);
    left = SegmentsMadeBy(pid, before);
  }
  for (const Segment &s : left) ADD_FAILURE() << "segment " << s.id << " left, mode " << std::oct << s.mode;
}

// Once the server let go of them, nothing the program made is left.
void ExpectNoSegmentLeft(pid_t pid, const std::set<long> &before) {
  StopEverything();
  ExpectNoSegmentLeftBy(pid, before);
  ASSERT_TRUE(StartServer()) << "Xvfb did not start";
}

// Cores allowed while it lives, as a user's shell may allow them, so that one dumped would show: the
// programs started meanwhile inherit it.
struct CoresAllowed {
  struct rlimit before;
  CoresAllowed() {
    getrlimit(RLIMIT_CORE, &before);
    const struct rlimit all = {before.rlim_max, before.rlim_max};
    setrlimit(RLIMIT_CORE, &all);
  }
  ~CoresAllowed() { setrlimit(RLIMIT_CORE, &before); }
};

// SIGTERM, SIGINT, SIGHUP and SIGQUIT in one mode, paced and not, during start-up and while running:
// each run ends in order, quickly, saying nothing, its journal finished and its segments gone, and
// then dies by the signal (with no core), as its caller asked.
void SignalTable(Mode mode) {
  const CoresAllowed allowed;
  std::mt19937 random(28);
  const int runs = RunsPerCell(2, 20);
  double slowest = 0;
  int beforeFirstFrame = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (int maxFPS : {60, 0}) {
      for (Moment moment : {DURING_START_UP, RUNNING}) {
        SCOPED_TRACE(std::string(NameOf(mode)) + ", " + strsignal(signal) + ", maxFPS " + std::to_string(maxFPS) +
                     (moment == RUNNING ? ", running" : ", during start-up"));
        for (int run = 0; run < runs; run++) {
          const std::set<long> before = SegmentsNow();
          ASSERT_TRUE(StartIn(mode, maxFPS));
          const pid_t pid = ProgramProcess();
          if (moment == DURING_START_UP) {
            // From the moment the program can take it, into any step of its start-up.
            ASSERT_TRUE(WaitUntilCaught(pid, signal)) << "the signal was never caught";
            usleep(random() % 150000);
          } else {
            ASSERT_TRUE(ShowsItsLoop(mode)) << "the loop never showed";
            const std::vector<Segment> made = SegmentsMadeBy(pid, before);
            EXPECT_FALSE(made.empty()) << "no shared picture: nothing to check";
            for (const Segment &s : made) {
              EXPECT_EQ(s.mode & 0777, 0600) << "segment " << s.id << " is open to other users";
              EXPECT_TRUE(s.mode & 01000) << "segment " << s.id << " would outlive the process";
            }
          }
          const auto sent = Clock::now();
          kill(pid, signal);
          const Ending ending = WaitForAllToEnd(DEADLINE)[0];
          ASSERT_TRUE(ending.ended) << "still running " << DEADLINE << " s after the signal";
          EXPECT_EQ(ending.signal, signal) << "ended by signal " << ending.signal << ", status " << ending.status;
          EXPECT_FALSE(ending.core) << "a core was dumped";
          slowest = std::max(slowest, SecondsSince(sent));
          if (mode == WINDOW || mode == FULL_SCREEN) {
            if (!ExpectFinishedJournal(ending.errors)) beforeFirstFrame++;
          } else {
            EXPECT_EQ(ending.errors, "");
          }
          ExpectNoSegmentLeft(pid, before);
        }
      }
    }
  }
  std::printf("%s: %d runs a cell, the slowest ended %.2f s after its signal, %d before the first frame\n",
              NameOf(mode), runs, slowest, beforeFirstFrame);
}

}  // namespace

TEST_F(KivraWindow, StopSignalsEndTheWindowInOrder) { SignalTable(WINDOW); }
TEST_F(KivraWindow, StopSignalsEndTheFullScreenInOrder) { SignalTable(FULL_SCREEN); }
TEST_F(KivraWindow, StopSignalsEndTheSaverInAGivenWindowInOrder) { SignalTable(WINDOW_ID); }
TEST_F(KivraWindow, StopSignalsEndTheSaverOnTheRootInOrder) { SignalTable(ROOT); }

// A stop signal before the first frame: the session keeps no journal (one without a frame would
// replay nothing) and says so, an earlier journal at the name stays as it was, and the process dies
// by the signal. The program is held still from the moment it can take the signal until it was sent.
TEST_F(KivraWindow, ASessionStoppedBeforeItsFirstFrameKeepsNoJournal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    Settings settings;
    settings.arguments = {"--journal", "session.journal"};
    ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
    const pid_t pid = ProgramProcess();
    ASSERT_TRUE(WaitUntilCaught(pid, signal)) << "the signal was never caught";
    kill(pid, SIGSTOP);
    std::ofstream(ProgramDirectory() + "/session.journal") << "an earlier journal\n";
    kill(pid, signal);
    kill(pid, SIGCONT);
    const Ending ending = WaitForAllToEnd(DEADLINE)[0];
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.signal, signal);
    EXPECT_EQ(ending.errors, "kivra: --journal: the session ended before its first frame; no journal was kept\n");
    std::ifstream journal(ProgramDirectory() + "/session.journal");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(journal), std::istreambuf_iterator<char>()),
              "an earlier journal\n");
    for (const auto &entry : std::filesystem::directory_iterator(ProgramDirectory())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".kivra-journal", 0), std::string::npos)
          << "a temporary journal was left: " << entry.path();
    }
    StopEverything();
    ASSERT_TRUE(StartServer()) << "Xvfb did not start";
  }
}

// A close request is honoured whenever it comes: as the window maps, and any time after. What the
// journal keeps replays, also of a session closed before its first frame (which keeps none).
TEST_F(KivraWindow, EveryCloseRequestIsHonoured) {
  const int runs = RunsPerCell(2, 10);
  int kept = 0, none = 0;
  for (int delay : {0, 0, 0, 20, 50, 100, 250, 500, 1000, 3000}) {
    SCOPED_TRACE("sent " + std::to_string(delay) + " ms after the window mapped");
    for (int run = 0; run < runs; run++) {
      Settings settings;
      settings.arguments = {"--journal", "session.journal"};
      ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
      ASSERT_TRUE(WaitForWindow(DEADLINE)) << "no window appeared";
      usleep(delay * 1000);
      RequestClose();
      const Ending ending = WaitForAllToEnd(DEADLINE)[0];
      EXPECT_TRUE(ending.ended) << "the close request was lost";
      EXPECT_EQ(ending.status, 0);
      (ExpectFinishedJournal(ending.errors) ? kept : none)++;
      StopEverything();
      ASSERT_TRUE(StartServer()) << "Xvfb did not start";
    }
  }
  std::printf("%d runs kept a journal, %d ended before their first frame\n", kept, none);
}

// The server gone at any moment of the program's start-up, even between the library's making of its
// segment and the server's attaching it: no segment of the program's is left.
TEST_F(KivraWindow, NoSegmentOutlivesAStartUpCutShort) {
  const int runs = RunsPerCell(2, 10);
  for (int delay : {0, 50, 100, 200, 300, 400, 500, 700}) {
    SCOPED_TRACE("server killed " + std::to_string(delay) + " ms after the start");
    for (int run = 0; run < runs; run++) {
      Settings settings;
      settings.fullscreen = run % 2;
      const std::set<long> before = SegmentsNow();
      ASSERT_TRUE(StartProgram(settings, DisplayName().c_str()));
      const pid_t pid = ProgramProcess();
      usleep(delay * 1000);
      KillServer();
      const Ending ending = WaitForAllToEnd(DEADLINE)[0];
      EXPECT_TRUE(ending.ended) << "still running after the server went";
      EXPECT_EQ(ending.signal, 0) << "ended by signal " << ending.signal;
      StopEverything();
      ExpectNoSegmentLeftBy(pid, before);
      ASSERT_TRUE(StartServer()) << "Xvfb did not start";
    }
  }
}

