// Playing to the sound: what its features steer, within the bounds of the steered parameters' keys
// (controls/playing.cpp).
#pragma once

#include "app/app.h"
#include "app/hearing.h"

//---------------------------------------------------------------- Steering
// One parameter a band steers: at level 0 the parameter stays where the user set it, at level 1 and
// full depth it reaches `target`; always within lowest..highest, which its keys reach.
struct SoundSteer {
  const char *name;      // its key in [Audio], the depth in percent
  int band;              // the SOUND_BANDS row it follows
  int *variable;         // the parameter steered
  int lowest, highest;   // the keys' reach, or a part of it
  int target;            // where a full level takes it
  int *depth;            // percent 0..100 of the way to `target` a full level goes; 0 steers nothing
};
// The depths are [Audio] settings (audioBassSize, audioBassSpeed, audioTrebleFade in app/app.h).
constexpr int SOUND_STEER_COUNT = 3;
extern const SoundSteer SOUND_STEERS[SOUND_STEER_COUNT];

// The steered parameter's value for the user's own `base` and a band `level` of 0..1.
int SteeredValue(const SoundSteer &steer, int base, float level);
// Whether an onset of this strength (1 and up, as heard) sets off a burst at audioSensitivity.
bool OnsetBursts(float strength);
// Where the `index`th onset bursts in a width x height picture: spread evenly over it, onset after
// onset, so that no place is favoured and a replay finds the same places.
void OnsetPlace(long index, int width, int height, int *x, int *y);

//---------------------------------------------------------------- The frame's playing
extern long soundBursts;  // bursts the sound has set off since the run began: the next one's place
// The steered parameters at their steered values for the frame's stages, the user's values kept
// aside; UnsteerBySound puts them back before the keys are read, so that a key steps the user's
// value and shows it, and a frame without sound is the frame as ever.
void SteerBySound(const FrameSound &sound);
void UnsteerBySound();
// A burst for each onset strong enough, as a left click would set off, each at its own place.
void BurstOnSound(const FrameSound &sound);

//---------------------------------------------------------------- The frame's sound
extern bool soundPlaying;      // a sound steers the frames: what kivra hears live, a journal's
                               //   sound or a song's; false, the frames are as without sound
extern FrameSound frameSound;  // what this frame plays to, set before its stages by whoever hears it
// The frame's steps: steering and bursts from frameSound while soundPlaying, else nothing. The
// bursts take the onsets out of frameSound: a frame that nobody hears anew (a replay's frame without
// a sound line) keeps the levels, and each onset bursts once.
void SteerFrameBySound();
void BurstFrameOnSound();
