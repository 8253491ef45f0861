// Neighbourhood filter: sums, wrap, clamping, inversion, sampling per mode, and the fast form against the reference.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "support.h"

namespace {

class Filter : public Headless {};

// Every check runs on both forms; `layouts` adds the window's channel layout where pixel values matter.
void ForEachForm(bool layouts, const std::function<void(const Form &)> &check) {
  for (const Form &form : FORMS) {
    for (bool window : {false, true}) {
      // The second layout is skipped for checks that only ask whether pixels are lit or how many
      // random numbers are drawn.
      if (window && !layouts) continue;
      SCOPED_TRACE(std::string(form.name) + (window ? ", window layout" : ", headless layout"));
      UseWindowLayout(window);
      useFastPaths = form.fast;
      check(form);
    }
  }
}

int CountColour(BITMAP *bmp, int colour) {
  int count = 0;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) count += getpixel(bmp, x, y) == colour;
  }
  return count;
}

// Leftovers of an earlier picture, which every call must clear away.
void RunOn(const Form &form) {
  // Not black, so a pixel the filter fails to write or clear cannot pass for a correct black one.
  clear_to_color(temp, makecol(1, 2, 3));
  if (form.fast) {
    // AntiAlias depends on useFastPaths, which ForEachForm has set from the same form; the flag in
    // the form alone would not select the fast code here.
    AntiAlias();
  } else {
    AntiAliasReference();
  }
}

// Compares every pixel of `bmp` with `expected`, reporting the first few mismatches.
void ExpectPicture(BITMAP *bmp, const std::function<int(int, int)> &expected) {
  int wrong = 0;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) {
      const int want = expected(x, y);
      const int got = getpixel(bmp, x, y);
      if (got == want) continue;
      // All mismatches are counted but only three are described, so a picture that is wrong
      // everywhere does not flood the output.
      if (++wrong <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is (" << getr(got) << ", " << getg(got) << ", "
                      << getb(got) << "), expected (" << getr(want) << ", " << getg(want) << ", " << getb(want)
                      << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Only negative values are moved: -1 in a width of 200 becomes 199. This lets one table of cases
// serve every picture size.
int Wrapped(int v, int size) { return v < 0 ? v + size : v; }

bool Among(const int (&values)[3], int v, int size) {
  for (int candidate : values) {
    if (Wrapped(candidate, size) == v) return true;
  }
  return false;
}

// Random raw pixel values, the 32-bit top byte included; a sparse picture lights about one pixel in 25.
void FillRaw(BITMAP *bmp, std::mt19937 &gen, bool sparse) {
  const bool wide = bitmap_color_depth(bmp) == 32;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) {
      uint32_t v = gen();
      // Only a sparse fill takes this second number, so sparse and dense pictures differ in more
      // than the pixels set to 0, even from the same generator state.
      if (sparse && gen() % 25 != 0) v = 0;
      if (wide) {
        // Writes straight into the bitmap's rows, so all 32 bits arrive as drawn. Every depth
        // other than 32 is taken to have two bytes per pixel.
        reinterpret_cast<uint32_t *>(bmp->line[y])[x] = v;
      } else {
        reinterpret_cast<uint16_t *>(bmp->line[y])[x] = static_cast<uint16_t>(v);
      }
    }
  }
}

int SamplePoints(int mode, int width, int height) {
  const int step = FILTER_MODES[mode].step;
  // Sample points lie at 0, step, 2 * step and so on, so the division rounds up: with a step of 5,
  // a width of 37 has 8 of them, at columns 0 to 35.
  return ((width + step - 1) / step) * ((height + step - 1) / step);
}

// The filter modes whose sample points draw one of `shapes`, in the table's order.
std::vector<int> ModesDrawing(std::initializer_list<SampleShape> shapes) {
  std::vector<int> modes;
  for (int mode = 0; mode < FILTER_MODE_COUNT; mode++) {
    for (SampleShape shape : shapes) {
      // The shapes given must be distinct, since a mode is added once for each entry that matches
      // its own.
      if (FILTER_MODES[mode].draws == shape) modes.push_back(mode);
    }
  }
  return modes;
}
// Filled before main runs, so FILTER_MODES must not depend on run-time initialization in another
// source file.
const std::vector<int> FILTERING = ModesDrawing({SAMPLE_PIXEL, SAMPLE_DISC, SAMPLE_RING});

TEST_F(Filter, OneLitPixelLightsItsThreeByThreeBlockAcrossTheEdges) {
  // Negative coordinates count from the far edge: -1 is the last column or row.
  struct Case {
    const char *name;
    int x, y;
    int r, g, b;
    int divisor;
    int cols[3];
    int rows[3];
    int outR, outG, outB;
  };
  // A lit pixel is counted once in each of the nine neighbourhoods that contain it, so each of
  // their centres gets channel / divisor, rounded down: 255 / 8 is 31 and 128 / 3 is 42. In the
  // corner case the block is split over all four corners of the picture.
  const Case cases[] = {
      {"white, divisor 8", 50, 40, 255, 255, 255, 8, {49, 50, 51}, {39, 40, 41}, 31, 31, 31},
      {"white, divisor 1", 50, 40, 255, 255, 255, 1, {49, 50, 51}, {39, 40, 41}, 255, 255, 255},
      {"channels apart, divisor 8", 50, 40, 255, 128, 8, 8, {49, 50, 51}, {39, 40, 41}, 31, 16, 1},
      {"channels apart, divisor 3", 50, 40, 255, 128, 8, 3, {49, 50, 51}, {39, 40, 41}, 85, 42, 2},
      {"column 0", 0, 40, 255, 255, 255, 8, {-1, 0, 1}, {39, 40, 41}, 31, 31, 31},
      {"corner (0, 0)", 0, 0, 255, 255, 255, 8, {0, 1, -1}, {0, 1, -1}, 31, 31, 31},
      {"far corner", -1, -1, 255, 255, 255, 8, {-2, -1, 0}, {-2, -1, 0}, 31, 31, 31},
  };
  ForEachForm(true, [&](const Form &form) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      antiAliasMode = FILTER_ANTI_ALIAS;
      antiAliasGlow = c.divisor;
      clear_bitmap(buffer);
      putpixel(buffer, Wrapped(c.x, RESX), Wrapped(c.y, RESY), makecol(c.r, c.g, c.b));
      RunOn(form);
      const int lit = makecol(c.outR, c.outG, c.outB);
      ExpectPicture(temp, [&](int x, int y) { return Among(c.cols, x, RESX) && Among(c.rows, y, RESY) ? lit : 0; });
    }
  });
}

TEST_F(Filter, AUniformPictureIsScaledClampedAndInverted) {
  struct Case {
    int in[3];
    int divisor;
    bool inverse;
    int out[3];
  };
  // Nine equal pixels are summed, the centre included: 200 * 9 / 8 = 225. The sum is clamped
  // before it is inverted: 240 * 9 / 8 = 270 becomes 255 and then 0, where inverting first would
  // give a negative channel. With divisor 1, 28 gives 252 and 29 is already clamped.
  const Case cases[] = {
      {{200, 200, 200}, 8, false, {225, 225, 225}},
      {{240, 240, 240}, 8, false, {255, 255, 255}},
      {{1, 8, 200}, 8, false, {1, 9, 225}},
      {{28, 29, 0}, 1, false, {252, 255, 0}},
      {{100, 50, 255}, 3, false, {255, 150, 255}},
      {{200, 200, 200}, 8, true, {30, 30, 30}},
      {{240, 0, 100}, 8, true, {0, 255, 143}},
  };
  ForEachForm(true, [&](const Form &form) {
    for (const Case &c : cases) {
      SCOPED_TRACE("input " + std::to_string(c.in[0]) + "," + std::to_string(c.in[1]) + "," +
                   std::to_string(c.in[2]) + " divisor " + std::to_string(c.divisor) +
                   (c.inverse ? " inverted" : ""));
      for (int mode : {FILTER_ANTI_ALIAS, FILTER_DISCO}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        antiAliasMode = mode;
        antiAliasGlow = c.divisor;
        filterInverse = c.inverse;
        clear_to_color(buffer, makecol(c.in[0], c.in[1], c.in[2]));
        RunOn(form);
        const int out = makecol(c.out[0], c.out[1], c.out[2]);
        // FILTER_DISCO writes a single pixel at every second column and row and leaves the rest
        // black, even when inverting.
        ExpectPicture(temp, [&](int x, int y) { return mode == FILTER_ANTI_ALIAS || (x % 2 == 0 && y % 2 == 0) ? out : 0; });
      }
    }
  });
}

TEST_F(Filter, InvertingBlackLightsExactlyTheSamplePoints) {
  const int sizes[][2] = {{200, 150}, {37, 23}};
  ForEachForm(true, [&](const Form &form) {
    for (const auto &size : sizes) {
      // The buffer is not filled before the filter runs, so the check counts on new bitmaps being
      // black. A sum of 0 then inverts to 255 at each sample point, and the points skipped in
      // FILTER_DISCO must stay 0, not turn white.
      MakeBitmaps(size[0], size[1]);
      for (int mode : {FILTER_ANTI_ALIAS, FILTER_DISCO}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " at " + std::to_string(RESX) + "x" + std::to_string(RESY));
        antiAliasMode = mode;
        filterInverse = true;
        RunOn(form);
        const int white = makecol(255, 255, 255);
        ExpectPicture(temp, [&](int x, int y) { return mode == FILTER_ANTI_ALIAS || (x % 2 == 0 && y % 2 == 0) ? white : 0; });
      }
    }
  });
}

// Mode 5 samples every fifth column; its neighbourhoods reach one column either side, and the last
// column through the wrap of column 0.
bool ReachedInModeFive(int v, int size) { return v % 5 == 4 || v % 5 == 0 || v % 5 == 1 || v == size - 1; }

TEST_F(Filter, ModeFiveSeesOnlyTheColumnsAndRowsItsNeighbourhoodsReach) {
  // At 38x28 the last column and row (37, 27) are reached only through the wrap.
  const int sizes[][2] = {{200, 150}, {38, 28}};
  ForEachForm(false, [&](const Form &form) {
    for (const auto &size : sizes) {
      MakeBitmaps(size[0], size[1]);
      antiAliasMode = FILTER_DISCO_II;
      const int white = makecol(255, 255, 255);
      // One full column is lit at a time, and any output at all means that some neighbourhood read
      // it. Column 7, for example, lies between those around 5 (4 to 6) and 10 (9 to 11), so it
      // must leave the picture black.
      for (int c = 0; c < RESX; c++) {
        clear_bitmap(buffer);
        vline(buffer, c, 0, RESY - 1, white);
        RunOn(form);
        EXPECT_EQ(CountLit(temp) > 0, ReachedInModeFive(c, RESX)) << "column " << c << " of " << RESX;
      }
      for (int r = 0; r < RESY; r++) {
        clear_bitmap(buffer);
        hline(buffer, 0, r, RESX - 1, white);
        RunOn(form);
        EXPECT_EQ(CountLit(temp) > 0, ReachedInModeFive(r, RESY)) << "row " << r << " of " << RESY;
      }
    }
  });
}

TEST_F(Filter, ShapesAtTheLastSamplePointAreClippedNotWrapped) {
  // Sizes whose last sample point lies one pixel inside the far corner; a lit pixel there is read by no
  // other sample point, and nothing is drawn after it.
  struct Case {
    int mode;
    int width, height;
  };
  // The sizes are chosen to fit each mode's step so that the last sample point is at width - 2 and
  // height - 2: with FILTER_DISCO_II sampling every fifth pixel, 197x147 ends at (195, 145).
  const Case cases[] = {
      {FILTER_CIRCULAR, 200, 150}, {FILTER_RINGS, 200, 149}, {FILTER_DISCO_II, 197, 147}, {FILTER_WATER, 200, 150}};
  ForEachForm(true, [&](const Form &form) {
    std::set<int> waterRadii;
    for (const Case &c : cases) {
      // Only the water mode has a random radius, so it alone runs on six seeds; the check after
      // the cases requires both radii, 2 and 3, to have occurred.
      for (unsigned seed = 1; seed <= (c.mode == FILTER_WATER ? 6u : 1u); seed++) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " seed " + std::to_string(seed));
        MakeBitmaps(c.width, c.height);
        antiAliasMode = c.mode;
        const int cx = RESX - 2;
        const int cy = RESY - 2;
        SeedRandom(seed);
        // Uses up the draws of all the earlier sample points, so the next one decides the radius
        // of the last shape. In modes without random radii this does no harm, since the seed is
        // set again before the filter runs.
        for (int i = 1; i < SamplePoints(c.mode, RESX, RESY); i++) Random();
        const int lastDraw = Random();
        BITMAP *expected = create_bitmap(RESX, RESY);
        clear_bitmap(expected);
        // One white pixel under the divisor in force here gives 255 / 8 = 31 in each channel.
        const int colour = makecol(31, 31, 31);
        if (c.mode == FILTER_RINGS) {
          // Drawn by the library, which clips at the bitmap's edge, so the expected picture holds
          // nothing on the opposite side. A filter that wrapped its shapes would light pixels
          // there.
          circle(expected, cx, cy, 4, colour);
        } else {
          const int radius = c.mode == FILTER_WATER ? 2 + lastDraw % 2 : 2;
          if (c.mode == FILTER_WATER) waterRadii.insert(radius);
          circlefill(expected, cx, cy, radius, colour);
        }
        int edgePixels = 0;
        for (int y = 0; y < RESY; y++) edgePixels += getpixel(expected, RESX - 1, y) != 0;
        for (int x = 0; x < RESX; x++) edgePixels += getpixel(expected, x, RESY - 1) != 0;
        // Guards the test itself: a shape that stopped short of the edges could not tell clipping
        // from wrapping.
        ASSERT_GT(edgePixels, 1) << "the shape must run into both far edges";
        clear_bitmap(buffer);
        putpixel(buffer, cx, cy, makecol(255, 255, 255));
        SeedRandom(seed);
        RunOn(form);
        ExpectPicture(temp, [&](int x, int y) { return getpixel(expected, x, y); });
        destroy_bitmap(expected);
      }
    }
    EXPECT_EQ(waterRadii, (std::set<int>{2, 3}));
  });
}

TEST_F(Filter, RandomRadiiDrawOneNumberPerSamplePointAndTheOtherModesNone) {
  const int sizes[][2] = {{200, 150}, {37, 23}};
  ForEachForm(false, [&](const Form &form) {
    for (const auto &size : sizes) {
      MakeBitmaps(size[0], size[1]);
      for (int mode : FILTERING) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " at " + std::to_string(RESX) + "x" + std::to_string(RESY));
        antiAliasMode = mode;
        // A mode with a larger shape draws one number at every sample point, also where the result
        // is black; the other modes draw none. The number after that many draws must then be the
        // next one from the generator.
        const int draws = FILTER_MODES[mode].larger ? SamplePoints(mode, RESX, RESY) : 0;
        SeedRandom(7);
        for (int i = 0; i < draws; i++) Random();
        const int next = Random();
        SeedRandom(7);
        RunOn(form);
        EXPECT_EQ(Random(), next);
      }
    }
  });
}

TEST_F(Filter, TheWorkBitmapIsNeverWritten) {
  std::mt19937 gen(99);
  ForEachForm(true, [&](const Form &form) {
    FillRaw(buffer, gen, false);
    const std::vector<uint8_t> before = Bytes(buffer);
    for (int mode : FILTERING) {
      for (bool inverse : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (inverse ? " inverted" : ""));
        antiAliasMode = mode;
        filterInverse = inverse;
        RunOn(form);
        // The two vectors are compared inside EXPECT_TRUE so that a failure does not print the
        // bytes of both pictures.
        EXPECT_TRUE(Bytes(buffer) == before);
      }
    }
  });
}

TEST_F(Filter, FastFormMatchesTheReferenceBitForBit) {
  const int sizes[][2] = {{200, 150}, {20, 15}, {37, 23}, {41, 31}};
  std::mt19937 gen(2024);
  unsigned seed = 100;
  for (const Depth &d : kDepths) {
    for (const auto &size : sizes) {
      for (bool sparse : {false, true}) {
        UseDepth(d, size[0], size[1]);
        FillRaw(buffer, gen, sparse);
        const std::vector<uint8_t> picture = Bytes(buffer);
        // Rounded up to whole bytes, so a 15-bit pixel would count as two.
        const int bytes = (d.bits + 7) / 8;
        for (int mode : FILTERING) {
          for (int divisor : {1, 3, 8}) {
            for (bool inverse : {false, true}) {
              SCOPED_TRACE(std::string(d.name) + " " + std::to_string(RESX) + "x" + std::to_string(RESY) +
                           (sparse ? " sparse" : " dense") + " mode " + std::to_string(mode) + " divisor " +
                           std::to_string(divisor) + (inverse ? " inverted" : ""));
              antiAliasMode = mode;
              antiAliasGlow = divisor;
              filterInverse = inverse;
              seed++;
              SeedRandom(seed);
              useFastPaths = true;
              // Each form starts over different random leftovers, so a pixel that either one
              // leaves unwritten almost surely shows as a difference. The noise comes from gen and
              // does not touch the seeded sequence.
              FillRaw(temp, gen, false);
              AntiAlias();
              const std::vector<uint8_t> fast = Bytes(temp);
              // Equal pictures are not enough: code that runs later draws from the same sequence,
              // so both forms must leave it at the same place.
              const int nextFast = Random();
              SeedRandom(seed);
              useFastPaths = false;
              FillRaw(temp, gen, false);
              AntiAliasReference();
              const int nextReference = Random();
              EXPECT_EQ(FirstDifference(fast, Bytes(temp), RESX, bytes), "");
              EXPECT_EQ(nextFast, nextReference);
              EXPECT_TRUE(Bytes(buffer) == picture);
              // Stops at the first failing combination, since one fault would otherwise repeat
              // over hundreds of settings.
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  }
}

TEST_F(Filter, FastFormMatchesTheReferenceOnEveryInstructionSet) {
  const int sizes[][2] = {{20, 15}, {37, 23}, {200, 150}};
  std::mt19937 gen(8);
  ForEachSimdTarget([&] {
    for (bool window : {false, true}) {
      for (const auto &size : sizes) {
        UseWindowLayout(window);
        MakeBitmaps(size[0], size[1]);
        FillRaw(buffer, gen, false);
        for (int mode : FILTERING) {
          for (int divisor : {1, 3, 8}) {
            for (bool inverse : {false, true}) {
              SCOPED_TRACE(std::string(window ? "window layout " : "headless layout ") + std::to_string(RESX) +
                           "x" + std::to_string(RESY) + " mode " + std::to_string(mode) + " divisor " +
                           std::to_string(divisor) + (inverse ? " inverted" : ""));
              antiAliasMode = mode;
              antiAliasGlow = divisor;
              filterInverse = inverse;
              std::vector<uint8_t> pictures[2];
              for (bool fast : {true, false}) {
                // Here both forms are reached through AntiAlias, with this flag choosing between
                // them, so the choice is tested along with the pictures.
                useFastPaths = fast;
                SeedRandom(5);
                AntiAlias();
                pictures[fast] = Bytes(temp);
              }
              ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
            }
          }
        }
      }
    }
  });
}

// The benchmark's picture sizes, where the reference takes long: every mode once, on a dense picture.
TEST_F(Filter, FastFormMatchesTheReferenceOnLargePictures) {
  const int sizes[][2] = {{800, 600}, {2400, 1800}};
  std::mt19937 gen(77);
  for (const auto &size : sizes) {
    MakeBitmaps(size[0], size[1]);
    FillRaw(buffer, gen, false);
    for (int mode : FILTERING) {
      SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + " mode " + std::to_string(mode));
      antiAliasMode = mode;
      std::vector<uint8_t> pictures[2];
      for (bool fast : {true, false}) {
        useFastPaths = fast;
        SeedRandom(31);
        // Filled anew before each form, and gen has moved on in between, so the leftovers under
        // the two pictures differ.
        FillRaw(temp, gen, true);
        AntiAlias();
        pictures[fast] = Bytes(temp);
      }
      ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
    }
  }
}

// A shape mode's picture from one seed and the draw that follows it, in the reference form or, over
// leftovers of an earlier picture, in the fast form; neither may write the work bitmap.
struct Drawn {
  std::vector<uint8_t> picture;
  int nextDraw;
};

Drawn DrawShapes(bool fast, unsigned seed, std::mt19937 &gen) {
  // Copied before the filter runs and compared afterwards, so every use of this helper also checks
  // that the work bitmap is only read.
  const std::vector<uint8_t> work = Bytes(buffer);
  SeedRandom(seed);
  useFastPaths = fast;
  // gen is passed by reference and keeps advancing, so two calls with the same seed still start
  // over different leftovers.
  FillRaw(temp, gen, false);
  if (fast) {
    AntiAlias();
  } else {
    AntiAliasReference();
  }
  EXPECT_TRUE(Bytes(buffer) == work);
  return {Bytes(temp), Random()};
}

void ExpectSameDrawing(const Drawn &fast, const Drawn &reference) {
  // Four bytes per pixel and the current RESX are assumed, so both drawings must come from 32-bit
  // bitmaps of the size in force when this is called.
  EXPECT_EQ(FirstDifference(fast.picture, reference.picture, RESX, 4), "");
  EXPECT_EQ(fast.nextDraw, reference.nextDraw);
}

// Pictures narrower or lower than a disc or a ring, one or two sample points wide, a group of eight
// columns of sample points and a few over, and sizes where the shapes at the last sample points run
// into the far edges or stop short of them.
TEST_F(Filter, ShapeModesMatchTheReferenceAtSmallAndEdgeSizesOnEveryInstructionSet) {
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2},  {2, 2},  {3, 3},   {4, 4},  {5, 5},   {6, 7},   {7, 6},
                          {8, 3}, {3, 8}, {9, 9}, {17, 2}, {2, 17}, {16, 16}, {33, 9}, {19, 14}, {40, 41}};
  std::mt19937 gen(61);
  ForEachSimdTarget([&] {
    for (bool window : {false, true}) {
      UseWindowLayout(window);
      for (const auto &size : sizes) {
        MakeBitmaps(size[0], size[1]);
        FillRaw(buffer, gen, false);
        for (int mode : ModesDrawing({SAMPLE_DISC, SAMPLE_RING})) {
          // Modes with a random radius get four seeds, since in the smallest pictures a single
          // seed gives only a draw or two and may show just one of the radii.
          for (unsigned seed = 1; seed <= (FILTER_MODES[mode].larger ? 4u : 1u); seed++) {
            SCOPED_TRACE(std::string(window ? "window layout " : "headless layout ") + std::to_string(RESX) + "x" +
                         std::to_string(RESY) + " mode " + std::to_string(mode) + " seed " + std::to_string(seed));
            antiAliasMode = mode;
            const Drawn reference = DrawShapes(false, seed, gen);
            ExpectSameDrawing(DrawShapes(true, seed, gen), reference);
            // Leaves the lambda only, which ends the run for the current instruction set.
            if (HasFailure()) return;
          }
        }
      }
    }
  });
}

// The water filter at the benchmark's worst settings: the largest picture, every pixel lit. The
// reference is drawn once; the fast form on each instruction set.
TEST_F(Filter, WaterMatchesTheReferenceOnTheLargestPictureOnEveryInstructionSet) {
  std::mt19937 gen(88);
  MakeBitmaps(2400, 1800);
  FillRaw(buffer, gen, false);
  antiAliasMode = FILTER_WATER;
  // The seed here and in the fast runs must be the same, because each radius depends on it. The
  // reference is kept outside the lambda, so its cost is paid once.
  const Drawn reference = DrawShapes(false, 12345, gen);
  ForEachSimdTarget([&] { ExpectSameDrawing(DrawShapes(true, 12345, gen), reference); });
}

// The pixel modes' rows shared out over one to three threads, on every instruction set.
TEST_F(Filter, EverySplitOfThePixelModesRowsMatchesTheReference) {
  std::mt19937 gen(78);
  // 907 rows divide evenly by neither 2 nor 3, so the threads get shares of different sizes.
  // Neighbourhoods at the edge of a share read rows that belong to the next one.
  MakeBitmaps(1203, 907);
  FillRaw(buffer, gen, false);
  for (int mode : ModesDrawing({SAMPLE_PIXEL})) {
    antiAliasMode = mode;
    useFastPaths = false;
    SeedRandom(32);
    AntiAliasReference();
    const std::vector<uint8_t> reference = Bytes(temp);
    useFastPaths = true;
    ForEachSimdTarget([&] {
      for (int threads : {1, 2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads");
        renderThreads = threads;
        SeedRandom(32);
        // Fresh leftovers for every split, so rows that no thread took cannot pass because the
        // previous run had left them correct.
        FillRaw(temp, gen, true);
        AntiAlias();
        ASSERT_EQ(FirstDifference(Bytes(temp), reference, RESX, 4), "");
      }
    });
  }
}

// Every filter mode's picture made straight on the canvas, on one to three threads, against the
// reference filtered into the filter bitmap and stretched by the library: enlarged, kept and shrunk,
// odd sizes among them. Mode 6 draws as many random numbers as the reference.
struct CanvasCase {
  int width, height, windowWidth, windowHeight;
};

void ExpectStraightToCanvas(const CanvasCase &c, std::mt19937 &gen, const std::vector<int> &divisors) {
  ARESX = c.windowWidth;
  ARESY = c.windowHeight;
  MakeBitmaps(c.width, c.height);
  // Dense or sparse is decided by the generator, so the cases vary while the test stays
  // repeatable.
  FillRaw(buffer, gen, gen() % 2 == 0);
  for (int mode : FILTERING) {
    for (int divisor : divisors) {
      for (bool inverse : {false, true}) {
        SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + " to " + std::to_string(ARESX) + "x" +
                     std::to_string(ARESY) + " mode " + std::to_string(mode) + " divisor " + std::to_string(divisor) +
                     (inverse ? " inverted" : ""));
        antiAliasMode = mode;
        antiAliasGlow = divisor;
        filterInverse = inverse;
        useFastPaths = false;
        SeedRandom(51);
        AntiAliasReference();
        const int nextDraw = Random();
        // Copied out at once, since the fast runs below draw on the same canvas.
        StretchToCanvas(temp);
        const std::vector<uint8_t> reference = Bytes(canvas);
        useFastPaths = true;
        for (int threads : {1, 2, 3}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          renderThreads = threads;
          // The two bitmaps get different plain colours. On the canvas, a pixel left unpainted
          // shows up; in the filter bitmap, the colour must survive everywhere, which proves that
          // the rows never went through it.
          clear_to_color(canvas, makecol(1, 2, 3));
          clear_to_color(temp, makecol(4, 5, 6));
          // Without this check the comparison could pass by way of the filter bitmap, and the
          // direct path would go untested.
          ASSERT_EQ(CurrentPresentation(), PRESENT_FILTERED_ROWS);
          SeedRandom(51);
          ComposePicture();
          ASSERT_EQ(Random(), nextDraw);
          ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
          ASSERT_EQ(CountColour(temp, makecol(4, 5, 6)), RESX * RESY) << "the filter bitmap is not needed";
        }
      }
    }
  }
}

TEST_F(Filter, StraightToCanvasMatchesTheReferenceStretched) {
  // The first case enlarges by exactly 4 and the fourth shrinks to about half; 203x151 to 333x777
  // stretches the two directions by different, uneven factors.
  const CanvasCase cases[] = {{200, 150, 800, 600}, {20, 15, 800, 600}, {37, 23, 640, 480},
                              {41, 31, 20, 15},     {203, 151, 333, 777}};
  std::mt19937 gen(12);
  ForEachSimdTarget([&] {
    for (bool window : {false, true}) {
      SCOPED_TRACE(window ? "window layout" : "headless layout");
      UseWindowLayout(window);
      // Divisor 1 clamps nearly every dense neighbourhood, while with 11 even nine white pixels
      // give 9 * 255 / 11 = 208, so the clamp is not reached. The two together cover both sides of
      // it.
      for (const CanvasCase &c : cases) ExpectStraightToCanvas(c, gen, {1, 11});
    }
  });
  // The benchmark's largest picture, where the reference takes long.
  ExpectStraightToCanvas({2400, 1800, 800, 600}, gen, {8});
}

// Where the rows cannot be made one at a time, the picture goes through the filter bitmap.
TEST_F(Filter, StraightToCanvasOnlyWhereItMayRun) {
  const auto throughTheFilterBitmap = [](const char *what) {
    SCOPED_TRACE(what);
    EXPECT_NE(CurrentPresentation(), PRESENT_FILTERED_ROWS);
    // A marker colour: if fewer pixels than the whole bitmap still have it after composing, the
    // filter has drawn there.
    clear_to_color(temp, makecol(100, 150, 200));
    ComposePicture();
    EXPECT_LT(CountColour(temp, makecol(100, 150, 200)), RESX * RESY) << "the filter bitmap was not drawn";
  };
  antiAliasMode = FILTER_WATER;
  useFastPaths = false;
  throughTheFilterBitmap("the reference form");
  // The fast form is allowed again before the depth changes, so in the second case the 16-bit
  // depth is the only reason left for taking the filter bitmap.
  useFastPaths = true;
  MakeBitmaps(200, 150, 16);
  throughTheFilterBitmap("16 bits");
}

}  // namespace
