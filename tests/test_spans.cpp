// Direct spans: the learned discs and rings against the library calls they stand for, clipped at every edge
// and far outside, and painting last to first against painting in order.
#include <random>
#include <string>
#include <vector>

#include "render/internal.h"
#include "support.h"

namespace {

using Spans = Headless;

// Centres along one axis of a bitmap `size` wide for a shape reaching `reach` from its centre: each
// edge crossed by every amount, just outside, far outside and well inside.
std::vector<int> Centres(int size, int reach) {
  return {-100000, -reach - 2, -reach - 1, -reach, -reach + 1, -1, 0, 1, size / 2,
          size - 2, size - 1, size, size + reach - 1, size + reach, size + reach + 1, 100000};
}

struct Primitive {
  const char *name;
  void (*reference)(BITMAP *, int x, int y, int size, int colour);
  void (*fast)(BITMAP *, int x, int y, int size, int colour);
};

// The learned ring put pixel by pixel, clipped as the library clips.
void PutRing(BITMAP *bmp, int x, int y, int radius, int colour) {
  for (const RingPixel &p : *RingPixels(radius)) {
    const int px = x + p.dx, py = y + p.dy;
    if (px >= bmp->cl && px < bmp->cr && py >= bmp->ct && py < bmp->cb) putpixel(bmp, px, py, colour);
  }
}

const Primitive primitives[] = {
    {"disc", [](BITMAP *b, int x, int y, int r, int c) { circlefill(b, x, y, r, c); },
     [](BITMAP *b, int x, int y, int r, int c) { FillDisc(b, x, y, r, c); }},
    {"ring", [](BITMAP *b, int x, int y, int r, int c) { circle(b, x, y, r, c); }, PutRing},
};

TEST_F(Spans, DirectPrimitivesLightExactlyTheLibrarysPixels) {
  const int sizes[][2] = {{20, 15}, {37, 23}};
  std::vector<int> extents;
  for (int e = 0; e <= 24; e++) extents.push_back(e);
  extents.insert(extents.end(), {31, 40, 99, 200});
  for (const auto &size : sizes) {
    MakeBitmaps(size[0], size[1]);
    BITMAP *reference = create_bitmap(RESX, RESY);
    for (const Primitive &p : primitives) {
      for (int e : extents) {
        for (int x : Centres(RESX, e)) {
          for (int y : Centres(RESY, e)) {
            SCOPED_TRACE(std::string(p.name) + " of size " + std::to_string(e) + " at " + std::to_string(x) + "," +
                         std::to_string(y) + " in " + std::to_string(RESX) + "x" + std::to_string(RESY));
            clear_to_color(reference, 0x010203);
            clear_to_color(buffer, 0x010203);
            p.reference(reference, x, y, e, 0x00A0B0C0);
            p.fast(buffer, x, y, e, 0x00A0B0C0);
            ASSERT_EQ(FirstDifference(Bytes(buffer), Bytes(reference), RESX, 4), "");
          }
        }
      }
    }
    destroy_bitmap(reference);
  }
}

TEST_F(Spans, DirectPrimitivesKeepToTheClipRectangle) {
  BITMAP *reference = create_bitmap(RESX, RESY);
  // clear_bitmap keeps to the clip rectangle too: clear everything before narrowing it.
  clear_bitmap(reference);
  clear_bitmap(buffer);
  set_clip_rect(buffer, 30, 20, 90, 60);
  set_clip_rect(reference, 30, 20, 90, 60);
  for (const Primitive &p : primitives) {
    for (int x : {25, 30, 60, 90, 95}) {
      for (int y : {15, 20, 40, 60, 65}) {
        SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(x) + "," + std::to_string(y));
        clear_bitmap(reference);
        clear_bitmap(buffer);
        p.reference(reference, x, y, 12, 0x00FFFFFF);
        p.fast(buffer, x, y, 12, 0x00FFFFFF);
        ASSERT_EQ(FirstDifference(Bytes(buffer), Bytes(reference), RESX, 4), "");
      }
    }
  }
  set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
  destroy_bitmap(reference);
}

TEST_F(Spans, RadiiOutOfReachAreLeftToTheLibrary) {
  EXPECT_EQ(DiscRows(-1), nullptr);
  EXPECT_EQ(RingPixels(-1), nullptr);
  EXPECT_EQ(DiscRows(100000), nullptr);
  ASSERT_NE(DiscRows(0), nullptr);
  EXPECT_EQ(*DiscRows(0), std::vector<int>{0});
  ASSERT_NE(DiscRows(200), nullptr);
  EXPECT_EQ(DiscRows(200)->size(), 401u);
}

// Lines over the edges of the clip rectangle are learned in a scratch bitmap: families of parallel
// lines (as a ribbon's copies are) across every edge and corner, short and long, with the whole
// bitmap and a narrowed rectangle as the clip, against fastline drawn into the bitmap itself.
TEST_F(Spans, LearnedLinesLightExactlyTheLibrarysPixels) {
  struct Clip {
    int left, top, right, bottom;
  };
  const Clip clips[] = {{0, 0, 159, 119}, {30, 20, 90, 60}, {0, 0, 0, 119}};
  std::mt19937 gen(8);
  MakeBitmaps(160, 120);
  for (const Clip &clip : clips) {
    const int xs[] = {clip.left, clip.right + 1};
    const int ys[] = {clip.top, clip.bottom + 1};
    for (int trial = 0; trial < 3000; trial++) {
      // Start near an edge or a corner of the clip rectangle.
      const int reach = trial % 3 == 0 ? 70 : 4;
      const auto near = [&](int edge) { return edge + static_cast<int>(gen() % 13) - 6; };
      int x = trial % 4 == 0 ? clip.left + static_cast<int>(gen() % 60) : near(xs[gen() % 2]);
      int y = trial % 4 == 1 ? clip.top + static_cast<int>(gen() % 40) : near(ys[gen() % 2]);
      const int dx = static_cast<int>(gen() % (2 * reach + 1)) - reach;
      const int dy = static_cast<int>(gen() % (2 * reach + 1)) - reach;
      const bool across = gen() % 2 == 0;
      const int copies = 1 + static_cast<int>(gen() % 6);
      std::vector<LineEnds> lines;
      for (int i = 0; i < copies; i++) {
        lines.push_back({x + (across ? i : 0), y + (across ? 0 : i), x + dx + (across ? i : 0), y + dy + (across ? 0 : i)});
      }
      SCOPED_TRACE("clip " + std::to_string(clip.left) + "," + std::to_string(clip.top) + " to " +
                   std::to_string(clip.right) + "," + std::to_string(clip.bottom) + ": " + std::to_string(copies) +
                   " lines from " + std::to_string(x) + "," + std::to_string(y) + " by " + std::to_string(dx) + "," +
                   std::to_string(dy) + (across ? " shifted across" : " shifted down"));
      set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
      clear_bitmap(buffer);
      clear_bitmap(temp);
      set_clip_rect(buffer, clip.left, clip.top, clip.right, clip.bottom);
      for (const LineEnds &l : lines) fastline(buffer, l.x1, l.y1, l.x2, l.y2, 0x00FFFFFF);
      std::vector<PixelRun> rows;
      ASSERT_TRUE(LibraryLineRuns(buffer, lines, rows));
      for (const PixelRun &r : rows) {
        for (int px = r.from; px <= r.to; px++) putpixel(temp, px, r.at, 0x00FFFFFF);
      }
      ASSERT_EQ(FirstDifference(Bytes(temp), Bytes(buffer), RESX, 4), "");
    }
  }
  set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
  // A bounding box of more than a million pixels is not learned.
  std::vector<PixelRun> rows;
  EXPECT_FALSE(LibraryLineRuns(buffer, {{-5, -5, 2000, 2000}}, rows));
  EXPECT_TRUE(rows.empty());
}

// Random overlapping runs along rows and down columns of one band, long and a few pixels short,
// painted in order, and last to first painting only what is left: all at once, or without column
// runs one by one, alternately filled and taken run by run. Bands at the picture's corner and inside
// it, one row to 32 rows high, on every instruction set the fills may run on.
TEST_F(Spans, PaintingLastToFirstLeavesThePictureOfPaintingInOrder) {
  struct Band {
    int width, height;             // the picture
    int left, top, right, bottom;  // the band
  };
  const Band bands[] = {{20, 15, 0, 0, 19, 14},        {37, 23, 3, 5, 30, 20},      {1, 5, 0, 0, 0, 4},
                        {2400, 3, 0, 0, 2399, 2},      {130, 100, 1, 10, 129, 41}, {200, 70, 64, 69, 191, 69},
                        {2400, 140, 0, 70, 2399, 101}};
  std::mt19937 gen(5);
  ForEachSimdTarget([&] {
    for (const Band &band : bands) {
      MakeBitmaps(band.width, band.height);
      const int w = band.right - band.left + 1, h = band.bottom - band.top + 1;
      for (bool columns : {false, true}) {
        for (int runCount : {1, 5, 200, 3000}) {
          SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + ", band " + std::to_string(band.left) +
                       "," + std::to_string(band.top) + " to " + std::to_string(band.right) + "," +
                       std::to_string(band.bottom) + ", " + std::to_string(runCount) +
                       (columns ? " runs along rows and columns" : " runs along rows"));
          std::vector<BandRun> runs;
          for (int i = 0; i < runCount; i++) {
            const bool down = columns && gen() % 2 == 0;
            const int length = down ? h : w;
            const int a = static_cast<int>(gen() % length);
            const int b = gen() % 3 == 0 ? std::min(length - 1, a + static_cast<int>(gen() % 3))
                                         : static_cast<int>(gen() % length);
            const int at = down ? band.left + static_cast<int>(gen() % w) : band.top + static_cast<int>(gen() % h);
            const int offset = down ? band.top : band.left;
            runs.push_back({at, offset + std::min(a, b), offset + std::max(a, b),
                            static_cast<uint32_t>(1 + gen() % 0xFFFFFF), down});
          }
          clear_bitmap(temp);
          for (const BandRun &r : runs) {
            for (int k = r.from; k <= r.to; k++) putpixel(temp, r.down ? r.at : k, r.down ? k : r.at, r.colour);
          }
          clear_bitmap(buffer);
          uint32_t *const *lines = reinterpret_cast<uint32_t *const *>(buffer->line);
          BeginCover(band.left, band.top, band.right, band.bottom, columns);
          if (columns) {
            PaintRunsLastToFirst(runs.data(), runCount, lines);
          }
          for (int i = runCount - 1; i >= 0 && !columns; i--) {
            const BandRun &r = runs[i];
            if (i % 2 == 0) {
              FillUntaken(r.at, r.from, r.to, r.colour, lines[r.at]);
              continue;
            }
            int from = r.from, to;
            while (from <= r.to && TakeRun(r.at, &from, r.to, &to)) {
              for (int x = from; x <= to; x++) ASSERT_EQ(getpixel(buffer, x, r.at), 0) << "taken twice";
              FillSpan(buffer, r.at, from, to, r.colour);
              from = to + 1;
            }
          }
          // Every run has a colour of its own: a pixel painted by a run drawn before the last one over it shows.
          EXPECT_EQ(FirstDifference(Bytes(buffer), Bytes(temp), RESX, 4), "");
          // Complete exactly when no pixel of the band is left: every run's colour is lit.
          EXPECT_EQ(CoverComplete(), CountLit(buffer) == w * h);
        }
      }
    }
  });
}

}  // namespace
