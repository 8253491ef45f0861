// Playing to the sound: the [Audio] settings, the parameters the bands steer, and where onsets burst.
#include "controls/playing.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"

int audioSensitivity = 100;
int audioAutomaticGain = 1;
int audioOffsetMs = 0;
int audioBassSize = 50;
int audioBassSpeed = 0;
int audioTrebleFade = 50;

// name, band, variable, lowest, highest, target, depth
const SoundSteer SOUND_STEERS[SOUND_STEER_COUNT] = {
    {"bass_size", 0, &lineSize, 1, 200, 20, &audioBassSize},
    {"bass_speed", 0, &entitySpeedFactor, 10, 10000, 20, &audioBassSpeed},
    {"treble_fade", 2, &blurFade, 1, 1000, 140, &audioTrebleFade},
};

int SteeredValue(const SoundSteer &steer, int base, float level) {
  const double part = std::clamp(static_cast<double>(level), 0.0, 1.0) * std::clamp(*steer.depth, 0, 100) / 100;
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
