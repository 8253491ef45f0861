// Looks: a [Look] section of picture settings, read by the settings file's own reader.
#include "app/looks.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "app/files.h"
#include "app/options.h"

// Turns look text into a Look and back, and finds look files by name or by directory. Reading
// takes two passes over the same text: one of its own records the line of each key and heading,
// then the library's config reader supplies the values, so a message can name the line.
// TakeLookKey then sorts each entry into a word, a setting, a warning or an error. FindLook and
// ListLooks both walk LookDirectories in order, so an earlier directory comes before a later one.
static const char *const LOOK_SECTION = "Look";

// The words a look itself says, beside its settings.
static const char *const LOOK_WORDS[] = {"name", "author", "license"};

// A name as the library compares sections and keys: without case.
static std::string Lowered(const std::string &text) {
  std::string lowered = text;
  // Only ASCII A to Z change, whatever the locale; other bytes pass through as they are.
  for (char &c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lowered;
}
// Where each key of the text is written: by section, then key (both lowered), its first line number;
// and every section's heading as written, with its line number.
using KeyLines = std::map<std::string, std::map<std::string, int>>;
static KeyLines LinesOfKeys(const std::string &text, std::vector<std::pair<std::string, int>> *sections) {
  KeyLines lines;
  std::string section;
  int number = 0;
  std::istringstream in(text);
  for (std::string written; std::getline(in, written);) {
    const std::string line = TrimBlanks(written);
    number++;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // With no closing bracket, find gives npos and the count still runs past the end, so the
      // rest of the line becomes the heading.
      const std::string heading = line.substr(1, line.find(']') - 1);
      section = Lowered(heading);
      sections->push_back({heading, number});
      continue;
    }
    const std::string key = Lowered(TrimBlanks(line.substr(0, line.find('='))));
    // insert leaves an existing entry alone, so a key written twice keeps its first line.
    lines[section].insert({key, number});
  }
  return lines;
}

// The setting whose key (or height's key) in kivra.cfg is `key`, without case; nullptr for none.
static const Setting *SettingOfKey(const std::string &key) {
  for (const Setting &setting : SETTINGS) {
    if (strcasecmp(setting.key, key.c_str()) == 0 || (setting.heightKey && strcasecmp(setting.heightKey, key.c_str()) == 0)) {
      return &setting;
    }
  }
  return nullptr;
}

// One key of [Look]: its word or its setting into `look`; false with `error` for a value refused.
static bool TakeLookKey(const std::string &key, const std::string &value, const std::string &where, Look *look,
                        std::vector<std::string> *warnings, std::string *error) {
  // Same order as LOOK_WORDS, since the loop pairs the two by index; a word added to one must be
  // added to the other, here and in LookText.
  std::string *words[] = {&look->name, &look->author, &look->license};
  for (size_t k = 0; k < std::size(LOOK_WORDS); k++) {
    if (strcasecmp(key.c_str(), LOOK_WORDS[k]) == 0) {
      *words[k] = TrimBlanks(value.substr(0, value.find('#')));
      return true;
    }
  }
  const Setting *setting = SettingOfKey(key);
  if (!setting) {
    // Unknown keys and settings outside the picture only warn and still return true, so the rest
    // of the look is read.
    warnings->push_back(where + "unknown key " + Quoted(key) + " passed over");
  } else if (!setting->pictured) {
    warnings->push_back(where + key + " is not the picture's: a look passes it over");
  } else {
    long n = 0;
    if (!ReadSettingValue(*setting, value, &n)) {
      *error = where + setting->key + ": " + setting->wanted + ", not " + Quoted(TrimBlanks(value));
      return false;
    }
    // The layer is keyed by the address of the setting's variable, which is how LookText and
    // LookOfNow find the same setting again.
    look->settings[setting->variable] = static_cast<int>(n);
  }
  return true;
}

// The [Look] section's keys and values, through the library's reader, each with its line from `lines`.
struct LookEntry {
  std::string key, value;
  int line;
};
static std::vector<LookEntry> LookEntries(const std::string &text, const std::map<std::string, int> &lines) {
  std::vector<LookEntry> entries;
  // The text takes the place of the current configuration while it is read, so the program's own
  // is pushed first and popped afterwards. Names and values are copied into strings before the
  // pop, because the library's pointers belong to the state it discards.
  push_config_state();
  set_config_data(text.data(), static_cast<int>(text.size()));
  const char **names = nullptr;
  const int count = list_config_entries(LOOK_SECTION, &names);
  for (int k = 0; k < count; k++) {
    const auto line = lines.find(Lowered(names[k]));
    entries.push_back({names[k], get_config_string(LOOK_SECTION, names[k], ""), line == lines.end() ? 0 : line->second});
  }
  free_config_entries(&names);
  pop_config_state();
  // File order makes warnings come out from top to bottom and makes the first refused value in the
  // file the one reported. An entry without a known line has 0 and sorts to the front.
  std::sort(entries.begin(), entries.end(), [](const LookEntry &a, const LookEntry &b) { return a.line < b.line; });
  return entries;
}

bool ReadLookText(const std::string &text, const std::string &shown, Look *look, std::vector<std::string> *warnings,
                  std::string *error) {
  *look = Look();
  std::vector<std::pair<std::string, int>> sections;
  KeyLines lines = LinesOfKeys(text, &sections);
  for (const auto &section : sections) {
    if (Lowered(section.first) != "look") {
      warnings->push_back(shown + ":" + std::to_string(section.second) + ": only [Look] is read; [" + section.first +
                          "] passed over");
    }
  }
  const auto outside = lines.find("");
  if (outside != lines.end() && !outside->second.empty()) {
    // The map is ordered by key, not by line, so the smallest line number has to be searched for;
    // one warning then covers all these keys.
    int first = outside->second.begin()->second;
    for (const auto &key : outside->second) first = std::min(first, key.second);
    warnings->push_back(shown + ":" + std::to_string(first) + ": keys before [Look] passed over");
  }
  // Indexing with [] adds an empty map when the text has no [Look]; there are then no entries, and
  // the check for a name below refuses the text.
  for (const LookEntry &entry : LookEntries(text, lines["look"])) {
    const std::string where = shown + ":" + std::to_string(entry.line) + ": ";
    if (!TakeLookKey(entry.key, entry.value, where, look, warnings, error)) return false;
  }
  if (look->name.empty()) {
    *error = shown + ": not a look: no [Look] section with a name";
    return false;
  }
  return true;
}

static bool ReadableFile(const std::string &path) {
  FILE *f = OpenRegularFile(path.c_str());
  if (f) fclose(f);
  return f != nullptr;
}

bool ReadLookFile(const std::string &path, Look *look, std::vector<std::string> *warnings, std::string *error) {
  bool whole = false;
  const std::string text = ReadConfigText(path.c_str(), MAX_LOOK_BYTES, &whole);
  // Too long and unreadable both arrive as not whole; the file is opened once more only to choose
  // between the two messages.
  if (!whole) {
    const std::string kib = std::to_string(MAX_LOOK_BYTES / 1024);
    *error = Quoted(path, path.size()) + (ReadableFile(path) ? ": larger than " + kib + " KiB, not a look"
                                                             : ": cannot read it (missing, or not a regular file)");
    return false;
  }
  return ReadLookText(text, path, look, warnings, error);
}

std::string LookText(const Look &look) {
  std::string text = "[Look]\n";
  const std::string *words[] = {&look.name, &look.author, &look.license};
  for (size_t k = 0; k < std::size(LOOK_WORDS); k++) {
    // An empty word is left out and reads back as empty, because ReadLookText starts from a fresh
    // Look.
    if (!words[k]->empty()) text += std::string(LOOK_WORDS[k]) + " = " + *words[k] + "\n";
  }
  for (const Setting &setting : SETTINGS) {
    const auto given = look.settings.find(setting.variable);
    if (setting.pictured && given != look.settings.end()) {
      text += std::string(setting.key) + " = " + SettingValueText(setting, given->second) + "\n";
    }
  }
  return text;
}

Look LookOfNow(const std::string &name, const std::string &author, const std::string &license) {
  Look look = {name, author, license, {}};
  for (const Setting &setting : SETTINGS) {
    if (setting.pictured) look.settings[setting.variable] = *setting.variable;
  }
  return look;
}

static const std::string LOOK_SUFFIX = ".look";

static bool EndsInSuffix(const std::string &name) {
  // The strict comparison demands a stem: "a.look" (6 characters against 5) passes, ".look" alone
  // does not.
  return name.size() > LOOK_SUFFIX.size() && name.compare(name.size() - LOOK_SUFFIX.size(), LOOK_SUFFIX.size(), LOOK_SUFFIX) == 0;
}

bool FindLook(const std::string &name, const std::string &given, std::string *path, std::string *error) {
  // A name that is already a file is accepted without looking at the disk; a missing one shows up
  // when it is read.
  if (name.find('/') != std::string::npos || EndsInSuffix(name)) {
    *path = name;
    return true;
  }
  for (const std::string &directory : LookDirectories(given)) {
    *path = directory + "/" + name + LOOK_SUFFIX;
    if (ReadableFile(*path)) return true;
  }
  *error = "no look named " + Quoted(name) + " (--list-looks names them)";
  return false;
}

// The stems of a directory's look files, in byte order.
static std::vector<std::string> StemsIn(const std::string &directory) {
  std::vector<std::string> stems;
  DIR *dir = opendir(directory.c_str());
  // A directory that cannot be opened counts as one without looks.
  if (!dir) return stems;
  while (const dirent *entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (EndsInSuffix(file) && file[0] != '.') stems.push_back(file.substr(0, file.size() - LOOK_SUFFIX.size()));
  }
  closedir(dir);
  std::sort(stems.begin(), stems.end());
  return stems;
}

std::vector<FoundLook> ListLooks(const std::string &given, std::vector<std::string> *warnings) {
  std::map<std::string, FoundLook> found;
  for (const std::string &directory : LookDirectories(given)) {
    for (const std::string &stem : StemsIn(directory)) {
      // A stem enters `found` only once its file has read, so a broken file is warned about and
      // leaves the stem open to a later directory. The map also gives the byte order of the
      // result.
      if (found.count(stem)) continue;
      FoundLook entry = {stem, directory + "/" + stem + LOOK_SUFFIX, {}};
      // Collects the warnings of a look that does read, which are dropped here; only failures
      // reach the caller.
      std::vector<std::string> passed;
      std::string error;
      if (ReadLookFile(entry.path, &entry.look, &passed, &error)) {
        found[stem] = entry;
      } else {
        warnings->push_back(error);
      }
    }
  }
  std::vector<FoundLook> looks;
  for (const auto &entry : found) looks.push_back(entry.second);
  return looks;
}
