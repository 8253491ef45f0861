// Stretching the picture to the canvas: the direct form against the library's stretch_blit.
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "support.h"

namespace {

using Stretch = Headless;

// Pictures enlarged, kept and shrunk, to the default window and to odd ones, in every layout.
TEST_F(Stretch, DirectFormMatchesTheLibraryBitForBit) {
  struct Case {
    int width, height, windowWidth, windowHeight;
  };
  const Case cases[] = {{200, 150, 800, 600}, {20, 15, 800, 600},   {37, 23, 640, 480}, {2400, 1800, 800, 600},
                        {800, 600, 800, 600}, {203, 151, 333, 777}, {2, 2, 5, 3},       {41, 31, 20, 15}};
  std::mt19937 gen(9);
  for (const Depth &depth : kDepths) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(depth.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " to " + std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight));
      ARESX = c.windowWidth;
      ARESY = c.windowHeight;
      UseDepth(depth, c.width, c.height);
      for (int y = 0; y < RESY; y++) {
        for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, static_cast<int>(gen() & 0xFFFFFF));
      }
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
  struct Case {
    int width, height, windowWidth, windowHeight;
  };
  const Case cases[] = {{2400, 1800, 3840, 2160}, {2400, 1800, 1920, 1080}, {800, 600, 3840, 2160},
                        {203, 151, 1920, 1080},   {1921, 1079, 1920, 1080}, {3, 2, 3840, 2160}};
  std::mt19937 gen(10);
  for (const Case &c : cases) {
    ARESX = c.windowWidth;
    ARESY = c.windowHeight;
    MakeBitmaps(c.width, c.height);
    for (int y = 0; y < RESY; y++) {
      for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, static_cast<int>(gen() & 0xFFFFFF));
    }
    useFastPaths = false;
    StretchToCanvas(buffer);
    const std::vector<uint8_t> reference = Bytes(canvas);
    useFastPaths = true;
    ForEachSimdTarget([&] {
      for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(ARESX) +
                     "x" + std::to_string(ARESY) + ", " + std::to_string(threads) + " threads");
        renderThreads = threads;
        clear_to_color(canvas, makecol(1, 2, 3));
        StretchToCanvas(buffer);
        ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
      }
    });
  }
}

}  // namespace
