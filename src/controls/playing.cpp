// Playing to the sound: the parameters the bands steer, and where onsets burst.
#include "controls/playing.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "sim/sim.h"

// name, band, variable, lowest, highest, target, depth
const SoundSteer SOUND_STEERS[SOUND_STEER_COUNT] = {
    {"bass_size", 0, &lineSize, 1, 200, 20, &audioBassSize},
    {"bass_speed", 0, &entitySpeedFactor, 10, 10000, 20, &audioBassSpeed},
    {"treble_fade", 2, &blurFade, 1, 1000, 140, &audioTrebleFade},
};

int SteeredValue(const SoundSteer &steer, int base, float level) {
  const double part = std::clamp(static_cast<double>(level), 0.0, 1.0) * std::clamp(*steer.depth, 0, 100) / 100;
  // Unmoved, even from beyond the steered range, which the keys may reach.
  if (part <= 0) return base;
  const long value = std::lround(base + (steer.target - static_cast<double>(base)) * part);
  return static_cast<int>(std::clamp<long>(value, steer.lowest, steer.highest));
}

bool OnsetBursts(float strength) { return strength * static_cast<float>(std::clamp(audioSensitivity, 1, 100)) >= 100; }

void OnsetPlace(long index, int width, int height, int *x, int *y) {
  // The plastic number's steps (Roberts' R2 sequence) leave the fewest gaps in two dimensions.
  constexpr double STEP_X = 0.7548776662466927, STEP_Y = 0.5698402909980532;
  const double u = std::fmod(0.5 + STEP_X * static_cast<double>(index), 1.0);
  const double v = std::fmod(0.5 + STEP_Y * static_cast<double>(index), 1.0);
  *x = std::min(width - 1, static_cast<int>(u * width));
  *y = std::min(height - 1, static_cast<int>(v * height));
}

long soundBursts = 0;
bool soundPlaying = false;
FrameSound frameSound = {};
static int steeredBases[SOUND_STEER_COUNT];
static bool steering = false;

void SteerBySound(const FrameSound &sound) {
  for (int i = 0; i < SOUND_STEER_COUNT; i++) {
    const SoundSteer &steer = SOUND_STEERS[i];
    const float level = audioAutomaticGain == 1 ? sound.level[steer.band] : std::min(1.0f, sound.amplitude[steer.band]);
    steeredBases[i] = *steer.variable;
    *steer.variable = SteeredValue(steer, steeredBases[i], level);
  }
  steering = true;
}

void UnsteerBySound() {
  if (!steering) return;
  for (int i = 0; i < SOUND_STEER_COUNT; i++) *SOUND_STEERS[i].variable = steeredBases[i];
  steering = false;
}

// A frame holds one onset at most but at the slowest frame rates; then the strongest decides for all.
void BurstOnSound(const FrameSound &sound) {
  if (sound.onsets == 0 || !OnsetBursts(sound.onsetStrength)) return;
  for (int i = 0; i < sound.onsets; i++) {
    int x, y;
    OnsetPlace(soundBursts++, RESX, RESY, &x, &y);
    BurstAt(x, y);
  }
}

void SteerFrameBySound() {
  if (soundPlaying) SteerBySound(frameSound);
}

void BurstFrameOnSound() {
  if (!soundPlaying) return;
  BurstOnSound(frameSound);
  frameSound = WithoutOnsets(frameSound);
}
