// The hearing on sounds made here: click tracks' onsets and tempo, silence, bands and their gain, and
// the same features from the same sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/hearing.h"
#include "sound.h"

namespace {

constexpr double ONSET_TOLERANCE = 0.05;  // seconds either side of a click
constexpr double LEAST_F_MEASURE = 0.95;
constexpr double TEMPO_TOLERANCE = 0.02;  // of the true tempo
constexpr double TEMPO_SETTLED = 6;       // seconds of music after which the tempo must hold

// The features of a whole sound, fed in pieces of `piece` samples (all at once when 0).
std::vector<SoundFeatures> Hear(const std::vector<float> &samples, int rate, long piece = 0) {
  Hearing hearing{};
  StartHearing(&hearing, rate);
  std::vector<SoundFeatures> heard;
  const long total = static_cast<long>(samples.size());
  if (piece <= 0) piece = total;
  for (long at = 0; at < total; at += piece) HearSamples(&hearing, samples.data() + at, std::min(piece, total - at), &heard);
  StopHearing(&hearing);
  return heard;
}

std::vector<double> OnsetTimes(const std::vector<SoundFeatures> &heard) {
  std::vector<double> times;
  for (const SoundFeatures &f : heard) {
    if (f.onset) times.push_back(f.seconds);
  }
  return times;
}

// The distance between two beat phases around the circle of one beat, 0..0.5.
double PhaseDistance(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 1 - d);
}

struct TrackCase {
  double bpm;
  int rate;
  float gain;  // of the whole track: automatic gain hears a quiet track as a loud one
};

// bpm, rate, gain
constexpr TrackCase TRACK_CASES[] = {
    {80, 48000, 1},     {91, 44100, 0.3f}, {100, 48000, 1},     {113, 48000, 0.05f}, {120, 44100, 1},
    {128, 48000, 1},    {137, 44100, 1},   {150, 48000, 0.1f},  {160, 48000, 1},     {160, 44100, 0.5f},
    {105, 22050, 1},    {143, 96000, 1},
};

TEST(Hearing, FindsTheClicksTempoAndBeatOfClickTracks) {
  double leastF = 1, worstTempoOfAll = 0;
  for (const TrackCase &c : TRACK_CASES) {
    const std::string name = std::to_string(c.bpm) + " bpm at " + std::to_string(c.rate) + " Hz, gain " + std::to_string(c.gain);
    const ClickTrack track = MakeClickTrack(c.rate, c.bpm, 16, c.gain, 7);
    const std::vector<SoundFeatures> heard = Hear(track.samples, c.rate);
    const std::vector<double> onsets = OnsetTimes(heard);
    const double f = OnsetFMeasure(track.clicks, onsets, ONSET_TOLERANCE);
    leastF = std::min(leastF, f);
    EXPECT_GE(f, LEAST_F_MEASURE)
        << name << ": " << onsets.size() << " onsets for " << track.clicks.size() << " clicks";
    for (double t : onsets) {
      EXPECT_FALSE(t < track.musicStart || t > track.musicEnd + ONSET_TOLERANCE) << name << ": an onset in silence at " << t << " s";
    }
    double worstTempo = 0, worstPhase = 0;
    for (const SoundFeatures &f : heard) {
      if (f.seconds < track.musicStart + TEMPO_SETTLED || f.seconds > track.musicEnd) continue;
      worstTempo = std::max(worstTempo, std::fabs(f.tempo - c.bpm) / c.bpm);
    }
    // The beat phase is near 0 where an onset is heard on a click.
    for (const SoundFeatures &f : heard) {
      if (f.onset && f.seconds > track.musicStart + TEMPO_SETTLED && f.seconds < track.musicEnd) {
        worstPhase = std::max(worstPhase, PhaseDistance(f.beatPhase, 0));
      }
    }
    worstTempoOfAll = std::max(worstTempoOfAll, worstTempo);
    EXPECT_LE(worstTempo, TEMPO_TOLERANCE) << name;
    EXPECT_LE(worstPhase, 0.1) << name;
  }
  RecordProperty("least_f_measure", std::to_string(leastF));
  RecordProperty("worst_tempo_error", std::to_string(worstTempoOfAll));
}

// A recording's frames: each click's onset on the click's own frame, within one, at any frame rate
// and offset between picture and sound.
TEST(Hearing, EachFrameOfARecordingHearsTheClicksOfItsOwnTime) {
  struct FrameCase {
    int framesPerSecond;
    int offsetMs;  // the picture later than the sound
  };
  // frames a second, offset
  const FrameCase cases[] = {{24, 0}, {25, 0}, {30, 0}, {50, 0}, {60, 0}, {144, 0}, {30, 100}, {60, -40}, {144, 250}};
  const ClickTrack track = MakeClickTrack(48000, 137, 10, 1, 9);
  const std::vector<SoundFeatures> heard = Hear(track.samples, track.rate);
  const double delay = HearingDelaySeconds(track.rate);
  for (const FrameCase &c : cases) {
    const std::string name = std::to_string(c.framesPerSecond) + " frames a second, offset " + std::to_string(c.offsetMs) + " ms";
    const double offset = c.offsetMs / 1000.0;
    std::vector<long> onsetFrames;
    size_t next = 0;
    FrameSound frame{};
    // Frames past the sound's end, however the picture is moved: every hop is heard once.
    const double soundSeconds = static_cast<double>(track.samples.size()) / track.rate;
    const long frames = std::lround((soundSeconds + 0.5) * c.framesPerSecond);
    for (long n = 0; n < frames; n++) {
      frame = GatherFrame(heard, &next, static_cast<double>(n) / c.framesPerSecond - offset + delay, frame);
      for (int i = 0; i < frame.onsets; i++) onsetFrames.push_back(n);
    }
    ASSERT_EQ(onsetFrames.size(), track.clicks.size()) << name;
    for (size_t i = 0; i < onsetFrames.size(); i++) {
      // The first frame whose time has reached the click's, picture moved by the offset.
      const long own = static_cast<long>(std::ceil((track.clicks[i] + offset) * c.framesPerSecond - 1e-9));
      EXPECT_LE(std::abs(onsetFrames[i] - own), 1) << name << ": click " << i << " at " << track.clicks[i] << " s";
    }
    EXPECT_EQ(frame.hops, static_cast<long>(heard.size())) << name;
  }
}

// Digital silence, and the dither of a 16-bit and of a 24-bit file that begins after it.
TEST(Hearing, HearsNothingInSilence) {
  struct SilenceCase {
    const char *name;
    float amplitude;  // of the dither's white noise
    float mostLevel;  // what the bands may show of it
  };
  // name, amplitude, most level
  const SilenceCase cases[] = {{"digital silence", 0, 0}, {"16-bit dither", 1.0f / 32768, 0.05f}, {"24-bit dither", 1.0f / 8388608, 0.05f}};
  for (const SilenceCase &c : cases) {
    std::vector<float> samples(5 * 48000, 0.0f);
    uint32_t state = 1;
    for (size_t i = 48000; i < samples.size(); i++) {
      state = state * 1664525u + 1013904223u;
      samples[i] = c.amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1);
    }
    const std::vector<SoundFeatures> heard = Hear(samples, 48000);
    ASSERT_FALSE(heard.empty());
    for (const SoundFeatures &f : heard) {
      EXPECT_FALSE(f.onset) << c.name << " at " << f.seconds << " s";
      EXPECT_EQ(f.tempo, 0) << c.name << " at " << f.seconds << " s";
      for (float level : f.level) EXPECT_LE(level, c.mostLevel) << c.name << " at " << f.seconds << " s";
    }
  }
}

bool SameFeatures(const SoundFeatures &a, const SoundFeatures &b) {
  return std::memcmp(&a.seconds, &b.seconds, sizeof a.seconds) == 0 && a.onset == b.onset &&
         std::memcmp(&a.onsetStrength, &b.onsetStrength, sizeof a.onsetStrength) == 0 &&
         std::memcmp(a.level, b.level, sizeof a.level) == 0 && std::memcmp(a.amplitude, b.amplitude, sizeof a.amplitude) == 0 &&
         std::memcmp(&a.tempo, &b.tempo, sizeof a.tempo) == 0 &&
         std::memcmp(&a.beatPhase, &b.beatPhase, sizeof a.beatPhase) == 0;
}

TEST(Hearing, TheSameSoundInAnyPiecesGivesTheSameFeatures) {
  const ClickTrack track = MakeClickTrack(48000, 123, 10, 1, 3);
  const std::vector<SoundFeatures> whole = Hear(track.samples, track.rate);
  const long pieces[] = {0, 1, 7, 240, 256, 257, 4096};
  for (long piece : pieces) {
    const std::vector<SoundFeatures> heard = Hear(track.samples, track.rate, piece);
    ASSERT_EQ(heard.size(), whole.size()) << "pieces of " << piece;
    for (size_t i = 0; i < heard.size(); i++) ASSERT_TRUE(SameFeatures(heard[i], whole[i])) << "pieces of " << piece << ", hop " << i;
  }
}

// A steady sine in one band: that band at full level whatever the loudness, the others near nothing.
struct ToneCase {
  double hz;
  int band;
  float amplitude;
};
// hz, band, amplitude
constexpr ToneCase TONE_CASES[] = {
    {80, 0, 0.5f}, {110, 0, 0.01f}, {1000, 1, 0.5f}, {440, 1, 0.02f}, {8000, 2, 0.5f}, {6000, 2, 0.01f},
};

// A sine faded in over 50 ms: begun at once, it would start with a click in every band.
std::vector<float> Tone(int rate, double hz, double seconds, float amplitude) {
  std::vector<float> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); i++) {
    const double t = static_cast<double>(i) / rate;
    samples[i] = amplitude * static_cast<float>(std::min(1.0, t / 0.05) * std::sin(2 * M_PI * hz * t));
  }
  return samples;
}

TEST(Hearing, ASteadyToneFillsItsOwnBand) {
  for (const ToneCase &c : TONE_CASES) {
    const std::vector<SoundFeatures> heard = Hear(Tone(48000, c.hz, 2, c.amplitude), 48000);
    const SoundFeatures &last = heard.back();
    for (int b = 0; b < SOUND_BAND_COUNT; b++) {
      if (b == c.band) {
        EXPECT_GT(last.level[b], 0.95f) << c.hz << " Hz in " << SOUND_BANDS[b].name;
        // The amplitude before the gain keeps the loudness: a sine's bin and its two neighbours.
        EXPECT_NEAR(last.amplitude[b] / c.amplitude, std::sqrt(1.5), 0.05) << c.hz << " Hz";
      } else {
        EXPECT_LT(last.level[b], 0.1f) << c.hz << " Hz in " << SOUND_BANDS[b].name;
      }
    }
  }
}

TEST(Hearing, TheGainFollowsAQuieterTuneUpAgain) {
  std::vector<float> samples = Tone(48000, 1000, 22, 0.4f);
  for (size_t i = 2 * 48000; i < samples.size(); i++) samples[i] *= 0.25f;
  const std::vector<SoundFeatures> heard = Hear(samples, 48000);
  float justAfter = 0, longAfter = 0;
  for (const SoundFeatures &f : heard) {
    if (f.seconds <= 2.2) justAfter = f.level[1];
    longAfter = f.level[1];
  }
  EXPECT_NEAR(justAfter, 0.25f, 0.05f);
  EXPECT_GT(longAfter, 0.95f);
}

}  // namespace
