// Listening with real parts: a PulseAudio server of the test's own with a null sink, clicks played
// into it by paplay, and the server or its source taken away and brought back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "program/listening.h"
#include "scratch.h"
#include "sound.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(30);  // far past any wait on a loaded machine
constexpr long SMALL_FRAGMENT_BYTES = 10 * LISTENING_RATE / 1000 * sizeof(float);  // 10 ms

// Polls `done` every few milliseconds until it holds or the deadline passes; whether it held.
bool PollUntil(const std::function<bool()> &done) {
  const auto end = Clock::now() + DEADLINE;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Everything the child needs is made before the fork: libpulse's thread may hold the allocator's
// lock at that moment, and the child has only async-signal-safe calls left.
pid_t SpawnLogged(const std::vector<std::string> &args, const std::string &log) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const int out = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A server outlives no test, however the test ends (it never leaves by itself).
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != test) _exit(126);
    if (out >= 0 && (dup2(out, 1) < 0 || dup2(out, 2) < 0)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

int RunLogged(const std::vector<std::string> &args, const std::string &log) {
  int status = 0;
  waitpid(SpawnLogged(args, log), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SocketAnswers(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool answers = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// A sound server of the test's own: its runtime directory, socket and log in a scratch directory,
// one null sink "test", no daemonising; the test's libpulse is pointed at its socket.
struct PulseServer {
  std::string dir, socket, log;
  pid_t pid = 0;
};

PulseServer MakePulseDir() {
  PulseServer server;
  server.dir = MakeScratchDirectory("kivra-pulse");
  server.socket = server.dir + "/native";
  EXPECT_FALSE(server.dir.empty());
  EXPECT_LT(server.socket.size(), sizeof(sockaddr_un::sun_path)) << "a socket path too long for the server: " << server.socket;
  server.log = server.dir + "/server.log";
  setenv("PULSE_SERVER", ("unix:" + server.socket).c_str(), 1);
  // Our own clients' cookie lookups stay in the scratch directory too.
  setenv("PULSE_COOKIE", (server.dir + "/cookie").c_str(), 1);
  return server;
}

bool StartPulseServer(PulseServer *server) {
  const std::string env = "XDG_RUNTIME_DIR=" + server->dir, runtime = "PULSE_RUNTIME_PATH=" + server->dir, home = "HOME=" + server->dir;
  server->pid = SpawnLogged({"env", env, runtime, home, "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "--load=module-null-sink sink_name=test rate=48000",
                       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + server->socket},
                      server->log);
  return PollUntil([&] { return SocketAnswers(server->socket); });
}

void StopPulseServer(PulseServer *server) {
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  waitpid(server->pid, nullptr, 0);
  server->pid = 0;
  std::filesystem::remove(server->socket);
}

int Pactl(const PulseServer &server, const std::vector<std::string> &args) {
  std::vector<std::string> command = {"pactl", "-s", "unix:" + server.socket};
  command.insert(command.end(), args.begin(), args.end());
  return RunLogged(command, server.log);
}

// The onsets heard and the last features taken while paplay plays `track` into the null sink.
struct Played {
  int onsets;
  FrameSound last;
};
Played PlayAndListen(const PulseServer &server, const ClickTrack &track) {
  const std::string raw = server.dir + "/clicks.raw";
  FILE *file = fopen(raw.c_str(), "wb");
  fwrite(track.samples.data(), sizeof(float), track.samples.size(), file);
  fclose(file);
  TakeHeardSound();
  const pid_t player = SpawnLogged({"paplay", "--server=unix:" + server.socket, "--device=test", "--raw", "--format=float32le",
                              "--rate=" + std::to_string(track.rate), "--channels=1", raw},
                             server.log);
  Played played{0, {}};
  int status = -1;
  // paplay ends once the sink has played its last sample; the hops of that last fragment follow.
  const bool ended = PollUntil([&] {
    played.last = TakeHeardSound();
    played.onsets += played.last.onsets;
    return waitpid(player, &status, WNOHANG) == player;
  });
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay";
  const long hops = played.last.hops;
  PollUntil([&] {
    played.last = TakeHeardSound();
    played.onsets += played.last.onsets;
    return played.last.hops > hops + 40;
  });
  return played;
}

class Listening : public testing::Test {
 protected:
  void SetUp() override { server = MakePulseDir(); }
  void TearDown() override {
    StopListening();
    StopPulseServer(&server);
    std::filesystem::remove_all(server.dir);
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_COOKIE");
  }
  PulseServer server;
};

// The null sink is the server's only output, so its monitor is what the desktop plays.
TEST_F(Listening, HearsClicksPlayedToTheDefaultOutputInSmallFragments) {
  ASSERT_TRUE(StartPulseServer(&server)) << "no pulseaudio server started; see scripts/install-deps";
  ASSERT_TRUE(StartListening(""));
  ASSERT_TRUE(PollUntil([] { return ListeningConnections() > 0; }));
  EXPECT_GT(ListeningFragmentBytes(), 0);
  EXPECT_LE(ListeningFragmentBytes(), SMALL_FRAGMENT_BYTES) << "the server's default fragment, not the one asked for";
  const double bpm = 120;
  const ClickTrack track = MakeClickTrack(LISTENING_RATE, bpm, 6, 1, 11);
  const Played played = PlayAndListen(server, track);
  const int clicks = static_cast<int>(track.clicks.size());
  RecordProperty("fragment_bytes", static_cast<int>(ListeningFragmentBytes()));
  RecordProperty("onsets_heard", played.onsets);
  RecordProperty("clicks_played", clicks);
  EXPECT_NEAR(played.onsets, clicks, 1) << clicks << " clicks played";
  EXPECT_NEAR(played.last.tempo, bpm, 0.02 * bpm);
}

// One outage: how it is brought about and mended, and what its line on standard error says.
struct Outage {
  const char *name;
  const char *source;         // listened to
  bool serverFirst;           // the server runs before listening starts
  const char *line;           // in the one line written
  std::function<void(PulseServer *)> cause, mend;
};

const Outage OUTAGES[] = {
    {"no server", "test.monitor", false, "no sound server", [](PulseServer *) {},
     [](PulseServer *s) { ASSERT_TRUE(StartPulseServer(s)); }},
    {"no such source", "other.monitor", true, "no source \"other.monitor\"", [](PulseServer *) {},
     [](PulseServer *s) { ASSERT_EQ(Pactl(*s, {"load-module", "module-null-sink", "sink_name=other"}), 0); }},
    {"source vanishes and comes back", "test.monitor", true, "lost the source \"test.monitor\"",
     [](PulseServer *s) { ASSERT_EQ(Pactl(*s, {"unload-module", "module-null-sink"}), 0); },
     [](PulseServer *s) { ASSERT_EQ(Pactl(*s, {"load-module", "module-null-sink", "sink_name=test"}), 0); }},
    {"server dies and comes back", "test.monitor", true, "lost the sound server", [](PulseServer *s) { StopPulseServer(s); },
     [](PulseServer *s) { ASSERT_TRUE(StartPulseServer(s)); }},
};

int LineCount(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(Listening, AnOutageCostsOneLineAndTheSourceIsHeardAgainWhenItReturns) {
  for (const Outage &o : OUTAGES) {
    SCOPED_TRACE(o.name);
    if (o.serverFirst) {
      ASSERT_TRUE(StartPulseServer(&server));
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(StartListening(o.source));
    if (o.serverFirst && std::string(o.source) == "test.monitor") {
      ASSERT_TRUE(PollUntil([] { return ListeningConnections() == 1; }));
    }
    const int connected = ListeningConnections();
    o.cause(&server);
    // Several tries go by, the frame's reads answering at once all the while, with one line written.
    const int tried = ListeningAttempts();
    EXPECT_TRUE(PollUntil([&] {
      TakeHeardSound();
      return ListeningAttempts() >= tried + 3;
    }));
    o.mend(&server);
    EXPECT_TRUE(PollUntil([&] { return ListeningConnections() > connected; }));
    const long hops = TakeHeardSound().hops;
    EXPECT_TRUE(PollUntil([&] { return TakeHeardSound().hops > hops + 10; })) << "no sound after it came back";
    StopListening();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(written), 1) << written;
    EXPECT_NE(written.find(o.line), std::string::npos) << written;
    StopPulseServer(&server);
    std::filesystem::remove_all(server.dir);
    server = MakePulseDir();
  }
}

// The offset live: each frame plays the sounds taken offset_ms before it, every onset once, the
// levels of the latest due; the picture cannot run ahead of the sound, so an offset below 0 plays
// at once. Frames come every `periodMs`, the clock stepped by hand; an onset is heard at frame 3.
TEST(ListeningOffset, EachFramePlaysTheSoundTakenTheOffsetBefore) {
  const struct {
    int offsetMs;
    long periodMs;
    int playedAt;  // the frame that plays the onset
  } cases[] = {
      {0, 16, 3}, {-20, 16, 3}, {-1000, 16, 3}, {16, 16, 4}, {50, 16, 7}, {50, 100, 4}, {1000, 16, 66}, {2000, 16, 66},
  };
  const int saved = audioOffsetMs;
  long now = 100000;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offsetMs << " ms, a frame every " << c.periodMs << " ms");
    // Whatever an earlier case left waiting is played first.
    audioOffsetMs = 0;
    now += 10000;
    DelaySound(FrameSound{}, now);
    audioOffsetMs = c.offsetMs;
    int onsets = 0, playedAt = -1;
    for (int frame = 0; frame < 80; frame++) {
      now += c.periodMs;
      FrameSound taken{};
      taken.hops = frame;
      taken.level[0] = 0.01f * static_cast<float>(frame);
      if (frame == 3) {
        taken.onsets = 2;
        taken.onsetStrength = 4;
      }
      const FrameSound played = DelaySound(taken, now);
      if (played.onsets > 0 && playedAt < 0) playedAt = frame;
      onsets += played.onsets;
      if (played.onsets > 0) {
        EXPECT_EQ(played.onsetStrength, 4);
      }
      // The levels are those of the latest sound due, and never of one taken later.
      EXPECT_LE(played.hops, frame);
      if (frame == 79) {
        EXPECT_EQ(played.hops, 79 - (c.playedAt - 3)) << "the levels lag by as much as the onset";
      }
    }
    EXPECT_EQ(playedAt, c.playedAt);
    EXPECT_EQ(onsets, 2) << "each onset is played once";
  }
  audioOffsetMs = saved;
}

}  // namespace
