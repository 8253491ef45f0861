// The glow: its fast form against its reference on every instruction set and split of the rows, the
// halo a lit pixel carries, the bars and glow 0 leaving the canvas as it was.
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/internal.h"
#include "support.h"

namespace {

using Glow = Headless;

// A picture's size, the window's, how the two meet, and the glow.
struct Case {
  int width, height, windowWidth, windowHeight, shape, strength;
};

std::string Describe(const Case &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.windowWidth) + "x" +
         std::to_string(c.windowHeight) + " " + ASPECT_NAMES[c.shape] + " glow " + std::to_string(c.strength);
}

// A picture as the program's looks: mostly black, some dim trails, a few bright particles, and
// patches of full colour where the halo saturates.
void FillSparse(BITMAP *bmp, std::mt19937 &gen) {
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) {
      const unsigned roll = gen() % 100;
      int colour = 0;
      if (roll < 3) colour = makecol(255, 200 + gen() % 56, gen() % 256);
      else if (roll < 12) colour = makecol(gen() % 80, gen() % 80, gen() % 80);
      else if (x / 16 % 5 == 0 && y / 8 % 3 == 0) colour = makecol(gen() % 256, gen() % 256, gen() % 256);
      putpixel(bmp, x, y, colour);
    }
  }
}

// Enlarged, kept and shrunk, to odd windows, stretched, cropped and between bars, the weakest, a middle
// and the strongest glow, plain and smooth, in both colour layouts: every instruction set and split of
// the rows (the last two canvases, larger than the cache, are the ones shared out) gives the
// reference's pixels.
TEST_F(Glow, FastFormMatchesItsReference) {
  const Case cases[] = {
      {200, 150, 1920, 1080, ASPECT_STRETCH, 1}, {200, 150, 1920, 1080, ASPECT_FIT, 9},
      {41, 31, 1001, 777, ASPECT_FILL, GLOW_MAX}, {800, 600, 800, 600, ASPECT_STRETCH, 4},
      {2400, 1800, 333, 251, ASPECT_FIT, 16},     {20, 15, 450, 800, ASPECT_FIT, 3},
      {37, 23, 255, 129, ASPECT_FILL, 7},         {6, 3, 7, 5, ASPECT_STRETCH, 12},
      {203, 151, 3839, 2160, ASPECT_FIT, 2},     {37, 23, 2601, 1699, ASPECT_FILL, 5},
  };
  std::mt19937 gen(21);
  for (bool window : {false, true}) {
    UseWindowLayout(window);
    for (const Case &c : cases) {
      for (int way : {0, 1}) {
        SCOPED_TRACE(std::string(window ? "window layout " : "headless layout ") + (way ? "smooth " : "plain ") +
                     Describe(c));
        ARESX = c.windowWidth;
        ARESY = c.windowHeight;
        MakeBitmaps(c.width, c.height);
        FillSparse(buffer, gen);
        smooth = way;
        aspect = c.shape;
        glow = c.strength;
        useFastPaths = false;
        ASSERT_FALSE(GlowDirect());
        ComposePicture();
        const std::vector<uint8_t> reference = Bytes(canvas);
        useFastPaths = true;
        ASSERT_TRUE(GlowDirect());
        ForEachSimdTarget([&] {
          for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            renderThreads = threads;
            clear_to_color(canvas, makecol(1, 2, 3));
            ComposePicture();
            ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
          }
        });
      }
    }
  }
}

// The sum of a pixel's channels.
int Brightness(BITMAP *bmp, int x, int y) {
  const std::array<int, 3> rgb = Rgb(bmp, x, y);
  return rgb[0] + rgb[1] + rgb[2];
}

// One lit virtual pixel at 1920x1080, in blocks, in every colour layout and both forms: going out from
// its block along its middle row and column, the light falls off step by step, never rising again,
// for at least 8 window pixels, each step a small part of the whole (and of the colour depth's).
TEST_F(Glow, ALitPixelCarriesASoftHalo) {
  for (const Depth &depth : kDepths) {
    for (const Form &form : FORMS) {
      SCOPED_TRACE(std::string(depth.name) + " " + form.name);
      ARESX = 1920;
      ARESY = 1080;
      UseDepth(depth, 200, 150);
      putpixel(buffer, 100, 75, makecol(255, 255, 255));
      useFastPaths = form.fast;
      glow = 0;
      ComposePicture();
      // The block the pixel is stretched to.
      int left = ARESX, right = -1, top = ARESY, bottom = -1;
      for (int y = 0; y < ARESY; y++) {
        for (int x = 0; x < ARESX; x++) {
          if (Brightness(canvas, x, y) == 0) continue;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
      ASSERT_GT(right - left, 4);
      glow = GLOW_MAX / 2;
      ComposePicture();
      const int midX = (left + right) / 2, midY = (top + bottom) / 2;
      // The least step of the brightness: one of each channel, rounded, at 32 bits; at 16 bits, the
      // five- and six-bit channels' steps.
      const int quantum = depth.bits == 16 ? 8 + 4 + 8 : 3;
      struct Way {
        const char *name;
        int x, y, dx, dy;
      };
      const Way ways[] = {{"right", right + 1, midY, 1, 0}, {"left", left - 1, midY, -1, 0},
                          {"down", midX, bottom + 1, 0, 1}, {"up", midX, top - 1, 0, -1}};
      for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        std::vector<int> light;
        for (int x = way.x, y = way.y; x >= 0 && x < ARESX && y >= 0 && y < ARESY; x += way.dx, y += way.dy) {
          light.push_back(Brightness(canvas, x, y));
        }
        int reach = 0;
        while (reach < static_cast<int>(light.size()) && light[reach] > 0) reach++;
        EXPECT_GE(reach, 8) << "the halo ends after " << reach << " pixels";
        ASSERT_GT(light.size(), 0u);
        for (size_t k = 1; k < light.size(); k++) {
          ASSERT_LE(light[k], light[k - 1]) << "rises again " << k << " pixels out";
          EXPECT_LE(light[k - 1] - light[k], light[0] / 4 + quantum) << "a hard edge " << k << " pixels out";
        }
      }
      EXPECT_EQ(Brightness(canvas, 0, 0), 0) << "the halo reaches the corner";
    }
  }
}

// Between bars, the bars stay black however strong the glow; glow 0 leaves every pixel of a picture
// full of colour as the stretch made it.
TEST_F(Glow, BarsStayBlackAndNoGlowChangesNothing) {
  std::mt19937 gen(22);
  for (const Form &form : FORMS) {
    SCOPED_TRACE(form.name);
    useFastPaths = form.fast;
    ARESX = 1280;
    ARESY = 720;
    MakeBitmaps(200, 150);
    for (int y = 0; y < RESY; y++) {
      for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, static_cast<int>(gen() & 0xFFFFFF));
    }
    aspect = ASPECT_FIT;
    glow = GLOW_MAX;
    ComposePicture();
    const PictureArea area = PictureInWindow(ARESX, ARESY);
    ASSERT_GT(area.left, 0);
    for (int y = 0; y < ARESY; y++) {
      for (int x = 0; x < area.left; x++) ASSERT_EQ(Brightness(canvas, x, y), 0) << x << ", " << y;
      for (int x = area.left + area.width; x < ARESX; x++) ASSERT_EQ(Brightness(canvas, x, y), 0) << x << ", " << y;
    }
    const std::vector<uint8_t> glowing = Bytes(canvas);
    glow = 0;
    ComposePicture();
    const std::vector<uint8_t> plain = Bytes(canvas);
    EXPECT_NE(FirstDifference(glowing, plain, ARESX, 4), "") << "the glow changed nothing";
    StretchToCanvas(buffer);
    EXPECT_EQ(FirstDifference(Bytes(canvas), plain, ARESX, 4), "");
  }
}

}  // namespace
