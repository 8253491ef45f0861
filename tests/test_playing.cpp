// Playing to the sound: the steered parameters within their keys' reach, the sensitivity's gate on
// onsets, and where onsets burst.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/hearing.h"
#include "controls/controls.h"
#include "controls/playing.h"
#include "sim/sim.h"
#include "support.h"

namespace {

// The [Audio] settings as they were before each test, put back after it.
class Playing : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    saved = {audioSensitivity, audioAutomaticGain, audioOffsetMs, soundBursts};
    for (const SoundSteer &steer : SOUND_STEERS) savedDepths.push_back(*steer.depth);
  }
  void TearDown() override {
    audioSensitivity = saved.sensitivity;
    audioAutomaticGain = saved.automaticGain;
    audioOffsetMs = saved.offsetMs;
    soundBursts = saved.bursts;
    for (size_t i = 0; i < savedDepths.size(); i++) *SOUND_STEERS[i].depth = savedDepths[i];
    Headless::TearDown();
  }
  struct {
    int sensitivity, automaticGain, offsetMs;
    long bursts;
  } saved;
  std::vector<int> savedDepths;
};

// The keys that step each steered parameter, up and down.
struct SteeredKeys {
  int *variable;
  int up, down;
};
const SteeredKeys STEERED_KEYS[] = {
    {&lineSize, KEY_O, KEY_L},
    {&entitySpeedFactor, KEY_U, KEY_J},
    {&blurFade, KEY_W, KEY_S},
};
constexpr int MOST_PRESSES = 5000;

// The value a key, pressed again and again from the defaults, stops at (or reaches in MOST_PRESSES).
int ReachOf(int *variable, int code) {
  RestoreDefaults();
  for (int i = 0; i < MOST_PRESSES; i++) {
    const int before = *variable;
    keydelay = 0;  // the gate open, as after a pause
    key[code] = 1;
    CheckKeystrokes();
    key[code] = 0;
    if (*variable == before) break;
  }
  const int reached = *variable;
  RestoreDefaults();
  return reached;
}

TEST_F(Playing, EverySteeredRangeLiesWithinWhatItsKeysReach) {
  for (const SoundSteer &steer : SOUND_STEERS) {
    ASSERT_GE(steer.band, 0);
    ASSERT_LT(steer.band, SOUND_BAND_COUNT);
    const SteeredKeys *keys = nullptr;
    for (const SteeredKeys &k : STEERED_KEYS) {
      if (k.variable == steer.variable) keys = &k;
    }
    ASSERT_NE(keys, nullptr) << steer.name << ": steers a parameter no key steps";
    const int low = ReachOf(steer.variable, keys->down), high = ReachOf(steer.variable, keys->up);
    EXPECT_GE(steer.lowest, low) << steer.name;
    EXPECT_LE(steer.highest, high) << steer.name;
    EXPECT_TRUE(steer.target >= steer.lowest && steer.target <= steer.highest) << steer.name;
  }
}

// Each steer's depth is the [Audio] row named as the steer, 0 to 100 percent.
TEST_F(Playing, EachDepthIsTheAudioSettingOfItsName) {
  for (const SoundSteer &steer : SOUND_STEERS) {
    const Setting *row = nullptr;
    for (const Setting &setting : SETTINGS) {
      if (std::string(setting.key) == steer.name) row = &setting;
    }
    ASSERT_NE(row, nullptr) << steer.name << ": no setting";
    EXPECT_EQ(row->variable, steer.depth) << steer.name;
    EXPECT_STREQ(row->section, "Audio") << steer.name;
    EXPECT_EQ(row->low, 0) << steer.name;
    EXPECT_EQ(row->high, 100) << steer.name;
  }
}

TEST_F(Playing, ABandMovesItsParameterFromTheUsersValueTowardItsTarget) {
  const int depths[] = {0, 1, 50, 100};
  const float levels[] = {-1, 0, 0.1f, 0.25f, 0.5f, 0.9f, 1, 2};
  for (const SoundSteer &steer : SOUND_STEERS) {
    for (int depth : depths) {
      *steer.depth = depth;
      for (int base : {steer.lowest, steer.lowest + 1, steer.target, (steer.lowest + steer.highest) / 2, steer.highest}) {
        int previousDistance = std::abs(base - steer.target);
        for (float level : levels) {
          const int value = SteeredValue(steer, base, level);
          EXPECT_TRUE(value >= steer.lowest && value <= steer.highest) << steer.name << " base " << base << " level " << level;
          if (level <= 0 || depth == 0) {
            EXPECT_EQ(value, base) << steer.name << " level " << level << " depth " << depth;
          }
          if (level >= 1 && depth == 100) {
            EXPECT_EQ(value, steer.target) << steer.name << " base " << base;
          }
          // Never away from the target, never past it.
          const int distance = std::abs(value - steer.target);
          EXPECT_LE(distance, previousDistance) << steer.name << " base " << base << " level " << level;
          EXPECT_TRUE((value - steer.target) * (base - steer.target) >= 0) << steer.name << " base " << base << " level " << level;
          previousDistance = distance;
        }
      }
    }
  }
}

TEST_F(Playing, AValueBeyondTheSteeredRangeStaysUntilABandMovesIt) {
  for (const SoundSteer &steer : SOUND_STEERS) {
    *steer.depth = 100;
    for (int base : {steer.lowest - 5, steer.highest + 5000}) {
      EXPECT_EQ(SteeredValue(steer, base, 0), base) << steer.name;
      EXPECT_EQ(SteeredValue(steer, base, 1), steer.target) << steer.name;
    }
  }
}

// A frame's sound with every band at `level` (and amplitude), `onsets` onsets of `strength`.
FrameSound SoundOf(float level, float amplitude, int onsets = 0, float strength = 0) {
  FrameSound sound{};
  for (int b = 0; b < SOUND_BAND_COUNT; b++) sound.level[b] = level, sound.amplitude[b] = amplitude;
  sound.onsets = onsets;
  sound.onsetStrength = strength;
  return sound;
}

TEST_F(Playing, SteeringHoldsOnlyUntilTheKeysAreRead) {
  for (const SoundSteer &steer : SOUND_STEERS) *steer.depth = 100;
  struct Row {
    float level, amplitude;
    int automaticGain;
    float used;  // the level the steering goes by
  };
  // level, amplitude, automatic gain, level used
  const Row rows[] = {{0, 0, 1, 0}, {1, 0.1f, 1, 1}, {0.5f, 0.9f, 1, 0.5f}, {1, 0.25f, 0, 0.25f}, {0.1f, 3, 0, 1}};
  for (const Row &r : rows) {
    RestoreDefaults();
    for (const SoundSteer &steer : SOUND_STEERS) *steer.depth = 100;
    audioAutomaticGain = r.automaticGain;
    std::vector<int> before;
    for (const SoundSteer &steer : SOUND_STEERS) before.push_back(*steer.variable);
    SteerBySound(SoundOf(r.level, r.amplitude));
    for (size_t i = 0; i < before.size(); i++) {
      EXPECT_EQ(*SOUND_STEERS[i].variable, SteeredValue(SOUND_STEERS[i], before[i], r.used)) << SOUND_STEERS[i].name << " level " << r.level;
      if (r.used == 0) {
        EXPECT_EQ(*SOUND_STEERS[i].variable, before[i]) << SOUND_STEERS[i].name;
      }
    }
    UnsteerBySound();
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(*SOUND_STEERS[i].variable, before[i]) << SOUND_STEERS[i].name;
    UnsteerBySound();  // once back, a second call changes nothing either
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(*SOUND_STEERS[i].variable, before[i]) << SOUND_STEERS[i].name;
  }
}

TEST_F(Playing, AStrongEnoughOnsetBurstsAtItsPlaceAsALeftClickWould) {
  struct Row {
    int onsets;
    float strength;
    int sensitivity;
    int bursts;
  };
  // onsets, strength, sensitivity, bursts
  const Row rows[] = {{0, 0, 100, 0}, {1, 1, 100, 1}, {1, 1.5f, 50, 0}, {2, 3, 50, 2}};
  for (const Row &r : rows) {
    RestoreDefaults();
    PopulateEntities();
    soundBursts = 7;
    audioSensitivity = r.sensitivity;
    const int first = [] {
      for (int i = 0; i < NUME - 1; i++) {
        if (Entity[i].state == DORMANT) return i;
      }
      return -1;
    }();
    BurstOnSound(SoundOf(0, 0, r.onsets, r.strength));
    EXPECT_EQ(soundBursts, 7 + r.bursts) << r.onsets << " onsets of " << r.strength;
    int live = 0;
    for (int i = 0; i < NUME; i++) live += Entity[i].state == LIVE;
    if (r.bursts == 0) {
      EXPECT_EQ(live, 0);
      continue;
    }
    // The first burst's source is the first dormant record, still at the seventh onset's place.
    int x, y;
    OnsetPlace(7, RESX, RESY, &x, &y);
    EXPECT_EQ(Entity[first].state, LIVE);
    EXPECT_EQ(Entity[first].x, x);
    EXPECT_EQ(Entity[first].y, y);
    EXPECT_GT(live, r.bursts);
  }
}

// The frame's step bursts once for each onset of frameSound and keeps its levels: a frame that hears
// nothing new (a replay's frame without a sound line) sets off no second burst.
TEST_F(Playing, TheFramesOnsetsBurstOnce) {
  RestoreDefaults();
  PopulateEntities();
  soundBursts = 0;
  soundPlaying = true;
  frameSound = SoundOf(0.5f, 0.25f, 2, 3);
  const FrameSound heard = frameSound;
  BurstFrameOnSound();
  EXPECT_EQ(soundBursts, 2);
  EXPECT_EQ(frameSound.onsets, 0);
  EXPECT_EQ(frameSound.level[0], heard.level[0]);
  EXPECT_EQ(frameSound.level[2], heard.level[2]);
  BurstFrameOnSound();
  EXPECT_EQ(soundBursts, 2);
  soundPlaying = false;
  frameSound = heard;
  BurstFrameOnSound();
  EXPECT_EQ(soundBursts, 2) << "no sound playing, no burst";
  frameSound = FrameSound{};
}

TEST_F(Playing, TheSensitivityLetsOnlyStrongEnoughOnsetsBurst) {
  struct Row {
    float strength;
    int sensitivity;
    bool bursts;
  };
  // strength, sensitivity, bursts
  const Row rows[] = {
      {1, 100, true}, {1.01f, 99, false}, {1.02f, 99, true}, {1.5f, 50, false}, {2, 50, true}, {3.9f, 25, false},
      {4, 25, true},  {99, 1, false},    {100, 1, true},    {1, 0, false}, {1, 500, true},
  };
  for (const Row &r : rows) {
    audioSensitivity = r.sensitivity;
    EXPECT_EQ(OnsetBursts(r.strength), r.bursts) << r.strength << " at " << r.sensitivity;
  }
}

TEST_F(Playing, OnsetsBurstAllOverThePicture) {
  constexpr int GRID = 4, ONSETS = 1600;
  const int sizes[][2] = {{1, 1}, {20, 15}, {200, 150}, {2400, 1800}};
  for (const auto &size : sizes) {
    std::vector<int> cells(GRID * GRID, 0);
    for (long i = 0; i < ONSETS; i++) {
      int x, y;
      OnsetPlace(i, size[0], size[1], &x, &y);
      ASSERT_TRUE(x >= 0 && x < size[0] && y >= 0 && y < size[1]) << size[0] << "x" << size[1] << " onset " << i;
      cells[static_cast<size_t>(x * GRID / size[0] + GRID * (y * GRID / size[1]))]++;
    }
    if (size[0] < GRID) continue;
    // Each cell gets its share of the onsets by its area in pixels, within a fifth.
    for (int cell = 0; cell < GRID * GRID; cell++) {
      int pixels = 0;
      for (int y = 0; y < size[1]; y++) {
        for (int x = 0; x < size[0]; x++) pixels += x * GRID / size[0] + GRID * (y * GRID / size[1]) == cell;
      }
      const double share = static_cast<double>(ONSETS) * pixels / (size[0] * size[1]);
      EXPECT_NEAR(cells[static_cast<size_t>(cell)], share, share / 5) << size[0] << "x" << size[1] << " cell " << cell;
    }
  }
}

}  // namespace
