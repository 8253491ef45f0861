// Headless test support shared by every test file.
#include "support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <hwy/targets.h>

#include "app/app.h"
#include "controls/controls.h"
#include "program/program.h"
#include "render/internal.h"
#include "sim/sim.h"

// Lets drawing code run without a display and puts the program's global state back between tests.
// Static initialisers register the Allegro set-up and copy the globals; the Headless fixture then
// calls RestoreDefaults before each of its tests, which writes the copy back and rebuilds bitmaps
// and entities. The scratch directory fixture adds a working directory on top of that. The
// remaining helpers switch colour layout or SIMD target and turn bitmaps into colours, counts or
// bytes that tests can compare.
static BITMAP *fakeScreen = nullptr;

namespace {
class AllegroEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Settings are also looked for in the user's settings directory: the tester's own must not leak
    // in. Tests that want one set these themselves.
    setenv("HOME", "/nonexistent/kivra-tests", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent/kivra-tests/.config", 1);
    ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
    set_color_depth(32);
  }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it.
const auto *environment = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);
}  // namespace

void MakeBitmaps(int width, int height, int depth) {
  // The depth comes first, because create_bitmap uses the depth in force when it is called.
  set_color_depth(depth);
  if (buffer) destroy_bitmap(buffer);
  if (temp) destroy_bitmap(temp);
  if (canvas) destroy_bitmap(canvas);
  if (fakeScreen) destroy_bitmap(fakeScreen);
  // Cleared so that, if an assertion below returns early, the next call does not destroy these
  // bitmaps a second time.
  buffer = temp = canvas = nullptr;
  RESX = width;
  RESY = height;
  ASSERT_TRUE(CreateWorkBitmaps(width, height));
  ASSERT_TRUE(CreateCanvas());
  fakeScreen = create_bitmap(ARESX, ARESY);
  clear_bitmap(fakeScreen);
  screen = fakeScreen;
}

void ReleaseInput() {
  memset(const_cast<char *>(key), 0, KEY_MAX);
  mouse_b = 0;
  mouse_x = 0;
  mouse_y = 0;
}

void UseWindowLayout(bool window) {
  // Pure red is 0xFF0000 in the window layout and 0x0000FF in the headless one.
  _rgb_r_shift_32 = window ? 16 : 0;
  _rgb_g_shift_32 = 8;
  _rgb_b_shift_32 = window ? 0 : 16;
}

// The shared state as the program loads it, copied before any test runs: params.cpp alone holds the
// values, and a test that changes one is undone by RestoreDefaults.
namespace {
// The settings' own defaults come back through their table.
int *const sharedInts[] = {&NUME, &entitySpeedFactor, &entityAccelFactor, &automaticProgression, &lineSize,
                           &entityBaseColor, &entityRandomColor, &entityChainProbability, &entityMaxExplosion,
                           &colorInc, &colorVar, &blurRadius, &blurFade, &blurProbability, &antiAliasGlow,
                           &entityType, &antiAliasMode, &keydelay, &textcol, &frameCount, &fps, &renderThreads};
struct SharedState {
  // Matched to sharedInts by index, so a pointer added there is saved and restored with no change
  // here. The other members need a line both in TakeSnapshot and in RestoreDefaults.
  int ints[std::size(sharedInts)];
  bool filterInverse, useFastPaths;
  bool statusLinesShown, frameRateReplayed;  // a recording sets them for its overlay
  long lastClock;
  char topline[STATUS_CHARS + 1], botline[STATUS_CHARS + 1];
};

SharedState TakeSnapshot() {
  SharedState s;
  for (size_t i = 0; i < std::size(sharedInts); i++) s.ints[i] = *sharedInts[i];
  s.filterInverse = filterInverse;
  s.useFastPaths = useFastPaths;
  s.statusLinesShown = statusLinesShown;
  s.frameRateReplayed = frameRateReplayed;
  s.lastClock = lastClock;
  memcpy(s.topline, topline, sizeof(topline));
  memcpy(s.botline, botline, sizeof(botline));
  return s;
}
const SharedState atLoad = TakeSnapshot();
}  // namespace

void RestoreDefaults() {
  SettleSettings({});
  for (size_t i = 0; i < std::size(sharedInts); i++) *sharedInts[i] = atLoad.ints[i];
  filterInverse = atLoad.filterInverse;
  useFastPaths = atLoad.useFastPaths;
  statusLinesShown = atLoad.statusLinesShown;
  frameRateReplayed = atLoad.frameRateReplayed;
  lastClock = atLoad.lastClock;
  memcpy(topline, atLoad.topline, sizeof(topline));
  memcpy(botline, atLoad.botline, sizeof(botline));
  bfont = font;
  UseWindowLayout(false);
  ReleaseInput();
  ForgetSwitchPresses();
  // Seeded before PopulateEntities, so that random draws made while filling the table repeat from
  // test to test.
  SeedRandom(1);
  // Has to follow SettleSettings, which puts RESX and RESY back.
  MakeBitmaps(RESX, RESY);
  PopulateEntities();
}

std::array<int, 3> Rgb(BITMAP *bmp, int x, int y) {
  const int p = getpixel(bmp, x, y);
  const int depth = bitmap_color_depth(bmp);
  // The depth-aware getters scale to 0 to 255, so full red reads as 255 from a 16-bit bitmap too.
  return {getr_depth(depth, p), getg_depth(depth, p), getb_depth(depth, p)};
}

int CountLit(BITMAP *bmp) {
  int lit = 0;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) lit += getpixel(bmp, x, y) != 0;
  }
  return lit;
}

void UseDepth(const Depth &d, int width, int height) {
  UseWindowLayout(d.windowLayout);
  MakeBitmaps(width, height, d.bits);
}

void ForEachSimdTarget(const std::function<void()> &check) {
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  for (int64_t target : targets) {
    SCOPED_TRACE(hwy::TargetName(target));
    hwy::SetSupportedTargetsForTest(target);
    // Without this, a dispatch that stayed on one target would run the same code each time and
    // still pass.
    EXPECT_EQ(SimdTarget(), target) << "the dispatch did not switch";
    check();
  }
  // Zero lifts the restriction.
  hwy::SetSupportedTargetsForTest(0);
}

std::vector<uint8_t> Bytes(BITMAP *bmp) {
  // Bits are rounded up to whole bytes: 200 pixels take 400 bytes at 16 bits and 800 at 32.
  const size_t rowBytes = static_cast<size_t>(bmp->w) * ((bitmap_color_depth(bmp) + 7) / 8);
  std::vector<uint8_t> bytes;
  bytes.reserve(rowBytes * bmp->h);
  // Each row is reached through its line pointer, as rows need not follow one another in memory.
  for (int y = 0; y < bmp->h; y++) bytes.insert(bytes.end(), bmp->line[y], bmp->line[y] + rowBytes);
  return bytes;
}

std::string FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int width, int bytes) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] == b[i]) continue;
    // With width 200 and 4 bytes a pixel, byte 2405 belongs to pixel 601, reported as (1, 3).
    const size_t pixel = i / bytes;
    return "first difference at (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ")";
  }
  return "";
}

void Headless::SetUp() { RestoreDefaults(); }

void Headless::TearDown() {
  ReleaseInput();
  UseWindowLayout(false);
  set_color_depth(32);
}

void InScratchDirectory::SetUp() {
  Headless::SetUp();
  dir = MakeScratchDirectory(prefix);
  ASSERT_FALSE(dir.empty());
  // The old directory is noted before the move, as TearDown needs it to get back.
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
}

void InScratchDirectory::TearDown() {
  // Leaves the directory before deleting it, so the process is not left in one that no longer
  // exists.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  Headless::TearDown();
}

ScriptHeader OneFrameJournal(const std::string &path, unsigned seed, std::vector<ScriptEvent> *events) {
  std::string error;
  ScriptHeader header;
  EXPECT_EQ(OpenJournal(path, &error), 0) << error;
  WriteJournalHeader(seed);
  JournalFrame();
  JournalShown();
  EXPECT_TRUE(CloseJournal(&error)) << error;
  std::vector<ScriptEvent> read;
  // The reader needs somewhere to put the events even when the caller wants just the header.
  EXPECT_TRUE(ReadScript(path.c_str(), events ? events : &read, &header, &error)) << error;
  return header;
}
