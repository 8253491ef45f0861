// Listening with real parts: a PulseAudio server of the test's own with a null sink, clicks played
// into it by paplay, and the server or its source taken away and brought back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "program/listening.h"
#include "pulse.h"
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

// The onsets heard and the last features taken while paplay plays `track` into the null sink.
struct Played {
  int onsets;
  FrameSound last;
};
Played PlayAndListen(const PulseServer &server, const ClickTrack &track) {
  TakeHeardSound();
  const pid_t player = PlayIntoSink(server, track.samples, track.rate);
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
  void SetUp() override {
    server = MakePulseDir();
    ASSERT_FALSE(server.dir.empty()) << "no scratch directory for the sound server";
  }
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
    ASSERT_FALSE(server.dir.empty());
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
