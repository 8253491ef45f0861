// Sounds made inside the tests, and onsets scored against where they truly are.
#pragma once

#include <vector>

// A click track: silence, then clicks on every beat over white noise and a bass line that changes
// note on every beat without a break in its wave, then silence again.
struct ClickTrack {
  int rate;
  std::vector<float> samples;
  std::vector<double> clicks;  // each click's start, seconds
  double musicStart, musicEnd;  // seconds: silence before and after
};
ClickTrack MakeClickTrack(int rate, double bpm, double musicSeconds, float gain, unsigned seed);

// How many found times lie within `tolerance` seconds of a true one, each true time matched once.
int MatchedOnsets(const std::vector<double> &truth, const std::vector<double> &found, double tolerance);
// The F-measure of found onsets against true ones (1 when both are empty).
double OnsetFMeasure(const std::vector<double> &truth, const std::vector<double> &found, double tolerance);
