// The tour: a move every period, held for one frame, typed through the key commands; cheap settings only;
// its own generator, reproducible by seed.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "program/program.h"
#include "render/render.h"
#include "support.h"

namespace {

// The held key (its KEY_ code) or the burst with its point, of one frame.
struct Held {
  int code = 0;
  bool burst = false;
  int x = 0, y = 0;
  bool operator==(const Held &o) const { return code == o.code && burst == o.burst && x == o.x && y == o.y; }
  bool any() const { return code != 0 || burst; }
};

Held WhatIsHeld() {
  Held held;
  for (int k = 1; k < KEY_MAX; k++) {
    if (key[k]) held.code = k;
  }
  held.burst = (mouse_b & 1) != 0;
  held.x = mouse_x;
  held.y = mouse_y;
  if (!held.burst) held.x = held.y = 0;
  return held;
}

// One frame as the saver runs it, as far as the tour is concerned: the move held, the commands, the
// move let go, and the status line counting down as the overlay does.
struct Frame {
  int keydelayBefore;
  Held held;
  bool commandShowed;  // the command ran and showed its status lines
};

// A frame every millisecond of the clock.
std::vector<Frame> RunTour(unsigned seed, long period, int frames) {
  StartTour(seed, period, 0);
  std::vector<Frame> run;
  for (int f = 0; f < frames; f++) {
    Frame frame;
    frame.keydelayBefore = keydelay;
    HoldTourMove(f + 1);
    frame.held = WhatIsHeld();
    topline[0] = '\0';
    CheckKeystrokes();
    frame.commandShowed = keydelay == 10 && topline[0] != '\0';
    ReleaseTourMove();
    EXPECT_FALSE(WhatIsHeld().any()) << "still held after frame " << f;
    if (keydelay > 0) keydelay--;
    run.push_back(frame);
  }
  return run;
}

std::vector<Held> Moves(const std::vector<Frame> &run) {
  std::vector<Held> moves;
  for (const Frame &frame : run) {
    if (frame.held.any()) moves.push_back(frame.held);
  }
  return moves;
}

class TourMoves : public Headless {};

}  // namespace

// At a frame a millisecond: a move falls due `period` frames after the one before (or the start) and
// is held for that one frame;
// a status line still holding keys back (keydelay above 6) makes it wait for the first frame that does
// not. With no period, no move at all.
TEST_F(TourMoves, AMoveEveryPeriodHeldForOneFrame) {
  for (long period : {1L, 7L, 30L}) {
    SCOPED_TRACE(period);
    RestoreDefaults();
    const std::vector<Frame> run = RunTour(3, period, 600);
    long last = -1;
    for (long f = 0; f < static_cast<long>(run.size()); f++) {
      const bool due = f - last >= period && run[f].keydelayBefore <= 6;
      EXPECT_EQ(run[f].held.any(), due) << "frame " << f << ", keydelay " << run[f].keydelayBefore;
      if (run[f].held.any()) last = f;
    }
  }
  RestoreDefaults();
  EXPECT_TRUE(Moves(RunTour(3, 0, 600)).empty()) << "a tour of period 0 moved";
}

// Every key the tour holds runs its command as if typed (the command acts and shows its status lines);
// the moves reach every kind of look, and the settings stay where a frame is cheap: shapes and filter
// modes at the size they had, a fade radius up to 5, 1000 entities at most. Bursts fall in the window.
TEST_F(TourMoves, EveryMoveActsAndTheSettingsStayCheap) {
  ARESX = 640;
  ARESY = 480;
  const int lineSizeBefore = lineSize, resxBefore = RESX, colorIncBefore = colorInc, fadeBefore = blurFade;
  std::set<int> keys;
  int bursts = 0;
  for (const Frame &frame : RunTour(5, 1, 20000)) {
    if (frame.held.burst) {
      bursts++;
      EXPECT_TRUE(frame.held.x >= 0 && frame.held.x < ARESX && frame.held.y >= 0 && frame.held.y < ARESY)
          << "burst at " << frame.held.x << "," << frame.held.y;
    } else if (frame.held.code) {
      keys.insert(frame.held.code);
      EXPECT_TRUE(frame.commandShowed) << "key " << frame.held.code << " held in vain";
    }
    ASSERT_LE(NUME, 1000);
    ASSERT_GE(NUME, 20);
    ASSERT_LE(blurRadius, 5);
  }
  EXPECT_EQ(lineSize, lineSizeBefore);
  EXPECT_EQ(RESX, resxBefore);
  EXPECT_EQ(colorInc, colorIncBefore);
  EXPECT_EQ(blurFade, fadeBefore);
  EXPECT_GT(bursts, 0);
  std::set<int> expected = {KEY_TILDE, KEY_Q, KEY_A, KEY_R, KEY_F};
  for (int shape = 0; shape < SHAPE_COUNT; shape++) expected.insert(ENTITY_SHAPES[shape].key.code);
  for (const FilterMode &mode : FILTER_MODES) expected.insert(mode.key.code);
  EXPECT_EQ(keys, expected) << "not every move was made, or another key was held";
}

// One seed, the same moves; another seed, others. The program's own generator draws nothing for the
// tour: the picture's numbers stay what they would be without it.
TEST_F(TourMoves, TheSeedDecidesTheMovesAndThePictureKeepsItsNumbers) {
  const auto moves = [](unsigned seed) {
    RestoreDefaults();
    SeedRandom(99);
    const std::vector<Held> made = Moves(RunTour(seed, 3, 3000));
    const int next = Random();
    SeedRandom(99);
    EXPECT_EQ(next, Random()) << "the tour drew from the picture's generator";
    return made;
  };
  const std::vector<Held> first = moves(21), again = moves(21), other = moves(22), zero = moves(0);
  ASSERT_GT(first.size(), 100u);
  EXPECT_TRUE(first == again);
  EXPECT_FALSE(first == other);
  EXPECT_FALSE(zero == first);
}

// The saver's tour on a loaded machine: frames come 20 ms to 900 ms apart, unevenly, and the status
// lines go unseen. Every interval of the clock gets its one move within a second of its start, and
// the moves never wait for the unseen lines.
TEST_F(TourMoves, OnALoadedMachineEachIntervalChangesTheLookWithinASecond) {
  statusLinesShown = false;
  std::mt19937 load(4);
  for (long period : {1000L, 5000L, 20000L}) {
    SCOPED_TRACE(period);
    const long start = 123456;
    StartTour(8, period, start);
    std::vector<long> movedAt;
    for (long now = start; now < start + 40 * period;
         now += std::uniform_int_distribution<long>(20, 900)(load)) {
      HoldTourMove(now);
      if (WhatIsHeld().any()) movedAt.push_back(now - start);
      CheckKeystrokes();
      ReleaseTourMove();
      if (keydelay > 0) keydelay--;
    }
    ASSERT_EQ(movedAt.size(), 39u);
    for (size_t k = 0; k < movedAt.size(); k++) {
      const long due = static_cast<long>(k + 1) * period;
      EXPECT_GE(movedAt[k], due) << "move " << k;
      EXPECT_LT(movedAt[k], due + 1000) << "move " << k;
    }
  }
  statusLinesShown = true;
}

