// The settings file: window size, frame-rate line and pacing, read once through the library.
#include <cstdio>
#include <string>

#include "app/app.h"

// Larger windows end in an X error or an unbounded canvas instead of the library's error path.
static const int MAX_WINDOW_SIDE = 8192;

bool WindowSideAllowed(long side) { return side > 0 && side <= MAX_WINDOW_SIDE; }

static int ReadWindowSide(const char *keyName, int fallback) {
  const int value = get_config_int("Screen", keyName, fallback);
  return WindowSideAllowed(value) ? value : fallback;
}

// The library's configuration reader is fragile with unusual text: malformed UTF-8 (a 0xFF lead
// byte followed by continuation bytes) makes it loop forever, and some mixes of control bytes make
// it write past a 256-byte buffer. Its keys and numbers are plain ASCII, so it is given only that:
// every other byte becomes '?', and a line is cut at MAX_CONFIG_LINE characters. A settings file is
// small; more than MAX_CONFIG_BYTES is not read.
static const size_t MAX_CONFIG_BYTES = 1 << 20;
static const size_t MAX_CONFIG_LINE = 200;

static std::string ReadConfigText(const char *path) {
  std::string raw(MAX_CONFIG_BYTES, '\0');
  FILE *f = fopen(path, "rb");
  if (!f) return std::string();
  raw.resize(fread(&raw[0], 1, MAX_CONFIG_BYTES, f));
  fclose(f);
  std::string text;
  size_t column = 0;
  for (char c : raw) {
    const bool lineEnd = c == '\n';
    if (!lineEnd && column >= MAX_CONFIG_LINE) continue;
    const bool plain = lineEnd || c == '\t' || c == '\r' || (c >= 0x20 && c < 0x7F);
    text += plain ? c : '?';
    column = lineEnd ? 0 : column + 1;
  }
  return text;
}

void ReadConfig() {
  const std::string text = ReadConfigText("kivra.cfg");
  set_config_data(text.data(), static_cast<int>(text.size()));
  ARESX = ReadWindowSide("RESX", 800);
  ARESY = ReadWindowSide("RESY", 600);
  displayFPS = get_config_int("Screen", "displayFPS", 1);
  maxFPS = get_config_int("Screen", "maxFPS", 0);
  fullscreen = get_config_int("Screen", "fullscreen", 0);
}
