// The settings table, row by row: each setting is read from its key, taken from its options in both
// programs and kept by a journal that names it; and both command lines read the GNU way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/program.h"
#include "record.h"
#include "support.h"

namespace {

// A value other than the setting's default, as kivra.cfg and an option write it.
struct Sample {
  std::string text;
  int value;
  int height;  // SETTING_WINDOW, SETTING_RESOLUTION: the height that goes with it
};

Sample SampleOf(const Setting &setting) {
  switch (setting.form) {
    case SETTING_NUMBER: {
      const int value = *setting.variable == setting.high ? static_cast<int>(setting.low) : static_cast<int>(setting.high);
      return {std::to_string(value), value, 0};
    }
    case SETTING_SWITCH:
      return *setting.variable == 1 ? Sample{"0", 0, 0} : Sample{"1", 1, 0};
    case SETTING_NAME:
      return {setting.names[setting.high], static_cast<int>(setting.high), 0};
    case SETTING_RESOLUTION:
      return {"400x300", 400, 300};
    case SETTING_WINDOW:
      return {"640x360", 640, 360};
  }
  return {};
}

// Every setting's variables as they are now.
std::vector<int> SettingValues() {
  std::vector<int> values;
  for (const Setting &setting : SETTINGS) {
    values.push_back(*setting.variable);
    if (setting.height) values.push_back(*setting.height);
  }
  return values;
}

// `row`'s variables hold the sample, and every other row's what `before` held.
void ExpectOnly(size_t row, const Sample &sample, const std::vector<int> &before) {
  size_t k = 0;
  for (size_t r = 0; r < SETTINGS.size(); r++) {
    const Setting &setting = SETTINGS[r];
    EXPECT_EQ(*setting.variable, r == row ? sample.value : before[k]) << setting.key;
    k++;
    if (!setting.height) continue;
    EXPECT_EQ(*setting.height, r == row ? sample.height : before[k]) << setting.key << "'s height";
    k++;
  }
}

std::vector<char *> Arguments(const char *program, std::vector<std::string> *words) {
  words->insert(words->begin(), program);
  std::vector<char *> argv;
  for (std::string &word : *words) argv.push_back(word.data());
  return argv;
}

bool ParseKivra(std::vector<std::string> words, std::string *error) {
  std::vector<char *> argv = Arguments("kivra", &words);
  return ParseArguments(static_cast<int>(argv.size()), argv.data(), error);
}

bool ParseRecord(std::vector<std::string> words, RecordOptions *options, std::string *error) {
  std::vector<char *> argv = Arguments("kivra-record", &words);
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// In a fresh empty working directory, where no kivra.cfg lies unless a test writes one.
class SettingRows : public InScratchDirectory {
 protected:
  SettingRows() : InScratchDirectory("kivra-settings") {}
};

}  // namespace

// kivra.cfg's key in the row's section (both keys of the window's size) sets the row's variables and
// no other row's.
TEST_F(SettingRows, EachRowIsReadFromItsKey) {
  const std::vector<int> defaults = SettingValues();
  for (size_t row = 0; row < SETTINGS.size(); row++) {
    const Setting &setting = SETTINGS[row];
    SCOPED_TRACE(setting.key);
    const Sample sample = SampleOf(setting);
    ASSERT_NE(*setting.variable, sample.value) << "the sample is the default";
    const std::string section = "[" + std::string(setting.section) + "]\n";
    std::string text = section + std::string(setting.key) + " = " + sample.text + "\n";
    if (setting.form == SETTING_WINDOW) {
      text = section + std::string(setting.key) + " = " + std::to_string(sample.value) + "\n" + setting.heightKey +
             " = " + std::to_string(sample.height) + "\n";
    }
    FILE *f = fopen("kivra.cfg", "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    ExpectOnly(row, sample, defaults);
    SettleSettings({});
  }
}

// The [Audio] keys hold to plain numbers in their ranges: a value beyond one, or anything but a
// number, is missing.
TEST_F(SettingRows, AnAudioValueBeyondItsRangeIsMissing) {
  const std::vector<int> defaults = SettingValues();
  int rows = 0;
  for (size_t row = 0; row < SETTINGS.size(); row++) {
    const Setting &setting = SETTINGS[row];
    if (std::string(setting.section) != "Audio") continue;
    rows++;
    SCOPED_TRACE(setting.key);
    for (const std::string &value : {std::to_string(setting.low - 1), std::to_string(setting.high + 1), std::string("loud"),
                                     std::string("5 loud"), std::string("0x10"), std::string("99999999999")}) {
      FILE *f = fopen("kivra.cfg", "w");
      ASSERT_NE(f, nullptr);
      fprintf(f, "[Audio]\n%s = %s\n", setting.key, value.c_str());
      fclose(f);
      SettleSettings({{}, ReadSettingsFile(), {}, {}});
      EXPECT_EQ(SettingValues(), defaults) << value;
    }
    SettleSettings({});
  }
  EXPECT_EQ(rows, 6);
}

// Each row's option in each program that has one, as "--name VALUE" and "--name=VALUE", and a
// switch's negation after it; the recorder takes its options over the journal and kivra.cfg too.
TEST_F(SettingRows, EachRowIsTakenFromItsOptionsInBothPrograms) {
  const std::vector<int> defaults = SettingValues();
  int recorderOptions = 0;
  for (size_t row = 0; row < SETTINGS.size(); row++) {
    const Setting &setting = SETTINGS[row];
    SCOPED_TRACE(setting.key);
    const Sample sample = SampleOf(setting);
    const bool switched = setting.form == SETTING_SWITCH;
    std::string error;
    if (setting.option.name) {
      const std::string name = std::string("--") + setting.option.name;
      for (const std::vector<std::string> &words : {switched ? std::vector<std::string>{name}
                                                             : std::vector<std::string>{name, sample.text},
                                                    std::vector<std::string>{switched ? name : name + "=" + sample.text}}) {
        ASSERT_TRUE(ParseKivra(words, &error)) << error;
        SettleSettings({{}, {}, {}, runOptions.settings});
        ExpectOnly(row, sample, defaults);
      }
      if (setting.negation.name) {
        ASSERT_TRUE(ParseKivra({name, std::string("--") + setting.negation.name}, &error)) << error;
        SettleSettings({{}, {}, {}, runOptions.settings});
        EXPECT_EQ(*setting.variable, 0) << "the negation given last wins";
      }
      // A value it does not allow is refused, naming the option.
      if (!switched) {
        EXPECT_FALSE(ParseKivra({name, "x"}, &error));
        EXPECT_EQ(error, name + ": " + setting.wanted + ", not \"x\"");
      }
    }
    if (setting.recordOption.name) {
      recorderOptions++;
      const std::string name = std::string("--") + setting.recordOption.name;
      // The recorder draws no frame-rate line unless asked.
      std::vector<int> recorderDefaults = defaults;
      for (size_t r = 0, k = 0; r < SETTINGS.size(); k += SETTINGS[r].height ? 2 : 1, r++) {
        if (SETTINGS[r].variable == &displayFPS) recorderDefaults[k] = 0;
      }
      const bool flag = !setting.recordOption.argument;
      RecordOptions options;
      ASSERT_TRUE(ParseRecord(flag ? std::vector<std::string>{name, "out.webp"}
                                   : std::vector<std::string>{name + "=" + sample.text, "out.webp"},
                              &options, &error))
          << error;
      ASSERT_TRUE(ReadSettings(options, &error)) << error;
      ExpectOnly(row, flag ? Sample{"", 1, 0} : sample, recorderDefaults);
      if (setting.recordNegation.name) {
        ASSERT_TRUE(ParseRecord({name, std::string("--") + setting.recordNegation.name, "out.webp"}, &options, &error))
            << error;
        ASSERT_TRUE(ReadSettings(options, &error)) << error;
        EXPECT_EQ(*setting.variable, 0) << "the negation given last wins";
      }
      if (!flag) {
        EXPECT_FALSE(ParseRecord({name, "x", "out.webp"}, &options, &error));
        EXPECT_EQ(error, "bad value \"x\" for " + name + " (" + setting.wanted + ")");
      }
    }
    SettleSettings({});
  }
  EXPECT_GT(recorderOptions, 0) << "kivra-record takes no setting's option";
}

// A live run's journal names every journaled row's value, the recorder reads it back, and its
// replay takes the rows it replays and leaves the others at their defaults.
TEST_F(SettingRows, EachJournaledRowGoesThroughTheJournal) {
  const std::vector<int> defaults = SettingValues();
  SettingLayer live, replayedOnly;
  for (const Setting &setting : SETTINGS) {
    if (!setting.journaled) continue;
    const Sample sample = SampleOf(setting);
    live[setting.variable] = sample.value;
    if (setting.replayed) replayedOnly[setting.variable] = sample.value;
  }
  ASSERT_FALSE(replayedOnly.empty());
  SettleSettings({{}, {}, {}, live});
  std::vector<ScriptEvent> events;
  const ScriptHeader header = OneFrameJournal(dir + "/settings.journal", 11, &events);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(header.settings, live);

  SettleSettings({});
  std::string error;
  RecordOptions options;
  std::vector<std::string> warnings;
  ASSERT_TRUE(TakeJournal(header, events, &options, &warnings, &error)) << error;
  ASSERT_TRUE(ReadSettings(options, &error)) << error;
  size_t k = 0;
  for (const Setting &setting : SETTINGS) {
    const bool taken = replayedOnly.count(setting.variable) > 0;
    EXPECT_EQ(*setting.variable, taken ? replayedOnly[setting.variable] : defaults[k]) << setting.key;
    k += setting.height ? 2 : 1;
  }
  EXPECT_TRUE(warnings.empty());
}

// Both programs read their command lines the GNU way: any unambiguous beginning of a name, one dash
// or two, the value after "=" or as the next word; a refusal is one line naming what was given.
TEST(CommandLines, BothProgramsReadTheGnuWay) {
  RestoreDefaults();
  const struct {
    std::vector<std::string> words;
    const char *error;  // "" when read
  } kivraCases[] = {
      {{"--full"}, ""},
      {{"-full", "--res=400x300", "--no-s"}, ""},
      {{"--s", "8x8"}, "option \"--s\" is ambiguous (--size, --show-fps, --smooth, --seed)"},
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--bogus=3"}, "unknown option \"--bogus\""},
      {{"--full=1"}, "--fullscreen takes no value"},
      {{"--max"}, "--max-fps needs a value"},
      {{"--", "--full"}, "unexpected argument \"--full\""},
  };
  for (const auto &c : kivraCases) {
    SCOPED_TRACE(c.words[0]);
    std::string error;
    EXPECT_EQ(ParseKivra(c.words, &error), !*c.error);
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  ASSERT_TRUE(ParseKivra({"-full", "--res=400x300", "--no-s"}, &error));
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(fullscreen, 1);
  EXPECT_EQ(RESX, 400);
  EXPECT_EQ(smooth, 0);

  const struct {
    std::vector<std::string> words;
    const char *error;
  } recordCases[] = {
      {{"--qual", "50", "--fram=4", "-si", "64x48", "out.webp"}, ""},
      {{"--fr=4", "out.webp"}, "option \"--fr\" is ambiguous (--frames, --from)"},
      {{"--frobnicate", "out.webp"}, "unknown option \"--frobnicate\""},
      {{"--quiet=yes", "out.webp"}, "--quiet takes no value"},
      {{"out.webp", "--every"}, "--every needs a value"},
  };
  for (const auto &c : recordCases) {
    SCOPED_TRACE(c.words[0]);
    RecordOptions options;
    EXPECT_EQ(ParseRecord(c.words, &options, &error), !*c.error);
    if (*c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  RecordOptions options;
  ASSERT_TRUE(ParseRecord({"--qual", "50", "--fram=4", "-si", "64x48", "out.webp"}, &options, &error)) << error;
  EXPECT_EQ(options.quality, 50);
  EXPECT_EQ(options.frames, 4);
  EXPECT_EQ(options.output, "out.webp");
  const SettingLayer size = {{&ARESX, 64}, {&ARESY, 48}};
  EXPECT_EQ(options.settings, size);
  RestoreDefaults();
}
