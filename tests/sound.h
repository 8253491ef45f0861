// Sounds made inside the tests, written to files, and onsets scored against where they truly are.
#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <string>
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

// `mono` written to `path` by `encoder` at `rate` in `channels` equal channels, through FFmpeg's
// libraries; the container is the one the file's name ends in.
bool WriteSong(const std::string &path, const char *encoder, AVSampleFormat format, int rate, int channels,
               const std::vector<float> &mono);
// Bytes in the middle of a file overwritten with a pattern no encoder writes.
void Damage(const std::string &path);
