// Songs written to files inside the tests through FFmpeg's libraries, and files damaged mid-way.
#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <string>
#include <vector>

// `mono` written to `path` by `encoder` at `rate` in `channels` equal channels, through FFmpeg's
// libraries; the container is the one the file's name ends in.
bool WriteSong(const std::string &path, const char *encoder, AVSampleFormat format, int rate, int channels,
               const std::vector<float> &mono);
// Bytes in the middle of a file overwritten with a pattern no encoder writes.
void Damage(const std::string &path);
