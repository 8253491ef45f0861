// Stretching the picture to the canvas: the direct form against the library's stretch_blit, and the
// smooth stretch's fast form against its reference.
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "support.h"

namespace {

using Stretch = Headless;

// A picture's size and the window's it is stretched to.
struct Case {
  int width, height, windowWidth, windowHeight;
};

std::string Sizes(const Case &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.windowWidth) + "x" +
         std::to_string(c.windowHeight);
}

// Random pixels over the whole bitmap.
void FillRandom(BITMAP *bmp, std::mt19937 &gen) {
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) putpixel(bmp, x, y, static_cast<int>(gen() & 0xFFFFFF));
  }
}

// The window of `c` and new bitmaps of its picture's size, the work picture random.
void Prepare(const Case &c, std::mt19937 &gen) {
  ARESX = c.windowWidth;
  ARESY = c.windowHeight;
  MakeBitmaps(c.width, c.height);
  FillRandom(buffer, gen);
}

// On every instruction set and over each count of threads, `draw` in the fast forms paints the
// canvas as `reference`.
void ExpectTheFastFormsGive(const std::vector<uint8_t> &reference, const std::vector<int> &threadCounts,
                            void (*draw)()) {
  useFastPaths = true;
  ForEachSimdTarget([&] {
    for (int threads : threadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      renderThreads = threads;
      clear_to_color(canvas, makecol(1, 2, 3));
      draw();
      ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
    }
  });
}

// Pictures enlarged, kept and shrunk, to the default window and to odd ones, in every layout.
TEST_F(Stretch, DirectFormMatchesTheLibraryBitForBit) {
  const Case cases[] = {{200, 150, 800, 600}, {20, 15, 800, 600},   {37, 23, 640, 480}, {2400, 1800, 800, 600},
                        {800, 600, 800, 600}, {203, 151, 333, 777}, {2, 2, 5, 3},       {41, 31, 20, 15}};
  std::mt19937 gen(9);
  for (const Depth &depth : kDepths) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(depth.name) + " " + Sizes(c));
      ARESX = c.windowWidth;
      ARESY = c.windowHeight;
      UseDepth(depth, c.width, c.height);
      FillRandom(buffer, gen);
      std::vector<uint8_t> pictures[2];
      for (bool fast : {true, false}) {
        useFastPaths = fast;
        clear_to_color(canvas, makecol(1, 2, 3));
        StretchToCanvas(buffer);
        pictures[fast] = Bytes(canvas);
      }
      ASSERT_EQ(FirstDifference(pictures[true], pictures[false], ARESX, (depth.bits + 7) / 8), "");
    }
  }
}

// Full-screen canvases, their rows shared out over one to three threads, on every instruction set:
// enlarged a little and much, shrunk, and kept as wide.
TEST_F(Stretch, EverySplitOfTheRowsMatchesTheLibrary) {
  const Case cases[] = {{2400, 1800, 3840, 2160}, {2400, 1800, 1920, 1080}, {800, 600, 3840, 2160},
                        {203, 151, 1920, 1080},   {1921, 1079, 1920, 1080}, {3, 2, 3840, 2160}};
  std::mt19937 gen(10);
  for (const Case &c : cases) {
    SCOPED_TRACE(Sizes(c));
    Prepare(c, gen);
    useFastPaths = false;
    StretchToCanvas(buffer);
    ExpectTheFastFormsGive(Bytes(canvas), {1, 2, 3}, [] { StretchToCanvas(buffer); });
  }
}

int CountColour(BITMAP *bmp, int colour) {
  int n = 0;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) n += getpixel(bmp, x, y) == colour;
  }
  return n;
}

// The smooth stretch enlarged, kept, shrunk and to odd sizes, in both layouts, unfiltered and through
// a filter mode: every instruction set and split of the rows gives the reference's pixels.
TEST_F(Stretch, SmoothFastFormMatchesItsReference) {
  const Case cases[] = {{200, 150, 800, 600},   {200, 150, 200, 150}, {800, 600, 333, 251}, {20, 15, 1920, 1080},
                        {2400, 1800, 640, 480}, {37, 23, 1001, 7},    {41, 31, 3, 2}};
  std::mt19937 gen(11);
  smooth = 1;
  for (bool window : {false, true}) {
    UseWindowLayout(window);
    for (const Case &c : cases) {
      for (int mode : {FILTER_OFF, FILTER_ANTI_ALIAS}) {
        SCOPED_TRACE(std::string(window ? "window layout " : "headless layout ") + Sizes(c) + " mode " +
                     std::to_string(mode));
        Prepare(c, gen);
        antiAliasMode = mode;
        useFastPaths = true;
        ASSERT_EQ(CurrentPresentation(), PRESENT_SMOOTH);
        useFastPaths = false;
        ASSERT_EQ(CurrentPresentation(), PRESENT_SMOOTH_REFERENCE);
        ComposePicture();
        ExpectTheFastFormsGive(Bytes(canvas), {1, 2, 3, 8}, ComposePicture);
      }
    }
  }
}

// A 4K canvas, which the fast form writes past the cache, between bars that leave its rows unaligned.
TEST_F(Stretch, SmoothFastFormPastTheCacheMatchesItsReference) {
  std::mt19937 gen(14);
  smooth = 1;
  aspect = ASPECT_FIT;
  Prepare({203, 151, 3839, 2160}, gen);
  useFastPaths = false;
  ComposePicture();
  ExpectTheFastFormsGive(Bytes(canvas), {1, 3}, ComposePicture);
}

// What the smooth stretch must look like: the picture kept at its own size unchanged, a flat colour
// flat, the corners' pixels where the picture's are, and between two pixels the mean of the two.
TEST_F(Stretch, SmoothStretchKeepsWhatItMust) {
  smooth = 1;
  std::mt19937 gen(12);
  for (const Form &form : FORMS) {
    SCOPED_TRACE(form.name);
    useFastPaths = form.fast;
    ARESX = 200;
    ARESY = 150;
    MakeBitmaps(200, 150);
    FillRandom(buffer, gen);
    StretchToCanvas(buffer);
    EXPECT_EQ(FirstDifference(Bytes(canvas), Bytes(buffer), ARESX, 4), "") << "kept at its own size";

    ARESX = 1920;
    ARESY = 1080;
    MakeBitmaps(200, 150);
    clear_to_color(buffer, makecol(90, 140, 230));
    StretchToCanvas(buffer);
    EXPECT_EQ(CountColour(canvas, makecol(90, 140, 230)), ARESX * ARESY) << "a flat colour";

    // A picture black on the left, white on the right: doubled, the two columns either side of the
    // edge are a quarter and three quarters of the way.
    ARESX = 400;
    ARESY = 300;
    MakeBitmaps(200, 150);
    rectfill(buffer, 100, 0, 199, 149, makecol(255, 255, 255));
    StretchToCanvas(buffer);
    EXPECT_EQ(Rgb(canvas, 0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Rgb(canvas, 399, 299), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(Rgb(canvas, 198, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Rgb(canvas, 199, 10), (std::array<int, 3>{64, 64, 64}));
    EXPECT_EQ(Rgb(canvas, 200, 10), (std::array<int, 3>{191, 191, 191}));
    EXPECT_EQ(Rgb(canvas, 201, 10), (std::array<int, 3>{255, 255, 255}));
  }
}

// Kept in shape, cropped or with bars, on wide, tall and odd windows, unfiltered and with the filter's
// rows made straight into the stretch: the direct form on every instruction set and split of the
// rows, and the smooth stretch's fast form, give the reference's pixels.
TEST_F(Stretch, EveryAspectMatchesTheReference) {
  const Case cases[] = {{200, 150, 1600, 900}, {200, 150, 450, 800}, {2400, 1800, 1280, 720},
                        {20, 15, 333, 777},    {41, 31, 1920, 1080}, {800, 600, 801, 600}};
  std::mt19937 gen(13);
  for (int way : {0, 1}) {
    for (int shape : {ASPECT_FILL, ASPECT_FIT}) {
      for (const Case &c : cases) {
        for (int mode : {FILTER_OFF, FILTER_DISCO}) {
          SCOPED_TRACE(std::string(way ? "smooth " : "plain ") + ASPECT_NAMES[shape] + " " + Sizes(c) + " mode " +
                       std::to_string(mode));
          smooth = way;
          aspect = shape;
          Prepare(c, gen);
          antiAliasMode = mode;
          useFastPaths = true;
          ASSERT_EQ(CurrentPresentation(),
                    way ? PRESENT_SMOOTH : mode == FILTER_OFF ? PRESENT_LEARNED : PRESENT_FILTERED_ROWS);
          useFastPaths = false;
          clear_to_color(canvas, makecol(1, 2, 3));
          ComposePicture();
          ExpectTheFastFormsGive(Bytes(canvas), {1, 3}, ComposePicture);
        }
      }
    }
  }
}

}  // namespace
