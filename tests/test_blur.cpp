// Motion blur: fade arithmetic, the order of the random draws, displacement at the edges, the carry
// within one pass, and the fast form checked pixel for pixel against the reference.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "render/internal.h"
#include "support.h"

namespace {

// Reads row by row from the top, so pixel (x, y) lands at index y * w + x; tests that build an
// expected picture by hand rely on that layout. The values are raw, so at 32 bits a difference in
// the top byte alone already makes two pictures unequal.
std::vector<int> Picture() {
  std::vector<int> pixels;
  for (int y = 0; y < buffer->h; y++) {
    for (int x = 0; x < buffer->w; x++) pixels.push_back(getpixel(buffer, x, y));
  }
  return pixels;
}

// Walks the bitmap in the order in which Picture filled the vector. The bitmap must still have the
// size it had then, because the length is not checked here.
void ShowPicture(const std::vector<int> &pixels) {
  size_t i = 0;
  for (int y = 0; y < buffer->h; y++) {
    for (int x = 0; x < buffer->w; x++) putpixel(buffer, x, y, pixels[i++]);
  }
}

// Raw pixel values: a quarter black, and at 32 bits some with the top byte set, one kind with
// nothing else set (not black, yet every channel 0).
void FillRandom(unsigned seed, bool topByte) {
  // A generator local to the call, so filling a picture uses up nothing of the sequence that
  // SeedRandom starts. Two numbers are taken per pixel whatever the roll, so a black pixel does
  // not shift the values of the pixels after it.
  std::mt19937 gen(seed);
  const bool wide = bitmap_color_depth(buffer) == 32;
  for (int y = 0; y < buffer->h; y++) {
    for (int x = 0; x < buffer->w; x++) {
      const uint32_t roll = gen() % 8;
      uint32_t value = gen();
      if (roll < 2) {
        value = 0;
      } else if (roll == 2 && topByte) {
        // Rolls 0 and 1 have become black above. Roll 2 keeps only the top byte and forces its
        // lowest bit on, so the value cannot be 0 by chance. Rolls 3 and 4 keep all 32 bits, and 5
        // to 7 lose the top byte.
        value = (value & 0xFF000000u) | 0x01000000u;
      } else if (!topByte || roll > 4) {
        value &= 0x00FFFFFFu;
      }
      // With topByte set, a value from roll 2 has nothing left under this mask, so at 16 bits
      // about three eighths of the picture is black instead of a quarter.
      if (!wide) value &= 0xFFFFu;
      putpixel(buffer, x, y, static_cast<int>(value));
    }
  }
}

// Lists the numbers a pass will meet when started from this seed. It leaves the generator moved on
// by count numbers, so a test must call SeedRandom again before running the code it checks.
std::vector<int> Draws(unsigned seed, int count) {
  SeedRandom(seed);
  std::vector<int> draws(count);
  for (int &d : draws) d = Random();
  return draws;
}

// The first seed whose draws suit a case; every case here is met within a few hundred seeds.
template <typename Wish>
unsigned FindSeed(int count, Wish wish) {
  for (unsigned seed = 1; seed < 100000; seed++) {
    if (wish(Draws(seed, count))) return seed;
  }
  // A failed search is recorded but does not stop the test, and seed 1 is returned so that the
  // caller still has something to run with.
  ADD_FAILURE() << "no seed gives the wanted draws";
  return 1;
}

// Place of pixel (c, r) in the visiting order: whole columns, each from the top row down.
int ScanIndex(bool leftToRight, int c, int r) {
  // With 6 columns and 5 rows, pixel (5, 4) scanned left to right is 5 * 5 + 4 = 29, the last one
  // visited; scanned right to left, that place belongs to (0, 4). Draw 0 of a pass gives the
  // direction, so while every earlier pixel uses a single draw, the pixel at place k is picked by
  // draw k + 1.
  const int column = leftToRight ? c : RESX - 1 - c;
  return column * RESY + r;
}

// For the odd radii used here the range is symmetric: radius 3 gives -1 to 1, radius 5 gives -2 to
// 2, and radius 1 gives only 0, which fades in place.
int Offset(int draw) { return draw % blurRadius - blurRadius / 2; }

// The value a pixel value of the current depth keeps once stored in the bitmap.
int Stored(int value) { return bitmap_color_depth(buffer) == 16 ? (value & 0xFFFF) : value; }

using Blur = Headless;

// Each channel becomes channel * 100 / 110, rounded down: 255 gives 231, then 210, 190, 172 and
// 156. Truncation is what finally reaches black, since a rounded result would stick at a small
// value.
TEST_F(Blur, DefaultsFadeEveryChannelByTheSameSequence) {
  const int bright[] = {231, 210, 190, 172, 156};
  for (bool window : {false, true}) {
    for (const Form &form : FORMS) {
      SCOPED_TRACE(std::string(form.name) + (window ? ", window layout" : ", headless layout"));
      UseWindowLayout(window);
      MakeBitmaps(20, 15);
      useFastPaths = form.fast;
      SeedRandom(3);
      putpixel(buffer, 3, 3, makecol(255, 0, 0));
      putpixel(buffer, 4, 3, makecol(0, 255, 0));
      putpixel(buffer, 5, 3, makecol(0, 0, 255));
      // From 11 downwards the truncated division takes off exactly one per pass: 11 * 100 / 110 is
      // 10, and 10 gives 9. From 12 it would take off two, so 11 is the highest start for which
      // the expected value is simply v - pass.
      for (int v = 1; v <= 11; v++) putpixel(buffer, v, 8, makecol(v, v, v));
      for (int pass = 1; pass <= 40; pass++) {
        MotionBlur();
        if (pass <= 5) {
          const int b = bright[pass - 1];
          ASSERT_EQ(Rgb(buffer, 3, 3), (std::array<int, 3>{b, 0, 0})) << "pass " << pass;
          ASSERT_EQ(Rgb(buffer, 4, 3), (std::array<int, 3>{0, b, 0})) << "pass " << pass;
          ASSERT_EQ(Rgb(buffer, 5, 3), (std::array<int, 3>{0, 0, b})) << "pass " << pass;
        }
        for (int v = 1; v <= 11; v++) {
          const int left = std::max(v - pass, 0);
          ASSERT_EQ(getpixel(buffer, v, 8), makecol(left, left, left)) << "pass " << pass << " start " << v;
        }
        // Full brightness is down to 1 after 39 passes and to 0 after 40, so this check and the
        // black picture expected after the loop pin the length of the trail from both sides.
        if (pass == 39) {
          EXPECT_GT(Rgb(buffer, 3, 3)[0], 0);
        }
      }
      EXPECT_EQ(CountLit(buffer), 0);
    }
  }
}

TEST_F(Blur, FadeOfOneHundredKeepsThePicture) {
  blurFade = 100;
  for (const Depth &depth : kDepths) {
    for (const Form &form : FORMS) {
      for (int probability : {100, 50}) {
        SCOPED_TRACE(std::string(depth.name) + ", " + form.name + ", probability " + std::to_string(probability));
        UseWindowLayout(depth.windowLayout);
        MakeBitmaps(37, 23, depth.bits);
        useFastPaths = form.fast;
        blurProbability = probability;
        // The top byte is left clear because a pixel put together again by makecol from its three
        // channels has none, and the pictures are compared as raw values.
        FillRandom(9, false);
        const std::vector<int> start = Picture();
        SeedRandom(4);
        for (int pass = 0; pass < 3; pass++) MotionBlur();
        EXPECT_EQ(Picture(), start);
      }
    }
  }
}

TEST_F(Blur, ChannelsGoToMakecolUnclamped) {
  struct Case {
    int fade;
    int in[3];
    int out[3];
  };
  // The outputs are in * 100 / fade, rounded down. At fade 99, 255 gives 257, which no longer fits
  // in eight bits; at fade 120, 255 gives 212 and 1 gives 0.
  const Case cases[] = {
      {99, {255, 200, 3}, {257, 202, 3}},
      {1, {255, 200, 3}, {25500, 20000, 300}},
      {50, {200, 130, 1}, {400, 260, 2}},
      {120, {255, 6, 1}, {212, 5, 0}},
  };
  for (const Depth &depth : kDepths) {
    for (const Form &form : FORMS) {
      UseWindowLayout(depth.windowLayout);
      MakeBitmaps(5, 5, depth.bits);
      useFastPaths = form.fast;
      for (const Case &c : cases) {
        SCOPED_TRACE(std::string(depth.name) + ", " + form.name + ", fade " + std::to_string(c.fade));
        blurFade = c.fade;
        clear_bitmap(buffer);
        putpixel(buffer, 2, 2, makecol(c.in[0], c.in[1], c.in[2]));
        // At 16 bits the stored channels are coarser than the ones written; the fade starts from them.
        std::array<int, 3> out = {c.out[0], c.out[1], c.out[2]};
        if (depth.bits == 16) {
          const std::array<int, 3> in = Rgb(buffer, 2, 2);
          for (int ch = 0; ch < 3; ch++) out[ch] = in[ch] * 100 / c.fade;
        }
        MotionBlur();
        EXPECT_EQ(getpixel(buffer, 2, 2), Stored(makecol(out[0], out[1], out[2])));
        // A fade below 100 brightens, and each such case has a channel beyond 255 whose extra bits
        // spill into its neighbours in makecol. The result must therefore differ from the clamped
        // colour, or a clamp added to the pass would go unnoticed.
        if (c.fade < 100) {
          EXPECT_NE(getpixel(buffer, 2, 2),
                    Stored(makecol(std::min(out[0], 255), std::min(out[1], 255), std::min(out[2], 255))));
        }
      }
    }
  }
}

TEST_F(Blur, BlackPixelsAreNeverTouched) {
  for (const Form &form : FORMS) {
    for (int fade : {110, 99, 1}) {
      for (int probability : {100, 50}) {
        SCOPED_TRACE(std::string(form.name) + ", fade " + std::to_string(fade) + ", probability " +
                     std::to_string(probability));
        useFastPaths = form.fast;
        blurFade = fade;
        blurProbability = probability;
        FillRandom(21, true);
        const std::vector<int> start = Picture();
        SeedRandom(8);
        for (int pass = 0; pass < 5; pass++) MotionBlur();
        const std::vector<int> end = Picture();
        int black = 0;
        for (size_t i = 0; i < start.size(); i++) {
          // Black means the whole raw value is 0. Pixels with only the top byte set are skipped
          // here, although all their channels are 0 as well.
          if (start[i] != 0) continue;
          black++;
          ASSERT_EQ(end[i], 0) << "pixel " << i;
        }
        EXPECT_GT(black, 1000);
        // Some pixel has to change, otherwise a pass that did nothing at all would satisfy the
        // check on the black ones.
        EXPECT_NE(end, start);
      }
    }
  }
}

TEST_F(Blur, EachPixelUsesOneDrawColumnByColumn) {
  MakeBitmaps(13, 7);
  const int n = 13 * 7;
  const int grey = makecol(200, 200, 200), faded = makecol(181, 181, 181);
  for (const Form &form : FORMS) {
    useFastPaths = form.fast;
    for (bool leftToRight : {true, false}) {
      // The lowest bit of the first draw sets the direction: odd scans left to right, even right
      // to left. Both directions are tested by choosing a seed for each.
      const unsigned seed = FindSeed(1, [&](const std::vector<int> &d) { return ((d[0] & 1) != 0) == leftToRight; });
      // One draw for the direction, one for each of the n pixels, and one more at index n + 1,
      // which has to be the next number after the pass. A draw too many or too few shows up there.
      const std::vector<int> d = Draws(seed, n + 2);
      for (int probability : {100, 50, 2}) {
        SCOPED_TRACE(std::string(form.name) + (leftToRight ? ", left to right" : ", right to left") +
                     ", probability " + std::to_string(probability));
        blurProbability = probability;
        clear_to_color(buffer, grey);
        SeedRandom(seed);
        MotionBlur();
        int picked = 0;
        for (int c = 0; c < RESX; c++) {
          for (int r = 0; r < RESY; r++) {
            // The remainder lies between 0 and 99, so probability 100 picks every pixel and
            // probability 2 only those whose draw ends in 00 or 01.
            const bool pick = d[ScanIndex(leftToRight, c, r) + 1] % 100 < probability;
            picked += pick;
            EXPECT_EQ(getpixel(buffer, c, r), pick ? faded : grey) << c << "," << r;
          }
        }
        EXPECT_EQ(Random(), d[n + 1]);
        if (probability == 100) {
          EXPECT_EQ(picked, n);
        }
        if (probability == 50) {
          EXPECT_TRUE(picked > 0 && picked < n);
        }
      }
      // Black pixels use up their draw too, and draw nothing more even where they could be moved.
      blurProbability = 100;
      for (int radius : {1, 3, 5}) {
        blurRadius = radius;
        clear_bitmap(buffer);
        SeedRandom(seed);
        MotionBlur();
        EXPECT_EQ(Random(), d[n + 1]) << "radius " << radius;
        EXPECT_EQ(CountLit(buffer), 0);
      }
      // The next direction starts again with the grey picture and expects each pixel to fade where
      // it stands, which holds only at radius 1.
      blurRadius = 1;
    }
  }
}

// A lone pixel in the last column the pass visits: every place it can move to has been passed, so
// the pass draws its two offsets once and touches nothing else.
TEST_F(Blur, OffsetsLeavingTheBitmapAreDroppedForTheirAxisOnly) {
  struct Case {
    const char *name;
    int radius;
    bool leftToRight;
    int c, r;
    int dx, dy;
    int tx, ty;
  };
  // The faded colour goes to (tx, ty). In the case of the offset that is not shortened, dy = 2
  // from row 3 would reach row 5 of a picture whose rows end at 4, so dy counts as 0 and the
  // target is (4, 3), not (4, 4).
  const Case cases[] = {
      {"right edge drops dx, keeps dy", 3, true, 5, 4, 1, -1, 5, 3},
      {"bottom edge drops dy, keeps dx", 3, true, 5, 4, -1, 1, 4, 4},
      {"top and right edges drop both: fade in place", 3, true, 5, 0, 1, -1, 5, 0},
      {"top edge drops dy, keeps dx", 3, true, 5, 0, -1, -1, 4, 0},
      {"left edge drops dx, keeps dy", 3, false, 0, 4, -1, -1, 0, 3},
      {"top edge, scan running left", 3, false, 0, 0, 1, -1, 1, 0},
      {"bottom edge, scan running left", 3, false, 0, 4, 1, 1, 1, 4},
      {"offset past the edge is dropped, not shortened", 5, true, 5, 3, -1, 2, 4, 3},
      {"radius 5 moves by two", 5, true, 5, 4, -2, -2, 3, 2},
      {"zero offsets fade in place", 3, false, 0, 2, 0, 0, 0, 2},
  };
  MakeBitmaps(6, 5);
  const int n = 6 * 5;
  for (const Form &form : FORMS) {
    useFastPaths = form.fast;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      blurRadius = c.radius;
      const int k = ScanIndex(c.leftToRight, c.c, c.r);
      const unsigned seed = FindSeed(n + 4, [&](const std::vector<int> &d) {
        // The other pixels are black and use one draw each, so the lit pixel at place k is picked
        // by draw k + 1 and takes dx from k + 2 and dy from k + 3. The pass uses n + 3 draws in
        // all, which makes d[n + 3] the next number.
        return ((d[0] & 1) != 0) == c.leftToRight && Offset(d[k + 2]) == c.dx && Offset(d[k + 3]) == c.dy;
      });
      const std::vector<int> d = Draws(seed, n + 4);
      clear_bitmap(buffer);
      putpixel(buffer, c.c, c.r, makecol(200, 100, 50));
      SeedRandom(seed);
      MotionBlur();
      std::vector<int> expected(n, 0);
      // The source keeps its old colour when the faded one moves away. It is entered first so that
      // the faded colour replaces it when both offsets are 0 or dropped.
      expected[c.r * 6 + c.c] = makecol(200, 100, 50);
      expected[c.ty * 6 + c.tx] = makecol(181, 90, 45);
      EXPECT_EQ(Picture(), expected);
      EXPECT_EQ(Random(), d[n + 3]);
    }
  }
}

// One column: colour moved down is met again later in the same pass, colour moved up is not.
TEST_F(Blur, ColourMovedDownIsFadedAgainInTheSamePass) {
  struct Case {
    const char *name;
    int start;
    std::vector<int> dy;  // the row offset drawn at each visit of the moving colour
    std::vector<int> grey;
  };
  // From 200 the successive fades are 181, 164 and 149. In the second case row 1 receives 181 and
  // passes 164 on to row 2, which sends 149 back up to row 1; that row has already been visited,
  // so 149 stays.
  const Case cases[] = {
      {"down once, then in place", 0, {1, 0}, {200, 164, 0, 0, 0, 0, 0, 0}},
      {"down twice, then up", 0, {1, 1, -1}, {200, 149, 164, 0, 0, 0, 0, 0}},
      {"down to the bottom row, where down is dropped", 5, {1, 1, 1}, {0, 0, 0, 0, 0, 200, 181, 149}},
      {"up is not carried", 5, {-1}, {0, 0, 0, 0, 181, 200, 0, 0}},
      {"in place", 3, {0}, {0, 0, 0, 181, 0, 0, 0, 0}},
  };
  MakeBitmaps(1, 8);
  blurRadius = 3;
  for (const Form &form : FORMS) {
    useFastPaths = form.fast;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      const int visits = static_cast<int>(c.dy.size());
      const unsigned seed = FindSeed(8 + 2 * visits + 2, [&](const std::vector<int> &d) {
        for (int t = 0; t < visits; t++) {
          // Visit t happens in row start + t, because every visit but the last moves down by one.
          // Before it come the direction draw, one draw for each row above and two offsets for
          // each earlier visit; its own pick and dx follow, then dy. For start 5 and t = 2 that is
          // d[14]. dx is drawn too, but with a single column it cannot move anything.
          if (Offset(d[c.start + t + 3 + 2 * t]) != c.dy[t]) return false;
        }
        return true;
      });
      const std::vector<int> d = Draws(seed, 8 + 2 * visits + 2);
      clear_bitmap(buffer);
      putpixel(buffer, 0, c.start, makecol(200, 200, 200));
      SeedRandom(seed);
      MotionBlur();
      for (int r = 0; r < 8; r++) {
        const int g = c.grey[r];
        EXPECT_EQ(getpixel(buffer, 0, r), g ? makecol(g, g, g) : 0) << "row " << r;
      }
      EXPECT_EQ(Random(), d[1 + 8 + 2 * visits]);
    }
  }
}

TEST_F(Blur, FastFormMatchesTheReferencePixelForPixel) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{200, 150}, {20, 15}, {37, 23}, {1, 9}, {9, 1}};
  const int passes = 4;
  unsigned seed = 0;
  int runs = 0, changed = 0;
  for (const Depth &depth : kDepths) {
    UseWindowLayout(depth.windowLayout);
    for (const Size &size : sizes) {
      MakeBitmaps(size.w, size.h, depth.bits);
      // Radius 21 gives offsets of up to 10 either way, more than the small pictures have room
      // for, so there many offsets are dropped.
      for (int radius : {1, 3, 5, 21}) {
        for (int probability : {100, 50, 2}) {
          for (int fade : {110, 100, 99, 1, 257}) {
            const std::string what = std::string(depth.name) + ", " + std::to_string(size.w) + "x" +
                                     std::to_string(size.h) + ", radius " + std::to_string(radius) +
                                     ", probability " + std::to_string(probability) + ", fade " +
                                     std::to_string(fade);
            SCOPED_TRACE(what);
            blurRadius = radius;
            blurProbability = probability;
            blurFade = fade;
            seed++;
            FillRandom(seed, true);
            const std::vector<int> start = Picture();

            useFastPaths = true;
            SeedRandom(seed);
            // The picture after every pass is kept, so a mismatch is reported at the first pass
            // where the forms part and not only at the end.
            std::vector<std::vector<int>> fast;
            for (int pass = 0; pass < passes; pass++) {
              MotionBlur();
              fast.push_back(Picture());
            }
            const int fastNext = Random();

            ShowPicture(start);
            useFastPaths = false;
            SeedRandom(seed);
            for (int pass = 0; pass < passes; pass++) {
              MotionBlurReference();
              if (Picture() != fast[pass]) {
                ADD_FAILURE() << "pictures differ after pass " << pass + 1;
                break;
              }
            }
            // Both forms must also use the same number of draws. After a break the reference has
            // run fewer passes, so a failure here may merely follow from the one above.
            EXPECT_EQ(Random(), fastNext);
            runs++;
            changed += fast.back() != start;
          }
        }
      }
    }
  }
  // Each depth makes 5 * 4 * 3 * 5 = 300 runs. Some may rightly leave the picture as it was, such
  // as a 1x9 picture at probability 2 where no pixel gets picked, so only three quarters have to
  // change.
  EXPECT_GT(changed, runs * 3 / 4);
}

TEST_F(Blur, FadeMatchesTheReferenceOnEveryInstructionSet) {
  const int sizes[][2] = {{37, 23}, {200, 150}, {2400, 3}};
  unsigned seed = 500;
  ForEachSimdTarget([&] {
    for (bool window : {false, true}) {
      for (const auto &size : sizes) {
        UseWindowLayout(window);
        MakeBitmaps(size[0], size[1]);
        for (int fade : {101, 110, 200, 256}) {
          SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + " fade " + std::to_string(fade) +
                       (window ? ", window layout" : ", headless layout"));
          blurFade = fade;
          FillRandom(++seed, true);
          const std::vector<int> start = Picture();
          useFastPaths = true;
          SeedRandom(seed);
          MotionBlur();
          const std::vector<int> fast = Picture();
          // The pass works in place, so the starting picture has to be put back before the
          // reference runs from the same seed.
          ShowPicture(start);
          useFastPaths = false;
          SeedRandom(seed);
          MotionBlurReference();
          // A failed ASSERT leaves only the lambda, not the whole test, so the remaining settings
          // are skipped for this call alone.
          ASSERT_EQ(Picture(), fast);
          ASSERT_NE(fast, start);
        }
      }
    }
  });
}

// A picture large enough to be shared out, faded by the multiplication and by the table (a fade the
// multiplication cannot give, or only some pixels picked), over one to three threads.
TEST_F(Blur, FadeSharedOutOverThreadsMatchesTheReference) {
  unsigned seed = 900;
  // Neither 1201 nor 701 divides evenly by 2 or 3, so two or three threads cannot all get equal
  // shares whichever way the picture is cut.
  MakeBitmaps(1201, 701);
  ForEachSimdTarget([&] {
    for (int fade : {110, 99, 257}) {
      for (int probability : {100, 37}) {
        blurFade = fade;
        blurProbability = probability;
        FillRandom(++seed, true);
        const std::vector<int> start = Picture();
        useFastPaths = false;
        SeedRandom(seed);
        MotionBlurReference();
        const std::vector<int> reference = Picture();
        ASSERT_NE(reference, start);
        useFastPaths = true;
        for (int threads : {1, 2, 3}) {
          SCOPED_TRACE("fade " + std::to_string(fade) + ", probability " + std::to_string(probability) + ", " +
                       std::to_string(threads) + " threads");
          renderThreads = threads;
          ShowPicture(start);
          SeedRandom(seed);
          MotionBlur();
          ASSERT_EQ(Picture(), reference);
        }
      }
    }
  });
}

TEST_F(Blur, FrameLoopSkipsThePassAtProbabilityZero) {
  NUME = 0;
  FillRandom(5, true);
  const std::vector<int> start = Picture();
  // Draws moves the generator, hence the new SeedRandom before each frame. If the next number
  // after the frame is still this one, the frame drew nothing, not even a scan direction.
  const int firstDraw = Draws(11, 1)[0];

  blurProbability = 0;
  SeedRandom(11);
  ASSERT_TRUE(RunFrame());
  EXPECT_EQ(Picture(), start);
  EXPECT_EQ(Random(), firstDraw);

  blurProbability = 2;
  SeedRandom(11);
  ASSERT_TRUE(RunFrame());
  EXPECT_NE(Picture(), start);
  EXPECT_NE(Random(), firstDraw);
}

}  // namespace
