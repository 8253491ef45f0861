// Fuzz target: any bytes as a recorder's script give events in frame order inside the window (a
// journal's own window, when the bytes are one), or one printable line saying what is wrong.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "record.h"

// The script lives in memory: nothing is left in the temporary directory, however the run ends.
static int scriptFd = -1;
static std::string scriptPath;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scriptFd = memfd_create("kivra-fuzz-script", MFD_CLOEXEC);
  if (scriptFd < 0) abort();
  scriptPath = "/proc/self/fd/" + std::to_string(scriptFd);
  return 0;
}

static void CheckEvents(const ScriptHeader &header, const std::vector<ScriptEvent> &events) {
  const int width = header.journal ? header.width : ARESX;
  const int height = header.journal ? header.height : ARESY;
  long lastFrame = 0;
  int lastLine = 0;
  for (const ScriptEvent &e : events) {
    if (e.frame < lastFrame || e.frame > 1000000000L || e.line <= lastLine) abort();
    if (e.kind == EVENT_POINTER && (e.x < 0 || e.x >= width || e.y < 0 || e.y >= height)) abort();
    if (e.kind == EVENT_BUTTON && e.code != 1 && e.code != 2) abort();
    if (e.kind == EVENT_KEY && (e.code <= 0 || e.code >= KEY_MAX)) abort();
    ApplyEvent(e);
    lastFrame = e.frame;
    lastLine = e.line;
  }
}

// The first four bytes give the window's width and height (two little-endian bytes each, taken
// modulo 8192, plus one); the rest is the script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  ARESX = (data[0] | data[1] << 8) % 8192 + 1;
  ARESY = (data[2] | data[3] << 8) % 8192 + 1;
  if (ftruncate(scriptFd, 0) != 0 || pwrite(scriptFd, data + 4, size - 4, 0) != static_cast<ssize_t>(size - 4)) abort();
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  if (ReadScript(scriptPath.c_str(), &events, &header, &error)) {
    CheckEvents(header, events);
    return 0;
  }
  // A quoted word is cut to 40 bytes, and each of them written as at most four characters; an
  // unknown setting's line also lists the settings a journal may name.
  if (error.empty() || error.size() > 700) abort();
  for (char c : error) {
    if (c < 0x20 || c > 0x7E) abort();
  }
  return 0;
}
