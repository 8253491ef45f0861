// The command line's screen-saver options: window numbers as daemons write them, and which options go together.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/program.h"
#include "support.h"

namespace {

// Checks the command-line parser by giving it lists of words and comparing success, the exact
// error text and the global runOptions. Parse builds the argument array; a test then reads
// runOptions, or passes its settings to SettleSettings as the last layer and looks at the globals
// that result. Each parse replaces what the one before left in runOptions, so checks must directly
// follow the call they belong to. The help test works on text instead: it pulls the options out of
// each program's help and looks them up in the manual page.
struct Parsed {
  bool ok;
  std::string error;
};

// Takes the list by value, because the parser gets writable pointers into the strings.
Parsed Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "kivra");
  // Filled after the program's name is inserted: inserting moves the strings and would leave
  // earlier pointers dangling.
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  Parsed parsed;
  parsed.ok = ParseArguments(static_cast<int>(argv.size()), argv.data(), &parsed.error);
  return parsed;
}

// Collects standard output alone. A command that cannot be started gives an empty text, which the
// help test catches through its minimum number of options.
std::string CommandOutput(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A manual page's source as its reader sees the options: "\-\-out\-size" is --out-size.
std::string ManualText(const std::string &path) {
  std::ifstream file(path);
  std::stringstream source;
  source << file.rdbuf();
  std::string text = source.str();
  // Each replacement removes one backslash, so searching again from the start comes to an end.
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// The options a help lists in its indented left column, "--help, --version" both.
std::vector<std::string> ListedOptions(const std::string &help) {
  std::vector<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match just there, which makes this a test for how
    // the line begins.
    if (line.rfind("  --", 0) != 0) continue;
    // The cut keeps options mentioned in the descriptions further right out of the list.
    const std::string column = line.substr(0, 20);
    // In "  --help, --version" the first hit is at 2 and its name ends at the comma at 8; the
    // search resumes at 4 and finds the second at 10. A single hyphen inside a name does not start
    // a new option.
    for (size_t at = column.find("--"); at != std::string::npos; at = column.find("--", at + 2)) {
      const size_t end = column.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      options.push_back(column.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
  }
  return options;
}

}  // namespace

// Decimal, or hexadecimal after 0x or 0X in either case, up to 32 bits; nothing else.
TEST(WindowNumbers, DecimalOrHexUpTo32Bits) {
  // The limit is tried from both sides in both notations: 4294967295 and 0xffffffff pass, one more
  // is refused. Signs and blanks are listed because the C library's number readers would accept
  // them.
  const struct {
    const char *text;
    bool ok;
    unsigned long id;
  } cases[] = {
      {"0", true, 0},           {"4194305", true, 4194305},     {"0x400001", true, 0x400001},
      {"0X2a00007", true, 0x2a00007}, {"0xDEAD", true, 0xdead}, {"0xffffffff", true, 0xffffffffUL},
      {"4294967295", true, 4294967295UL},
      {"", false, 0},           {"0x", false, 0},               {"x12", false, 0},
      {"0x1g", false, 0},       {"0x100000000", false, 0},      {"4294967296", false, 0},
      {"-1", false, 0},         {"+5", false, 0},               {" 12", false, 0},
      {"12 ", false, 0},        {"0x-1", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A recognisable start value, to show that a refused text leaves the result alone.
    unsigned long id = 12345;
    EXPECT_EQ(ReadWindowId(c.text, &id), c.ok);
    EXPECT_EQ(id, c.ok ? c.id : 12345ul) << "a refused number changed the result";
  }
}

// The saver's options in each spelling, and the combinations that make no sense refused with one line.
TEST(SaverOptions, SpellingsAndCombinations) {
  // Success is asserted rather than expected, since runOptions says nothing useful after a failed
  // parse.
  ASSERT_TRUE(Parse({"-window-id", "0x2a"}).ok);
  EXPECT_TRUE(runOptions.windowIdGiven);
  EXPECT_EQ(runOptions.windowId, 0x2aul);
  EXPECT_FALSE(runOptions.root);
  ASSERT_TRUE(Parse({"-root", "--tour=0", "--seed", "3"}).ok);
  EXPECT_TRUE(runOptions.root);
  EXPECT_EQ(runOptions.tour, 0);
  // A screen saver's settings dialog previews the saver's command line with --window-id added.
  ASSERT_TRUE(Parse({"-root", "-window-id", "0x2b"}).ok);
  EXPECT_TRUE(runOptions.windowIdGiven);
  EXPECT_EQ(runOptions.windowId, 0x2bul);
  // An empty command line must clear what the earlier parses set. A tour of -1 means none was
  // given, which keeps it apart from the explicit 0 above.
  ASSERT_TRUE(Parse({}).ok);
  EXPECT_FALSE(runOptions.root || runOptions.windowIdGiven);
  EXPECT_EQ(runOptions.tour, -1);

  const struct {
    std::vector<std::string> arguments;
    const char *error;
  } refused[] = {
      {{"--root", "--fullscreen"}, "--fullscreen is for kivra's own window, not with --root or --window-id"},
      {{"--window-id", "5", "--size", "10x10"}, "--size is for kivra's own window, not with --root or --window-id"},
      {{"--tour", "3"}, "--tour needs --root or --window-id"},
      {{"--root", "--tour", "86401"}, "--tour: 0 to 86400 seconds, not \"86401\""},
      {{"--window-id", "window"}, "--window-id: a window's number, decimal or 0x hex, not \"window\""},
      {{"--root=1"}, "--root takes no value"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.error);
    const Parsed parsed = Parse(r.arguments);
    EXPECT_FALSE(parsed.ok);
    // The whole message is compared, so a change of wording in the parser needs the same change in
    // the table.
    EXPECT_EQ(parsed.error, r.error);
  }
}

// The picture's options lay themselves over the settings file's; values they do not name are refused.
TEST(PictureOptions, SmoothAspectAndResolutionOverTheSettings) {
  // This is a plain test without the Headless fixture, so it restores the shared settings itself,
  // here and at its end.
  RestoreDefaults();
  ASSERT_TRUE(Parse({"--smooth", "--aspect", "fit", "--resolution", "2400x1800"}).ok);
  // The command line goes in the fourth layer and the settings file in the second; where both name
  // a setting, the fourth wins.
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 1);
  EXPECT_EQ(aspect, ASPECT_FIT);
  EXPECT_EQ(RESX, 2400);
  EXPECT_EQ(RESY, 1800);
  // The smallest size allowed, after the largest one above.
  ASSERT_TRUE(Parse({"--resolution=20x15"}).ok);
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(RESX, 20);
  EXPECT_EQ(RESY, 15);
  ASSERT_TRUE(Parse({"--no-smooth"}).ok);
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 0);
  // With no options the fourth layer is empty, so the values in the second have to show through.
  ASSERT_TRUE(Parse({}).ok);
  SettleSettings({{}, {{&smooth, 0}, {&aspect, ASPECT_FILL}}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 0) << "the settings file's value stays";
  EXPECT_EQ(aspect, ASPECT_FILL);
  for (const char *name : {"stretch", "fill", "fit"}) {
    ASSERT_TRUE(Parse({std::string("--aspect=") + name}).ok) << name;
    SettleSettings({{}, {}, {}, runOptions.settings});
    // Using the parsed value as an index must give back the name that was typed, which ties the
    // order of ASPECT_NAMES to the values of the aspect constants.
    EXPECT_STREQ(ASPECT_NAMES[aspect], name);
  }
  // The sizes fail for different reasons: 210 is no multiple of 20, 151 is no multiple of 15,
  // 2420x1815 fits the steps but is too large, and 0x0 fits them but is too small. "Fit" shows
  // that case matters.
  const struct {
    std::vector<std::string> arguments;
    const char *error;
  } refused[] = {
      {{"--aspect", "wide"}, "--aspect: stretch, fill or fit, not \"wide\""},
      {{"--aspect", "Fit"}, "--aspect: stretch, fill or fit, not \"Fit\""},
      {{"--smooth=1"}, "--smooth takes no value"},
      {{"--no-smooth=1"}, "--no-smooth takes no value"},
      {{"--resolution", "210x150"}, "--resolution: 20x15 to 2400x1800 by 20x15, not \"210x150\""},
      {{"--resolution", "200x151"}, "--resolution: 20x15 to 2400x1800 by 20x15, not \"200x151\""},
      {{"--resolution", "2420x1815"}, "--resolution: 20x15 to 2400x1800 by 20x15, not \"2420x1815\""},
      {{"--resolution", "0x0"}, "--resolution: 20x15 to 2400x1800 by 20x15, not \"0x0\""},
      {{"--resolution", "800"}, "--resolution: 20x15 to 2400x1800 by 20x15, not \"800\""},
  };
  for (const auto &r : refused) {
    const Parsed parsed = Parse(r.arguments);
    EXPECT_FALSE(parsed.ok) << r.error;
    EXPECT_EQ(parsed.error, r.error);
  }
  // Later tests would otherwise inherit the aspect and resolution set here.
  RestoreDefaults();
}

// --monitor names the full screen's monitor by its number, over the settings file's "monitor"; only
// for the program's own window.
TEST(MonitorOption, NumberOverTheSettings) {
  RestoreDefaults();
  // 3 differs from both numbers given below, so a command line that failed to override it would
  // show.
  const SettingLayer file = {{&monitor, 3}};
  ASSERT_TRUE(Parse({}).ok);
  SettleSettings({{}, file, {}, runOptions.settings});
  EXPECT_EQ(monitor, 3) << "the settings file's value stays";
  // Both ends of the range. The 0 also shows that a given zero counts as given and does not fall
  // back to the file's 3.
  for (const auto &[given, number] :
       std::vector<std::pair<std::vector<std::string>, int>>{{{"--monitor", "0"}, 0}, {{"--monitor=63"}, 63}}) {
    ASSERT_TRUE(Parse(given).ok) << given[0];
    SettleSettings({{}, file, {}, runOptions.settings});
    EXPECT_EQ(monitor, number);
  }
  // 64 is one past the end. "-1" is taken as the option's value despite its hyphen, so the message
  // quotes it as a bad number.
  const struct {
    std::vector<std::string> arguments;
    const char *error;
  } refused[] = {
      {{"--monitor", "64"}, "--monitor: a monitor's number, 0 to 63, not \"64\""},
      {{"--monitor", "-1"}, "--monitor: a monitor's number, 0 to 63, not \"-1\""},
      {{"--monitor", "left"}, "--monitor: a monitor's number, 0 to 63, not \"left\""},
      {{"--root", "--monitor", "1"}, "--monitor is for kivra's own window, not with --root or --window-id"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.error);
    const Parsed parsed = Parse(r.arguments);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, r.error);
  }
  RestoreDefaults();
}

// --audio's source is optional: given as --audio=SOURCE, or as the next word when that begins with no
// "-" (kivra takes no operands); --no-audio, given last, wins.
TEST(AudioOption, ASourceOrTheDefaultOrNone) {
  // In the audio column, -1 means that neither option was given, 0 that audio was turned off and 1
  // that it was turned on. An empty source beside 1 stands for the default. The equals sign is
  // what lets a source begin with a hyphen, "--aud" shows that a shortened name is accepted, and
  // "--no-audio" also drops a source named before it.
  const struct {
    std::vector<std::string> arguments;
    int audio;
    const char *source;
  } cases[] = {
      {{}, -1, ""},
      {{"--audio"}, 1, ""},
      {{"--audio", "speakers.monitor"}, 1, "speakers.monitor"},
      {{"--audio=speakers.monitor"}, 1, "speakers.monitor"},
      {{"-audio", "mic"}, 1, "mic"},
      {{"--aud", "mic", "--smooth"}, 1, "mic"},
      {{"--audio", "--smooth"}, 1, ""},
      {{"--smooth", "--audio"}, 1, ""},
      {{"--audio=-odd-name"}, 1, "-odd-name"},
      {{"--audio", "mic", "--no-audio"}, 0, ""},
      {{"--no-audio", "--audio"}, 1, ""},
      {{"--root", "--audio", "mic"}, 1, "mic"},
  };
  for (const auto &c : cases) {
    // The cases carry no names, so the words themselves, joined by blanks, identify a failing one.
    std::string shown;
    for (const std::string &a : c.arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    const Parsed parsed = Parse(c.arguments);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(runOptions.audio, c.audio);
    EXPECT_EQ(runOptions.audioSource, c.source);
  }
  // A word after the source is still an operand, which kivra refuses.
  const Parsed extra = Parse({"--audio", "mic", "speakers"});
  EXPECT_FALSE(extra.ok);
  EXPECT_EQ(extra.error, "unexpected argument \"speakers\"");
  const Parsed valued = Parse({"--no-audio=mic"});
  EXPECT_FALSE(valued.ok);
  EXPECT_EQ(valued.error, "--no-audio takes no value");
}

// Each program's --help fits a terminal of 80 columns, and its manual page tells of the same options.
TEST(Help, FitsEightyColumnsAndListsWhatTheManualPageTells) {
  // One help text comes from a function call, the other from running the recorder. Its path is in
  // single quotes so that the shell keeps a path with spaces whole.
  const struct {
    const char *program;
    std::string help;
    const char *manual;
  } programs[] = {
      {"kivra", KivraUsage(), KIVRA_DATA "/../dist/kivra.6"},
      {"kivra-record", CommandOutput("'" KIVRA_RECORD "' --help"), KIVRA_DATA "/../dist/kivra-record.1"},
  };
  for (const auto &p : programs) {
    SCOPED_TRACE(p.program);
    std::istringstream lines(p.help);
    // Length is counted in bytes, so a character outside ASCII counts more than once towards the
    // 80.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    const std::vector<std::string> options = ListedOptions(p.help);
    // Guards the loop below, which would pass without checking anything if the help were empty or
    // its layout no longer matched ListedOptions.
    EXPECT_GT(options.size(), 10u) << p.help;
    const std::string manual = ManualText(p.manual);
    // An unreadable page gives an empty text; stopping here reports its path once instead of
    // failing for each option.
    ASSERT_FALSE(manual.empty()) << p.manual;
    for (const std::string &option : options) EXPECT_NE(manual.find(option), std::string::npos) << option;
  }
}
