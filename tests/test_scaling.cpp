// The server's own stretch, as the program prepares it: the rows it repeats and the transforms that
// repeat them give the canvas the program's own stretch composes.
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "program/program.h"
#include "render/internal.h"
#include "support.h"

namespace {

using ServerStretch = Headless;

struct Layout {
  int width, height, windowWidth, windowHeight, aspect;
};

std::string Describe(const Layout &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.windowWidth) + "x" +
         std::to_string(c.windowHeight) + " " + ASPECT_NAMES[c.aspect];
}

// The sizes the end-to-end table shows, odd ones, a thin window and pictures as large as the window.
const Layout LAYOUTS[] = {
    {200, 150, 640, 480, ASPECT_STRETCH},    {200, 150, 1000, 750, ASPECT_FIT},      {200, 150, 1920, 1080, ASPECT_FILL},
    {200, 150, 1920, 1080, ASPECT_FIT},      {200, 150, 3840, 2160, ASPECT_STRETCH}, {200, 150, 3840, 2160, ASPECT_FILL},
    {480, 360, 3840, 2160, ASPECT_FIT},      {960, 720, 1920, 1080, ASPECT_STRETCH}, {20, 15, 801, 599, ASPECT_FIT},
    {200, 150, 333, 777, ASPECT_FILL},       {2400, 1800, 800, 600, ASPECT_STRETCH}, {200, 150, 8192, 8192, ASPECT_FIT},
};

// A margin the program could not keep would leave every layout to its own stretch: tiles fit with
// it, and each row of every tile samples the row the plan takes, at most `most` tiles.
TEST_F(ServerStretch, TilesSampleThePlansRowsWithTheirMargin) {
  for (const Layout &c : LAYOUTS) {
    SCOPED_TRACE(Describe(c));
    ARESX = c.windowWidth;
    ARESY = c.windowHeight;
    aspect = c.aspect;
    UseWindowLayout(true);
    MakeBitmaps(c.width, c.height);
    PictureRows rows;
    ASSERT_TRUE(PlainPictureRows(&rows));
    for (int margin : {0, 16, 256}) {
      const std::vector<RowTile> tiles = FitRowTiles(*rows.rows, rows.top, rows.count, margin, 64);
      ASSERT_FALSE(tiles.empty()) << "margin " << margin;
      int y = rows.top;
      for (const RowTile &tile : tiles) {
        ASSERT_EQ(tile.first, y);
        for (; y < tile.end; y++) {
          ASSERT_EQ(SampledRow(tile, y), (*rows.rows)[y - rows.top]) << "row " << y;
          // The sample's place within its row, by the same arithmetic.
          const int64_t at = static_cast<int64_t>(tile.step) * y + tile.offset + (tile.step + 1LL) / 2 - 1;
          const int64_t within = at - static_cast<int64_t>((*rows.rows)[y - rows.top]) * 65536;
          ASSERT_GE(within, margin);
          ASSERT_LE(within, 65535 - margin);
        }
      }
      ASSERT_EQ(y, rows.top + rows.height);
    }
  }
}

// The server's arithmetic as a nearest filter of 16.16 fixed point has it: the centre of row y is
// y + 1/2; exactly between two rows, the upper one.
TEST_F(ServerStretch, SampledRowPlacesPixelCentres) {
  const struct {
    RowTile tile;
    int y, row;
  } cases[] = {
      {{0, 10, 65536, 0}, 3, 3},            // one to one
      {{0, 10, 32768, 0}, 3, 1},            // twice as tall: 3.5 / 2 = 1.75
      {{0, 10, 32768, -32768}, 3, 1},       // 1.75 - 0.5 = 1.25
      {{0, 10, 32768, -57344}, 3, 0},       // 1.75 - 0.875 = 0.875
      {{0, 10, 131072, 0}, 1, 2},           // half as tall: 3.0, between rows 2 and 3
      {{0, 10, 0, 5 * 65536}, 7, 4},        // every row the same place: exactly 5.0, the upper row, 4
      {{0, 10, 0, 5 * 65536 + 1}, 7, 5},
      {{0, 10, 65536, -10 * 65536}, 2, -8}, // above the picture
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SampledRow(c.tile, c.y), c.row) << "step " << c.tile.step << " offset " << c.tile.offset << " row " << c.y;
  }
}

// The canvas the server shows, made here from the band and the row picture by the tiles' rows,
// equals ComposePicture's canvas bit for bit, in every filter mode, on every instruction set.
TEST_F(ServerStretch, BandAndRepeatedRowsComposeThePlainStretch) {
  std::mt19937 gen(12);
  for (const Layout &c : LAYOUTS) {
    if (c.windowWidth * c.windowHeight > 1920 * 1080) continue;
    for (int mode = 0; mode < FILTER_MODE_COUNT; mode++) {
      SCOPED_TRACE(Describe(c) + " filter " + std::to_string(mode));
      ARESX = c.windowWidth;
      ARESY = c.windowHeight;
      aspect = c.aspect;
      antiAliasMode = mode;
      UseWindowLayout(true);
      MakeBitmaps(c.width, c.height);
      for (int y = 0; y < buffer->h; y++) {
        for (int x = 0; x < buffer->w; x++) reinterpret_cast<uint32_t *>(buffer->line[y])[x] = gen() & 0xFFFFFF;
      }
      BITMAP *saved = create_bitmap(buffer->w, buffer->h);
      blit(buffer, saved, 0, 0, 0, 0, buffer->w, buffer->h);
      SeedRandom(5);
      ComposePicture();
      const std::vector<uint8_t> reference = Bytes(canvas);
      PictureRows rows;
      ASSERT_TRUE(PlainPictureRows(&rows));
      const std::vector<RowTile> tiles = FitRowTiles(*rows.rows, rows.top, rows.count, 16, 64);
      const int band = std::min(ARESY, 37);
      ForEachSimdTarget([&] {
        blit(saved, buffer, 0, 0, 0, 0, buffer->w, buffer->h);
        SeedRandom(5);
        clear_to_color(canvas, makecol(1, 2, 3));
        std::vector<uint32_t> rowPicture(static_cast<size_t>(ARESX) * rows.count, 0x123456);
        ComposeForServer(band, reinterpret_cast<unsigned char *>(rowPicture.data()), ARESX * 4);
        for (int y = band; y < ARESY; y++) {
          auto *out = reinterpret_cast<uint32_t *>(canvas->line[y]);
          const RowTile *tile = nullptr;
          for (const RowTile &t : tiles) {
            if (y >= t.first && y < t.end) tile = &t;
          }
          if (!tile) {
            std::fill_n(out, ARESX, 0u);
            continue;
          }
          std::copy_n(&rowPicture[static_cast<size_t>(SampledRow(*tile, y)) * ARESX], ARESX, out);
        }
        ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
      });
      destroy_bitmap(saved);
    }
  }
}

}  // namespace
