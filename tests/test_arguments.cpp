// The command line's screen-saver options: window numbers as daemons write them, and which options go together.
#include <string>
#include <vector>

#include "program/program.h"
#include "support.h"

namespace {

struct Parsed {
  bool ok;
  std::string error;
};

Parsed Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "kivra");
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  Parsed parsed;
  parsed.ok = ParseArguments(static_cast<int>(argv.size()), argv.data(), &parsed.error);
  return parsed;
}

}  // namespace

// Decimal, or hexadecimal after 0x or 0X in either case, up to 32 bits; nothing else.
TEST(WindowNumbers, DecimalOrHexUpTo32Bits) {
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
    unsigned long id = 12345;
    EXPECT_EQ(ReadWindowId(c.text, &id), c.ok);
    EXPECT_EQ(id, c.ok ? c.id : 12345ul) << "a refused number changed the result";
  }
}

// The saver's options in each spelling, and the combinations that make no sense refused with one line.
TEST(SaverOptions, SpellingsAndCombinations) {
  ASSERT_TRUE(Parse({"-window-id", "0x2a"}).ok);
  EXPECT_TRUE(runOptions.windowIdGiven);
  EXPECT_EQ(runOptions.windowId, 0x2aul);
  EXPECT_FALSE(runOptions.root);
  ASSERT_TRUE(Parse({"-root", "--tour=0", "--seed", "3"}).ok);
  EXPECT_TRUE(runOptions.root);
  EXPECT_EQ(runOptions.tour, 0);
  ASSERT_TRUE(Parse({}).ok);
  EXPECT_FALSE(runOptions.root || runOptions.windowIdGiven);
  EXPECT_EQ(runOptions.tour, -1);

  const struct {
    std::vector<std::string> arguments;
    const char *error;
  } refused[] = {
      {{"--root", "--window-id", "5"}, "--root and --window-id each name the window to draw into; give one"},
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
    EXPECT_EQ(parsed.error, r.error);
  }
}

// The picture's options lay themselves over the settings file's; values they do not name are refused.
TEST(PictureOptions, SmoothAspectAndResolutionOverTheSettings) {
  RestoreDefaults();
  ASSERT_TRUE(Parse({"--smooth", "--aspect", "fit", "--resolution", "2400x1800"}).ok);
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 1);
  EXPECT_EQ(aspect, ASPECT_FIT);
  EXPECT_EQ(RESX, 2400);
  EXPECT_EQ(RESY, 1800);
  ASSERT_TRUE(Parse({"--resolution=20x15"}).ok);
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(RESX, 20);
  EXPECT_EQ(RESY, 15);
  ASSERT_TRUE(Parse({"--no-smooth"}).ok);
  SettleSettings({{}, {}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 0);
  ASSERT_TRUE(Parse({}).ok);
  SettleSettings({{}, {{&smooth, 0}, {&aspect, ASPECT_FILL}}, {}, runOptions.settings});
  EXPECT_EQ(smooth, 0) << "the settings file's value stays";
  EXPECT_EQ(aspect, ASPECT_FILL);
  for (const char *name : {"stretch", "fill", "fit"}) {
    ASSERT_TRUE(Parse({std::string("--aspect=") + name}).ok) << name;
    SettleSettings({{}, {}, {}, runOptions.settings});
    EXPECT_STREQ(ASPECT_NAMES[aspect], name);
  }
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
  RestoreDefaults();
}
