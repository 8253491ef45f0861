// The program's command line: options that override the settings file for one run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/program.h"
#include "app/options.h"

// One global record, which ParseArguments fills and the rest of the code here reads.
// ParseArguments joins the settings' options with the program's own table, has the command line
// split against that list, applies each option in the order given and checks combinations last.
// The first refusal ends it with a message in *error. ChooseLook, PrintLooks and SaverMode only
// read the record, so they give the user's answer only after ParseArguments has run.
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
    "  --audio [SOURCE]  play to the sound of SOURCE, a PulseAudio or PipeWire\n"
    "                    source (default: kivra.cfg's [Audio] source, else the\n"
    "                    monitor of the default output: what the desktop plays); a\n"
    "                    SOURCE beginning with - is given as --audio=SOURCE\n"
    "  --no-audio        no sound, whatever kivra.cfg's [Audio] source says\n"
    "  --look NAME       start with the look NAME (or the look file NAME); in the\n"
    "                    screen saver that look alone, else a tour of every look\n"
    "  --looks DIR       look for looks in DIR first\n"
    "  --list-looks      show the looks' names and end\n"
    "  --help            show this help and end\n"
    "  --version         show the version and end\n"
    "Options override kivra.cfg for this run, and may be cut short (--full for\n"
    "--fullscreen) or given as --name=VALUE. kivra.cfg and bfont.pcx are read from\n"
    "the working directory, else from $XDG_CONFIG_HOME/kivra (by default\n"
    "~/.config/kivra), else from the samples installed with the program. Looks are\n"
    "NAME.look files in --looks DIR, ./looks, $XDG_DATA_HOME/kivra/looks (by default\n"
    "~/.local/share/kivra/looks) and the ones installed with the program.\n";

// The settings' lines come between the two halves. The false matches the one passed to
// SettingOptions and SettingOfOption below: the three must agree, or the help would describe other
// options than are accepted.
std::string KivraUsage() { return USAGE_HEAD + SettingsHelp(false) + USAGE_TAIL; }

// The longest tour step: a day.
static const long LONGEST_TOUR = 86400;

// A decimal value from 0 to `high`; -1 for any other text.
static long DecimalOrNone(const std::string &text, long high) {
  // Callers accept values from 0 up, so -1 cannot be mistaken for a number the user gave.
  long n = -1;
  ReadDecimal(text, 0, high, &n);
  return n;
}

// --audio [SOURCE] and --no-audio, the later one given winning.
static bool TakeAudio(int audio, const std::string &source) {
  // Both fields are overwritten together, so no source from an earlier --audio survives a later
  // option.
  runOptions.audio = audio;
  runOptions.audioSource = source;
  return true;
}

// The program's own options (the settings' come from their table): what a refusal says it wants, and
// what the value does to runOptions, false for a value the option does not take.
struct KivraOption {
  KnownOption known;
  // Empty where `take` cannot return false, as for the plain switches: no refusal will quote it.
  const char *wanted;
  // A plain function pointer: the lambdas in the table capture nothing and reach runOptions as a
  // global.
  bool (*take)(const std::string &value);
};

static const KivraOption KIVRA_OPTIONS[] = {
    {{"--help", false}, "", [](const std::string &) { return runOptions.help = true; }},
    {{"-h", false}, "", [](const std::string &) { return runOptions.help = true; }},
    {{"--version", false}, "", [](const std::string &) { return runOptions.version = true; }},
    {{"--seed", true}, "0 to 4294967295", [](const std::string &value) {
       // Refused text gives -1, which the cast turns into 4294967295, itself a valid seed. So
       // seedGiven, the value returned after the comma, tells the two apart, not the seed.
       const long n = DecimalOrNone(value, 4294967295L);
       return runOptions.seed = static_cast<unsigned>(n), runOptions.seedGiven = n >= 0;
     }},
    {{"--root", false}, "", [](const std::string &) { return runOptions.root = true; }},
    {{"--window-id", true}, "a window's number, decimal or 0x hex",
     [](const std::string &value) { return runOptions.windowIdGiven = ReadWindowId(value, &runOptions.windowId); }},
    {{"--tour", true}, "0 to 86400 seconds", [](const std::string &value) {
       // 0 is accepted and means no changes; -1 is refused. CheckCombinations relies on the same
       // split, taking a tour of 0 or more as given.
       return (runOptions.tour = static_cast<int>(DecimalOrNone(value, LONGEST_TOUR))) >= 0;
     }},
    {{"--journal", true}, "a file name",
     [](const std::string &value) { return !(runOptions.journal = value).empty(); }},
    {{"--audio", true, true}, "", [](const std::string &value) { return TakeAudio(1, value); }},
    {{"--no-audio", false}, "", [](const std::string &value) { return TakeAudio(0, value); }},
    {{"--look", true}, "a look's name", [](const std::string &value) { return !(runOptions.lookName = value).empty(); }},
    {{"--looks", true}, "a directory",
     [](const std::string &value) { return !(runOptions.looksDirectory = value).empty(); }},
    {{"--list-looks", false}, "", [](const std::string &) { return runOptions.listLooks = true; }},
};

static bool ReadRunOption(const GivenOption &option, std::string *error) {
  // Null when the name is not a setting's; the program's own table then has to know it.
  const Setting *setting = SettingOfOption(option.name, false);
  bool ok = setting && ReadSettingOption(*setting, option, &runOptions.settings);
  const char *wanted = setting ? setting->wanted : "";
  for (const KivraOption &own : KIVRA_OPTIONS) {
    // A matching row replaces both the settings' verdict and its wording. The comparison is exact,
    // so option.name must hold the full spelling even where the user cut it short.
    if (option.name == own.known.name) ok = own.take(option.value), wanted = own.wanted;
  }
  // For example, --tour with the value abc gives "--tour: 0 to 86400 seconds, not " and then abc
  // as Quoted shows it.
  if (!ok) *error = option.name + ": " + wanted + ", not " + Quoted(option.value);
  return ok;
}

bool SaverMode() { return runOptions.root || runOptions.windowIdGiven; }

// Options that only make sense together, or never do.
static bool CheckCombinations(std::string *error) {
  const bool saver = SaverMode();
  // The settings are keyed by the address of their variable. Being present counts, not the value:
  // a setting given on the command line conflicts whatever it was set to. With several conflicts
  // only one is named, fullscreen before monitor before size.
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
  // A bare 0x is too short to count as hex; it goes to the decimal reader, which refuses it.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex) {
    const long n = DecimalOrNone(text, 4294967295L);
    // On refusal *id keeps what it held, here and in the hex branch.
    if (n >= 0) *id = static_cast<unsigned long>(n);
    return n >= 0;
  }
  // X resource numbers fit in 32 bits: at most eight digits.
  if (text.size() > 10 || text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) return false;
  *id = strtoul(text.c_str() + 2, nullptr, 16);
  // With at most eight digits the result is 4294967295 or less, so strtoul cannot overflow; 0x1a
  // gives 26.
  return true;
}

bool ParseArguments(int argc, char **argv, std::string *error) {
  // Starting from a fresh record keeps nothing from an earlier call.
  runOptions = RunOptions();
  std::vector<KnownOption> known = SettingOptions(false);
  for (const KivraOption &own : KIVRA_OPTIONS) known.push_back(own.known);
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  if (!SplitCommandLine(argc, argv, known, &options, &operands, error)) return false;
  // Every argument must be an option or an option's value; the first stray one is reported.
  if (!operands.empty()) {
    *error = "unexpected argument " + Quoted(operands[0]);
    return false;
  }
  for (const GivenOption &option : options) {
    // Options before the refused one have already been stored, so after false runOptions is only
    // partly filled.
    if (!ReadRunOption(option, error)) return false;
  }
  // Checked once all are read, so --tour 5 --root passes in either order.
  return CheckCombinations(error);
}

Look chosenLook;

bool ChooseLook(std::string *error) {
  chosenLook = Look();
  // No --look is a success too, with chosenLook left at its default.
  if (runOptions.lookName.empty()) return true;
  std::string path;
  std::vector<std::string> warnings;
  // The file is read only once FindLook has succeeded and set the path; either failure leaves its
  // reason in *error, which then gets the option's name in front.
  if (!FindLook(runOptions.lookName, runOptions.looksDirectory, &path, error) ||
      !ReadLookFile(path, &chosenLook, &warnings, error)) {
    *error = "--look: " + *error;
    return false;
  }
  // Reached only after a successful read: warnings do not stop the run, and a failed read reports
  // its error alone.
  for (const std::string &warning : warnings) fprintf(stderr, "kivra: warning: %s\n", warning.c_str());
  return true;
}

void PrintLooks() {
  std::vector<std::string> warnings;
  for (const FoundLook &found : ListLooks(runOptions.looksDirectory, &warnings)) {
    // The stem is padded to 24 columns, not cut: a longer one pushes the name to the right.
    printf("%-24s %s\n", found.stem.c_str(), found.look.name.c_str());
  }
  // Warnings go to stderr, so the list on stdout can be piped without them.
  for (const std::string &warning : warnings) fprintf(stderr, "kivra: warning: %s\n", warning.c_str());
}
