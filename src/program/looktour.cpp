// The screen saver's tour of the looks: a shuffled round of every look, one each period, eased in.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "program/program.h"

// How long a change of look eases its numbers from the old look's to the new one's.
static const long TRANSITION_MS = 1000;

static std::vector<SettingLayer> tourLooks;  // each look's settings, the resolution left to the saver
static SettingLayers underLooks;             // what a look is laid over
static std::minstd_rand lookRandom;
static std::vector<size_t> lookRound;        // this round's order of the looks
static size_t roundAt = 0;                   // the look of `lookRound` shown
static long lookPeriod = 0;                  // milliseconds; 0 tours nothing
static long lookDueAt = 0;                   // the clock's reading when the next look falls due

// A number on its way from one look's value to the next one's, on the steps of its keys.
struct Easing {
  int *variable;
  int from, to;
  long step;
};
static std::vector<Easing> easings;
static long easedFrom = 0;  // the clock's reading when the easing began

// A look is made on the program's own start, a picture this wide, unless it names its resolution.
static const int LOOK_WIDTH = 200;

SettingLayer FitLookToPicture(SettingLayer look, int width) {
  const auto made = look.find(&RESX);
  const double scale = static_cast<double>(width) / (made == look.end() ? LOOK_WIDTH : made->second);
  for (const Setting &setting : SETTINGS) {
    // The entities fill an area, a shape spans a width.
    const int power = setting.variable == &NUME ? 2 : setting.variable == &lineSize ? 1 : 0;
    const auto given = look.find(setting.variable);
    if (power == 0 || given == look.end()) continue;
    // On the steps of its keys, and never down to no entities where the look has some.
    const double steps = std::max(setting.low == 0 && given->second > 0 ? 1.0 : 0.0,
                                  std::round((given->second * std::pow(scale, power) - setting.low) / setting.step));
    given->second = static_cast<int>(std::clamp<double>(setting.low + steps * setting.step, setting.low, setting.high));
  }
  look[&RESX] = width;
  return look;
}

// A new round in a new order, never opening with the look that closed the last one.
static void ShuffleRound() {
  const size_t last = lookRound.empty() ? tourLooks.size() : lookRound.back();
  lookRound.resize(tourLooks.size());
  for (size_t k = 0; k < lookRound.size(); k++) lookRound[k] = k;
  std::shuffle(lookRound.begin(), lookRound.end(), lookRandom);
  if (lookRound.size() > 1 && lookRound[0] == last) std::swap(lookRound[0], lookRound[1]);
  roundAt = 0;
}

const SettingLayer &StartLookTour(const std::vector<Look> &looks, const SettingLayers &under, unsigned seed,
                                  long periodMs, long startMs) {
  static const SettingLayer none;
  tourLooks.clear();
  for (const Look &look : looks) {
    tourLooks.push_back(look.settings);
    // The saver's picture size follows the screen's, whatever the look was made on.
    tourLooks.back().erase(&RESX);
  }
  underLooks = under;
  underLooks.look.clear();
  // minstd_rand takes no seed of 0.
  lookRandom.seed(seed % 2147483647u + 1u);
  lookRound.clear();
  easings.clear();
  lookPeriod = tourLooks.empty() ? 0 : periodMs;
  lookDueAt = startMs + periodMs;
  if (tourLooks.empty()) return none;
  ShuffleRound();
  return tourLooks[lookRound[0]];
}

size_t LookTourShown() { return lookRound.empty() ? 0 : lookRound[roundAt]; }

// The settings' values with the look `next` laid over what the looks are laid over; every variable
// is left as it was.
static SettingLayer ValuesOfLook(size_t next) {
  const SettingLayer kept = SettingValuesNow();
  SettingLayers layers = underLooks;
  layers.look = tourLooks[next];
  SettleSettings(layers);
  const SettingLayer values = SettingValuesNow();
  for (const auto &[variable, value] : kept) *variable = value;
  return values;
}

// The next look of the round: its modes and switches at once, its numbers eased in from the values
// shown now. The picture stays as it is.
static void ShowNextLook(long nowMs) {
  if (++roundAt == lookRound.size()) ShuffleRound();
  easings.clear();
  easedFrom = nowMs;
  const SettingLayer values = ValuesOfLook(lookRound[roundAt]);
  for (const Setting &setting : SETTINGS) {
    // A picture of another size would be a new, black one: the tour keeps the saver's.
    if (!setting.pictured || setting.form == SETTING_RESOLUTION) continue;
    const int to = values.at(setting.variable);
    if (setting.form == SETTING_NUMBER) {
      easings.push_back({setting.variable, *setting.variable, to, setting.step});
    } else {
      *setting.variable = to;
    }
  }
}

// Smoothly from `from` to `to` over the transition, a whole number of steps from `from`: a value the
// keys could have reached.
static int Eased(const Easing &e, long elapsedMs) {
  if (elapsedMs >= TRANSITION_MS) return e.to;
  const double t = static_cast<double>(elapsedMs) / TRANSITION_MS;
  const double s = t * t * (3 - 2 * t);
  const double steps = std::round((static_cast<double>(e.to) - e.from) * s / e.step);
  return e.from + static_cast<int>(steps * e.step);
}

void StepLookTour(long nowMs) {
  if (lookPeriod <= 0) return;
  if (nowMs >= lookDueAt) {
    // Each look on the period's schedule, unless the frames fell a whole period behind it.
    lookDueAt += lookPeriod;
    if (lookDueAt <= nowMs) lookDueAt = nowMs + lookPeriod;
    ShowNextLook(nowMs);
  }
  for (const Easing &e : easings) *e.variable = Eased(e, nowMs - easedFrom);
  if (nowMs - easedFrom >= TRANSITION_MS) easings.clear();
}
