// The settings file: each setting's key in its section, read once through the library.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/files.h"
#include "app/options.h"

static bool FitsAnInt(long value) { return value >= INT_MIN && value <= INT_MAX; }
static bool WindowSideAllowed(long side) { return side > 0 && side <= MAX_WINDOW_SIDE; }

// The key's value read as the library reads it (strtol, any base prefix, text after the number
// ignored), but the number as written is range-checked before it becomes an int: the library cuts
// it to 32 bits first, so "4294967297" would pass as 1. Missing, empty or not allowed: none.
static void ReadInt(const char *section, const char *keyName, int *variable, bool (*allowed)(long), SettingLayer *layer) {
  const char *text = get_config_string(section, keyName, nullptr);
  if (!text || !text[0]) return;
  errno = 0;
  const long value = strtol(text, nullptr, 0);
  if (errno != ERANGE && allowed(value)) (*layer)[variable] = static_cast<int>(value);
}

// The library's configuration reader is fragile with unusual text: malformed UTF-8 (a 0xFF lead
// byte followed by continuation bytes) makes it loop forever, and some mixes of control bytes make
// it write past a 256-byte buffer. Its keys and numbers are plain ASCII, so it is given only that:
// every other byte becomes '?', and a line is cut at MAX_CONFIG_LINE characters. A settings file is
// small; more than MAX_CONFIG_BYTES is not read.
static const size_t MAX_CONFIG_LINE = 200;
static const size_t MAX_CONFIG_BYTES = 1 << 20;

std::string ReadConfigText(const char *path, size_t limit, bool *whole) {
  // One byte more than the limit tells whether the file went past it.
  std::string raw(limit + 1, '\0');
  FILE *f = OpenRegularFile(path);
  if (whole) *whole = f != nullptr;
  if (!f) return std::string();
  raw.resize(fread(&raw[0], 1, limit + 1, f));
  fclose(f);
  if (raw.size() > limit) {
    raw.resize(limit);
    if (whole) *whole = false;
  }
  // As '?' the mark would hide the first line.
  const size_t start = raw.compare(0, sizeof UTF8_BOM - 1, UTF8_BOM) == 0 ? sizeof UTF8_BOM - 1 : 0;
  std::string text;
  size_t column = 0;
  for (char c : raw.substr(start)) {
    const bool lineEnd = c == '\n';
    if (!lineEnd && column >= MAX_CONFIG_LINE) continue;
    const bool plain = lineEnd || c == '\t' || c == '\r' || (c >= 0x20 && c < 0x7F);
    text += plain ? c : '?';
    column = lineEnd ? 0 : column + 1;
  }
  return text;
}

// A number as the library reads it; a name or a picture size as an option gives it.
static void ReadKey(const Setting &setting, SettingLayer *layer) {
  const char *text = get_config_string(setting.section, setting.key, nullptr);
  if (setting.form == SETTING_WINDOW) {
    ReadInt(setting.section, setting.key, setting.variable, WindowSideAllowed, layer);
    ReadInt(setting.section, setting.heightKey, setting.height, WindowSideAllowed, layer);
  } else if ((setting.pictured || strcmp(setting.section, "Screen") != 0) && setting.high > setting.low) {
    // A look's setting holds to the range a look keeps it in, and a section the program gained later
    // to plain numbers within their ranges: anything else is missing.
    long value = 0;
    if (text && ReadSettingValue(setting, text, &value)) (*layer)[setting.variable] = static_cast<int>(value);
  } else if (setting.form == SETTING_NUMBER || setting.form == SETTING_SWITCH) {
    ReadInt(setting.section, setting.key, setting.variable, FitsAnInt, layer);
  } else if (text) {
    ReadSettingOption(setting, {setting.key, text}, layer);
  }
}

SettingLayer ReadSettingsFile(std::string *audioSource) {
  const std::string text = ReadConfigText(FindStartUpFile("kivra.cfg").c_str(), MAX_CONFIG_BYTES, nullptr);
  set_config_data(text.data(), static_cast<int>(text.size()));
  SettingLayer layer;
  for (const Setting &setting : SETTINGS) ReadKey(setting, &layer);
  if (audioSource) *audioSource = get_config_string("Audio", "source", "");
  return layer;
}
