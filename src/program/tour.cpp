// The tour: with nobody at the keys, a change of look now and then, typed as a person would.
#include <random>
#include <vector>

#include "program/program.h"
#include "render/render.h"

// The tour keeps to settings whose frame costs a few milliseconds in the benchmark ("busy": 10000
// entities, spheres, fade radius 3 and a filter, 3.7 ms): every shape and filter mode at the entity
// size and virtual resolution it finds, the inversion, a fade radius up to 5 and up to 1000
// entities. Entity size, virtual resolution and the rates are never touched: large values of the
// first two are what make a frame slow.
static const int LARGEST_FADE_RADIUS = 5;
static const int MOST_ENTITIES = 1000;
static const int FEWEST_ENTITIES = 20;

// What a move changes; each kind is as likely as the next, whatever its number of keys.
enum Kind { SHAPE, FILTER, INVERSION, FADE_RADIUS, ENTITIES, BURST, KINDS };

struct Move {
  Kind kind;
  int key;             // the key held for one frame; 0 for the left button at a random point
  bool (*worthIt)();   // whether the move changes the look now and stays cheap
};

// Besides these, the key of every other shape and filter mode (render/render.h).
static const Move MOVES[] = {
    // The inversion shows only through a filter mode.
    {INVERSION, KEY_TILDE, [] { return antiAliasMode != FILTER_OFF; }},
    {FADE_RADIUS, KEY_Q, [] { return blurRadius + 2 <= LARGEST_FADE_RADIUS; }},
    // The key's own bound: the radius steps down only from 3.
    {FADE_RADIUS, KEY_A, [] { return blurRadius > 2; }},
    {ENTITIES, KEY_R, [] { return NUME + 10 <= MOST_ENTITIES; }},
    {ENTITIES, KEY_F, [] { return NUME - 10 >= FEWEST_ENTITIES; }},
    {BURST, 0, [] { return true; }},
};

// A status line shown this long ago or less holds a typed key back (controls/keys.cpp).
static const int KEY_HELD_BACK_ABOVE = 6;

static std::minstd_rand tourRandom;
static long tourPeriod = 0;  // milliseconds
static long dueAt = 0;       // the clock's reading when the next move falls due
static int held = -1;        // the key of the move held, 0 for the burst; -1 for none

void StartTour(unsigned seed, long periodMs, long startMs) {
  // minstd_rand takes no seed of 0.
  tourRandom.seed(seed % 2147483647u + 1u);
  tourPeriod = periodMs;
  dueAt = startMs + periodMs;
  held = -1;
}

// A move's key, or 0 for the burst.
static int PickMove() {
  std::vector<int> byKind[KINDS];
  std::vector<Kind> kinds;
  const auto offer = [&](Kind kind, int code) {
    if (byKind[kind].empty()) kinds.push_back(kind);
    byKind[kind].push_back(code);
  };
  for (int shape = 0; shape < SHAPE_COUNT; shape++) {
    if (shape != entityType) offer(SHAPE, ENTITY_SHAPES[shape].key.code);
  }
  for (int mode = 0; mode < FILTER_MODE_COUNT; mode++) {
    if (mode != antiAliasMode) offer(FILTER, FILTER_MODES[mode].key.code);
  }
  for (const Move &move : MOVES) {
    if (move.worthIt()) offer(move.kind, move.key);
  }
  const std::vector<int> &choices = byKind[kinds[tourRandom() % kinds.size()]];
  return choices[tourRandom() % choices.size()];
}

void HoldTourMove(long nowMs) {
  if (tourPeriod <= 0 || nowMs < dueAt) return;
  // Due, but a key now would be held back: the next frame tries again.
  if (keydelay > KEY_HELD_BACK_ABOVE) return;
  // Each move on the period's schedule, unless the frames fell a whole period behind it.
  dueAt += tourPeriod;
  if (dueAt <= nowMs) dueAt = nowMs + tourPeriod;
  held = PickMove();
  if (held) {
    // A real keyboard driver stores -1 for a held key.
    key[held] = -1;
  } else {
    mouse_x = static_cast<int>(tourRandom() % static_cast<unsigned>(ARESX));
    mouse_y = static_cast<int>(tourRandom() % static_cast<unsigned>(ARESY));
    mouse_b |= 1;
  }
}

void ReleaseTourMove() {
  if (held < 0) return;
  // Unseen status lines have nobody to read them: the next move need not wait for them to go.
  if (!statusLinesShown) keydelay = 0;
  if (held) {
    key[held] = 0;
  } else {
    mouse_b &= ~1;
  }
  held = -1;
}
