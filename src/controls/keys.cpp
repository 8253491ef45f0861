// Keyboard commands: a priority chain of held keys that steer modes, parameters and the virtual resolution.
#include <climits>
#include <initializer_list>

#include "app/app.h"
#include "controls/controls.h"
#include "render/render.h"

// Tries groups of held keys in a fixed order and stops at the first command carried out. Modes and
// stepped parameters are table rows that pair a key with the global it changes. A command that
// reports itself sets keydelay to 10, which DrawOverlay lowers by one a frame, and new commands
// wait until it is down to 6. A held key thus acts again four frames later, or in the next frame
// while Control is held.
static bool Held(int code) { return key[code] != 0; }

// Both lines are copied, so a caller may pass a local array that ends with it. The same count also
// keeps the text on screen for ten frames.
static void ShowStatus(const char *top, const char *bottom) {
  uszprintf(topline, sizeof(topline), "%s", top);
  uszprintf(botline, sizeof(botline), "%s", bottom);
  keydelay = 10;
}

// A bitmap of the new size may not be creatable: then the old size and bitmaps stay.
static void ResizeVirtual(int dx, int dy, const char *top) {
  if (CreateWorkBitmaps(RESX + dx, RESY + dy)) {
    RESX += dx;
    RESY += dy;
  } else {
    top = "Not enough memory for a new size; still";
  }
  char bottom[STATUS_CHARS + 1];
  uszprintf(bottom, sizeof(bottom), "%ix%i", RESX, RESY);
  ShowStatus(top, bottom);
}

// A parameter step: taken when the key is held and `variable` compared with `bound` allows it.
struct StepKey {
  int code;
  int *variable;
  bool upward;  // upward: allowed while variable <= bound; downward: while variable > bound
  int bound;
  int delta;
  const char *top;
  int shownOffset;     // the user's scale: the value shown is shownScale * variable + shownOffset,
  int shownScale = 1;  //   the glow's being its divisor's distance from 9
  void (*take)(const StepKey &) = nullptr;  // a step of its own kind; nullptr: variable += delta, shown
};

static void StepResolution(const StepKey &s) { ResizeVirtual(s.delta, PictureHeight(s.delta), s.top); }

// The glow's and the resolution's keys go before the parameters'. Q and W have no bound but the
// int's: they stop short of overflow rather than wrap to a negative divisor.
static const StepKey stepKeys[] = {
    {KEY_F1, &antiAliasGlow, true, 7, 1, "Filter glow -1", 9, -1},
    {KEY_F2, &antiAliasGlow, false, 1, -1, "Filter glow +1", 9, -1},
    {KEY_F5, &RESX, false, 20, -20, "Virtual Res -", 0, 1, StepResolution},
    {KEY_F6, &RESX, true, 2399, 20, "Virtual Res +", 0, 1, StepResolution},
    {KEY_Q, &blurRadius, true, INT_MAX - 2, 2, "Fade radius +2", 0},
    {KEY_A, &blurRadius, false, 2, -2, "Fade radius -2", 0},
    {KEY_W, &blurFade, true, INT_MAX - 1, 1, "Fade color rate +1", -100},
    {KEY_S, &blurFade, false, 1, -1, "Fade color rate -1", -100},
    {KEY_E, &blurProbability, true, 99, 2, "Fade probability +2", 0},
    {KEY_D, &blurProbability, false, 0, -2, "Fade probability -2", 0},
    {KEY_R, &NUME, true, 9999, 10, "Entities +10", 0},
    {KEY_F, &NUME, false, 0, -10, "Entities -10", 0},
    {KEY_T, &colorInc, true, 199, 1, "Color inc. rate +1", 0},
    {KEY_G, &colorInc, false, 100, -1, "Color inc. rate -1", 0},
    {KEY_Y, &colorVar, true, 199, 1, "Color var inc rate +1", 0},
    {KEY_H, &colorVar, false, 1, -1, "Color var. inc rate -1", 0},
    {KEY_U, &entitySpeedFactor, true, 9999, 10, "Entity speed divisor +10", 0},
    {KEY_J, &entitySpeedFactor, false, 10, -10, "Entity speed divisor -10", 0},
    {KEY_I, &entityAccelFactor, true, 9999, 10, "Entity accel. divisor +10", 0},
    {KEY_K, &entityAccelFactor, false, 10, -10, "Entity accel. divisor -10", 0},
    {KEY_O, &lineSize, true, 199, 1, "Entity size +1", 0},
    {KEY_L, &lineSize, false, 1, -1, "Entity size -1", 0},
};

// The first row of a mode table (render/render.h) whose key is held becomes the mode.
template <typename Mode>
static bool ApplyMode(const Mode *modes, int count, int *mode) {
  for (int m = 0; m < count; m++) {
    if (!Held(modes[m].key.code)) continue;
    *mode = m;
    ShowStatus(modes[m].key.top, modes[m].key.name);
    return true;
  }
  return false;
}

static bool Allowed(const StepKey &s) {
  return s.upward ? *s.variable <= s.bound : *s.variable > s.bound;
}

static bool ApplyStep() {
  for (const StepKey &s : stepKeys) {
    if (!Held(s.code) || !Allowed(s)) continue;
    if (s.take) {
      s.take(s);
    } else {
      *s.variable += s.delta;
      char bottom[STATUS_CHARS + 1];
      uszprintf(bottom, sizeof(bottom), "Currently: %i", s.shownScale * *s.variable + s.shownOffset);
      ShowStatus(s.top, bottom);
    }
    return true;
  }
  return false;
}

// A switch flips once per press. Repeated through the gate as a step is, a tap of 5 to 8 frames flipped
// it twice (a four-frame flash, nothing changed) and a key held with Control strobed. A switch key
// that has acted is passed over, as a step at its bound is, until it is let go.
struct SwitchKey {
  int code;
  int *variable;         // 0 or 1, as every setting's layer gives it
  const char *on, *off;  // the status line once it is set, once it is cleared
  bool acted;            // held since it flipped its switch
};

static SwitchKey inversionKey = {KEY_TILDE, &filterInverse, "Color inversion enabled when filtering is active.",
                                 "Color inversion disabled when filtering is active.", false};
static SwitchKey progressionKey = {KEY_Z, &automaticProgression, "Automatic progression ON",
                                   "Automatic progression OFF", false};

static bool FlipOnce(SwitchKey *s) {
  if (!Held(s->code) || s->acted) return false;
  s->acted = true;
  *s->variable = !*s->variable;
  ShowStatus(*s->variable ? s->on : s->off, "");
  return true;
}

// Looked at in every frame, the gate open or shut, so that no release between two presses is missed.
static void ForgetReleasedSwitches() {
  for (SwitchKey *s : {&inversionKey, &progressionKey}) s->acted = s->acted && Held(s->code);
}

void ForgetSwitchPresses() { inversionKey.acted = progressionKey.acted = false; }

void CheckKeystrokes() {
  ForgetReleasedSwitches();
  if (keydelay > 6 && !Held(KEY_LCONTROL) && !Held(KEY_RCONTROL)) return;
  if (Held(KEY_SPACE)) {
    clear_bitmap(buffer);
    return;
  }
  if (FlipOnce(&inversionKey)) return;
  if (ApplyMode(FILTER_MODES, FILTER_MODE_COUNT, &antiAliasMode)) return;
  if (ApplyStep()) return;
  if (FlipOnce(&progressionKey)) return;
  ApplyMode(ENTITY_SHAPES, SHAPE_COUNT, &entityType);
}
