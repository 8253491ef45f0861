// Sounds made inside the tests, and onsets scored against where they truly are.
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double LEAD_SECONDS = 1, TAIL_SECONDS = 2;
constexpr float NOISE_AMPLITUDE = 0.05f;   // -26 dB below the clicks
constexpr float BASS_AMPLITUDE = 0.25f;
constexpr float CLICK_AMPLITUDE = 0.6f;
constexpr double CLICK_HZ = 2500, CLICK_DECAY_SECONDS = 0.006;
constexpr double BASS_NOTES_HZ[] = {55, 73.42, 82.41, 65.41};
constexpr double FADE_SECONDS = 0.02;  // the music's end: cut off, the bass would end in a click

// A generator of our own: the same noise on every machine and library.
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

}  // namespace

ClickTrack MakeClickTrack(int rate, double bpm, double musicSeconds, float gain, unsigned seed) {
  ClickTrack track;
  track.rate = rate;
  track.musicStart = LEAD_SECONDS;
  track.musicEnd = LEAD_SECONDS + musicSeconds;
  const long total = std::lround((track.musicEnd + TAIL_SECONDS) * rate);
  track.samples.assign(static_cast<size_t>(total), 0.0f);
  Noise noise{seed};
  const double beat = 60 / bpm;
  double bassPhase = 0;
  const long first = std::lround(track.musicStart * rate), last = std::lround(track.musicEnd * rate);
  for (long i = first; i < last; i++) {
    const double t = static_cast<double>(i) / rate - track.musicStart;
    const int beatIndex = static_cast<int>(t / beat);
    bassPhase += 2 * M_PI * BASS_NOTES_HZ[beatIndex % 4] / rate;
    const double fade = std::min(1.0, (track.musicEnd - track.musicStart - t) / FADE_SECONDS);
    track.samples[static_cast<size_t>(i)] =
        static_cast<float>(fade) * (NOISE_AMPLITUDE * noise.Next() + BASS_AMPLITUDE * static_cast<float>(std::sin(bassPhase)));
  }
  // Only whole clicks: one cut short by the music's end would be a click in the truth alone.
  const double clickSeconds = 8 * CLICK_DECAY_SECONDS;
  for (int n = 0; track.musicStart + n * beat + clickSeconds < track.musicEnd; n++) {
    const double click = track.musicStart + n * beat;
    track.clicks.push_back(click);
    const long start = std::lround(click * rate);
    const long length = std::lround(clickSeconds * rate);
    for (long j = 0; j < length; j++) {
      const double t = static_cast<double>(j) / rate;
      track.samples[static_cast<size_t>(start + j)] +=
          CLICK_AMPLITUDE * static_cast<float>(std::exp(-t / CLICK_DECAY_SECONDS) * std::sin(2 * M_PI * CLICK_HZ * t));
    }
  }
  for (float &s : track.samples) s *= gain;
  return track;
}

int MatchedOnsets(const std::vector<double> &truth, const std::vector<double> &found, double tolerance) {
  // Both are in time order: walk them together, pairing each found time with the earliest true one
  // still unmatched within reach.
  int matched = 0;
  size_t t = 0;
  for (double f : found) {
    while (t < truth.size() && truth[t] < f - tolerance) t++;
    if (t < truth.size() && std::fabs(truth[t] - f) <= tolerance) matched++, t++;
  }
  return matched;
}

double OnsetFMeasure(const std::vector<double> &truth, const std::vector<double> &found, double tolerance) {
  if (truth.empty() && found.empty()) return 1;
  return 2.0 * MatchedOnsets(truth, found, tolerance) / static_cast<double>(truth.size() + found.size());
}
