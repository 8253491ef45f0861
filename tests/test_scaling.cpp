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

// Each window row of the picture in exactly one run, of the row the plan takes for it, the runs
// top to bottom and every run's row below the next one's.
TEST_F(ServerStretch, RunsCoverThePicturesRowsInOrder) {
  for (const Layout &c : LAYOUTS) {
    SCOPED_TRACE(Describe(c));
    ARESX = c.windowWidth;
    ARESY = c.windowHeight;
    aspect = c.aspect;
    UseWindowLayout(true);
    MakeBitmaps(c.width, c.height);
    PictureRows rows;
    ASSERT_TRUE(PlainPictureRows(&rows));
    const std::vector<RowRun> runs = RowRuns(*rows.rows, rows.top);
    int y = rows.top;
    for (size_t k = 0; k < runs.size(); k++) {
      ASSERT_EQ(runs[k].first, y);
      ASSERT_LT(runs[k].first, runs[k].end);
      if (k > 0) {
        ASSERT_LT(runs[k - 1].row, runs[k].row);
      }
      ASSERT_GE(runs[k].row, 0);
      ASSERT_LT(runs[k].row, rows.count);
      for (; y < runs[k].end; y++) ASSERT_EQ((*rows.rows)[y - rows.top], runs[k].row) << "row " << y;
    }
    ASSERT_EQ(y, rows.top + rows.height);
  }
}

// The canvas the server shows, made here from the band and the row picture by the runs,
// equals ComposePicture's canvas bit for bit, in every filter mode, on every instruction set and
// over one and three threads.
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
      const std::vector<RowRun> runs = RowRuns(*rows.rows, rows.top);
      const int band = std::min(ARESY, 37);
      ForEachSimdTarget([&] {
        for (int threads : {1, 3}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          renderThreads = threads;
          blit(saved, buffer, 0, 0, 0, 0, buffer->w, buffer->h);
          SeedRandom(5);
          clear_to_color(canvas, makecol(1, 2, 3));
          std::vector<uint32_t> rowPicture(static_cast<size_t>(ARESX) * rows.count, 0x123456);
          ComposeForServer(band, reinterpret_cast<unsigned char *>(rowPicture.data()), ARESX * 4);
          for (int y = band; y < ARESY; y++) std::fill_n(reinterpret_cast<uint32_t *>(canvas->line[y]), ARESX, 0u);
          for (const RowRun &run : runs) {
            for (int y = std::max(run.first, band); y < run.end; y++) {
              std::copy_n(&rowPicture[static_cast<size_t>(run.row) * ARESX], ARESX,
                          reinterpret_cast<uint32_t *>(canvas->line[y]));
            }
          }
          ASSERT_EQ(FirstDifference(Bytes(canvas), reference, ARESX, 4), "");
        }
      });
      destroy_bitmap(saved);
    }
  }
}

}  // namespace
