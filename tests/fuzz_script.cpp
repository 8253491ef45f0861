// Fuzz target: any bytes as a recorder's script give events in frame order inside the window, or one
// printable line saying what is wrong.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "record.h"

static char scriptPath[] = "/tmp/kivra-fuzz-script-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const int fd = mkstemp(scriptPath);
  if (fd < 0) abort();
  close(fd);
  return 0;
}

static void CheckEvents(const std::vector<ScriptEvent> &events) {
  long lastFrame = 0;
  int lastLine = 0;
  for (const ScriptEvent &e : events) {
    if (e.frame < lastFrame || e.frame > 1000000000L || e.line <= lastLine) abort();
    if (e.kind == EVENT_POINTER && (e.x < 0 || e.x >= ARESX || e.y < 0 || e.y >= ARESY)) abort();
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
  FILE *f = fopen(scriptPath, "wb");
  if (!f) abort();
  fwrite(data + 4, 1, size - 4, f);
  fclose(f);
  std::vector<ScriptEvent> events;
  std::string error;
  if (ReadScript(scriptPath, &events, &error)) {
    CheckEvents(events);
    return 0;
  }
  // A quoted word is cut to 40 bytes, and each of them written as at most four characters.
  if (error.empty() || error.size() > 300) abort();
  for (char c : error) {
    if (c < 0x20 || c > 0x7E) abort();
  }
  return 0;
}
