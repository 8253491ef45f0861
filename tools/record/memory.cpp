// Whether a recording's buffers fit in the memory the recorder may have, told before the run.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "record.h"

namespace {

// Bytes a recording holds per pixel, measured as the peak resident size of clips of 2048x2048 and
// 4096x4096 (60 and 6 frames) and rounded up. Every recording holds the window's memory bitmap, the
// canvas and the window's pixels as bytes (14 a pixel), and its clip's pixels as bytes; each kind
// adds its encoder's. A WebP's workers each hold an encoder, and the frames waiting for them some
// PENDING bytes in all.
const uint64_t WINDOW_BYTES = 15;
const uint64_t PENDING = 96u << 20;

uint64_t ClipBytesPerPixel(OutputKind kind) {
  switch (kind) {
    case OUTPUT_WEBP: return 8 + 28 * static_cast<uint64_t>(WebPWorkers());
    case OUTPUT_GIF: return 4;
    case OUTPUT_MP4: return 64;
    case OUTPUT_WEBM: return 150;
    default: return 3;
  }
}

// A "Name:  N kB" line of a /proc file, in bytes; `fallback` when there is none.
uint64_t ProcBytes(const char *file, const std::string &name, uint64_t fallback) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stoull(line.substr(name.size() + 1)) << 10;
  }
  return fallback;
}

// What a limit of the process's leaves of it, once `used` is taken.
uint64_t LeftUnder(int resource, uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// "1.5 GB", "2.0 million": to a tenth of the unit.
std::string Figure(uint64_t count, double unit, const char *name) {
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", count / unit, name);
  return text;
}

uint64_t MemoryAvailable() {
  const uint64_t free = ProcBytes("/proc/meminfo", "MemAvailable", UINT64_MAX);
  const uint64_t underAddressSpace = LeftUnder(RLIMIT_AS, ProcBytes("/proc/self/status", "VmSize", 0));
  const uint64_t underData = LeftUnder(RLIMIT_DATA, ProcBytes("/proc/self/status", "VmData", 0));
  return std::min({free, underAddressSpace, underData});
}

}  // namespace

bool CheckMemory(OutputKind kind, int width, int height, int clipWidth, int clipHeight, std::string *error) {
  const uint64_t window = static_cast<uint64_t>(width) * height, clip = static_cast<uint64_t>(clipWidth) * clipHeight;
  const uint64_t needed = window * WINDOW_BYTES + clip * ClipBytesPerPixel(kind) + (kind == OUTPUT_WEBP ? PENDING : 0);
  const uint64_t available = MemoryAvailable();
  if (needed <= available) return true;
  // The largest window of this shape whose recording fits, in pixels.
  const uint64_t perPixel = std::max<uint64_t>(1, needed / window);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return Fail(error, "a " + size + " window's recording needs about " + Figure(needed, 1e9, "GB") + " of memory and " +
                         Figure(available, 1e9, "GB") + " is available: a window of at most about " +
                         Figure(available / perPixel, 1e6, "million") + " pixels fits");
}
