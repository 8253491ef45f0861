// Fuzz target: any bytes as a journal give a replay that keeps within its window, its length and its
// times, and a clip whose frames follow in order; or one printable line saying what is wrong.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "record.h"

// The journal lives in memory: nothing is left in the temporary directory, however the run ends.
static int journalFd = -1;
static std::string journalPath;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  journalFd = memfd_create("kivra-fuzz-journal", MFD_CLOEXEC);
  if (journalFd < 0) abort();
  journalPath = "/proc/self/fd/" + std::to_string(journalFd);
  return 0;
}

static void CheckMessage(const std::string &error) {
  // A quoted word is cut to 40 bytes, and each of them written as at most four characters; an
  // unknown setting's line also lists the settings a journal may name.
  if (error.empty() || error.size() > 700) abort();
  for (char c : error) {
    if (c < 0x20 || c > 0x7E) abort();
  }
}

// The events lie in frame order within the journal's length, a journal's pointer in its own window.
static void CheckEvents(const ScriptHeader &header, const std::vector<ScriptEvent> &events) {
  const int width = header.journal ? header.width : ARESX;
  const int height = header.journal ? header.height : ARESY;
  if (header.journal && (width < 1 || height < 1 || width > MAX_SCREEN_SIDE || height > MAX_SCREEN_SIDE)) abort();
  if (header.journal && (header.end < 1 || (header.format < 2 && !header.times.empty()))) abort();
  long lastFrame = 0;
  int lastLine = 0;
  for (const ScriptEvent &e : events) {
    if (e.frame < lastFrame || e.line <= lastLine || (header.journal && e.frame > header.end)) abort();
    if (e.kind == EVENT_POINTER && (e.x < 0 || e.x >= width || e.y < 0 || e.y >= height)) abort();
    if (e.kind == EVENT_BUTTON && e.code != 1 && e.code != 2) abort();
    if (e.kind == EVENT_KEY && (e.code <= 0 || e.code >= KEY_MAX)) abort();
    if (e.kind == EVENT_FPS && (header.format < 2 || e.code < 0)) abort();
    ApplyEvent(e);
    lastFrame = e.frame;
    lastLine = e.line;
  }
}

// Frame 0 at 0 ms; each time line on a later frame, never earlier in time; counted-on times never
// going back.
static void CheckTimes(const ScriptHeader &header) {
  const std::vector<FrameTime> &times = header.times;
  for (size_t i = 0; i < times.size(); i++) {
    if (i == 0 && (times[0].frame != 0 || times[0].ms != 0)) abort();
    if (i > 0 && (times[i].frame <= times[i - 1].frame || times[i].ms < times[i - 1].ms)) abort();
  }
  double last = 0;
  for (long frame = 0; frame <= header.end && frame < 200; frame++) {
    const double ms = SessionTime(header, frame);
    if (!std::isfinite(ms) || ms < last) abort();
    last = ms;
  }
}

// The replay's options as the recorder settles them, and each animation's frame times.
static void CheckClip(const ScriptHeader &header, const std::vector<ScriptEvent> &events) {
  RecordOptions options;
  std::vector<std::string> warnings;
  std::string error;
  if (!TakeJournal(header, events, &options, &warnings, &error) || !warnings.empty()) abort();
  if (!SettleSpan(header, &options, &error)) abort();
  for (OutputKind kind : {OUTPUT_WEBP, OUTPUT_GIF}) {
    std::vector<long long> times;
    if (!ClipTimesOf(header, options, kind, &times, &error)) {
      CheckMessage(error);
      if (!times.empty()) abort();
      continue;
    }
    if (times.empty()) continue;
    if (static_cast<long>(times.size()) != KeptOf(options.frames, options.from, options.every) + 1) abort();
    if (times[0] != 0 || times.back() > INT_MAX) abort();
    for (size_t i = 1; i < times.size(); i++) {
      if (times[i] < times[i - 1] + (kind == OUTPUT_GIF ? 20 : 11)) abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ARESX = 800;
  ARESY = 600;
  frameRateReplayed = true;
  if (ftruncate(journalFd, 0) != 0 || pwrite(journalFd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  if (!ReadScript(journalPath.c_str(), &events, &header, &error)) {
    CheckMessage(error);
    return 0;
  }
  CheckEvents(header, events);
  if (!header.journal) return 0;
  CheckTimes(header);
  CheckClip(header, events);
  return 0;
}
