// kivra --audio with real parts: a PulseAudio server of the test's own, clicks played into its null
// sink by paplay, the program under Xvfb bursting on them; and the server or the source away and back.
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../pulse.h"
#include "../sound.h"
#include "driver.h"

namespace {

constexpr int RATE = 48000;

bool Poll(const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(DEADLINE);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The record streams the server has: one while kivra listens.
int RecordStreams(const PulseServer &server) {
  const std::string listed = server.dir + "/source-outputs.txt";
  std::filesystem::remove(listed);
  if (RunLogged({"pactl", "-s", "unix:" + server.socket, "list", "short", "source-outputs"}, listed) != 0) return 0;
  const std::string text = ReadText(listed);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The latency the sink's monitor is configured to, in microseconds, from pactl's listing ("Latency:
// 0 usec, configured N usec"): the fragment its one record stream asked for, about two seconds
// where the stream left it to the server; -1 when none is listed.
long ConfiguredLatency(const PulseServer &server) {
  const std::string listed = server.dir + "/sources.txt";
  std::filesystem::remove(listed);
  RunLogged({"pactl", "-s", "unix:" + server.socket, "list", "sources"}, listed);
  const std::string text = ReadText(listed);
  const size_t at = text.find("configured ");
  return at == std::string::npos ? -1 : atol(text.c_str() + at + 11);
}

// Onsets the journal's sound lines hold, in all.
int JournaledOnsets(const std::string &journal) {
  std::istringstream lines(ReadText(journal));
  int onsets = 0;
  for (std::string line; std::getline(lines, line);) {
    long frame;
    int count;
    if (sscanf(line.c_str(), "%ld sound %d", &frame, &count) == 2) onsets += count;
  }
  return onsets;
}

// The first frame whose sound line has an onset; -1 for none.
long FirstOnsetFrame(const std::string &journal) {
  std::istringstream lines(ReadText(journal));
  for (std::string line; std::getline(lines, line);) {
    long frame;
    int count;
    if (sscanf(line.c_str(), "%ld sound %d", &frame, &count) == 2 && count > 0) return frame;
  }
  return -1;
}

// Pixels of a PNG that are not black; -1 when it cannot be read.
long LitInPng(const std::string &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return -1;
  long lit = 0;
  for (size_t i = 0; i < pixels.size(); i += 3) lit += pixels[i] || pixels[i + 1] || pixels[i + 2];
  return lit;
}

bool Dark(const Picture &p) { return IsBlack(p, 0); }
bool Lit(const Picture &p) { return !IsBlack(p, 0); }

// Automatic progression off: the particles die out and nothing bursts by itself; the picture goes
// black and stays so until a click or a sound bursts.
void DarkenThePicture() {
  ASSERT_TRUE(WaitForPicture(Lit, DEADLINE)) << "the first particles never showed";
  const StatusLines last = PressUntil({XK_z}, [](const StatusLines &s) { return s.top == "Automatic progression OFF"; });
  ASSERT_EQ(last.top, "Automatic progression OFF");
  ASSERT_TRUE(WaitForPicture(Dark, DEADLINE)) << "particles still burst with automatic progression off";
}

// The frames go on: a left click bursts, and the picture goes dark again after it.
void ExpectFramesGoOn() {
  MovePointer(windowWidth / 4, windowHeight / 4);
  Button(1, true);
  EXPECT_TRUE(WaitForPicture(Lit, DEADLINE)) << "no burst: the frames stalled";
  Button(1, false);
  EXPECT_TRUE(WaitForPicture(Dark, DEADLINE));
}

// Clicks played into the sink while the picture is dark: it lights up, and paplay ends in order.
ClickTrack PlayClicks(const PulseServer &server, unsigned seed) {
  const ClickTrack track = MakeClickTrack(RATE, 120, 4, 1, seed);
  const pid_t player = PlayIntoSink(server, track.samples, track.rate);
  EXPECT_GT(player, 0);
  EXPECT_TRUE(WaitForPicture(Lit, DEADLINE)) << "no burst on the clicks";
  int status = -1;
  EXPECT_TRUE(Poll([&] { return waitpid(player, &status, WNOHANG) == player; })) << "paplay never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay";
  return track;
}

// Escape ends the run in order; the journal's sound lines hold about one onset a click.
void ExpectOnsetsInJournal(const ClickTrack &track) {
  // The last clicks' particles fade first: the frames that hear the sound's tail are in the journal.
  EXPECT_TRUE(WaitForPicture(Dark, DEADLINE));
  Key(XK_Escape, true);
  EXPECT_EQ(WaitForExit(DEADLINE), 0);
  const int clicks = static_cast<int>(track.clicks.size());
  EXPECT_NEAR(JournaledOnsets(ProgramDirectory() + "/session.journal"), clicks, 1) << clicks << " clicks played";
}

class KivraListening : public KivraWindow {
 protected:
  void SetUp() override {
    KivraWindow::SetUp();
    server = MakePulseDir();
    ASSERT_FALSE(server.dir.empty()) << "no scratch directory for the sound server";
  }
  void TearDown() override {
    KivraWindow::TearDown();
    StopPulseServer(&server);
    std::filesystem::remove_all(server.dir);
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_COOKIE");
  }
  // kivra with --audio and these arguments after it, its sound from the test's server, a journal kept.
  Settings Listener(const std::vector<std::string> &source) const {
    Settings settings;
    settings.displayFPS = 0;
    settings.arguments = {"--audio"};
    settings.arguments.insert(settings.arguments.end(), source.begin(), source.end());
    settings.arguments.insert(settings.arguments.end(), {"--journal", "session.journal"});
    settings.environment = PulseEnvironment(server);
    return settings;
  }
  PulseServer server;
};

}  // namespace

// The null sink is the server's only output: its monitor is what the desktop plays, and what kivra
// --audio listens to, in fragments of at most 10 ms, never the server's default of about two seconds.
TEST_F(KivraListening, BurstsOnTheClicksTheDesktopPlays) {
  ASSERT_TRUE(StartPulseServer(&server, DEADLINE)) << "no pulseaudio server started; see scripts/install-deps";
  Launch(Listener({}));
  DarkenThePicture();
  ASSERT_TRUE(Poll([&] { return RecordStreams(server) == 1; })) << "kivra never reached the server";
  const long fragment = ConfiguredLatency(server);
  RecordProperty("fragment_us", static_cast<int>(fragment));
  EXPECT_GT(fragment, 0);
  EXPECT_LE(fragment, 10000) << "the server's default fragment, not the one asked for";
  ExpectOnsetsInJournal(PlayClicks(server, 21));
  EXPECT_EQ(ProgramErrors(), "");
  // The journal plays to the session's sound with no sound device: in its replay the frame after the
  // first onset shows that onset's burst where the picture was black before it.
  const std::string journal = ProgramDirectory() + "/session.journal";
  const long onset = FirstOnsetFrame(journal);
  ASSERT_GT(onset, 0);
  StopPulseServer(&server);
  const std::string before = server.dir + "/before.png", after = server.dir + "/after.png";
  for (const auto &[path, frame] : {std::make_pair(before, onset - 1), std::make_pair(after, onset + 1)}) {
    ASSERT_EQ(RunLogged({KIVRA_RECORD, "--quiet", "--script", journal, "--from", std::to_string(frame), "--to",
                         std::to_string(frame + 1), path},
                        server.dir + "/record.log"),
              0)
        << ReadText(server.dir + "/record.log");
  }
  EXPECT_EQ(LitInPng(before), 0) << "frame " << onset - 1;
  EXPECT_GT(LitInPng(after), 0) << "no burst in the replay's frame " << onset + 1;
}

// One outage of the sound for the whole program: how it comes about and is mended, and its one line.
struct SoundOutage {
  const char *name;
  const char *source;   // --audio's source: "" for the default output's monitor
  bool serverFirst;     // the server runs when kivra starts
  const char *line;     // in the one line kivra writes
  std::function<void(PulseServer *)> cause, mend;
};

TEST_F(KivraListening, WithoutItsSoundThePictureGoesOnAndTheSoundIsHeardAgain) {
  const SoundOutage outages[] = {
      {"no server", "", false, "kivra: --audio: no sound server", [](PulseServer *) {},
       [](PulseServer *s) { ASSERT_TRUE(StartPulseServer(s, DEADLINE)); }},
      {"the source vanishes and comes back", "test.monitor", true, "kivra: --audio: lost the source \"test.monitor\"",
       [](PulseServer *s) { ASSERT_EQ(Pactl(*s, {"unload-module", "module-null-sink"}), 0); },
       [](PulseServer *s) { ASSERT_EQ(Pactl(*s, {"load-module", "module-null-sink", "sink_name=test"}), 0); }},
  };
  unsigned seed = 31;
  for (const SoundOutage &o : outages) {
    SCOPED_TRACE(o.name);
    if (o.serverFirst) {
      ASSERT_TRUE(StartPulseServer(&server, DEADLINE));
    }
    Launch(Listener(o.source[0] ? std::vector<std::string>{o.source} : std::vector<std::string>{}));
    DarkenThePicture();
    if (o.serverFirst) {
      ASSERT_TRUE(Poll([&] { return RecordStreams(server) == 1; }));
    }
    o.cause(&server);
    ASSERT_TRUE(Poll([&] { return ProgramErrors().find(o.line) != std::string::npos; })) << ProgramErrors();
    ExpectFramesGoOn();
    o.mend(&server);
    ASSERT_TRUE(Poll([&] { return RecordStreams(server) == 1; })) << "kivra never came back to the sound";
    ExpectOnsetsInJournal(PlayClicks(server, seed++));
    const std::string errors = ProgramErrors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    StopEverything();
    ASSERT_TRUE(StartServer()) << "Xvfb did not start";
    StopPulseServer(&server);
    std::filesystem::remove_all(server.dir);
    server = MakePulseDir();
    ASSERT_FALSE(server.dir.empty());
  }
}

// Every ending of a run that listens ends as it ends without sound, the record stream gone with it:
// Escape (status 0), a stop signal (death by it, the journal complete) and a lost X server (status 1
// and its one line).
TEST_F(KivraListening, EveryEndingLetsTheSoundGo) {
  enum How { ESCAPE, STOP_SIGNAL, SERVER_LOST };
  const struct {
    const char *name;
    How how;
    int status, signal;
    const char *errors;
  } endings[] = {
      {"Escape", ESCAPE, 0, 0, ""},
      {"SIGTERM", STOP_SIGNAL, -1, SIGTERM, ""},
      {"the X server lost", SERVER_LOST, 1, 0, "The connection to the X server was lost; --journal: the session until then is in"},
  };
  ASSERT_TRUE(StartPulseServer(&server, DEADLINE));
  for (const auto &e : endings) {
    SCOPED_TRACE(e.name);
    Launch(Listener({}));
    ASSERT_TRUE(Poll([&] { return RecordStreams(server) == 1; })) << "kivra never reached the server";
    if (e.how == ESCAPE) Key(XK_Escape, true);
    if (e.how == STOP_SIGNAL) kill(ProgramProcess(), SIGTERM);
    if (e.how == SERVER_LOST) KillServer();
    const Ending ending = WaitForAllToEnd(DEADLINE)[0];
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.signal, e.signal);
    if (!e.signal) {
      EXPECT_EQ(ending.status, e.status);
    }
    EXPECT_EQ(ending.errors.rfind(e.errors, 0), 0u) << ending.errors;
    EXPECT_NE(ReadText(ProgramDirectory() + "/session.journal").find("\nend "), std::string::npos) << "the journal is complete";
    EXPECT_TRUE(Poll([&] { return RecordStreams(server) == 0; })) << "the record stream outlived the run";
    StopEverything();
    ASSERT_TRUE(StartServer()) << "Xvfb did not start";
  }
}
