// The settings table: one row per setting, which kivra.cfg, both programs' options, the journal and the
// screen saver read, and the one order in which their values override each other.
#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/options.h"

// A screen's picture looks best smooth, in its shape and cropped rather than between bars, and about
// a quarter as wide as the screen: a finer picture's particles and glow are specks, a coarser one's
// blur into blocks.
static int SaverSmooth(int) { return 1; }
static int SaverAspect(int) { return ASPECT_FILL; }
static int SaverResolution(int width) { return std::clamp((width / 4 + 10) / 20 * 20, 20, 2400); }
// Its light glows, so that a screen of thin trails still looks full and bright.
static int SaverGlow(int) { return 10; }

static const std::string GLOW_STEPS = "0 to " + std::to_string(GLOW_MAX) + " (0: none)";
// A number of kivra.cfg's [Audio] section, which a journal keeps with the sound it heard.
static Setting AudioNumber(const char *key, int *variable, const char *wanted, long low, long high) {
  Setting row = {key, variable, SETTING_NUMBER, wanted, low, high, nullptr, nullptr, nullptr, {}, {}, {}, true, true, nullptr};
  row.section = "Audio";
  return row;
}

// A setting only a look or kivra.cfg gives (no option), which a journal keeps: one the keys step, from
// `low` to `high` by `step`, as their bounds and steps allow.
static Setting PictureNumber(const char *key, int *variable, const char *wanted, long low, long high, long step = 1) {
  return {key, variable, SETTING_NUMBER, wanted, low, high, nullptr, nullptr, nullptr, {}, {}, {}, true, true, nullptr, true, step};
}
static Setting PictureSwitch(const char *key, int *variable) {
  return {key, variable, SETTING_SWITCH, "0 or 1", 0, 1, nullptr, nullptr, nullptr, {}, {}, {}, true, true, nullptr, true};
}
template <size_t N>
static Setting PictureMode(const char *key, int *variable, const char *wanted, const char *const (&names)[N]) {
  return {key, variable, SETTING_NAME, wanted, 0, N - 1, names, nullptr, nullptr, {}, {}, {}, true, true, nullptr, true};
}

static const SettingOption THREADS_OPTION = {
    "threads", "N", "render threads, 1 to 64; 0 (the default): one per\nprocessor the process may run on, at most 8"};
static const std::string WINDOW_SIDES = "WIDTHxHEIGHT, each 1 to " + std::to_string(MAX_WINDOW_SIDE) + " pixels";

// The order of the rows is the order of a journal's "setting" lines and of --help's.
const std::vector<Setting> SETTINGS = {
    {"RESX", &ARESX, SETTING_WINDOW, WINDOW_SIDES.c_str(), 0, 0, nullptr, "RESY", &ARESY,
     {"size", "WxH", "window size in pixels, each side 1 to 8192"},
     {},
     {"size", "WxH", "window size in pixels, 1 to 8192 each (default: the\njournal's, else RESX and RESY of kivra.cfg)"},
     false, false, nullptr},
    {"displayFPS", &displayFPS, SETTING_NUMBER, "0 or 1", 0, 1, nullptr, nullptr, nullptr,
     {"show-fps", "0|1", "hide or show the frame-rate line"}, {},
     {"fps-line", nullptr,
      "draw the frame-rate line: a journal's session's figures,\nelse the recorder's own (default: as the "
      "journal's session\nshowed it, else off)"},
     true, true, nullptr, false, 1, {"no-fps-line", nullptr, "leave the frame-rate line out"}},
    {"maxFPS", &maxFPS, SETTING_NUMBER, "0 to 1000 frames a second", 0, 1000, nullptr, nullptr, nullptr,
     {"max-fps", "N", "at most N frames a second, 0 to 1000; 0 never waits"}, {}, {}, true, false, nullptr},
    {"fullscreen", &fullscreen, SETTING_SWITCH, "", 0, 0, nullptr, nullptr, nullptr,
     {"fullscreen", nullptr, "fill the whole screen at its own size; of several monitors,\nthe one under the pointer"},
     {}, {}, true, false, nullptr},
    // More monitors than any desk has; one the server lacks is taken as the one under the pointer.
    {"monitor", &monitor, SETTING_NUMBER, "a monitor's number, 0 to 63", 0, 63, nullptr, nullptr, nullptr,
     {"monitor", "N", "the monitor a full screen fills, counted from 0"}, {}, {}, false, false, nullptr},
    {"smooth", &smooth, SETTING_SWITCH, "", 0, 0, nullptr, nullptr, nullptr,
     {"smooth", nullptr, "stretch the picture smoothly instead of in blocks"},
     {"no-smooth", nullptr, "in blocks (the screen saver's picture is smooth unless told)"},
     {"smooth", nullptr,
      "stretch the picture smoothly instead of in blocks\n(default: the journal's, else kivra.cfg's)"},
     true, true, SaverSmooth, true, 1, {"no-smooth", nullptr, "in blocks"}},
    {"aspect", &aspect, SETTING_NAME, "stretch, fill or fit", 0, ASPECT_COUNT - 1, ASPECT_NAMES, nullptr, nullptr,
     {"aspect", "A",
      "stretch (over the whole window), fill (keep the picture's\nshape, crop what overflows) or fit (keep it whole,\n"
      "black bars)"},
     {},
     {"aspect", "A",
      "stretch, fill (keep the picture's shape, crop) or fit (keep\nit whole, black bars; default: the journal's, "
      "else\nkivra.cfg's)"},
     true, true, SaverAspect, true},
    {"resolution", &RESX, SETTING_RESOLUTION, "20x15 to 2400x1800 by 20x15", 0, 0, nullptr, nullptr, &RESY,
     {"resolution", "WxH",
      "the work picture's size at start, 20x15 to 2400x1800 by\n20x15 (F5 and F6 step on from there; default 200x150)"},
     {},
     {"resolution", "WxH",
      "the work picture's size at start, 20x15 to 2400x1800 by\n20x15 (default: the journal's, else kivra.cfg's; "
      "another\nmakes another session)"},
     true, true, SaverResolution, true},
    {"glow", &glow, SETTING_NUMBER, GLOW_STEPS.c_str(), 0, GLOW_MAX, nullptr, nullptr, nullptr,
     {"glow", "N", "a soft halo around the picture's light, 0 (none, the\ndefault) to 16 (brightest)"},
     {},
     {"glow", "N",
      "a soft halo around the picture's light, 0 (none) to 16\n(brightest; default: the journal's, else "
      "kivra.cfg's)"},
     true, true, SaverGlow, true},
    // What the keys steer, within the bounds their steps keep to (controls/keys.cpp).
    PictureMode("entityType", &entityType, "ribbon, circle, sphere, hollow-square or square", SHAPE_NAMES),
    PictureMode("antiAliasMode", &antiAliasMode, "off, anti-alias, circular, rings, disco, disco-2 or water",
                FILTER_NAMES),
    PictureSwitch("filterInverse", &filterInverse),
    PictureSwitch("automaticProgression", &automaticProgression),
    PictureNumber("NUME", &NUME, "0 to 10000 entities by 10", 0, 10000, 10),
    PictureNumber("lineSize", &lineSize, "1 to 200 pixels", 1, 200),
    PictureNumber("entitySpeedFactor", &entitySpeedFactor, "10 to 10000 by 10", 10, 10000, 10),
    PictureNumber("entityAccelFactor", &entityAccelFactor, "10 to 10000 by 10", 10, 10000, 10),
    PictureNumber("colorInc", &colorInc, "100 to 200 percent", 100, 200),
    PictureNumber("colorVar", &colorVar, "1 to 200 percent", 1, 200),
    PictureNumber("blurRadius", &blurRadius, "an odd number of pixels, 1 to 2147483647", 1, 2147483647L, 2),
    PictureNumber("blurFade", &blurFade, "1 to 2147483647 percent", 1, 2147483647L),
    PictureNumber("blurProbability", &blurProbability, "0 to 100 percent by 2", 0, 100, 2),
    PictureNumber("antiAliasGlow", &antiAliasGlow, "1 to 8", 1, 8),
    // The picture is the same at every count: a journal need not name it.
    {"threads", &threadCount, SETTING_NUMBER, "0 to 64 (0: one per processor, at most 8)", 0, 64, nullptr, nullptr,
     nullptr, THREADS_OPTION, {}, THREADS_OPTION, false, false, nullptr},
    // What the sound does to the picture (controls/playing.cpp); the source listened to is no number
    // and is read beside the table (ReadSettingsFile).
    AudioNumber("sensitivity", &audioSensitivity, "1 to 100 percent", 1, 100),
    AudioNumber("automatic_gain", &audioAutomaticGain, "0 or 1", 0, 1),
    AudioNumber("offset_ms", &audioOffsetMs, "-1000 to 1000 milliseconds", -1000, 1000),
    AudioNumber("bass_size", &audioBassSize, "0 to 100 percent", 0, 100),
    AudioNumber("bass_speed", &audioBassSpeed, "0 to 100 percent", 0, 100),
    AudioNumber("treble_fade", &audioTrebleFade, "0 to 100 percent", 0, 100),
};

SettingLayer SettingValuesNow() {
  SettingLayer values;
  for (const Setting &setting : SETTINGS) {
    values[setting.variable] = *setting.variable;
    if (setting.height) values[setting.height] = *setting.height;
  }
  return values;
}
// The variables' values at load, before anything set them: the built-in defaults.
static const SettingLayer DEFAULTS = SettingValuesNow();

static void LaySettings(const SettingLayer &layer) {
  for (const auto &[variable, value] : layer) *variable = value;
  // The work picture keeps its shape whatever sets its width.
  for (const Setting &setting : SETTINGS) {
    if (setting.form == SETTING_RESOLUTION) *setting.height = PictureHeight(*setting.variable);
  }
}

void SettleSettings(const SettingLayers &layers) {
  for (const SettingLayer *layer :
       {&DEFAULTS, &layers.saver, &layers.file, &layers.journal, &layers.look, &layers.commandLine}) {
    LaySettings(*layer);
  }
}

// The options of a setting in one program, each with its negation after it.
static std::vector<const SettingOption *> OptionsOf(const Setting &setting, bool recorder) {
  std::vector<const SettingOption *> options;
  const SettingOption *option = recorder ? &setting.recordOption : &setting.option;
  const SettingOption *negation = recorder ? &setting.recordNegation : &setting.negation;
  for (const SettingOption *given : {option, negation}) {
    if (given->name) options.push_back(given);
  }
  return options;
}

// A value strictly in the setting's form: a number in plain decimal within its range and steps, a
// switch 0 or 1, one of the names, a picture size. Never a window's size, which is two values.
static bool ReadSettingWord(const Setting &setting, const std::string &word, long *value) {
  switch (setting.form) {
    case SETTING_NUMBER:
      return ReadDecimal(word, setting.low, setting.high, value) && (*value - setting.low) % setting.step == 0;
    case SETTING_SWITCH:
      return ReadDecimal(word, 0, 1, value);
    case SETTING_NAME:
      for (long k = setting.low; k <= setting.high; k++) {
        if (word != setting.names[k]) continue;
        *value = k;
        return true;
      }
      return false;
    case SETTING_RESOLUTION:
      return ReadResolution(word, value);
    case SETTING_WINDOW:
      return false;
  }
  return false;
}

const Setting *SettingOfOption(const std::string &name, bool recorder) {
  for (const Setting &setting : SETTINGS) {
    for (const SettingOption *option : OptionsOf(setting, recorder)) {
      if (name == std::string("--") + option->name) return &setting;
    }
  }
  return nullptr;
}

std::vector<KnownOption> SettingOptions(bool recorder) {
  std::vector<KnownOption> known;
  for (const Setting &setting : SETTINGS) {
    for (const SettingOption *option : OptionsOf(setting, recorder)) {
      known.push_back({std::string("--") + option->name, option->argument != nullptr});
    }
  }
  return known;
}

bool ReadSettingOption(const Setting &setting, const GivenOption &given, SettingLayer *layer) {
  // Any option of the setting's without a value means 1, a negation 0.
  for (const SettingOption *flag :
       {&setting.negation, &setting.recordNegation, &setting.option, &setting.recordOption}) {
    if (!flag->name || flag->argument || given.name != std::string("--") + flag->name) continue;
    (*layer)[setting.variable] = flag == &setting.negation || flag == &setting.recordNegation ? 0 : 1;
    return true;
  }
  int width = 0, height = 0;
  if (setting.form == SETTING_WINDOW && ReadWindowSize(given.value, &width, &height)) {
    (*layer)[setting.variable] = width;
    (*layer)[setting.height] = height;
    return true;
  }
  long value = 0;
  if (!ReadSettingWord(setting, given.value, &value)) return false;
  (*layer)[setting.variable] = static_cast<int>(value);
  return true;
}

bool ReadJournalSetting(const Setting &setting, const std::string &text, int *value) {
  long n = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!ReadDecimal(negative ? text.substr(1) : text, 0, 2147483647L, &n)) return false;
  *value = static_cast<int>(negative ? -n : n);
  if (setting.form == SETTING_NAME) return *value >= setting.low && *value <= setting.high;
  if (setting.form == SETTING_RESOLUTION) return ReadSettingWord(setting, SettingValueText(setting, *value), &n);
  // A picture's setting was in its range when the session wrote it: one outside (more entities than
  // the table holds) is no journal's.
  if (setting.pictured && setting.high > setting.low) return *value >= setting.low && *value <= setting.high;
  return true;
}

bool ReadSettingValue(const Setting &setting, const std::string &text, long *value) {
  return ReadSettingWord(setting, TrimBlanks(text.substr(0, text.find('#'))), value);
}

std::string SettingValueText(const Setting &setting, int value) {
  if (setting.form == SETTING_NAME) return setting.names[value];
  if (setting.form == SETTING_RESOLUTION) return std::to_string(value) + "x" + std::to_string(PictureHeight(value));
  return std::to_string(value);
}

// "  --name ARG", then the help's lines from the 21st column on.
static std::string HelpLines(const SettingOption &option) {
  const std::string indent(20, ' ');
  std::string lines = "  --" + std::string(option.name) + (option.argument ? std::string(" ") + option.argument : "");
  lines += std::string(std::max<size_t>(2, indent.size() - std::min(indent.size(), lines.size())), ' ');
  for (const char *c = option.help; *c; c++) lines += *c == '\n' ? "\n" + indent : std::string(1, *c);
  return lines + "\n";
}

std::string SettingsHelp(bool recorder) {
  std::string help;
  for (const Setting &setting : SETTINGS) {
    for (const SettingOption *option : OptionsOf(setting, recorder)) help += HelpLines(*option);
  }
  return help;
}
