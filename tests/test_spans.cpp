// Direct spans: the learned discs and rings against the library calls they stand for, clipped at every edge
// and far outside, and painting last to first against painting in order.
#include <random>
#include <string>
#include <vector>

#include "render/render.h"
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

// Random overlapping spans painted in order with FillSpan, and last to first taking only what is left.
TEST_F(Spans, PaintingLastToFirstLeavesThePictureOfPaintingInOrder) {
  const int sizes[][2] = {{20, 15}, {37, 23}, {1, 5}, {2400, 3}};
  std::mt19937 gen(5);
  for (const auto &size : sizes) {
    MakeBitmaps(size[0], size[1]);
    for (int spanCount : {1, 5, 200}) {
      SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + ", " + std::to_string(spanCount) + " spans");
      struct Span {
        int y, x1, x2;
        uint32_t colour;
      };
      std::vector<Span> spans;
      for (int i = 0; i < spanCount; i++) {
        const int a = static_cast<int>(gen() % RESX), b = static_cast<int>(gen() % RESX);
        const int y = static_cast<int>(gen() % RESY);
        spans.push_back({y, std::min(a, b), std::max(a, b), static_cast<uint32_t>(1 + gen() % 0xFFFFFF)});
      }
      clear_bitmap(temp);
      for (const Span &s : spans) FillSpan(temp, s.y, s.x1, s.x2, s.colour);
      clear_bitmap(buffer);
      ASSERT_TRUE(BeginCover(RESX, RESY));
      for (int i = spanCount - 1; i >= 0; i--) {
        const Span &s = spans[i];
        int from = s.x1, to;
        while (from <= s.x2 && TakeRun(s.y, &from, s.x2, &to)) {
          for (int x = from; x <= to; x++) ASSERT_EQ(getpixel(buffer, x, s.y), 0) << "taken twice";
          FillSpan(buffer, s.y, from, to, s.colour);
          from = to + 1;
        }
      }
      EXPECT_EQ(FirstDifference(Bytes(buffer), Bytes(temp), RESX, 4), "");
      // Complete exactly when no pixel is left: every span's colour is lit.
      EXPECT_EQ(CoverComplete(), CountLit(buffer) == RESX * RESY);
    }
  }
  EXPECT_FALSE(BeginCover(70000, 2));
}

}  // namespace
