// The program's command line: options that override the settings file for one run.
#include <string>
#include <vector>

#include "program/program.h"
#include "app/options.h"

RunOptions runOptions;

const char *const USAGE =
    "usage: kivra [options]\n"
    "Glowing particles that burst in chain reactions, steered by mouse and keys.\n"
    "Escape or the window's close button ends it.\n"
    "  --fullscreen      fill the whole screen at its own size\n"
    "  --size WxH        window size in pixels, each side 1 to 8192\n"
    "  --max-fps N       at most N frames a second, 0 to 1000; 0 never waits\n"
    "  --show-fps 0|1    hide or show the frame-rate line\n"
    "  --seed N          seed of the random generator, 0 to 4294967295\n"
    "                    (default: the calendar time)\n"
    "  --help            show this help and end\n"
    "  --version         show the version and end\n"
    "Options override kivra.cfg for this run. kivra.cfg and bfont.pcx are read from the\n"
    "working directory, else from $XDG_CONFIG_HOME/kivra (by default ~/.config/kivra),\n"
    "else from the samples installed with the program.\n";

static const std::vector<OptionSpec> SPECS = {
    {"--help", false},     {"-h", false},        {"--version", false}, {"--fullscreen", false},
    {"--size", true},      {"--max-fps", true},  {"--show-fps", true}, {"--seed", true},
};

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
  }
  return true;
}

bool ParseArguments(int argc, char **argv, std::string *error) {
  runOptions = RunOptions();
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  if (!SplitCommandLine(argc, argv, SPECS, &options, &operands, error)) return false;
  if (!operands.empty()) {
    *error = "unexpected argument " + Quoted(operands[0]);
    return false;
  }
  for (const GivenOption &option : options) {
    if (!ReadRunOption(option, error)) return false;
  }
  return true;
}

void ApplyArguments() {
  if (runOptions.fullscreen) fullscreen = 1;
  if (runOptions.width > 0) {
    ARESX = runOptions.width;
    ARESY = runOptions.height;
  }
  if (runOptions.maxFPS >= 0) maxFPS = runOptions.maxFPS;
  if (runOptions.showFPS >= 0) displayFPS = runOptions.showFPS;
}
