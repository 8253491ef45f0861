// The glow in the real window: a halo drawn at the window's own resolution around a picture in blocks.
#include <string>
#include <vector>

#include "driver.h"

namespace {

// Window rows of the picture that differ from the row below. A picture stretched in blocks repeats
// each of its rows over many window rows; a halo laid at the window's resolution changes from row to
// row.
int RowChanges(const Picture &p) {
  int changes = 0;
  for (int y = PICTURE_ROW; y + 1 < p.height; y++) {
    for (int x = 0; x < p.width; x++) {
      if (p.pixels[static_cast<size_t>(y) * p.width + x] != p.pixels[static_cast<size_t>(y + 1) * p.width + x]) {
        changes++;
        break;
      }
    }
  }
  return changes;
}

}  // namespace

// The 20x15 picture is 14 rows of blocks in a 640x480 window: without the glow its lit pictures change
// at most at those blocks' edges; with --glow 16 the light spreads smoothly down through the blocks.
TEST_F(KivraWindow, TheGlowIsDrawnAtTheWindowsResolution) {
  for (const char *strength : {"0", "16"}) {
    SCOPED_TRACE(std::string("--glow ") + strength);
    Settings settings;
    settings.arguments = {"--size", "640x480", "--resolution", "20x15", "--show-fps", "0", "--glow", strength};
    Launch(settings);
    ASSERT_EQ(windowWidth, 640);
    const bool glowing = strength[0] != '0';
    int most = 0, lit = 0;
    WaitForPicture(
        [&](const Picture &p) {
          if (CountLit(p, 0, PICTURE_ROW, p.width, p.height) < p.width * 8) return false;
          lit++;
          most = std::max(most, RowChanges(p));
          return glowing ? most >= 100 : lit >= 10;
        },
        DEADLINE);
    EXPECT_GT(lit, 0) << "the picture never lit up";
    if (glowing) {
      EXPECT_GE(most, 100) << "the light changes from row to row only at the blocks' edges";
    } else {
      EXPECT_LE(most, 14) << "a picture in blocks changed within a block";
    }
    EXPECT_EQ(Quit(DEADLINE), 0);
    StopEverything();
    ASSERT_TRUE(StartServer());
  }
}
