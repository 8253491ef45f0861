// The particle simulation: channel clamp, filling, motion, ripening, wrap-around, saturation rule, bursts,
// the left-button burst and determinism across the two generators.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "sim/sim.h"
#include "support.h"

namespace {

using Table = std::vector<EntityRecord>;

// Adds nothing to Headless. Since TEST_F names the suite after its fixture class, a type of its
// own separates the tests of the table and its update pass from those of bursts.
class EntityTable : public Headless {};
class Burst : public Headless {};

// Copies the whole table, not just the records below NUME, so that a test can also show that
// records beyond those in use were left alone.
Table Snapshot() { return Table(Entity, Entity + ENTITY_COUNT); }

// Copying the bytes gives the representation without breaking the aliasing rules. Comparing bits
// is stricter than ==, which takes 0.0 and -0.0 as equal, and it lets a NaN match itself.
uint64_t Bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

// Bit for bit, field by field: the padding between the fields means nothing.
bool SameRecord(const EntityRecord &a, const EntityRecord &b) {
  return a.state == b.state && Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.vx) == Bits(b.vx) &&
         Bits(a.vy) == Bits(b.vy) && Bits(a.ax) == Bits(b.ax) && Bits(a.ay) == Bits(b.ay) && a.r == b.r && a.g == b.g &&
         a.b == b.b;
}

// How many records with an index in [from, to) differ from the snapshot.
int CountChanged(const Table &before, int from, int to) {
  int changed = 0;
  // The comparison is against the table as it stands now, so a snapshot must be taken before the
  // step under test and hold at least `to` records.
  for (int i = from; i < to; i++) changed += !SameRecord(before[i], Entity[i]);
  return changed;
}

// Goes through AlterEntity, so channels are clamped to 1..255. With no velocity or acceleration, a
// later change of place inside the bitmap must come from a respawn, a burst or the mouse.
void SetStill(int index, int state, double x, double y, int r, int g, int b) {
  AlterEntity(index, state, x, y, 0, 0, 0, 0, r, g, b);
}

// The range is half open, so from == to writes nothing; cases with no live records rely on that.
void SetRange(int from, int to, int state, double x, double y, int r, int g, int b) {
  for (int i = from; i < to; i++) SetStill(i, state, x, y, r, g, b);
}

// Negative whole numbers pass too, so callers that expect a place on the bitmap check the range as
// well.
bool IsWhole(double v) { return v == std::floor(v); }

// Exact comparison is sound because the sources used lie on quarters or whole numbers: 50.25 + 1 -
// 50.25 is exactly 1 in binary.
bool IsUnitStep(double d) { return d == -1 || d == 0 || d == 1; }

// The integer n for which v is exactly n / divisor in double precision, or INT_MIN when there is none.
int Numerator(double v, int divisor) {
  // Rounding finds the only candidate and the division back proves it. With divisor 200, 1.25
  // gives 250, while 0.0012 rounds to 0, which does not divide back to it, and yields INT_MIN.
  // That lies outside any limit the callers test, so a value off the grid fails there.
  const int n = static_cast<int>(std::lround(v * divisor));
  return static_cast<double>(n) / divisor == v ? n : INT_MIN;
}

// Tolerance for a count of hits among n trials of chance p: five standard deviations.
double Slack(double n, double p) { return 5 * std::sqrt(n * p * (1 - p)) + 1; }

// Leaves 100 as the only factor, and channel * 100 / 100 is the channel itself. A record that
// already has a channel at 255 still meets the saturation rule.
void NoRipening() {
  colorInc = 100;
  colorVar = 1;
}

// Saturated records neither respawn nor burst.
void NoSaturationRule() {
  // The burst branch has a chance of entityChainProbability + 1 in 100, so 99 always takes it and
  // no record respawns; with automaticProgression at 0 that branch then does nothing. Both
  // settings are needed.
  entityChainProbability = 99;
  automaticProgression = 0;
}

// Frames of the simulation from a freshly filled table, the left button held on every third frame.
Table RunFrames(unsigned seed, int frames) {
  // Seeding comes first because filling the table already draws random positions.
  SeedRandom(seed);
  PopulateEntities();
  for (int f = 0; f < frames; f++) {
    UpdateEntities();
    // The button is down on frames 0, 3, 6 and so on. The pointer is set in window pixels, kept
    // inside by the remainder, before PollInput and MouseExplosion run, the order the other mouse
    // tests keep too.
    mouse_b = f % 3 == 0;
    mouse_x = f * 37 % ARESX;
    mouse_y = f * 53 % ARESY;
    PollInput();
    MouseExplosion();
  }
  return Snapshot();
}

}  // namespace

TEST_F(EntityTable, AlterEntityWritesEveryFieldAndClampsEachChannelOnItsOwn) {
  struct Case {
    int in;
    int out;
  };
  // Values on both sides of the bounds 1 and 255, plus the ends of the int range. Zero becomes 1,
  // so a stored channel is never 0.
  const Case cases[] = {{INT_MIN, 1}, {-5, 1},    {0, 1},     {1, 1},     {2, 2},        {128, 128},
                        {254, 254},   {255, 255}, {256, 255}, {300, 255}, {INT_MAX, 255}};
  for (const Case &c : cases) {
    for (int channel = 0; channel < 3; channel++) {
      // Three different neighbours, so that swapped channels or a clamp reaching into another
      // channel would show.
      int in[3] = {100, 101, 102};
      int want[3] = {100, 101, 102};
      in[channel] = c.in;
      want[channel] = c.out;
      AlterEntity(9999, DORMANT, 0, 0, 0, 0, 0, 0, in[0], in[1], in[2]);
      const EntityRecord &e = Entity[9999];
      EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}), (std::array<int, 3>{want[0], want[1], want[2]}))
          << c.in << " in channel " << channel;
    }
  }
  // Each number is exact in binary, so plain equality holds. The negative x and the y far below
  // the bitmap show that writing a record neither clamps nor wraps its position; that is left to
  // the update.
  AlterEntity(0, LIVE, -2.5, 1e6, 0.25, -0.5, 0.125, -0.0625, 1, 2, 3);
  const EntityRecord &e = Entity[0];
  EXPECT_EQ(e.state, LIVE);
  EXPECT_EQ(e.x, -2.5);
  EXPECT_EQ(e.y, 1e6);
  EXPECT_EQ(e.vx, 0.25);
  EXPECT_EQ(e.vy, -0.5);
  EXPECT_EQ(e.ax, 0.125);
  EXPECT_EQ(e.ay, -0.0625);
  EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}), (std::array<int, 3>{1, 2, 3}));
}

TEST_F(EntityTable, PopulateFillsTheWholeTableDormantWhiteAndStill) {
  const std::pair<int, int> sizes[] = {{200, 150}, {40, 30}};
  for (const auto &[width, height] : sizes) {
    SCOPED_TRACE(width);
    RESX = width;
    RESY = height;
    // Only ten records are in use, yet the first and the last of the table are made dirty below:
    // filling must ignore NUME.
    NUME = 10;
    AlterEntity(0, LIVE, -3.5, 500, 1, 1, 1, 1, 9, 9, 9);
    AlterEntity(9999, LIVE, 7.25, 7.25, -1, -1, -1, -1, 9, 9, 9);
    PopulateEntities();
    int bad = 0;
    Extent<double> xs, ys;
    for (int i = 0; i < ENTITY_COUNT; i++) {
      const EntityRecord &e = Entity[i];
      const bool ok = e.state == DORMANT && e.vx == 0 && e.vy == 0 && e.ax == 0 && e.ay == 0 && e.r == 255 &&
                      e.g == 255 && e.b == 255 && IsWhole(e.x) && IsWhole(e.y) && e.x >= 0 && e.x <= width - 1 &&
                      e.y >= 0 && e.y <= height - 1;
      // Only the first three bad records are reported one by one; the total is checked after the
      // loop.
      if (!ok && ++bad <= 3) ADD_FAILURE() << "record " << i << " at (" << e.x << ", " << e.y << ")";
      xs.Add(e.x);
      ys.Add(e.y);
    }
    EXPECT_EQ(bad, 0);
    // With 10000 records on 200 columns, a given column stays empty with a chance of about e^-50,
    // so both ends must turn up if positions are drawn evenly.
    EXPECT_EQ(xs.lo, 0);
    EXPECT_EQ(xs.hi, width - 1);
    EXPECT_EQ(ys.lo, 0);
    EXPECT_EQ(ys.hi, height - 1);
  }
}

TEST_F(EntityTable, VelocityTakesTheAccelerationBeforeThePositionMoves) {
  NoRipening();
  NUME = 2;
  AlterEntity(0, LIVE, 10, 20, 1, -2, 0.5, 0.25, 100, 100, 100);
  SetStill(1, DORMANT, 30, 40, 100, 100, 100);
  struct Step {
    double x, y, vx, vy;
  };
  // First step: vx = 1 + 0.5 = 1.5, then x = 10 + 1.5 = 11.5. Moving before accelerating would
  // give x = 11 instead.
  const Step steps[] = {{11.5, 18.25, 1.5, -1.75}, {13.5, 16.75, 2, -1.5}, {16, 15.5, 2.5, -1.25}};
  for (const Step &s : steps) {
    UpdateEntities();
    const EntityRecord &e = Entity[0];
    EXPECT_EQ(e.vx, s.vx);
    EXPECT_EQ(e.vy, s.vy);
    EXPECT_EQ(e.x, s.x);
    EXPECT_EQ(e.y, s.y);
    EXPECT_EQ(e.ax, 0.5);
    EXPECT_EQ(e.ay, 0.25);
  }
  EXPECT_EQ(Entity[1].x, 30);
  EXPECT_EQ(Entity[1].y, 40);
}

TEST_F(EntityTable, RipeningAtAFixedFactorTruncatesAndCapsEachChannel) {
  colorInc = 104;
  colorVar = 1;
  // Channels that reach 255 here would otherwise let their record respawn with new colours and
  // hide the ripened values.
  NoSaturationRule();
  struct Case {
    int in;
    int out;
  };
  // The product is divided by 100 and truncated: 24 gives 24.96, so 24, and never grows at this
  // factor; 25 gives exactly 26. At the top 245 gives 254.8, so 254, while 246 gives 255.84, so
  // 255, and 250 gives 260, capped at 255.
  const Case cases[] = {{1, 1},     {24, 24},   {25, 26},   {100, 104}, {200, 208},
                        {245, 254}, {246, 255}, {250, 255}, {255, 255}};
  const int n = sizeof cases / sizeof cases[0];
  NUME = n;
  // Each record mixes three cases, live and dormant alike, so that every channel ripens from its own value.
  for (int i = 0; i < n; i++) {
    SetStill(i, i % 2 ? LIVE : DORMANT, 50, 50, cases[i].in, cases[(i + 1) % n].in, cases[(i + 2) % n].in);
  }
  UpdateEntities();
  for (int i = 0; i < n; i++) {
    const EntityRecord &e = Entity[i];
    EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}),
              (std::array<int, 3>{cases[i].out, cases[(i + 1) % n].out, cases[(i + 2) % n].out}))
        << "record " << i;
  }
}

TEST_F(EntityTable, ARecordMeetsTheSaturationRuleInThePassThatSaturatesIt) {
  colorInc = 104;
  colorVar = 1;
  entityChainProbability = -1;  // every saturated record respawns
  automaticProgression = 0;
  NUME = 3;
  // Red goes from 250 to 260, capped at 255, so this record must respawn within the same pass. The
  // next two stop short, at 26 and 254, and must stay live.
  AlterEntity(0, LIVE, 50, 50, 1, 1, 0.5, 0.5, 250, 24, 24);
  AlterEntity(1, LIVE, 50, 50, 1, 1, 0.5, 0.5, 24, 25, 24);
  AlterEntity(2, LIVE, 50, 50, 1, 1, 0.5, 0.5, 24, 24, 245);
  UpdateEntities();
  const EntityRecord &respawned = Entity[0];
  EXPECT_EQ(respawned.state, DORMANT);
  EXPECT_EQ(respawned.vx, 0);
  EXPECT_EQ(respawned.ax, 0);
  // The range of a respawn colour with base 150 and span 100: 150 plus 0 to 99.
  for (int c : {respawned.r, respawned.g, respawned.b}) {
    EXPECT_GE(c, 150);
    EXPECT_LE(c, 249);
  }
  EXPECT_EQ(Entity[1].state, LIVE);
  EXPECT_EQ((std::array<int, 3>{Entity[1].r, Entity[1].g, Entity[1].b}), (std::array<int, 3>{24, 26, 24}));
  EXPECT_EQ(Entity[2].state, LIVE);
  EXPECT_EQ(Entity[2].b, 254);
}

TEST_F(EntityTable, RipeningDrawsAFactorPerChannelFromColorIncToColorIncPlusColorVarMinusOne) {
  NoSaturationRule();
  NUME = ENTITY_COUNT;
  struct Case {
    int inc;
    int var;
  };
  // The last case ends at 200 + 56 - 1 = 255, the highest factor that the cap does not merge with
  // others when starting from a channel of 100.
  const Case cases[] = {{100, 5}, {150, 3}, {104, 1}, {200, 56}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "colorInc " << c.inc << ", colorVar " << c.var);
    colorInc = c.inc;
    colorVar = c.var;
    SetRange(0, NUME, DORMANT, 5, 5, 100, 100, 100);
    UpdateEntities();
    // From a channel of 100 the ripened channel is the factor itself.
    std::vector<int> seen(256, 0);
    // sameRedGreen tells separate draws from a shared one: with one factor per record red would
    // equal green in all of them, with separate draws in one of colorVar.
    int outside = 0, sameRedGreen = 0;
    for (int i = 0; i < NUME; i++) {
      const EntityRecord &e = Entity[i];
      for (int channel : {e.r, e.g, e.b}) {
        if (channel < c.inc || channel >= c.inc + c.var) {
          outside++;
        } else {
          seen[channel]++;
        }
      }
      sameRedGreen += e.r == e.g;
    }
    EXPECT_EQ(outside, 0);
    const double p = 1.0 / c.var;
    for (int factor = c.inc; factor < c.inc + c.var; factor++) {
      // For a colorVar of 5, 30000 channels give 6000 hits expected per factor, with a slack of
      // about 347.
      EXPECT_NEAR(seen[factor], 3.0 * NUME * p, Slack(3.0 * NUME, p)) << "factor " << factor;
    }
    EXPECT_NEAR(sameRedGreen, NUME * p, Slack(NUME, p));
  }
}

TEST_F(EntityTable, AFactorOfExactlyOneHundredChangesNoColourAndOnlySaturatedRecordsMeetTheRule) {
  NoRipening();
  entityChainProbability = -1;  // every saturated record respawns
  automaticProgression = 0;
  NUME = 100;
  for (int i = 0; i < 90; i++) {
    // No channel here reaches 255; the nearest is the green of 254 in record 0. These records must
    // therefore pass through without meeting the rule.
    AlterEntity(i, i % 2 ? LIVE : DORMANT, 50, 50, i % 2 ? 0.5 : 0, 0, 0, 0, 1 + i, 254 - i, 100 + i);
  }
  for (int i = 90; i < 100; i++) {
    // Exactly one channel is at 255, red, green and blue in turn, so each channel is shown to set
    // off the rule alone.
    SetStill(i, LIVE, 60, 60, i % 3 == 0 ? 255 : 7, i % 3 == 1 ? 255 : 7, i % 3 == 2 ? 255 : 7);
  }
  const Table before = Snapshot();
  UpdateEntities();
  const Table afterFirst = Snapshot();
  for (int pass = 0; pass < 5; pass++) {
    for (int i = 0; i < 90; i++) {
      const EntityRecord &e = Entity[i];
      EXPECT_EQ(e.state, before[i].state);
      EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}), (std::array<int, 3>{before[i].r, before[i].g, before[i].b}));
    }
    for (int i = 90; i < 100; i++) {
      const EntityRecord &e = Entity[i];
      EXPECT_EQ(e.state, DORMANT) << "record " << i;
      EXPECT_LE(std::max({e.r, e.g, e.b}), 249) << "record " << i;
    }
    // Respawned colours stay below 255, so from here on those records are left alone.
    EXPECT_EQ(CountChanged(afterFirst, 90, 100), 0);
    UpdateEntities();
  }
}

TEST_F(EntityTable, WrapAroundPutsAnOvershootOnTheOppositeEdgeAndDropsIt) {
  NoRipening();
  // start = (fromEdge ? edge : 0) + offset; after one update at velocity v the axis ends at 0 or at the edge.
  struct Case {
    bool fromEdge;
    double offset;
    double v;
    bool toEdge;
  };
  // The far edge is RESX or RESY itself, not the last pixel, and landing exactly on 0 or on the
  // edge does not wrap. So 0.5 - 0.8 = -0.3 goes to the edge, edge - 0.5 + 0.5 stays there, and
  // edge - 0.5 + 0.51 goes to 0. How far it overshot is lost: -5 ends at the edge, not 5 short of
  // it.
  const Case cases[] = {
      {false, -0.3, 0, true},      {false, 0.5, -0.8, true}, {false, -5, 0, true},    {false, 0, 0, false},
      {false, 0.25, -0.25, false}, {true, 0, 0, true},       {true, -0.5, 0.5, true}, {true, 0.01, 0, false},
      {true, -0.5, 0.51, false},   {true, 30, 0, false},
  };
  const int n = sizeof cases / sizeof cases[0];
  NUME = n;
  // Each record takes one case along x and another along y, so each axis is seen to use its own edge.
  for (int i = 0; i < n; i++) {
    const Case &cx = cases[i];
    const Case &cy = cases[(i + 4) % n];
    AlterEntity(i, LIVE, (cx.fromEdge ? RESX : 0) + cx.offset, (cy.fromEdge ? RESY : 0) + cy.offset, cx.v, cy.v, 0, 0,
                100, 100, 100);
  }
  UpdateEntities();
  for (int i = 0; i < n; i++) {
    const Case &cx = cases[i];
    const Case &cy = cases[(i + 4) % n];
    const EntityRecord &e = Entity[i];
    EXPECT_EQ(e.x, cx.toEdge ? RESX : 0) << "x case " << i;
    EXPECT_EQ(e.y, cy.toEdge ? RESY : 0) << "y case " << (i + 4) % n;
    // Wrapping changes the place only; the velocity carries on.
    EXPECT_EQ(e.vx, cx.v);
    EXPECT_EQ(e.vy, cy.v);
  }
}

TEST_F(EntityTable, AParticleFasterThanTheResolutionEndsEachUpdateOnTheEdgeItComesFrom) {
  NoRipening();
  NUME = 2;
  // Along x, 10 + 250 passes 200 and becomes 0, and 0 + 250 does so again on the next frame. Along
  // y, 10 - 200 becomes 150, and 150 - 200 is negative again. A speed no greater than the
  // resolution would not repeat like this.
  AlterEntity(0, LIVE, 10, 10, RESX + 50, -(RESY + 50), 0, 0, 100, 100, 100);
  AlterEntity(1, LIVE, 10, 10, -(RESX + 50), RESY + 50, 0, 0, 100, 100, 100);
  for (int frame = 0; frame < 5; frame++) {
    UpdateEntities();
    EXPECT_EQ(Entity[0].x, 0) << frame;
    EXPECT_EQ(Entity[0].y, RESY) << frame;
    EXPECT_EQ(Entity[1].x, RESX) << frame;
    EXPECT_EQ(Entity[1].y, 0) << frame;
  }
}

TEST_F(EntityTable, NumeZeroLeavesTheWholeTableUntouched) {
  NUME = 0;
  // Saturated and moving records, with the left button held below, give motion, respawn, burst and
  // mouse each something to change if NUME were ignored.
  for (int i = 0; i < 10; i++) AlterEntity(i, LIVE, 20, 20, 1, 1, 0.5, 0.5, 255, 255, 255);
  std::vector<unsigned char> before(sizeof Entity);
  // Nothing may be written at all here, so raw bytes, padding included, can be compared.
  memcpy(before.data(), Entity, sizeof Entity);
  mouse_b = 1;
  for (int frame = 0; frame < 10; frame++) {
    UpdateEntities();
    PollInput();
    MouseExplosion();
  }
  EXPECT_EQ(memcmp(before.data(), Entity, sizeof Entity), 0);
}

TEST_F(EntityTable, RecordsAtAndAboveNumeFreezeAndComeBackUnchanged) {
  NUME = 20;
  // These stay in use and are certain to change, by moving or by respawning, so the count of ten
  // below proves that the updates ran.
  for (int i = 0; i < 10; i++) AlterEntity(i, LIVE, 50, 50, 0.5, 0.25, 0, 0, 255, 255, 255);
  for (int i = 10; i < 20; i++) AlterEntity(i, LIVE, 80, 60, 0.5 + i, -0.25, 0.125, 0, 100, 110, 120);
  const Table before = Snapshot();
  NUME = 10;
  for (int frame = 0; frame < 20; frame++) UpdateEntities();
  EXPECT_EQ(CountChanged(before, 0, 10), 10);
  EXPECT_EQ(CountChanged(before, 10, ENTITY_COUNT), 0);
  NUME = 20;
  UpdateEntities();
  for (int i = 10; i < 20; i++) {
    EXPECT_EQ(Entity[i].state, LIVE);
    // One single step from where the record was frozen: no time is made up for the 20 frames it
    // sat out. The numbers are exact in binary, so the order of the additions does not matter.
    EXPECT_EQ(Entity[i].x, before[i].x + before[i].vx + before[i].ax) << "record " << i;
  }
}

TEST_F(EntityTable, RespawnMakesTheRecordDormantAndStillWithChannelsDrawnOneByOne) {
  automaticProgression = 0;  // a saturated record that does not respawn then stays as it is
  NUME = 1000;
  struct Case {
    int base;
    int span;
  };
  // The second pair, giving channels 20 to 26, shows that base and span are read from the
  // settings.
  const Case cases[] = {{150, 100}, {20, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base);
    entityBaseColor = c.base;
    entityRandomColor = c.span;
    std::vector<int> seen[3] = {std::vector<int>(256), std::vector<int>(256), std::vector<int>(256)};
    int respawned = 0, sameRedGreen = 0, bad = 0;
    Extent<double> xs, ys;
    for (int trial = 0; trial < 20; trial++) {
      // Refilled in each trial, since a respawned record is dormant with channels below 255 and
      // would not meet the rule again at once.
      for (int i = 0; i < NUME; i++) AlterEntity(i, LIVE, 33.5, 44.5, 0.75, -0.5, 0.125, 0.25, 255, 255, 255);
      UpdateEntities();
      for (int i = 0; i < NUME; i++) {
        const EntityRecord &e = Entity[i];
        if (e.state == LIVE) {
          // A record that did not respawn has still moved one step: vx = 0.75 + 0.125 = 0.875 and
          // x = 33.5 + 0.875 = 34.375, and likewise y = 44.5 - 0.25 = 44.25.
          bad +=
              e.x != 34.375 || e.y != 44.25 || e.vx != 0.875 || e.vy != -0.25 || e.r != 255 || e.g != 255 || e.b != 255;
          continue;
        }
        respawned++;
        bad += !IsWhole(e.x) || !IsWhole(e.y) || e.x < 0 || e.x > RESX - 1 || e.y < 0 || e.y > RESY - 1 || e.vx != 0 ||
               e.vy != 0 || e.ax != 0 || e.ay != 0;
        const int rgb[3] = {e.r, e.g, e.b};
        for (int k = 0; k < 3; k++) {
          if (rgb[k] < c.base || rgb[k] >= c.base + c.span) {
            bad++;
          } else {
            seen[k][rgb[k]]++;
          }
        }
        sameRedGreen += e.r == e.g;
        xs.Add(e.x);
        ys.Add(e.y);
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(respawned, 0);
    for (int k = 0; k < 3; k++) {
      EXPECT_GT(seen[k][c.base], 0) << "channel " << k;
      EXPECT_GT(seen[k][c.base + c.span - 1], 0) << "channel " << k;
    }
    // One draw shared by the channels would make red equal green in each respawn; separate draws
    // do so in one of span, so one in seven for the second case.
    EXPECT_NEAR(sameRedGreen, respawned / static_cast<double>(c.span), Slack(respawned, 1.0 / c.span));
    EXPECT_EQ(xs.lo, 0);
    EXPECT_EQ(xs.hi, RESX - 1);
    EXPECT_EQ(ys.lo, 0);
    EXPECT_EQ(ys.hi, RESY - 1);
  }
}

TEST_F(EntityTable, TheBurstBranchIsTakenWithChanceEntityChainProbabilityPlusOneInAHundred) {
  automaticProgression = 0;  // the burst branch then leaves the record exactly as it was
  NUME = ENTITY_COUNT;
  struct Case {
    int chain;
    int percent;
  };
  // A setting of 20 means 21 in 100: of 100000 records 21000 are expected to stay live, give or
  // take about 645. Even a setting of 0 leaves one in a hundred.
  const Case cases[] = {{20, 21}, {0, 1}, {49, 50}, {98, 99}};
  const int passes = 10;
  for (const Case &c : cases) {
    entityChainProbability = c.chain;
    int kept = 0;
    for (int pass = 0; pass < passes; pass++) {
      // Respawned records must be saturated and live again before each pass, or later passes would
      // have fewer than NUME candidates and the expected count would be wrong.
      SetRange(0, NUME, LIVE, 60, 60, 255, 255, 255);
      UpdateEntities();
      for (int i = 0; i < NUME; i++) kept += Entity[i].state == LIVE;
    }
    const double n = 1.0 * passes * NUME;
    const double p = c.percent / 100.0;
    EXPECT_NEAR(kept, n * p, Slack(n, p)) << "entityChainProbability " << c.chain;
  }
}

TEST_F(EntityTable, OnlyAutomaticProgressionLetsSaturatedRecordsBurst) {
  struct Case {
    int progression;
    bool bursts;
  };
  const Case cases[] = {{0, false}, {1, true}};
  NUME = 100;
  for (const Case &c : cases) {
    automaticProgression = c.progression;
    SeedRandom(1);
    SetRange(0, 50, LIVE, 100, 75, 255, 255, 255);
    SetRange(50, 100, DORMANT, 3, 4, 10, 10, 10);  // a channel of 10 never grows at factors up to 104
    int madeLive = 0;
    for (int frame = 0; frame < 20; frame++) {
      const Table before = Snapshot();
      UpdateEntities();
      // A respawn only ever makes a record dormant and the mouse is not used, so a change from
      // dormant to live within one frame can only come from a burst.
      for (int i = 0; i < NUME; i++) madeLive += before[i].state == DORMANT && Entity[i].state == LIVE;
    }
    EXPECT_EQ(madeLive > 0, c.bursts) << "automaticProgression " << c.progression << ": " << madeLive;
  }
}

TEST_F(EntityTable, TheSameSeedGivesTheSameTable) {
  NUME = 1000;
  const Table first = RunFrames(7, 40);
  RunFrames(7, 40);
  EXPECT_EQ(CountChanged(first, 0, ENTITY_COUNT), 0);
  // A different seed must give a different table, or the equality above could hold just because
  // the seed is ignored.
  RunFrames(8, 40);
  EXPECT_GT(CountChanged(first, 0, NUME), 0);
}

// The fast form draws from the lock-free generator and finds the dormant records of bursts in the
// update pass from bits it keeps; the first frame alone saturates every record, so hundreds of
// respawns and bursts interleave in one pass.
TEST_F(EntityTable, TheFastFormAndTheReferenceGiveTheSameTable) {
  for (unsigned seed : {1u, 2024u}) {
    NUME = seed == 1 ? 1000 : ENTITY_COUNT;
    SCOPED_TRACE(seed);
    srand(seed);
    // The first number of each generator after seeding is noted now, to tell later whether a run
    // drew from it. This works because SeedRandom, called within RunFrames, starts both generators
    // afresh, undoing the draws made here.
    const int firstStandard = rand();
    FastSeed(seed);
    const int firstFast = FastRand();

    useFastPaths = true;
    const Table fast = RunFrames(seed, 30);
    // Each form draws from its own generator only: the other one is still at its first number.
    EXPECT_EQ(rand(), firstStandard);
    useFastPaths = false;
    RunFrames(seed, 30);
    EXPECT_EQ(FastRand(), firstFast);

    EXPECT_EQ(CountChanged(fast, 0, ENTITY_COUNT), 0);
    // Live records at the end show that bursts took place, so the two forms were not compared on
    // an idle table.
    EXPECT_GT(std::count_if(fast.begin(), fast.begin() + NUME, [](const EntityRecord &e) { return e.state == LIVE; }),
              0);
  }
}

TEST_F(Burst, ParticlesStartAroundTheSourceWithMotionOfTheirOwnAndDarkerChannels) {
  NUME = 100;
  struct Case {
    int speed, accel;
    int r, g, b;
    double x, y;
  };
  // Sources on the edges of the 200 x 150 resolution too: a burst places its particles across them unwrapped.
  const Case cases[] = {{200, 400, 255, 255, 255, 50.25, 40.5},
                        {30, 70, 80, 255, 255, 0, 0},
                        {10, 10000, 1, 180, 180, 200, 150},
                        {200, 400, 100, 99, 99, 199.75, 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "source colour " << c.r << " " << c.g << " " << c.b << " at " << c.x);
    entitySpeedFactor = c.speed;
    entityAccelFactor = c.accel;
    const int source[3] = {c.r, c.g, c.b};
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
      // A particle's channel is the source's less 80 to 99, but at least 1: a source of 255 gives
      // 156 to 175, one of 100 gives 1 to 20, and one of 80 gives only 1.
      lo[k] = std::max(1, source[k] - 99);
      hi[k] = std::max(1, source[k] - 80);
    }
    Extent<int> channels[3];
    std::set<std::pair<int, int>> offsets;
    // Numerators of vx, vy, ax, ay in turn, each tracked on its own.
    const int limit[4] = {250, 250, 25, 25};
    Extent<int> motions[4];
    int particles = 0, bad = 0, sameVelocity = 0, sameGreenBlue = 0;
    for (int trial = 0; trial < 300; trial++) {
      // The source's own motion must not pass on.
      AlterEntity(0, LIVE, c.x, c.y, 3, -2, 1, 1, c.r, c.g, c.b);
      SetRange(1, NUME, DORMANT, 7, 9, 10, 20, 30);
      const Table before = Snapshot();
      Explosion(0);
      // The source is live, so it cannot be taken and must come out untouched, as must the records
      // from NUME up.
      bad += CountChanged(before, 0, 1) + CountChanged(before, NUME, ENTITY_COUNT);
      for (int i = 1; i < NUME; i++) {
        const EntityRecord &e = Entity[i];
        if (SameRecord(before[i], e)) continue;
        particles++;
        const double dx = e.x - c.x, dy = e.y - c.y;
        const int motion[4] = {Numerator(e.vx, c.speed), Numerator(e.vy, c.speed), Numerator(e.ax, c.accel),
                               Numerator(e.ay, c.accel)};
        const int rgb[3] = {e.r, e.g, e.b};
        bool ok = e.state == LIVE && IsUnitStep(dx) && IsUnitStep(dy);
        for (int k = 0; k < 4; k++) {
          ok = ok && motion[k] >= -limit[k] && motion[k] <= limit[k];
          motions[k].Add(motion[k]);
        }
        for (int k = 0; k < 3; k++) {
          ok = ok && rgb[k] >= lo[k] && rgb[k] <= hi[k];
          channels[k].Add(rgb[k]);
        }
        if (!ok && ++bad <= 3) ADD_FAILURE() << "record " << i << " at (" << e.x << ", " << e.y << ")";
        offsets.insert({static_cast<int>(dx), static_cast<int>(dy)});
        sameVelocity += e.vx == e.vy;
        sameGreenBlue += e.g == e.b;
      }
    }
    EXPECT_EQ(bad, 0);
    // Steps of -1, 0 and 1 along each axis make nine places, the source's own included.
    EXPECT_EQ(offsets.size(), 9u);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(motions[k].lo, -limit[k]) << "motion field " << k;
      EXPECT_EQ(motions[k].hi, limit[k]) << "motion field " << k;
    }
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(channels[k].lo, lo[k]) << "channel " << k;
      EXPECT_EQ(channels[k].hi, hi[k]) << "channel " << k;
    }
    // Each of these comes from a draw of its own: one shared draw would make them equal every time.
    EXPECT_LT(sameVelocity, particles / 20);
    // Two separate draws among twenty values agree about once in 20, so a limit of one in eight
    // leaves room for chance but not for a shared draw.
    EXPECT_LT(sameGreenBlue, particles / 8);
  }
}

TEST_F(Burst, EachDormantRecordInUseIsTakenWithChanceOneInNumeOverFiftyPlusTwo) {
  struct Case {
    int nume;
    int divisor;
  };
  // The division is whole: 49 / 50 + 2 is 2, while 50 / 50 + 2 is 3. At 10000 the divisor is 202,
  // so a burst takes about 50 records however large the table; entityMaxExplosion must lie above
  // that for these counts to hold.
  const Case cases[] = {{40, 2}, {49, 2}, {50, 3}, {100, 4}, {1000, 22}, {10000, 202}};
  for (const Case &c : cases) {
    NUME = c.nume;
    // Fewer trials for larger tables keep each case at about 200000 candidate records, enough for
    // a tight tolerance.
    const int trials = std::max(20, 200000 / c.nume);
    int taken = 0;
    for (int trial = 0; trial < trials; trial++) {
      SetStill(0, LIVE, 100, 75, 255, 255, 255);
      SetRange(1, NUME, DORMANT, 7, 9, 10, 20, 30);
      Explosion(0);
      for (int i = 1; i < NUME; i++) taken += Entity[i].state == LIVE;
    }
    const double n = 1.0 * trials * (NUME - 1);
    const double p = 1.0 / c.divisor;
    EXPECT_NEAR(taken, n * p, Slack(n, p)) << "NUME " << c.nume;
  }
}

TEST_F(Burst, TheCapStopsTheWalkSoLowIndicesAreFavoured) {
  NUME = ENTITY_COUNT;
  for (int cap : {5, 1}) {
    entityMaxExplosion = cap;
    for (int trial = 0; trial < 20; trial++) {
      SetRange(0, NUME - 1, DORMANT, 7, 9, 10, 20, 30);
      // The source sits at the very end and is live, so it is no candidate itself and leaves the
      // low indices open to the walk.
      SetStill(NUME - 1, LIVE, 100, 75, 255, 255, 255);
      const Table before = Snapshot();
      Explosion(NUME - 1);
      int taken = 0, last = -1;
      for (int i = 0; i < NUME; i++) {
        if (SameRecord(before[i], Entity[i])) continue;
        taken++;
        last = i;
      }
      EXPECT_EQ(taken, cap) << "trial " << trial;
      // Uncapped, the walk would go on taking about one record in 202 up to the end of the table.
      EXPECT_LT(last, 3000) << "trial " << trial;
    }
  }
}

TEST_F(Burst, WithNoDormantRecordInUseABurstChangesNothing) {
  struct Case {
    int nume;
    int liveBelow;
  };
  // With NUME at 0 both sources below lie beyond the records in use; at 100 the live records end
  // exactly where the table in use does.
  const Case cases[] = {{0, 0}, {100, 100}, {10000, 10000}};
  for (const Case &c : cases) {
    NUME = c.nume;
    SetRange(0, c.liveBelow, LIVE, 20, 20, 255, 255, 255);
    const Table before = Snapshot();
    for (int source : {0, 5}) Explosion(source);
    EXPECT_EQ(CountChanged(before, 0, ENTITY_COUNT), 0) << "NUME " << c.nume;
  }
}

TEST_F(Burst, ADormantSourceTakenInItsOwnBurstPassesOnItsNewValues) {
  NUME = 40;
  const int source = 5;
  int taken = 0, untaken = 0, bad = 0, maxLateReach = 0;
  Extent<int> lateRed;
  for (int trial = 0; trial < 1000; trial++) {
    SetRange(0, NUME, DORMANT, 7, 9, 10, 20, 30);
    // Being dormant, the source is itself a candidate. With NUME at 40 the divisor is 2, so it is
    // taken in about half of the 1000 trials, hence the bounds of 400 on both outcomes.
    SetStill(source, DORMANT, 100, 75, 255, 150, 230);
    const Table before = Snapshot();
    Explosion(source);
    const bool selfTaken = Entity[source].state == LIVE;
    selfTaken ? taken++ : untaken++;
    for (int i = 0; i < NUME; i++) {
      const EntityRecord &e = Entity[i];
      if (SameRecord(before[i], e)) continue;
      const double dx = e.x - 100, dy = e.y - 75;
      bool ok = e.state == LIVE && IsWhole(dx) && IsWhole(dy);
      // The walk goes up through the indices and reads the source afresh for each particle, so
      // only records above the source see the values it was given when taken.
      if (selfTaken && i > source) {
        // Around the source's new place, 80 to 99 below its new channels.
        ok = ok && IsUnitStep(e.x - Entity[source].x) && IsUnitStep(e.y - Entity[source].y) && std::abs(dx) <= 2 &&
             std::abs(dy) <= 2 && e.r >= 57 && e.r <= 95 && e.g == 1 && e.b >= 32 && e.b <= 70;
        // The darkening applies twice: red 255 becomes 156 to 175 in the source, then 57 to 95
        // here. Green 150 becomes 51 to 70 and then falls to the floor of 1; blue 230 ends at 32
        // to 70.
        lateRed.Add(e.r);
        maxLateReach = std::max(maxLateReach, static_cast<int>(std::max(std::abs(dx), std::abs(dy))));
      } else {
        ok = ok && IsUnitStep(dx) && IsUnitStep(dy) && e.r >= 156 && e.r <= 175 && e.g >= 51 && e.g <= 70 &&
             e.b >= 131 && e.b <= 150;
      }
      if (!ok && ++bad <= 3) ADD_FAILURE() << "trial " << trial << " record " << i;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(taken, 400);
  EXPECT_GT(untaken, 400);
  EXPECT_EQ(lateRed.lo, 57);
  EXPECT_EQ(lateRed.hi, 95);
  // One step for the source's own move plus one for the particle's.
  EXPECT_EQ(maxLateReach, 2);
}

TEST_F(Burst, AnUpdateBurstMovesOnlyTheParticlesAboveItsSourceInTheSamePass) {
  NoRipening();
  entityChainProbability = 99;  // a saturated record always takes the burst branch
  NUME = 40;
  const int source = 10;
  int below = 0, above = 0, movedAbove = 0, bad = 0;
  for (int trial = 0; trial < 50; trial++) {
    SetRange(0, NUME, DORMANT, 7, 9, 10, 20, 30);
    SetStill(source, LIVE, 100, 75, 255, 255, 255);
    const Table before = Snapshot();
    UpdateEntities();
    // The source is still and the burst branch does not alter it, so it must be bit for bit the
    // same after the pass.
    bad += CountChanged(before, source, source + 1);
    for (int i = 0; i < NUME; i++) {
      const EntityRecord &e = Entity[i];
      if (i == source || SameRecord(before[i], e)) continue;
      bool ok = e.state == LIVE;
      // The update pass goes up through the indices, so records below the source were handled
      // while still dormant and wait for the next pass to move.
      if (i < source) {
        // Still where the burst put it, with the velocity the burst gave it.
        below++;
        ok = ok && IsUnitStep(e.x - 100) && IsUnitStep(e.y - 75) && Numerator(e.vx, entitySpeedFactor) != INT_MIN &&
             Numerator(e.vy, entitySpeedFactor) != INT_MIN;
      } else {
        // Already one step on: velocity plus acceleration, and position plus that velocity.
        above++;
        // Undoes one update: the velocity was raised by the acceleration and then added to the
        // position, so x - vx is the start and vx - ax the burst's velocity. Those sums round,
        // hence tolerances instead of the exact Numerator; multiplying by the speed factor
        // enlarges the error, hence the wider 1e-6.
        const double startX = e.x - e.vx, startY = e.y - e.vy;
        const double burstVx = (e.vx - e.ax) * entitySpeedFactor, burstVy = (e.vy - e.ay) * entitySpeedFactor;
        ok = ok && std::abs(startX - 100 - std::round(startX - 100)) < 1e-9 && std::abs(startX - 100) < 1 + 1e-9 &&
             std::abs(startY - 75 - std::round(startY - 75)) < 1e-9 && std::abs(startY - 75) < 1 + 1e-9 &&
             std::abs(burstVx - std::round(burstVx)) < 1e-6 && std::abs(burstVy - std::round(burstVy)) < 1e-6;
        movedAbove += !IsWhole(e.x);
      }
      if (!ok && ++bad <= 3) ADD_FAILURE() << "trial " << trial << " record " << i;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(below, 50);
  EXPECT_GT(above, 200);
  EXPECT_GT(movedAbove, above * 9 / 10);
}

TEST_F(Burst, OnlyTheLeftButtonSetsOffAMouseBurst) {
  NUME = 100;
  struct Case {
    int buttons;
    bool takes;
  };
  // mouse_b is a set of bits with the left button in the lowest. 2, 4 and 6 hold other buttons
  // only, while 3 holds the left one with another.
  const Case cases[] = {{0, false}, {2, false}, {4, false}, {6, false}, {1, true}, {3, true}};
  for (const Case &c : cases) {
    SetRange(0, NUME, DORMANT, 7, 9, 10, 20, 30);
    mouse_b = c.buttons;
    mouse_x = 400;
    mouse_y = 300;
    const Table before = Snapshot();
    PollInput();
    MouseExplosion();
    EXPECT_EQ(Entity[0].state == LIVE, c.takes) << "mouse_b " << c.buttons;
    EXPECT_EQ(CountChanged(before, 0, ENTITY_COUNT) > 0, c.takes) << "mouse_b " << c.buttons;
  }
}

TEST_F(Burst, TheMouseNeverTakesTheLastRecordInUse) {
  struct Case {
    int nume;
    int liveBelow;
    int taken;  // -1: nothing happens
  };
  // The search for a dormant record stops short of NUME - 1. With ten in use and eight live,
  // record 8 is taken; with nine live only record 9 is dormant and nothing happens. A single
  // record is always the last.
  const Case cases[] = {{0, 0, -1}, {1, 0, -1}, {2, 0, 0}, {10, 0, 0}, {10, 8, 8}, {10, 9, -1}};
  mouse_b = 1;
  mouse_x = 400;
  mouse_y = 300;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "NUME " << c.nume << ", live below " << c.liveBelow);
    NUME = c.nume;
    SetRange(0, ENTITY_COUNT, DORMANT, 7, 9, 10, 20, 30);
    SetRange(0, c.liveBelow, LIVE, 20, 20, 100, 100, 100);
    const Table before = Snapshot();
    PollInput();
    MouseExplosion();
    if (c.taken < 0) {
      EXPECT_EQ(CountChanged(before, 0, ENTITY_COUNT), 0);
    } else {
      EXPECT_EQ(Entity[c.taken].state, LIVE);
      // The pointer at 400, 300 in an 800 by 600 window is 400 * 200 / 800 = 100 and 300 * 150 /
      // 600 = 75.
      EXPECT_EQ(Entity[c.taken].x, 100);
      EXPECT_EQ(Entity[c.taken].y, 75);
      EXPECT_EQ(CountChanged(before, 0, c.taken), 0);
      EXPECT_EQ(CountChanged(before, NUME, ENTITY_COUNT), 0);
    }
  }
}

TEST_F(Burst, ThePointerMapsToWholePixelsOfTheVirtualResolution) {
  struct Case {
    int windowW, windowH, virtualW, virtualH;
    int mouseX, mouseY;
    int x, y;
  };
  // The product comes before the whole division: 799 * 200 / 800 is 199.75, so 199, whereas
  // dividing first would give 0. On a picture larger than the window whole pixels are skipped: 639
  // * 2400 / 640 is 2396.25, so the last column reached is 2396.
  const Case cases[] = {
      {800, 600, 200, 150, 400, 300, 100, 75},   {800, 600, 200, 150, 799, 599, 199, 149},
      {800, 600, 200, 150, 0, 0, 0, 0},          {800, 600, 200, 150, 3, 3, 0, 0},
      {1024, 768, 100, 75, 1023, 767, 99, 74},   {640, 480, 2400, 1800, 639, 479, 2396, 1796},
      {1000, 500, 200, 150, 999, 499, 199, 149},
  };
  NUME = 100;
  mouse_b = 1;
  for (const Case &c : cases) {
    ARESX = c.windowW;
    ARESY = c.windowH;
    RESX = c.virtualW;
    RESY = c.virtualH;
    mouse_x = c.mouseX;
    mouse_y = c.mouseY;
    // Only record 0 is dormant, so the burst has nothing to take and record 0 shows the take alone.
    SetRange(1, NUME, LIVE, 20, 20, 100, 100, 100);
    SetStill(0, DORMANT, 5.5, 6.5, 30, 60, 90);
    PollInput();
    MouseExplosion();
    const EntityRecord &e = Entity[0];
    EXPECT_EQ(e.state, LIVE);
    EXPECT_EQ(e.x, c.x) << "pointer " << c.mouseX << ", " << c.mouseY;
    EXPECT_EQ(e.y, c.y) << "pointer " << c.mouseX << ", " << c.mouseY;
    EXPECT_EQ(e.vx, 0);
    EXPECT_EQ(e.vy, 0);
    EXPECT_EQ(e.ax, 0);
    EXPECT_EQ(e.ay, 0);
    // Taking a record for the mouse moves and stills it but keeps its colour.
    EXPECT_EQ((std::array<int, 3>{e.r, e.g, e.b}), (std::array<int, 3>{30, 60, 90}));
  }
}

TEST_F(Burst, HoldingTheButtonTakesTheLowestDormantRecordOncePerFrame) {
  NUME = 1000;
  SetRange(0, NUME, DORMANT, 2, 2, 200, 210, 220);
  // Records 0, 3, 6 and so on are live, so the lowest dormant one starts at 1 and has to be
  // searched for.
  for (int i = 0; i < NUME; i += 3) SetStill(i, LIVE, 1, 1, 40, 40, 40);
  mouse_b = 1;
  int lastTaken = -1;
  for (int frame = 0; frame < 10; frame++) {
    SCOPED_TRACE(frame);
    mouse_x = 100 + 40 * frame;
    mouse_y = 50 + 30 * frame;
    // Computed in int before becoming double, so it is truncated to whole pixels just as the
    // program's own mapping is.
    const double px = mouse_x * RESX / ARESX, py = mouse_y * RESY / ARESY;
    int lowest = 0;
    while (Entity[lowest].state != DORMANT) lowest++;
    // The mouse leaves the last record in use alone, so the test must still find a dormant one
    // below it; otherwise the checks below would not apply.
    ASSERT_LT(lowest, NUME - 1);
    const Table before = Snapshot();
    PollInput();
    MouseExplosion();
    const EntityRecord &t = Entity[lowest];
    EXPECT_EQ(t.state, LIVE);
    EXPECT_EQ(t.x, px);
    EXPECT_EQ(t.y, py);
    EXPECT_EQ(t.vx, 0);
    EXPECT_EQ(t.ay, 0);
    EXPECT_EQ((std::array<int, 3>{t.r, t.g, t.b}), (std::array<int, 3>{200, 210, 220}));
    // The record taken before is live by now and nothing below it was dormant, so the next one
    // must have a higher index.
    EXPECT_GT(lowest, lastTaken);
    lastTaken = lowest;
    // Everything else that changed is a particle of this one burst, still at its start.
    int particles = 0;
    for (int i = 0; i < ENTITY_COUNT; i++) {
      const EntityRecord &e = Entity[i];
      if (i == lowest || SameRecord(before[i], e)) continue;
      particles++;
      // The taken record keeps its 200, 210, 220, so its particles, 80 to 99 darker, have red 101
      // to 120, green 111 to 130 and blue 121 to 140.
      EXPECT_TRUE(e.state == LIVE && IsUnitStep(e.x - px) && IsUnitStep(e.y - py) && e.r >= 101 && e.r <= 120 &&
                  e.g >= 111 && e.g <= 130 && e.b >= 121 && e.b <= 140)
          << "record " << i;
    }
    EXPECT_GT(particles, 0);
  }
}
