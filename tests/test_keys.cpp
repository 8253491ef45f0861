// Keyboard commands: every row of the priority chain with its bound and texts, the gate that paces held
// keys, and a name for every key a frame heeds, so that journals keep it.
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "program/program.h"
#include "render/render.h"
#include "support.h"

namespace {

// Holds keys down in the global key array, runs CheckKeystrokes or a whole RunFrame, and compares
// the settings, message lines, keydelay and bitmaps with expected results. The first tests are
// driven by commandRows: a row's variable is put at its start value or its bound, the key is
// pressed, and the outcome is read back through SettingValues or Describe. The later tests count
// frames, since a command that writes a message shuts the gate for a while. All of this is shared
// global state, so a case starts by restoring the defaults and then sets what it needs on top of
// them.
constexpr int NO_BOUND = -0x7FFFFFFF;
// Any keydelay of 6 or less opens the gate; a distinct value shows whether a command touched it.
constexpr int OPEN_DELAY = 4;
// Matches no text in commandRows, so finding it still in place after a key proves that no message
// was written.
constexpr const char *EARLIER_TOP = "earlier top";
constexpr const char *EARLIER_BOTTOM = "earlier bottom";

// Every tunable integer and mode: a command must change exactly the one it names.
struct Setting {
  const char *name;
  // A setting is reached through number or through flag, with the other pointer null; Value reads
  // whichever is set.
  int *number;
  bool *flag;
};

// SettingValues and Describe see just the variables listed here, so a tunable left out could be
// changed by the wrong key without a test noticing. The order matters only in that values are
// matched to names by index.
const Setting settings[] = {
    {"RESX", &RESX, nullptr},
    {"RESY", &RESY, nullptr},
    {"ARESX", &ARESX, nullptr},
    {"ARESY", &ARESY, nullptr},
    {"NUME", &NUME, nullptr},
    {"displayFPS", &displayFPS, nullptr},
    {"entitySpeedFactor", &entitySpeedFactor, nullptr},
    {"entityAccelFactor", &entityAccelFactor, nullptr},
    {"automaticProgression", &automaticProgression, nullptr},
    {"lineSize", &lineSize, nullptr},
    {"entityBaseColor", &entityBaseColor, nullptr},
    {"entityRandomColor", &entityRandomColor, nullptr},
    {"entityChainProbability", &entityChainProbability, nullptr},
    {"entityMaxExplosion", &entityMaxExplosion, nullptr},
    {"colorInc", &colorInc, nullptr},
    {"colorVar", &colorVar, nullptr},
    {"blurRadius", &blurRadius, nullptr},
    {"blurFade", &blurFade, nullptr},
    {"blurProbability", &blurProbability, nullptr},
    {"antiAliasGlow", &antiAliasGlow, nullptr},
    {"entityType", &entityType, nullptr},
    {"antiAliasMode", &antiAliasMode, nullptr},
    {"filterInverse", &filterInverse, nullptr},
};

// One command: the variable it changes (none for Space, which clears the work bitmap), its value before
// and after, the value at which its bound stops it, and the texts it writes (top nullptr: no message).
struct CommandRow {
  int code;
  const char *keyName;
  // Also identifies the row's entry in settings, by comparing addresses, and marks the resolution
  // rows when it points to RESX.
  int *number;
  bool *flag;
  int before;
  int after;
  // Where a step would leave the range, not merely the end value: Q adds 2, so it already stops at
  // INT_MAX - 1. NO_BOUND marks rows that have no such value.
  int stuckAt;
  const char *top;
  // The number shown can differ from the one stored. The glow is shown as 9 minus its value, so 8
  // reads "Currently: 1", and the fade colour rate as its value minus 100, so 1 reads "Currently:
  // -99".
  const char *bottom;
};

// In the order of the chain; the two switches appear once per direction.
const CommandRow commandRows[] = {
    {KEY_SPACE, "Space", nullptr, nullptr, 0, 0, NO_BOUND, nullptr, nullptr},
    {KEY_TILDE, "Tilde (set)", &filterInverse, nullptr, 0, 1, NO_BOUND,
     "Color inversion enabled when filtering is active.", ""},
    {KEY_TILDE, "Tilde (clear)", &filterInverse, nullptr, 1, 0, NO_BOUND,
     "Color inversion disabled when filtering is active.", ""},
    {KEY_1, "1", &antiAliasMode, nullptr, FILTER_RINGS, FILTER_OFF, NO_BOUND, "Filtering disabled.", " "},
    {KEY_2, "2", &antiAliasMode, nullptr, FILTER_OFF, FILTER_ANTI_ALIAS, NO_BOUND,
     "Filtering enabled.", "Anti-aliasing mode"},
    {KEY_3, "3", &antiAliasMode, nullptr, FILTER_OFF, FILTER_CIRCULAR, NO_BOUND, "Filtering enabled.",
     "Circular extrapolated anti-aliasing mode"},
    {KEY_4, "4", &antiAliasMode, nullptr, FILTER_OFF, FILTER_RINGS, NO_BOUND,
     "Filtering enabled.", "Circular reference mode"},
    {KEY_5, "5", &antiAliasMode, nullptr, FILTER_OFF, FILTER_DISCO, NO_BOUND,
     "Filtering enabled.", "Disco mode"},
    {KEY_6, "6", &antiAliasMode, nullptr, FILTER_OFF, FILTER_DISCO_II, NO_BOUND,
     "Filtering enabled.", "Disco mode II"},
    {KEY_7, "7", &antiAliasMode, nullptr, FILTER_OFF, FILTER_WATER, NO_BOUND,
     "Filtering enabled.", "Water mode"},
    {KEY_F1, "F1", &antiAliasGlow, nullptr, 7, 8, 8, "Filter glow -1", "Currently: 1"},
    {KEY_F2, "F2", &antiAliasGlow, nullptr, 2, 1, 1, "Filter glow +1", "Currently: 8"},
    {KEY_F5, "F5", &RESX, nullptr, 40, 20, 20, "Virtual Res -", "20x15"},
    {KEY_F6, "F6", &RESX, nullptr, 2380, 2400, 2400, "Virtual Res +", "2400x1800"},
    {KEY_Q, "Q", &blurRadius, nullptr, 1, 3, INT_MAX - 1, "Fade radius +2", "Currently: 3"},
    {KEY_A, "A", &blurRadius, nullptr, 3, 1, 1, "Fade radius -2", "Currently: 1"},
    {KEY_W, "W", &blurFade, nullptr, 110, 111, INT_MAX, "Fade color rate +1", "Currently: 11"},
    {KEY_S, "S", &blurFade, nullptr, 2, 1, 1, "Fade color rate -1", "Currently: -99"},
    {KEY_E, "E", &blurProbability, nullptr, 98, 100, 100, "Fade probability +2", "Currently: 100"},
    {KEY_D, "D", &blurProbability, nullptr, 2, 0, 0, "Fade probability -2", "Currently: 0"},
    {KEY_R, "R", &NUME, nullptr, 9990, 10000, 10000, "Entities +10", "Currently: 10000"},
    {KEY_F, "F", &NUME, nullptr, 10, 0, 0, "Entities -10", "Currently: 0"},
    {KEY_T, "T", &colorInc, nullptr, 199, 200, 200, "Color inc. rate +1", "Currently: 200"},
    {KEY_G, "G", &colorInc, nullptr, 101, 100, 100, "Color inc. rate -1", "Currently: 100"},
    {KEY_Y, "Y", &colorVar, nullptr, 199, 200, 200, "Color var inc rate +1", "Currently: 200"},
    {KEY_H, "H", &colorVar, nullptr, 2, 1, 1, "Color var. inc rate -1", "Currently: 1"},
    {KEY_U, "U", &entitySpeedFactor, nullptr, 9990, 10000, 10000, "Entity speed divisor +10",
     "Currently: 10000"},
    {KEY_J, "J", &entitySpeedFactor, nullptr, 20, 10, 10, "Entity speed divisor -10", "Currently: 10"},
    {KEY_I, "I", &entityAccelFactor, nullptr, 9990, 10000, 10000, "Entity accel. divisor +10",
     "Currently: 10000"},
    {KEY_K, "K", &entityAccelFactor, nullptr, 20, 10, 10, "Entity accel. divisor -10", "Currently: 10"},
    {KEY_O, "O", &lineSize, nullptr, 199, 200, 200, "Entity size +1", "Currently: 200"},
    {KEY_L, "L", &lineSize, nullptr, 2, 1, 1, "Entity size -1", "Currently: 1"},
    {KEY_Z, "Z (off)", &automaticProgression, nullptr, 1, 0, NO_BOUND, "Automatic progression OFF", ""},
    {KEY_Z, "Z (on)", &automaticProgression, nullptr, 0, 1, NO_BOUND, "Automatic progression ON", ""},
    {KEY_X, "X", &entityType, nullptr, SHAPE_FILLED_SQUARE, SHAPE_HALF_SQUARE, NO_BOUND,
     "Entity shape 0", "Half square"},
    {KEY_C, "C", &entityType, nullptr, SHAPE_HALF_SQUARE, SHAPE_SOLID_CIRCLE, NO_BOUND,
     "Entity shape 1", "Solid circle"},
    {KEY_V, "V", &entityType, nullptr, SHAPE_HALF_SQUARE, SHAPE_SPHERE, NO_BOUND, "Entity shape 2", "Sphere"},
    {KEY_B, "B", &entityType, nullptr, SHAPE_HALF_SQUARE, SHAPE_HOLLOW_SQUARE, NO_BOUND,
     "Entity shape 3", "Hollow square"},
    {KEY_N, "N", &entityType, nullptr, SHAPE_HALF_SQUARE, SHAPE_FILLED_SQUARE, NO_BOUND,
     "Entity shape 4", "Filled square"},
};

// Number wins over flag, and a row with neither, such as Space, reads as 0.
int Value(const int *number, const bool *flag) { return number ? *number : flag ? *flag : 0; }

// Tells F5 and F6 by the variable they change. Their rows also alter RESY and replace both
// bitmaps, which the checks must allow for.
bool Resizes(const CommandRow &row) { return row.number == &RESX; }

// The resolution keeps its 4:3 ratio and always matches the bitmaps.
void Put(const CommandRow &row, int value) {
  // Writing RESX alone would leave RESY and the bitmaps at the old size, so the value goes through
  // MakeBitmaps: 2380 gives 2380x1785.
  if (Resizes(row)) {
    MakeBitmaps(value, value * 3 / 4);
  } else if (row.number) {
    *row.number = value;
  } else if (row.flag) {
    *row.flag = value != 0;
  }
}

void MarkBitmaps() {
  // The position (3, 2) lies inside even the smallest picture, 20x15, so one lit pixel can be
  // counted at any size a row uses.
  putpixel(buffer, 3, 2, makecol(255, 255, 255));
  putpixel(temp, 3, 2, makecol(255, 255, 255));
}

void ShowEarlierMessage() {
  strcpy(topline, EARLIER_TOP);
  strcpy(botline, EARLIER_BOTTOM);
}

// Defaults, the row's variable at `value`, an open gate, an earlier message and one lit pixel per bitmap.
void PrepareRow(const CommandRow &row, int value) {
  // The order matters: restoring the defaults later would undo the row's value, and marking the
  // bitmaps before Put would lose the lit pixels when a resolution row replaces them.
  RestoreDefaults();
  Put(row, value);
  keydelay = OPEN_DELAY;
  ShowEarlierMessage();
  MarkBitmaps();
}

void Press(int code) {
  // A single call with the key down, then the key is let go. No frame is run, so keydelay keeps
  // exactly what the command left in it.
  key[code] = 1;
  CheckKeystrokes();
  key[code] = 0;
}

std::vector<int> SettingValues() {
  std::vector<int> values;
  for (const Setting &s : settings) values.push_back(Value(s.number, s.flag));
  return values;
}

// Everything a command may touch, as one comparable text.
std::string Describe() {
  // Two states compare equal when their texts do, and a mismatch prints readably. Bitmaps enter by
  // size and count of lit pixels, not by address, so a test that cares about replacement must
  // compare the pointers itself.
  std::string text;
  const std::vector<int> values = SettingValues();
  for (size_t i = 0; i < values.size(); i++) text += std::string(settings[i].name) + "=" + std::to_string(values[i]) + " ";
  text += "top='" + std::string(topline) + "' bottom='" + std::string(botline) + "'";
  text += " keydelay=" + std::to_string(keydelay);
  text += " buffer " + std::to_string(buffer->w) + "x" + std::to_string(buffer->h) + " lit " +
          std::to_string(CountLit(buffer));
  text += " temp " + std::to_string(temp->w) + "x" + std::to_string(temp->h) + " lit " +
          std::to_string(CountLit(temp));
  return text;
}

// The chain's keys, one per row, top to bottom.
std::vector<int> ChainKeys() {
  std::vector<int> codes;
  for (const CommandRow &row : commandRows) {
    // Drops a code equal to the one before it, which folds the two directions of Tilde and of Z
    // into one entry. This relies on those pairs standing next to each other in commandRows.
    if (codes.empty() || codes.back() != row.code) codes.push_back(row.code);
  }
  return codes;
}

// Every row's condition holds and every row's effect differs from every other's.
void PrepareWholeChain() {
  // Some defaults sit on a bound: glow 8 stops F1, radius 1 stops A, probability 100 stops E and
  // colour increment 100 stops G. The values below move them inside their ranges so that those
  // rows can act.
  RestoreDefaults();
  antiAliasMode = FILTER_RINGS;
  antiAliasGlow = 4;
  blurRadius = 5;
  blurProbability = 50;
  colorInc = 150;
  // With the sphere already chosen V changes no setting, but its message still sets its result
  // apart from the other rows'.
  entityType = SHAPE_SPHERE;
  ShowEarlierMessage();
  MarkBitmaps();
}

// The two switches, each flipping its variable.
struct SwitchCase {
  int code;
  const char *keyName;
  int *number;
  bool *flag;
};
// The order is relied on: AHeldSwitchThatHasFlippedLetsTheChainGoOn takes Tilde as entry 0 and Z
// as entry 1.
const SwitchCase switchCases[] = {
    {KEY_TILDE, "Tilde", &filterInverse, nullptr},
    {KEY_Z, "Z", &automaticProgression, nullptr},
};

// No Control key, then each of the two, which open the gate in every frame.
const int CONTROLS[] = {0, KEY_LCONTROL, KEY_RCONTROL};

std::string ControlName(int control) {
  return control == KEY_LCONTROL ? " with left Control" : control == KEY_RCONTROL ? " with right Control" : " alone";
}

// Adds nothing to Headless; it gives these tests a group name of their own.
class KeyCommands : public Headless {};

TEST_F(KeyCommands, EachRowChangesOnlyItsVariableAndWritesItsTexts) {
  for (const CommandRow &row : commandRows) {
    SCOPED_TRACE(row.keyName);
    PrepareRow(row, row.before);
    // Taken after PrepareRow, so that the comparison shows the key's effect and not that of the
    // preparation.
    const std::vector<int> was = SettingValues();
    Press(row.code);
    const std::vector<int> now = SettingValues();
    for (size_t i = 0; i < now.size(); i++) {
      const Setting &s = settings[i];
      // Space's row has two null pointers and matches no setting, so all of them must stay as they
      // were.
      if (s.number == row.number && s.flag == row.flag && (row.number || row.flag)) {
        EXPECT_EQ(now[i], row.after) << s.name;
      } else if (Resizes(row) && s.number == &RESY) {
        EXPECT_EQ(now[i], row.after * 3 / 4) << s.name;
      } else {
        EXPECT_EQ(now[i], was[i]) << s.name;
      }
    }
    // A command with a message shuts the gate by setting keydelay to 10. Space has none, so both
    // the earlier texts and the open delay of 4 must survive it.
    if (row.top) {
      EXPECT_STREQ(topline, row.top);
      EXPECT_STREQ(botline, row.bottom);
      EXPECT_EQ(keydelay, 10);
    } else {
      EXPECT_STREQ(topline, EARLIER_TOP);
      EXPECT_STREQ(botline, EARLIER_BOTTOM);
      EXPECT_EQ(keydelay, OPEN_DELAY);
    }
    // The longest text in the table, the one for switching colour inversion off, is exactly 50
    // characters long.
    EXPECT_LE(strlen(topline), 50u);
    EXPECT_LE(strlen(botline), 50u);
    EXPECT_EQ(buffer->w, RESX);
    EXPECT_EQ(buffer->h, RESY);
    EXPECT_EQ(temp->w, RESX);
    EXPECT_EQ(temp->h, RESY);
    EXPECT_EQ(bitmap_color_depth(buffer), 32);
    EXPECT_EQ(bitmap_color_depth(temp), 32);
    // Were both names to point to one bitmap, the size checks above would still pass.
    EXPECT_NE(buffer, temp);
    // A resize brings fresh black bitmaps, so neither keeps its lit pixel, while Space clears
    // buffer and must leave temp alone.
    EXPECT_EQ(CountLit(buffer), Resizes(row) || row.code == KEY_SPACE ? 0 : 1);
    EXPECT_EQ(CountLit(temp), Resizes(row) ? 0 : 1);
  }
}

TEST_F(KeyCommands, AtItsBoundARowDoesNothingSaysNothingAndKeepsKeydelay) {
  for (const CommandRow &row : commandRows) {
    // Rows that choose a mode or flip a switch have no value at which they stop, so there is
    // nothing to try here.
    if (row.stuckAt == NO_BOUND) continue;
    SCOPED_TRACE(row.keyName);
    PrepareRow(row, row.stuckAt);
    // Describe would not notice a bitmap exchanged for another of the same size and lit count, so
    // the addresses are kept as well.
    const BITMAP *oldBuffer = buffer;
    const BITMAP *oldTemp = temp;
    const std::string was = Describe();
    Press(row.code);
    EXPECT_EQ(Describe(), was);
    EXPECT_EQ(buffer, oldBuffer);
    EXPECT_EQ(temp, oldTemp);
  }
}

TEST_F(KeyCommands, ARowStoppedByItsBoundLetsTheChainGoOn) {
  for (const CommandRow &row : commandRows) {
    if (row.stuckAt == NO_BOUND) continue;
    SCOPED_TRACE(row.keyName);
    PrepareRow(row, row.stuckAt);
    key[row.code] = 1;
    // Z serves as the witness because it stands below all rows that have a bound and can act from
    // the defaults, where automatic progression is on. If the stuck row swallowed the keystroke, Z
    // would never be reached.
    key[KEY_Z] = 1;
    CheckKeystrokes();
    ReleaseInput();
    EXPECT_EQ(Value(row.number, row.flag), row.stuckAt);
    EXPECT_EQ(automaticProgression, 0);
    EXPECT_STREQ(topline, "Automatic progression OFF");
    EXPECT_EQ(keydelay, 10);
  }
}

TEST_F(KeyCommands, WithEveryKeyFromARowDownOnlyThatRowActs) {
  const std::vector<int> chain = ChainKeys();
  // The table has 39 rows, and folding the two directions of Tilde and of Z leaves 37 keys. A row
  // added to the chain changes this number.
  ASSERT_EQ(chain.size(), 37u);
  for (size_t first = 0; first < chain.size(); first++) {
    SCOPED_TRACE("from row " + std::to_string(first + 1));
    PrepareWholeChain();
    // The key on its own sets the standard: holding all the lower keys with it must give the same
    // text, message and keydelay included.
    Press(chain[first]);
    const std::string alone = Describe();
    // The first press has changed the settings and shut the gate, so the state is built anew
    // before the second.
    PrepareWholeChain();
    for (size_t k = first; k < chain.size(); k++) key[chain[k]] = 1;
    CheckKeystrokes();
    ReleaseInput();
    EXPECT_EQ(Describe(), alone);
  }
}

// Covers both ways a pair can resolve: when both rows can act the upper one does, and when the
// upper one is at its bound the lower one does. In the F1 and F2 case, glow 8 stops F1, F2 lowers
// it to 7, and the message shows 9 - 7 = 2.
TEST_F(KeyCommands, TheUpperOfTwoApplicableRowsWins) {
  struct Case {
    const char *name;
    int upper;
    int lower;
    int *number;
    int start;
    int expected;
    const char *top;
    const char *bottom;
  };
  const Case cases[] = {
      {"1 and 2 leave filtering off", KEY_1, KEY_2, &antiAliasMode, FILTER_RINGS, FILTER_OFF,
       "Filtering disabled.", " "},
      {"X and N give shape 0", KEY_X, KEY_N, &entityType, SHAPE_SPHERE, SHAPE_HALF_SQUARE,
       "Entity shape 0", "Half square"},
      {"F1 fails at glow 8, so F2 raises the glow", KEY_F1, KEY_F2, &antiAliasGlow, 8, 7, "Filter glow +1",
       "Currently: 2"},
      {"A fails at radius 1, so W acts", KEY_A, KEY_W, &blurFade, 110, 111, "Fade color rate +1",
       "Currently: 11"},
      {"E fails at probability 100, so R acts", KEY_E, KEY_R, &NUME, 100, 110, "Entities +10",
       "Currently: 110"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Besides clearing the previous case, the defaults put the upper row at its bound in the A and
    // E cases, since start sets just the lower row's variable there.
    RestoreDefaults();
    *c.number = c.start;
    key[c.upper] = 1;
    key[c.lower] = 1;
    CheckKeystrokes();
    ReleaseInput();
    EXPECT_EQ(*c.number, c.expected);
    EXPECT_STREQ(topline, c.top);
    EXPECT_STREQ(botline, c.bottom);
  }
}

// Q and W are left out: their bounds lie near INT_MAX, far too many steps away to walk.
TEST_F(KeyCommands, BoundsReachedFromTheInitialValues) {
  struct Bound {
    int code;
    const char *keyName;
    int *number;
    int stop;
    // The distance from the default divided by the step: F5 goes from 200 to 20 by 20 in 9 steps,
    // D from 100 to 0 by 2 in 50. Changing a default or a step changes this count.
    int steps;
    const char *lastBottom;  // nullptr: stuck from the start, no message at all
  };
  const Bound bounds[] = {
      {KEY_F1, "F1", &antiAliasGlow, 8, 0, nullptr},
      {KEY_F2, "F2", &antiAliasGlow, 1, 7, "Currently: 8"},
      {KEY_F5, "F5", &RESX, 20, 9, "20x15"},
      {KEY_F6, "F6", &RESX, 2400, 110, "2400x1800"},
      {KEY_A, "A", &blurRadius, 1, 0, nullptr},
      {KEY_S, "S", &blurFade, 1, 109, "Currently: -99"},
      {KEY_E, "E", &blurProbability, 100, 0, nullptr},
      {KEY_D, "D", &blurProbability, 0, 50, "Currently: 0"},
      {KEY_R, "R", &NUME, 10000, 990, "Currently: 10000"},
      {KEY_F, "F", &NUME, 0, 10, "Currently: 0"},
      {KEY_T, "T", &colorInc, 200, 100, "Currently: 200"},
      {KEY_G, "G", &colorInc, 100, 0, nullptr},
      {KEY_Y, "Y", &colorVar, 200, 195, "Currently: 200"},
      {KEY_H, "H", &colorVar, 1, 4, "Currently: 1"},
      {KEY_U, "U", &entitySpeedFactor, 10000, 980, "Currently: 10000"},
      {KEY_J, "J", &entitySpeedFactor, 10, 19, "Currently: 10"},
      {KEY_I, "I", &entityAccelFactor, 10000, 960, "Currently: 10000"},
      {KEY_K, "K", &entityAccelFactor, 10, 39, "Currently: 10"},
      {KEY_O, "O", &lineSize, 200, 195, "Currently: 200"},
      {KEY_L, "L", &lineSize, 1, 4, "Currently: 1"},
  };
  for (const Bound &b : bounds) {
    SCOPED_TRACE(b.keyName);
    RestoreDefaults();
    ShowEarlierMessage();
    key[b.code] = 1;
    key[KEY_LCONTROL] = 1;
    int steps = 0;
    // The cap only ends a run whose bound fails to hold; the longest walk here, R's, takes 990
    // steps.
    for (int call = 0; call < 3000; call++) {
      const int was = *b.number;
      // Set before each call, so that 10 afterwards means the command acted and 3 means it did not
      // touch the delay.
      keydelay = 3;
      CheckKeystrokes();
      // Leaves before counting, so the call that found the bound is not a step and its keydelay of
      // 3 is still there to be checked.
      if (*b.number == was) break;
      steps++;
      EXPECT_EQ(keydelay, 10);
    }
    EXPECT_EQ(steps, b.steps);
    EXPECT_EQ(*b.number, b.stop);
    EXPECT_EQ(keydelay, 3);
    EXPECT_STREQ(botline, b.lastBottom ? b.lastBottom : EARLIER_BOTTOM);
    // One more call at the bound must not move the value past it.
    CheckKeystrokes();
    EXPECT_EQ(*b.number, b.stop);
    EXPECT_EQ(RESY, RESX * 3 / 4);
    EXPECT_EQ(buffer->w, RESX);
    EXPECT_EQ(buffer->h, RESY);
    EXPECT_EQ(temp->w, RESX);
    EXPECT_EQ(temp->h, RESY);
    ReleaseInput();
  }
}

TEST_F(KeyCommands, AResolutionThatCannotBeCreatedKeepsTheOldSizeAndBitmaps) {
  for (int code : {KEY_F5, KEY_F6}) {
    SCOPED_TRACE(code == KEY_F5 ? "F5" : "F6");
    RestoreDefaults();
    MarkBitmaps();
    BITMAP *oldBuffer = buffer;
    BITMAP *oldTemp = temp;
    // The library makes no bitmap of this depth, so every creation fails as it would for want of memory.
    set_color_depth(12);
    // F5 would go to 180x135 and F6 to 220x165, but neither bitmap can be made at this depth.
    Press(code);
    // Put back before the next case, which needs 32-bit bitmaps again.
    set_color_depth(32);
    EXPECT_EQ(RESX, 200);
    EXPECT_EQ(RESY, 150);
    EXPECT_EQ(buffer, oldBuffer);
    EXPECT_EQ(temp, oldTemp);
    // The same address could still hold a cleared picture; the lit pixel shows that the contents
    // survived too.
    EXPECT_EQ(CountLit(buffer), 1);
    EXPECT_EQ(CountLit(temp), 1);
    // The wording of the failure is left open: it must say something, and not what a successful
    // step says.
    EXPECT_STRNE(topline, "Virtual Res -");
    EXPECT_STRNE(topline, "Virtual Res +");
    EXPECT_STRNE(topline, "");
    EXPECT_STREQ(botline, "200x150");
    // Unlike a row at its bound, a failed resize does write a message, so it shuts the gate like
    // any command that acted.
    EXPECT_EQ(keydelay, 10);
    EXPECT_LE(strlen(topline), 50u);
    EXPECT_LE(strlen(botline), 50u);
  }
}

TEST_F(KeyCommands, AHeldStepActsEveryFourthFrameOrEveryFrameWithControl) {
  for (int control : CONTROLS) {
    SCOPED_TRACE(ControlName(control));
    RestoreDefaults();
    NUME = 0;  // an empty table: only the commands change anything
    key[KEY_O] = 1;
    if (control) key[control] = 1;
    std::vector<int> acting;
    for (int frame = 0; frame < 13; frame++) {
      const int was = lineSize;
      ASSERT_TRUE(RunFrame());
      if (lineSize != was) acting.push_back(frame);
    }
    // Acting sets keydelay to 10 and the frame's end takes it to 9. Frames 1 to 3 start at 9, 8
    // and 7, too high, and frame 4 starts at 6, which opens the gate, hence a step of four frames.
    const std::vector<int> expected =
        control ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} : std::vector<int>{0, 4, 8, 12};
    EXPECT_EQ(acting, expected);
  }
}

TEST_F(KeyCommands, ASwitchFlipsOncePerPressWhateverItsLength) {
  for (const SwitchCase &s : switchCases) {
    for (int control : CONTROLS) {
      for (int frames = 1; frames <= 30; frames++) {
        SCOPED_TRACE(std::string(s.keyName) + " held " + std::to_string(frames) + " frames " + ControlName(control));
        RestoreDefaults();
        NUME = 0;
        const int before = Value(s.number, s.flag);
        if (control) key[control] = 1;
        std::vector<int> flips;
        // The ten frames after the release would show a flip that came late, once the gate had
        // opened again.
        for (int frame = 0; frame < frames + 10; frame++) {
          key[s.code] = frame < frames;
          const int was = Value(s.number, s.flag);
          ASSERT_TRUE(RunFrame());
          if (Value(s.number, s.flag) != was) flips.push_back(frame);
        }
        // A key held past frame 4 meets an open gate again, and with Control in every frame, yet
        // it must not flip a second time.
        EXPECT_EQ(flips, std::vector<int>{0});
        EXPECT_EQ(Value(s.number, s.flag), !before);
      }
    }
  }
}

// A press after a release flips again: the first frame the gate lets a command through.
TEST_F(KeyCommands, EveryPressFlipsASwitchAgain) {
  const struct {
    int control;
    std::vector<int> held;  // 1: the switch key is down in that frame
    // In the first pattern the key is released in frame 2 and pressed in frame 3, both behind a
    // shut gate, and the flip comes in frame 4. So a release counts even while the gate is shut.
    // In the second, the press in frame 6 ends before the gate opens in frame 8 and is lost.
    std::vector<int> flips;
  } cases[] = {
      {0, {1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 4}},
      {0, {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {0, 4}},
      {0, {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0}, {0, 6}},
      {KEY_LCONTROL, {1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0}, {0, 2, 4, 8}},
      {KEY_RCONTROL, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 3}},
  };
  for (const SwitchCase &s : switchCases) {
    for (const auto &c : cases) {
      std::string pattern;
      for (int h : c.held) pattern += h ? '#' : '.';
      SCOPED_TRACE(std::string(s.keyName) + " " + pattern + " " + ControlName(c.control));
      RestoreDefaults();
      NUME = 0;
      if (c.control) key[c.control] = 1;
      std::vector<int> flips;
      for (size_t frame = 0; frame < c.held.size(); frame++) {
        key[s.code] = c.held[frame];
        const int was = Value(s.number, s.flag);
        ASSERT_TRUE(RunFrame());
        if (Value(s.number, s.flag) != was) flips.push_back(static_cast<int>(frame));
      }
      EXPECT_EQ(flips, c.flips);
    }
  }
}

// Held on after it flipped, a switch key lets the rows below it act in their own rhythm.
TEST_F(KeyCommands, AHeldSwitchThatHasFlippedLetsTheChainGoOn) {
  const struct {
    const SwitchCase &held;
    int below;  // the key of a row below the switch's row, held with it
    int *number;
    // The flip in frame 0 shuts the gate, so O acts in frames 4 and 8, or from frame 1 on with
    // Control. X changes its variable just once, since choosing the same shape again leaves the
    // value as it was.
    std::vector<int> alone, withControl;  // frames in which the lower row changed its variable
  } cases[] = {
      {switchCases[0], KEY_O, &lineSize, {4, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {switchCases[0], KEY_X, &entityType, {4}, {1}},
      {switchCases[1], KEY_X, &entityType, {4}, {1}},
  };
  for (const auto &c : cases) {
    for (int control : {0, static_cast<int>(KEY_LCONTROL)}) {
      SCOPED_TRACE(std::string(c.held.keyName) + " with a lower row " + ControlName(control));
      RestoreDefaults();
      NUME = 0;
      // X selects the half square, so the shape must start as something else for its action to be
      // seen.
      entityType = SHAPE_SPHERE;
      key[c.held.code] = 1;
      key[c.below] = 1;
      if (control) key[control] = 1;
      std::vector<int> flips, below;
      for (int frame = 0; frame < 9; frame++) {
        const int was = Value(c.held.number, c.held.flag), wasBelow = *c.number;
        ASSERT_TRUE(RunFrame());
        if (Value(c.held.number, c.held.flag) != was) flips.push_back(frame);
        if (*c.number != wasBelow) below.push_back(frame);
      }
      EXPECT_EQ(flips, std::vector<int>{0});
      EXPECT_EQ(below, control ? c.withControl : c.alone);
    }
  }
}

// Space writes no message and leaves keydelay alone, so it neither shuts the gate behind itself
// nor prolongs the message on show.
TEST_F(KeyCommands, SpaceClearsInEveryOpenFrameAndLeavesTheMessageCountingDown) {
  struct Case {
    const char *name;
    int control;
    int firstCleared;
  };
  const Case cases[] = {
      {"alone", 0, 4},
      {"with left Control", KEY_LCONTROL, 1},
      {"with right Control", KEY_RCONTROL, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RestoreDefaults();
    NUME = 0;
    // With no entities and a fade probability of 0, nothing but Space should darken the white
    // pixel.
    blurProbability = 0;
    // Frame 0 uses O to put up a message and start the delay: the size goes from 5 to 6 and
    // keydelay ends the frame at 9. Frame 4 then starts at 6, the first open one without Control.
    key[KEY_O] = 1;
    ASSERT_TRUE(RunFrame());
    key[KEY_O] = 0;
    key[KEY_SPACE] = 1;
    if (c.control) key[c.control] = 1;
    const int white = makecol(255, 255, 255);
    for (int frame = 1; frame <= 12; frame++) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // Lit again before each frame, because a clear in the frame before has blackened it.
      putpixel(buffer, 7, 5, white);
      ASSERT_TRUE(RunFrame());
      EXPECT_EQ(getpixel(buffer, 7, 5), frame >= c.firstCleared ? 0 : white);
      EXPECT_EQ(keydelay, frame <= 9 ? 9 - frame : 0);
      EXPECT_STREQ(topline, "Entity size +1");
      EXPECT_STREQ(botline, "Currently: 6");
    }
    EXPECT_EQ(lineSize, 6);
    ReleaseInput();
  }
}

// A session's journal writes the keys NamedKeys() lists, by the names KeyNameOf gives, and its replay
// presses them by KeyCodeOf: a key that changes anything in a frame but has no name would act in
// the session and never in its replay (a mode's row on a new key, say). Each key is held through one
// frame with the gate open and the right button painting, and once more beside a step with the gate
// shut; every key that changes the frame's outcome must go to a journal and come back.
TEST_F(KeyCommands, EveryKeyAFrameHeedsIsNamedForTheJournalAndItsReplay) {
  // Runs one frame from a rebuilt state with the given key held, and returns the outcome as text.
  // Code 0 holds no extra key and gives the outcome the others are compared with.
  const auto frameHolding = [](int code, bool gateOpen) {
    PrepareWholeChain();
    InitBrush();
    NUME = 10;  // few records, and F's step down still open
    maxFPS = 0;
    keydelay = gateOpen ? OPEN_DELAY : 10;
    mouse_b = gateOpen ? 2 : 0;
    // With the gate shut, a Control key shows itself only through a step it lets pass, so Q is
    // held for it to act on.
    key[KEY_Q] = !gateOpen;
    if (code) key[code] = 1;
    const bool goesOn = RunFrame();
    ReleaseInput();
    // Describe cannot tell that the frame asked the program to stop, so this is added to the text;
    // otherwise a key that just ends the session would look unheeded.
    return Describe() + (goesOn ? "" : " ended");
  };
  std::set<int> heeded;
  for (bool gateOpen : {true, false}) {
    const std::string unheeded = frameHolding(0, gateOpen);
    for (int code = 1; code < KEY_MAX; code++) {
      if (frameHolding(code, gateOpen) != unheeded) heeded.insert(code);
    }
  }
  const std::vector<int> &journaled = NamedKeys();
  for (int code : heeded) {
    const char *name = KeyNameOf(code);
    // Stops here on a missing name, before it is passed on to KeyCodeOf.
    ASSERT_NE(name, nullptr) << "key code " << code << " acts but has no name";
    EXPECT_EQ(KeyCodeOf(name), code) << name;
    EXPECT_NE(std::find(journaled.begin(), journaled.end(), code), journaled.end()) << name;
  }
  // The frames heed every kind of key: commands, the gate's, the brush's mirrors and Escape.
  std::vector<int> kinds = ChainKeys();
  kinds.insert(kinds.end(), {KEY_LCONTROL, KEY_RCONTROL, KEY_RSHIFT, KEY_ESC});
  // Guards the search itself: if the frames noticed no keys at all, the loop above would have
  // nothing to check and would pass.
  for (int code : kinds) EXPECT_EQ(heeded.count(code), 1u) << KeyNameOf(code);
}

}  // namespace
