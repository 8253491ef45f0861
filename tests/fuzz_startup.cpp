// Fuzz target: any bytes as kivra.cfg and bfont.pcx must give sane settings and a drawable font, and
// the same bytes read as a look a look within its settings' ranges or one line of refusal.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/looks.h"

static void WriteFile(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name, "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

// The files are read from the working directory: one of the fuzzer's own, removed when it ends.
static char directory[] = "/tmp/kivra-fuzz-XXXXXX";

static void RemoveDirectory() {
  unlink("kivra.cfg");
  unlink("bfont.pcx");
  rmdir(directory);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) abort();
  set_color_depth(32);
  if (!mkdtemp(directory) || chdir(directory) != 0) abort();
  atexit(RemoveDirectory);
  return 0;
}

// The first two bytes give the length of the configuration (little-endian); the rest is the font.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t rest = size - 2;
  size_t configSize = data[0] | data[1] << 8;
  if (configSize > rest) configSize = rest;
  WriteFile("kivra.cfg", data + 2, configSize);
  WriteFile("bfont.pcx", data + 2 + configSize, rest - configSize);
  SettleSettings({{}, ReadSettingsFile(), {}, {}});
  if (ARESX < 1 || ARESX > 8192 || ARESY < 1 || ARESY > 8192) abort();
  // Each picture setting within its range, from kivra.cfg and from the same bytes as a look.
  Look look;
  std::vector<std::string> warnings;
  std::string error;
  const bool looked = ReadLookFile("kivra.cfg", &look, &warnings, &error);
  if (!looked && (error.empty() || error.find('\n') != std::string::npos)) abort();
  for (const Setting &setting : SETTINGS) {
    if (!setting.pictured || setting.high <= setting.low) continue;
    if (*setting.variable < setting.low || *setting.variable > setting.high) abort();
    const auto given = look.settings.find(setting.variable);
    if (looked && given != look.settings.end() && (given->second < setting.low || given->second > setting.high)) abort();
  }
  FONT *loaded = LoadOverlayFont("bfont.pcx");
  BITMAP *target = create_bitmap(64, 64);
  textprintf_ex(target, loaded, 0, 0, makecol(255, 255, 255), -1, "%i FPS", 60);
  destroy_bitmap(target);
  if (loaded != font) destroy_font(loaded);
  return 0;
}
