// The program's command line: options that override the settings file for one run.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "program/program.h"
#include "app/options.h"

RunOptions runOptions;

static const char *const USAGE_HEAD =
    "usage: kivra [options]\n"
    "Glowing particles that burst in chain reactions, steered by mouse and keys.\n"
    "Escape or the window's close button ends it; SIGTERM, SIGINT, SIGHUP or SIGQUIT\n"
    "end it in order too, and then the process by that signal.\n";
static const char *const USAGE_TAIL =
    "  --seed N          seed of the random generator, 0 to 4294967295\n"
    "                    (default: the calendar time)\n"
    "  --root            draw into the window named by XSCREENSAVER_WINDOW, else into\n"
    "                    the root window (the desktop's background)\n"
    "  --window-id ID    draw into the window ID (decimal or 0x hex), with --root too\n"
    "  --tour SECONDS    there, a change of look every SECONDS, 0 for none\n"
    "                    (default 20)\n"
    "  --journal FILE    write the session to FILE, for kivra-record --script to\n"
    "                    replay\n"
    "  --help            show this help and end\n"
    "  --version         show the version and end\n"
    "Options override kivra.cfg for this run, and may be cut short (--full for\n"
    "--fullscreen) or given as --name=VALUE. kivra.cfg and bfont.pcx are read from\n"
    "the working directory, else from $XDG_CONFIG_HOME/kivra (by default\n"
    "~/.config/kivra), else from the samples installed with the program.\n";

std::string KivraUsage() { return USAGE_HEAD + SettingsHelp(false) + USAGE_TAIL; }

// The program's own options; the settings' come from their table.
static const std::vector<KnownOption> KIVRA_OPTIONS = {
    {"--help", false},  {"-h", false},          {"--version", false}, {"--seed", true},
    {"--root", false},  {"--window-id", true},  {"--tour", true},     {"--journal", true},
};

// The longest tour step: a day.
static const long LONGEST_TOUR = 86400;

static bool BadValue(const GivenOption &option, const char *wanted, std::string *error) {
  *error = option.name + ": " + wanted + ", not " + Quoted(option.value);
  return false;
}

static bool ReadRunOption(const GivenOption &option, std::string *error) {
  long n = 0;
  if (const Setting *setting = SettingOfOption(option.name, false)) {
    if (!ReadSettingOption(*setting, option, &runOptions.settings)) return BadValue(option, setting->wanted, error);
  } else if (option.name == "--help" || option.name == "-h") {
    runOptions.help = true;
  } else if (option.name == "--version") {
    runOptions.version = true;
  } else if (option.name == "--seed") {
    if (!ReadDecimal(option.value, 0, 4294967295L, &n)) return BadValue(option, "0 to 4294967295", error);
    runOptions.seed = static_cast<unsigned>(n);
    runOptions.seedGiven = true;
  } else if (option.name == "--root") {
    runOptions.root = true;
  } else if (option.name == "--window-id") {
    if (!ReadWindowId(option.value, &runOptions.windowId)) {
      return BadValue(option, "a window's number, decimal or 0x hex", error);
    }
    runOptions.windowIdGiven = true;
  } else if (option.name == "--tour") {
    if (!ReadDecimal(option.value, 0, LONGEST_TOUR, &n)) return BadValue(option, "0 to 86400 seconds", error);
    runOptions.tour = static_cast<int>(n);
  } else if (option.name == "--journal") {
    if (option.value.empty()) return BadValue(option, "a file name", error);
    runOptions.journal = option.value;
  }
  return true;
}

// Options that only make sense together, or never do.
static bool CheckCombinations(std::string *error) {
  const bool saver = runOptions.root || runOptions.windowIdGiven;
  const bool full = runOptions.settings.count(&fullscreen) > 0;
  const bool monitorGiven = runOptions.settings.count(&monitor) > 0;
  // --root with --window-id is how a screen saver's settings dialog previews the saver's command
  // line; the window id wins (RunSaver).
  if (saver && (full || monitorGiven || runOptions.settings.count(&ARESX) > 0)) {
    *error = std::string(full ? "--fullscreen" : monitorGiven ? "--monitor" : "--size") +
             " is for kivra's own window, not with --root or --window-id";
  } else if (saver && !runOptions.journal.empty()) {
    // Nobody plays a screen saver: there is no input to keep.
    *error = "--journal is for kivra's own window, not with --root or --window-id";
  } else if (!saver && runOptions.tour >= 0) {
    // Held keys are what the tour types, and in the program's own window the keyboard's state
    // replaces them at every poll.
    *error = "--tour needs --root or --window-id";
  } else {
    return true;
  }
  return false;
}

bool ReadWindowId(const std::string &text, unsigned long *id) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex) {
    long n = 0;
    if (!ReadDecimal(text, 0, 4294967295L, &n)) return false;
    *id = static_cast<unsigned long>(n);
    return true;
  }
  // X resource numbers fit in 32 bits: at most eight digits.
  if (text.size() > 10) return false;
  unsigned long n = 0;
  for (size_t i = 2; i < text.size(); i++) {
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    const bool digit = c >= '0' && c <= '9', letter = c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
    n = n * 16 + static_cast<unsigned long>(digit ? c - '0' : c - 'a' + 10);
  }
  *id = n;
  return true;
}

static std::vector<KnownOption> KnownKivraOptions() {
  std::vector<KnownOption> known = SettingOptions(false);
  known.insert(known.end(), KIVRA_OPTIONS.begin(), KIVRA_OPTIONS.end());
  return known;
}

bool ParseArguments(int argc, char **argv, std::string *error) {
  runOptions = RunOptions();
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  if (!SplitCommandLine(argc, argv, KnownKivraOptions(), &options, &operands, error)) return false;
  if (!operands.empty()) {
    *error = "unexpected argument " + Quoted(operands[0]);
    return false;
  }
  for (const GivenOption &option : options) {
    if (!ReadRunOption(option, error)) return false;
  }
  return CheckCombinations(error);
}
