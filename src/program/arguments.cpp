// The program's command line: options that override the settings file for one run.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "program/program.h"
#include "app/options.h"

RunOptions runOptions;

const char *const USAGE =
    "usage: kivra [options]\n"
    "Glowing particles that burst in chain reactions, steered by mouse and keys.\n"
    "Escape or the window's close button ends it; SIGTERM, SIGINT, SIGHUP or SIGQUIT\n"
    "end it in order too, and then the process by that signal.\n"
    "  --fullscreen      fill the whole screen at its own size\n"
    "  --size WxH        window size in pixels, each side 1 to 8192\n"
    "  --smooth          stretch the picture smoothly instead of in blocks\n"
    "  --no-smooth       in blocks (the screen saver's picture is smooth unless told)\n"
    "  --aspect A        stretch (over the whole window), fill (keep the picture's\n"
    "                    shape, crop what overflows) or fit (keep it whole, black bars)\n"
    "  --resolution WxH  the work picture's size at start, 20x15 to 2400x1800 by\n"
    "                    20x15 (F5 and F6 step on from there; default 200x150)\n"
    "  --max-fps N       at most N frames a second, 0 to 1000; 0 never waits\n"
    "  --show-fps 0|1    hide or show the frame-rate line\n"
    "  --seed N          seed of the random generator, 0 to 4294967295\n"
    "                    (default: the calendar time)\n"
    "  --root            draw into the window named by XSCREENSAVER_WINDOW, else into\n"
    "                    the root window (the desktop's background)\n"
    "  --window-id ID    draw into the window ID, decimal or 0x hex (also with --root)\n"
    "  --tour SECONDS    there, a change of look every SECONDS, 0 for none (default 20)\n"
    "  --journal FILE    write the session to FILE, for kivra-record --script to replay\n"
    "  --help            show this help and end\n"
    "  --version         show the version and end\n"
    "Options override kivra.cfg for this run. kivra.cfg and bfont.pcx are read from the\n"
    "working directory, else from $XDG_CONFIG_HOME/kivra (by default ~/.config/kivra),\n"
    "else from the samples installed with the program.\n";

static const std::vector<KnownOption> KNOWN_OPTIONS = {
    {"--help", false},     {"-h", false},        {"--version", false}, {"--fullscreen", false},
    {"--smooth", false},   {"--no-smooth", false}, {"--aspect", true},   {"--resolution", true},
    {"--size", true},      {"--max-fps", true},  {"--show-fps", true}, {"--seed", true},
    {"--root", false},     {"--window-id", true}, {"--tour", true},   {"--journal", true},
};

// The longest tour step: a day.
static const long LONGEST_TOUR = 86400;

static bool BadValue(const GivenOption &option, const char *wanted, std::string *error) {
  *error = option.name + ": " + wanted + ", not " + Quoted(option.value);
  return false;
}

static bool ReadRunOption(const GivenOption &option, std::string *error) {
  long n = 0;
  if (option.name == "--help" || option.name == "-h") {
    runOptions.help = true;
  } else if (option.name == "--version") {
    runOptions.version = true;
  } else if (option.name == "--fullscreen") {
    runOptions.fullscreen = true;
  } else if (option.name == "--smooth" || option.name == "--no-smooth") {
    runOptions.smooth = option.name == "--smooth" ? 1 : 0;
  } else if (option.name == "--aspect") {
    const auto named = std::find(std::begin(ASPECT_NAMES), std::end(ASPECT_NAMES), option.value);
    if (named == std::end(ASPECT_NAMES)) return BadValue(option, "stretch, fill or fit", error);
    runOptions.aspect = static_cast<int>(named - std::begin(ASPECT_NAMES));
  } else if (option.name == "--resolution") {
    int height = 0;
    if (!ReadResolution(option.value, &runOptions.resolution, &height)) {
      return BadValue(option, "20x15 to 2400x1800 by 20x15", error);
    }
  } else if (option.name == "--size") {
    if (!ReadWindowSize(option.value, &runOptions.width, &runOptions.height)) {
      return BadValue(option, "WIDTHxHEIGHT, each 1 to 8192 pixels", error);
    }
  } else if (option.name == "--max-fps") {
    if (!ReadDecimal(option.value, 0, 1000, &n)) return BadValue(option, "0 to 1000 frames a second", error);
    runOptions.maxFPS = static_cast<int>(n);
  } else if (option.name == "--show-fps") {
    if (!ReadDecimal(option.value, 0, 1, &n)) return BadValue(option, "0 or 1", error);
    runOptions.showFPS = static_cast<int>(n);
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
  // --root with --window-id is how a screen saver's settings dialog previews the saver's command
  // line; the window id wins (RunSaver).
  if (saver && (runOptions.fullscreen || runOptions.width > 0)) {
    *error = std::string(runOptions.fullscreen ? "--fullscreen" : "--size") +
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

bool ParseArguments(int argc, char **argv, std::string *error) {
  runOptions = RunOptions();
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  if (!SplitCommandLine(argc, argv, KNOWN_OPTIONS, &options, &operands, error)) return false;
  if (!operands.empty()) {
    *error = "unexpected argument " + Quoted(operands[0]);
    return false;
  }
  for (const GivenOption &option : options) {
    if (!ReadRunOption(option, error)) return false;
  }
  return CheckCombinations(error);
}

void ApplyArguments() {
  if (runOptions.fullscreen) fullscreen = 1;
  if (runOptions.smooth >= 0) smooth = runOptions.smooth;
  if (runOptions.aspect >= 0) aspect = runOptions.aspect;
  if (runOptions.resolution > 0) {
    RESX = runOptions.resolution;
    RESY = RESX * 3 / 4;
  }
  if (runOptions.width > 0) {
    ARESX = runOptions.width;
    ARESY = runOptions.height;
  }
  if (runOptions.maxFPS >= 0) maxFPS = runOptions.maxFPS;
  if (runOptions.showFPS >= 0) displayFPS = runOptions.showFPS;
}
