// Looks: bad files get their one outcome each, every shipped look reads, starts and records, and a
// look written from a frame brings the same picture back.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/looks.h"
#include "record.h"
#include "support.h"

namespace {

void WriteText(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// In a fresh empty working directory, with no user looks.
class Looks : public InScratchDirectory {
 protected:
  Looks() : InScratchDirectory("kivra-looks") {}
  void SetUp() override {
    InScratchDirectory::SetUp();
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    InScratchDirectory::TearDown();
  }
};

// The shipped looks' files, by stem.
std::map<std::string, std::string> ShippedLooks() {
  std::map<std::string, std::string> looks;
  const std::string directory = KIVRA_DATA "/looks";
  DIR *d = opendir(directory.c_str());
  if (!d) return looks;
  while (const dirent *entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".look") == 0) {
      looks[name.substr(0, name.size() - 5)] = directory + "/" + name;
    }
  }
  closedir(d);
  return looks;
}

// A recording's frames, each as its pixels' bytes.
bool KeepBytes(BITMAP *picture, void *context) {
  static_cast<std::vector<std::vector<uint8_t>> *>(context)->push_back(Bytes(picture));
  return true;
}

std::vector<std::vector<uint8_t>> RecordWith(const Look &look, unsigned seed, long frames,
                                             const std::vector<ScriptEvent> &events = {}) {
  RecordOptions options;
  options.seed = seed;
  options.seedGiven = true;
  options.settings = {{&ARESX, 160}, {&ARESY, 120}};
  options.look = look;
  std::string error;
  std::vector<std::vector<uint8_t>> pictures;
  EXPECT_TRUE(StartRecorder(options, &error)) << error;
  EXPECT_EQ(RecordFrames(events, frames, 1, KeepBytes, &pictures), frames);
  return pictures;
}

}  // namespace

// Each kind of bad or unusual file, and what reading it as a look gives: refused with one line naming
// the file (and the line, for a value), or read with one warning per key passed over.
TEST_F(Looks, EachBadFileHasItsOutcome) {
  const std::string plain = "[Look]\nname = Test\nNUME = 40\n";
  std::string binary(3000, '\0');
  for (size_t i = 0; i < binary.size(); i++) binary[i] = static_cast<char>((i * 7919) % 256);
  const struct {
    const char *what;
    std::string text;  // nullptr-like: the file is not written when `missing`
    bool missing;
    std::string error;                  // "" when read
    std::vector<std::string> warnings;  // each after the file's name
    int nume;                           // NUME the look sets when read; -1 for none
  } cases[] = {
      {"missing", "", true, "cannot read it (missing, or not a regular file)", {}, -1},
      {"empty", "", false, ": not a look: no [Look] section with a name", {}, -1},
      {"binary", binary, false, ": not a look: no [Look] section with a name", {}, -1},
      {"huge", plain + std::string(MAX_LOOK_BYTES, '#'), false, ": larger than 64 KiB, not a look", {}, -1},
      {"out of range", plain + "lineSize = 500\n", false, ":4: lineSize: 1 to 200 pixels, not \"500\"", {}, -1},
      {"negative", plain + "colorVar = -3\n", false, ":4: colorVar: 1 to 200 percent, not \"-3\"", {}, -1},
      {"off the keys' steps", plain + "blurRadius = 4\n", false, ":4: blurRadius: an odd number of pixels, 1 to 2147483647, not \"4\"", {}, -1},
      {"not plain decimal", plain + "lineSize = 0x20\n", false, ":4: lineSize: 1 to 200 pixels, not \"0x20\"", {}, -1},
      {"not a name", plain + "entityType = star\n", false,
       ":4: entityType: ribbon, circle, sphere, hollow-square or square, not \"star\"", {}, -1},
      {"unknown keys", plain + "sparkle = 3\nglitter = 1\n", false, "",
       {":4: unknown key \"sparkle\" passed over", ":5: unknown key \"glitter\" passed over"}, 40},
      {"a window size", plain + "RESX = 1920\nmaxFPS = 30\n", false, "",
       {":4: RESX is not the picture's: a look passes it over", ":5: maxFPS is not the picture's: a look passes it over"},
       40},
      {"another section", "[Screen]\nsmooth = 1\n" + plain, false, "", {":1: only [Look] is read; [Screen] passed over"}, 40},
      {"keys before it", "zebra = 1\napple = 2\n" + plain, false, "", {":1: keys before [Look] passed over"}, 40},
      {"no name", "[Look]\nNUME = 40\n", false, ": not a look: no [Look] section with a name", {}, -1},
      {"a byte-order mark", "\xEF\xBB\xBF" + plain, false, "", {}, 40},
      {"CRLF", "[Look]\r\nname = Test\r\nNUME = 40\r\nentityType = sphere\r\n", false, "", {}, 40},
      {"comments and blanks", "# mine\n\n[Look]\n  name = Test  \nNUME = 40   # fewer\n", false, "", {}, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/case.look";
    unlink(path.c_str());
    if (!c.missing) WriteText(path, c.text);
    Look look;
    std::vector<std::string> warnings;
    std::string error;
    const bool read = ReadLookFile(path, &look, &warnings, &error);
    EXPECT_EQ(read, c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("case.look"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
      continue;
    }
    std::vector<std::string> expected;
    for (const std::string &w : c.warnings) expected.push_back(path + w);
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(look.name, "Test");
    ASSERT_EQ(look.settings.count(&NUME), 1u);
    EXPECT_EQ(look.settings.at(&NUME), c.nume);
  }
}

// Every shipped look reads without a warning, has a name of its own, names only picture settings,
// and reads back the same from the text a journal or --look-at writes of it.
TEST_F(Looks, EveryShippedLookReadsAndWritesBackTheSame) {
  const std::map<std::string, std::string> shipped = ShippedLooks();
  EXPECT_GE(shipped.size(), 10u);
  std::set<std::string> names;
  for (const auto &[stem, path] : shipped) {
    SCOPED_TRACE(stem);
    Look look, again;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ReadLookFile(path, &look, &warnings, &error)) << error;
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_TRUE(names.insert(look.name).second) << "a second look named " << look.name;
    EXPECT_FALSE(look.author.empty());
    EXPECT_FALSE(look.license.empty());
    ASSERT_TRUE(ReadLookText(LookText(look), "again", &again, &warnings, &error)) << error;
    EXPECT_EQ(again.settings, look.settings);
    EXPECT_EQ(again.name, look.name);
  }
}

// Every shipped look starts the recorder with its settings in force and draws a picture that is
// neither black nor the plain start's.
TEST_F(Looks, EveryShippedLookStartsAndRecords) {
  const std::vector<std::vector<uint8_t>> plain = RecordWith(Look(), 5, 40);
  for (const auto &[stem, path] : ShippedLooks()) {
    SCOPED_TRACE(stem);
    Look look;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ReadLookFile(path, &look, &warnings, &error)) << error;
    const std::vector<std::vector<uint8_t>> pictures = RecordWith(look, 5, 40);
    for (const auto &[variable, value] : look.settings) {
      EXPECT_EQ(*variable, variable == &RESY ? PictureHeight(value) : value);
    }
    ASSERT_EQ(pictures.size(), 40u);
    EXPECT_NE(pictures.back(), plain.back());
    EXPECT_GT(CountLit(screen), 0);
  }
}

// --look NAME is looked for in --looks, then ./looks, then the user's directory; a path is itself.
// --list-looks lists each stem once, the first directory's winning, and tells of a file that does not read.
TEST_F(Looks, LooksAreFoundInTheirDirectoriesInOrder) {
  ASSERT_EQ(system("mkdir -p given looks kivra/looks"), 0);
  WriteText("given/a.look", "[Look]\nname = Given A\n");
  WriteText("looks/a.look", "[Look]\nname = Working A\n");
  WriteText("looks/b.look", "[Look]\nname = Working B\n");
  WriteText("kivra/looks/b.look", "[Look]\nname = User B\n");
  WriteText("kivra/looks/c.look", "[Look]\nname = User C\n");
  WriteText("kivra/looks/bad.look", "nothing\n");
  const struct {
    const char *name, *given;
    std::string found;
  } cases[] = {
      {"a", "given", "given/a.look"},          {"a", "", "looks/a.look"},
      {"b", "given", "looks/b.look"},          {"c", "", dir + "/kivra/looks/c.look"},
      {"given/a.look", "", "given/a.look"},    {"x.look", "", "x.look"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path, error;
    ASSERT_TRUE(FindLook(c.name, c.given, &path, &error)) << error;
    EXPECT_EQ(path, c.found);
  }
  std::string path, error;
  EXPECT_FALSE(FindLook("d", "given", &path, &error));
  EXPECT_EQ(error, "no look named \"d\" (--list-looks names them)");
  std::vector<std::string> warnings;
  std::vector<std::string> listed;
  for (const FoundLook &found : ListLooks("given", &warnings)) listed.push_back(found.stem + "=" + found.look.name);
  const std::vector<std::string> expected = {"a=Given A", "b=Working B", "c=User C"};
  EXPECT_EQ(listed, expected);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("bad.look: not a look"), std::string::npos) << warnings[0];
}

// The journal keeps the look a session starts with, and the recorder reads it back from there.
TEST_F(Looks, AJournalKeepsItsLook) {
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(ReadLookFile(KIVRA_DATA "/looks/sparks.look", &chosenLook, &warnings, &error)) << error;
  SettleSettings({{}, {}, {}, {}, chosenLook.settings});
  const std::string path = dir + "/looked.journal";
  const ScriptHeader header = OneFrameJournal(path, 3);
  ASSERT_FALSE(HasFailure());
  const Look kept = chosenLook;
  chosenLook = Look();
  EXPECT_EQ(header.format, 4);
  RecordOptions options;
  options.script = path;
  ASSERT_TRUE(TakeLooks(header, &options, &warnings, &error)) << error;
  EXPECT_EQ(options.journalLook.name, kept.name);
  EXPECT_EQ(options.journalLook.author, kept.author);
  EXPECT_EQ(options.journalLook.settings, kept.settings);
}

// Without a look a journal holds none. (A test of its own: the journal is written once in a process.)
TEST_F(Looks, AJournalWithoutALookHoldsNone) {
  const ScriptHeader header = OneFrameJournal(dir + "/plain.journal", 3);
  EXPECT_EQ(header.format, JOURNAL_FORMAT);
  EXPECT_TRUE(header.lookText.empty());
}

// The look taken from a frame holds every picture setting as the keys left it; a recording started
// with it is, frame for frame, the recording of the session it was taken from, when the look fully
// determines that session's state (a session that starts with a look and never steers).
TEST_F(Looks, ALookTakenFromAFrameBringsThePictureBack) {
  Look start;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(ReadLookFile(KIVRA_DATA "/looks/sphere-water.look", &start, &warnings, &error)) << error;
  // Every picture setting off its default.
  start.settings[&filterInverse] = 1;
  start.settings[&automaticProgression] = 0;
  start.settings[&entitySpeedFactor] = 150;
  start.settings[&entityAccelFactor] = 350;
  start.settings[&colorInc] = 101;
  start.settings[&colorVar] = 7;
  start.settings[&blurRadius] = 3;
  start.settings[&blurProbability] = 90;
  start.settings[&antiAliasGlow] = 6;
  start.settings[&aspect] = ASPECT_FILL;
  start.settings[&RESX] = 120;
  const std::vector<std::vector<uint8_t>> session = RecordWith(start, 9, 30);
  Look taken;
  ASSERT_TRUE(ReadLookText(LookText(LookOfNow("mine", "", "")), "mine.look", &taken, &warnings, &error)) << error;
  for (const Setting &setting : SETTINGS) {
    if (!setting.pictured) continue;
    SCOPED_TRACE(setting.key);
    ASSERT_EQ(taken.settings.count(setting.variable), 1u);
    if (start.settings.count(setting.variable)) {
      EXPECT_EQ(taken.settings[setting.variable], start.settings[setting.variable]);
    }
  }
  EXPECT_EQ(RecordWith(taken, 9, 30), session);

  // Keys pressed in a session are in the look taken after them, each once the last one's status
  // lines no longer hold it back.
  std::vector<ScriptEvent> events;
  for (const char *line : {"1 key b down", "2 key b up", "20 key t down", "21 key t up", "40 key 4 down", "41 key 4 up"}) {
    ScriptEvent event;
    bool isEvent = false;
    ASSERT_TRUE(ParseScriptLine(line, 1, 0, &event, &isEvent, &error)) << error;
    events.push_back(event);
  }
  RecordWith(Look(), 9, 50, events);
  const Look steered = LookOfNow("steered", "", "");
  EXPECT_EQ(steered.settings.at(&entityType), SHAPE_HOLLOW_SQUARE);
  EXPECT_EQ(steered.settings.at(&colorInc), 101);
  EXPECT_EQ(steered.settings.at(&antiAliasMode), FILTER_RINGS);
}

namespace {

std::vector<Look> ShippedLookList() {
  std::vector<Look> looks;
  for (const auto &[stem, path] : ShippedLooks()) {
    Look look;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_TRUE(ReadLookFile(path, &look, &warnings, &error)) << error;
    looks.push_back(look);
  }
  return looks;
}

// The picture settings' values now, by variable.
SettingLayer PictureNow() { return LookOfNow("", "", "").settings; }

}  // namespace

// On a clock the test sets, at any pace of frames: every look once in each round, never one twice in
// a row, each on the period's schedule; a new look's modes at once and its numbers eased over a
// second, each frame's value between the old look's and the new one's, the new one's from then on.
TEST_F(Looks, TheTourShowsEveryLookOnceARoundAndEasesBetweenThem) {
  const std::vector<Look> looks = ShippedLookList();
  const size_t n = looks.size();
  ASSERT_GE(n, 3u);
  const long period = 20000;
  for (long frameMs : {16L, 45L, 900L, 25000L}) {
    SCOPED_TRACE("a frame every " + std::to_string(frameMs) + " ms");
    RestoreDefaults();
    SettingLayers under;
    under.saver = {{&RESX, 480}};
    SettleSettings({under.saver, {}, {}, {}, StartLookTour(looks, under, 77, period, 0)});
    std::vector<size_t> shown = {LookTourShown()};
    // The values each look settles to, over what the looks are laid over.
    std::vector<SettingLayer> targets;
    for (const Look &look : looks) {
      SettingLayer layer = look.settings;
      layer.erase(&RESX);
      SettleSettings({under.saver, {}, {}, {}, layer});
      targets.push_back(PictureNow());
    }
    SettleSettings({under.saver, {}, {}, {}, targets[shown[0]]});
    SettingLayer before, last = PictureNow();
    long changedAt = 0;
    for (long now = frameMs; now <= 4 * static_cast<long>(n) * period; now += frameMs) {
      StepLookTour(now);
      EXPECT_EQ(RESX, 480) << "the saver's own resolution";
      const SettingLayer values = PictureNow();
      if (LookTourShown() != shown.back()) {
        shown.push_back(LookTourShown());
        // Eased from what the last frame showed.
        before = last;
        changedAt = now;
        // On schedule while the frames keep up with it.
        if (frameMs < period) {
          EXPECT_LT(now - period * static_cast<long>(shown.size() - 1), frameMs) << "late";
        }
      }
      last = values;
      const SettingLayer &target = targets[shown.back()];
      for (const Setting &setting : SETTINGS) {
        if (!setting.pictured || shown.size() < 2) continue;
        const int value = values.at(setting.variable), to = target.at(setting.variable);
        if (setting.form != SETTING_NUMBER || now - changedAt >= 1000) {
          EXPECT_EQ(value, to) << setting.key << " at " << now;
        } else {
          const int from = before.at(setting.variable);
          EXPECT_GE(value, std::min(from, to)) << setting.key << " at " << now;
          EXPECT_LE(value, std::max(from, to)) << setting.key << " at " << now;
          EXPECT_EQ((value - setting.low) % setting.step, 0) << setting.key << " off its keys' steps at " << now;
        }
      }
    }
    ASSERT_GE(shown.size(), 2 * n) << "a change each period";
    for (size_t k = 1; k < shown.size(); k++) EXPECT_NE(shown[k], shown[k - 1]) << "twice in a row at " << k;
    for (size_t start = 0; start + n <= shown.size(); start += n) {
      EXPECT_EQ(std::set<size_t>(shown.begin() + start, shown.begin() + start + n).size(), n) << "round at " << start;
    }
  }
  StartLookTour({}, {}, 1, period, 0);
}

// The saver's finer picture gets as many entities for its area and each as large for its width as the
// picture the look was made on, on the steps of their keys and within their ranges, never down to
// none; a look of no size is left alone.
TEST(LookFitting, EntitiesAndTheirSizeFollowThePicture) {
  const struct {
    SettingLayer look;
    int width;
    SettingLayer fitted;
  } cases[] = {
      {{{&NUME, 150}, {&lineSize, 3}}, 480, {{&NUME, 860}, {&lineSize, 7}, {&RESX, 480}}},
      {{{&NUME, 60}, {&lineSize, 2}, {&RESX, 80}}, 480, {{&NUME, 2160}, {&lineSize, 12}, {&RESX, 480}}},
      {{{&NUME, 3000}, {&lineSize, 100}}, 800, {{&NUME, 10000}, {&lineSize, 200}, {&RESX, 800}}},
      {{{&NUME, 100}, {&lineSize, 5}}, 200, {{&NUME, 100}, {&lineSize, 5}, {&RESX, 200}}},
      {{{&NUME, 100}, {&lineSize, 5}}, 20, {{&NUME, 10}, {&lineSize, 1}, {&RESX, 20}}},
      {{{&NUME, 0}, {&lineSize, 5}}, 480, {{&NUME, 0}, {&lineSize, 12}, {&RESX, 480}}},
      {{{&entityType, SHAPE_SPHERE}}, 480, {{&entityType, SHAPE_SPHERE}, {&RESX, 480}}},
  };
  for (const auto &c : cases) EXPECT_EQ(FitLookToPicture(c.look, c.width), c.fitted) << c.width;
}

// kivra's --look, --looks and --list-looks, and --look's file read before any window: its refusal is
// one line naming the option, the file and the line.
TEST_F(Looks, KivraTakesALookByNameOrFile) {
  const auto parse = [](std::vector<std::string> words, std::string *error) {
    words.insert(words.begin(), "kivra");
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    return ParseArguments(static_cast<int>(argv.size()), argv.data(), error);
  };
  ASSERT_EQ(system("mkdir -p mine"), 0);
  WriteText("mine/calm.look", "[Look]\nname = Calm\nNUME = 30\nentityType = circle\n");
  WriteText("mine/wild.look", "[Look]\nname = Wild\nNUME = 30000\n");
  const struct {
    std::vector<std::string> words;
    const char *error;  // "" when the look is taken
    int nume;
  } cases[] = {
      {{"--looks", "mine", "--look", "calm"}, "", 30},
      {{"--look=mine/calm.look"}, "", 30},
      {{"--look", "calm"}, "--look: no look named \"calm\" (--list-looks names them)", 0},
      {{"--looks=mine", "--look", "wild"}, "--look: mine/wild.look:3: NUME: 0 to 10000 entities by 10, not \"30000\"", 0},
      {{"--look", "mine/none.look"}, "--look: \"mine/none.look\": cannot read it (missing, or not a regular file)", 0},
      {{"--look="}, "--look: a look's name, not \"\"", 0},
      {{"--looks="}, "--looks: a directory, not \"\"", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words.back());
    std::string error;
    const bool parsed = parse(c.words, &error);
    const bool chosen = parsed && ChooseLook(&error);
    EXPECT_EQ(chosen, !*c.error);
    EXPECT_EQ(error, c.error);
    if (chosen) {
      EXPECT_EQ(chosenLook.name, "Calm");
      SettleSettings({{}, {}, {}, runOptions.settings, chosenLook.settings});
      EXPECT_EQ(NUME, c.nume);
      EXPECT_EQ(entityType, SHAPE_SOLID_CIRCLE);
    }
  }
  std::string error;
  ASSERT_TRUE(parse({"--list-l"}, &error)) << error;
  EXPECT_TRUE(runOptions.listLooks);
  chosenLook = Look();
  runOptions = RunOptions();
}

// The sample kivra.cfg names every setting of the table: the window's and the frame rate's as lines
// of their own, every other with its default, left out: with the "# " removed, each is read and
// gives the default it names.
TEST_F(Looks, TheSampleSettingsFileNamesEverySettingAndItsDefault) {
  FILE *sample = fopen(KIVRA_DATA "/kivra.cfg", "r");
  ASSERT_NE(sample, nullptr);
  std::string text;
  std::set<std::string> named, given;
  for (char line[512]; fgets(line, sizeof line, sample);) {
    std::string l = line;
    const size_t equals = l.find(" = ");
    if (l.rfind("# ", 0) == 0 && equals != std::string::npos && l.find(' ', 2) == equals) {
      l = l.substr(2);
      named.insert(l.substr(0, equals - 2));
    } else if (equals != std::string::npos && l[0] != '#') {
      given.insert(l.substr(0, equals));
    }
    text += l;
  }
  fclose(sample);
  WriteText("kivra.cfg", text);
  SettleSettings({});
  SettingLayer defaults;
  for (const Setting &setting : SETTINGS) defaults[setting.variable] = *setting.variable;
  const SettingLayer file = ReadSettingsFile();
  for (const Setting &setting : SETTINGS) {
    SCOPED_TRACE(setting.key);
    for (const char *key : {setting.key, setting.heightKey}) {
      if (key) {
        EXPECT_EQ(named.count(key) + given.count(key), 1u) << key;
      }
    }
    ASSERT_EQ(file.count(setting.variable), 1u);
    if (named.count(setting.key)) {
      EXPECT_EQ(file.at(setting.variable), defaults.at(setting.variable));
    }
  }
}
