// Entity shapes: exact pixel sets, truncated end points, clipping, the sphere's discs and draw order.
#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/internal.h"
#include "sim/sim.h"
#include "support.h"

namespace {

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

PixelSet Lit(BITMAP *bmp) {
  PixelSet lit;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) {
      if (getpixel(bmp, x, y) != 0) lit.insert({x, y});
    }
  }
  return lit;
}

// Every pixel of the inclusive rectangle, with the parts outside a 200x150 bitmap cut off.
PixelSet Box(int x1, int y1, int x2, int y2) {
  PixelSet s;
  for (int y = y1; y <= y2; y++) {
    for (int x = x1; x <= x2; x++) {
      if (x >= 0 && x < 200 && y >= 0 && y < 150) s.insert({x, y});
    }
  }
  return s;
}

PixelSet Outline(int x1, int y1, int x2, int y2) {
  PixelSet s;
  for (const Pixel &p : Box(x1, y1, x2, y2)) {
    if (p.first == x1 || p.first == x2 || p.second == y1 || p.second == y2) s.insert(p);
  }
  return s;
}

PixelSet Union(std::initializer_list<PixelSet> parts) {
  PixelSet s;
  for (const PixelSet &part : parts) s.insert(part.begin(), part.end());
  return s;
}

void Place(int index, int state, double x, double y, double vx, double vy, int r, int g, int b) {
  Entity[index] = EntityRecord{state, x, y, vx, vy, 0.0, 0.0, r, g, b};
}

// A bitmap whose circlefill calls are logged before being drawn, to see discs that later ones cover.
struct Disc {
  int x, y, radius, colour;
  bool operator==(const Disc &o) const {
    return x == o.x && y == o.y && radius == o.radius && colour == o.colour;
  }
};
std::vector<Disc> discs;
GFX_VTABLE recordingVtable;
GFX_VTABLE *plainVtable = nullptr;

void RecordCircleFill(BITMAP *bmp, int x, int y, int radius, int colour) {
  discs.push_back({x, y, radius, colour});
  plainVtable->circlefill(bmp, x, y, radius, colour);
}

class Shapes : public Headless {
 protected:
  // Only the reference form draws through the library; the fast form is held to its pixels below.
  void RecordDiscs() {
    useFastPaths = false;
    discs.clear();
    plainVtable = buffer->vtable;
    recordingVtable = *plainVtable;
    recordingVtable.circlefill = RecordCircleFill;
    buffer->vtable = &recordingVtable;
  }
  void TearDown() override {
    if (buffer && buffer->vtable == &recordingVtable) buffer->vtable = plainVtable;
    Headless::TearDown();
  }
};

struct OutlineCase {
  const char *name;
  int type;
  int lineSize;
  double x, y, vx, vy;
  PixelSet expected;
};

// Each case drawn alone on a black work bitmap must light exactly its expected pixels.
template <size_t N>
void ExpectLitSets(const OutlineCase (&cases)[N]) {
  for (const OutlineCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear_bitmap(buffer);
    entityType = c.type;
    lineSize = c.lineSize;
    Place(0, LIVE, c.x, c.y, c.vx, c.vy, 255, 255, 255);
    DrawEntity(0);
    EXPECT_EQ(Lit(buffer), c.expected);
  }
}

TEST_F(Shapes, RibbonAndSquaresLightExactlyTheirPixels) {
  const OutlineCase cases[] = {
      {"still ribbon is an L", SHAPE_HALF_SQUARE, 5, 20.7, 30.2, 0, 0,
       Union({Box(20, 30, 24, 30), Box(20, 30, 20, 34)})},
      {"still ribbon size 1", SHAPE_HALF_SQUARE, 1, 20.7, 30.2, 0, 0, Box(20, 30, 20, 30)},
      {"ribbon moving right", SHAPE_HALF_SQUARE, 5, 20, 30, 3, 0,
       Union({Box(20, 30, 27, 30), Box(20, 30, 23, 34)})},
      {"ribbon moving left", SHAPE_HALF_SQUARE, 5, 20, 30, -3, 0,
       Union({Box(17, 30, 24, 30), Box(17, 30, 20, 34)})},
      {"ribbon moving down", SHAPE_HALF_SQUARE, 5, 20, 30, 0, 2,
       Union({Box(20, 30, 24, 32), Box(20, 30, 20, 36)})},
      {"ribbon moving up", SHAPE_HALF_SQUARE, 3, 20, 30, 0, -2,
       Union({Box(20, 28, 22, 30), Box(20, 28, 20, 32)})},
      {"ribbon diagonal", SHAPE_HALF_SQUARE, 2, 20, 30, 2, 2,
       {{20, 30}, {21, 31}, {22, 32}, {21, 30}, {22, 31}, {23, 32}, {20, 31}, {21, 32}, {22, 33}}},
      {"ribbon size 1 is one line", SHAPE_HALF_SQUARE, 1, 20, 30, 4, 0, Box(20, 30, 24, 30)},
      {"hollow square 5", SHAPE_HOLLOW_SQUARE, 5, 50.9, 60.9, 7, 7, Outline(48, 58, 52, 62)},
      {"hollow square 4 as 5", SHAPE_HOLLOW_SQUARE, 4, 50, 60, 0, 0, Outline(48, 58, 52, 62)},
      {"hollow square 6", SHAPE_HOLLOW_SQUARE, 6, 50, 60, 0, 0, Outline(47, 57, 53, 63)},
      {"hollow square 1", SHAPE_HOLLOW_SQUARE, 1, 50, 60, 0, 0, Box(50, 60, 50, 60)},
      {"filled square 5", SHAPE_FILLED_SQUARE, 5, 50.9, 60.9, -7, 7, Box(48, 58, 52, 62)},
      {"filled square 2", SHAPE_FILLED_SQUARE, 2, 50, 60, 0, 0, Box(49, 59, 51, 61)},
      {"filled square 1", SHAPE_FILLED_SQUARE, 1, 50, 60, 0, 0, Box(50, 60, 50, 60)},
  };
  for (const Depth &depth : kDepths) {
    UseDepth(depth);
    for (const OutlineCase &c : cases) {
      SCOPED_TRACE(std::string(depth.name) + ": " + c.name);
      clear_bitmap(buffer);
      entityType = c.type;
      lineSize = c.lineSize;
      Place(0, LIVE, c.x, c.y, c.vx, c.vy, 90, 140, 230);
      DrawEntity(0);
      EXPECT_EQ(Lit(buffer), c.expected);
      const int colour = makecol(90, 140, 230);
      for (const Pixel &p : c.expected) ASSERT_EQ(getpixel(buffer, p.first, p.second), colour);
    }
  }
}

TEST_F(Shapes, PositionsAreTruncatedTowardZero) {
  const OutlineCase cases[] = {
      {"end column -0.5 is 0", SHAPE_HALF_SQUARE, 1, 0.3, 10, -0.8, 2, Box(0, 10, 0, 12)},
      {"end row -0.5 is 0", SHAPE_HALF_SQUARE, 1, 10, 0.3, 2, -0.8, Box(10, 0, 12, 0)},
      {"start column -1.5 is -1", SHAPE_HALF_SQUARE, 5, -1.5, 40, 0, 0, Box(0, 40, 3, 40)},
      {"start row -1.5 is -1", SHAPE_HALF_SQUARE, 5, 40, -1.5, 0, 0, Box(40, 0, 40, 3)},
      {"square centre column -1.5 is -1", SHAPE_FILLED_SQUARE, 3, -1.5, 40, 0, 0, Box(0, 39, 0, 41)},
      {"square centre row -1.5 is -1", SHAPE_HOLLOW_SQUARE, 3, 40, -1.5, 0, 0, Box(39, 0, 41, 0)},
      {"circle centre column 0.9 is 0", SHAPE_SOLID_CIRCLE, 1, 0.9, 40.9, 0, 0,
       Union({Box(0, 39, 0, 41), Box(0, 40, 1, 40)})},
      {"end column is the truncated sum", SHAPE_HALF_SQUARE, 1, 10.6, 20.2, 0.6, 0, Box(10, 20, 11, 20)},
      {"end row is the truncated sum", SHAPE_HALF_SQUARE, 1, 20.2, 10.6, 0, 0.6, Box(20, 10, 20, 11)},
      {"start is not rounded", SHAPE_HALF_SQUARE, 1, 50.9, 60, -0.95, 0, Box(49, 60, 50, 60)},
  };
  ExpectLitSets(cases);
}

TEST_F(Shapes, ShapesPastAnEdgeAreClippedAndNeverWrap) {
  const OutlineCase cases[] = {
      {"ribbon L at x = RESX", SHAPE_HALF_SQUARE, 5, 200, 75, 0, 0, {}},
      {"ribbon crossing the right edge", SHAPE_HALF_SQUARE, 1, 198, 75, 4, 0, Box(198, 75, 199, 75)},
      {"ribbon crossing the left edge", SHAPE_HALF_SQUARE, 1, 1, 75, -3, 0, Box(0, 75, 1, 75)},
      {"ribbon crossing the bottom edge", SHAPE_HALF_SQUARE, 1, 100, 148, 0, 5, Box(100, 148, 100, 149)},
      {"hollow square at x = RESX", SHAPE_HOLLOW_SQUARE, 5, 200, 75, 0, 0, Outline(198, 73, 202, 77)},
      {"filled square at x = RESX", SHAPE_FILLED_SQUARE, 5, 200, 75, 0, 0, Box(198, 73, 199, 77)},
      {"filled square at y = RESY", SHAPE_FILLED_SQUARE, 5, 100, 150, 0, 0, Box(98, 148, 102, 149)},
      {"single pixel at x = RESX", SHAPE_FILLED_SQUARE, 1, 200, 75, 0, 0, {}},
      {"single pixel at y = RESY", SHAPE_HOLLOW_SQUARE, 1, 100, 150, 0, 0, {}},
  };
  ExpectLitSets(cases);
  for (int type : {SHAPE_SOLID_CIRCLE, SHAPE_SPHERE}) {
    SCOPED_TRACE(type);
    clear_bitmap(buffer);
    entityType = type;
    lineSize = 5;
    Place(0, LIVE, 200, 75, 0, 0, 255, 255, 255);
    DrawEntity(0);
    const PixelSet lit = Lit(buffer);
    ASSERT_FALSE(lit.empty());
    for (const Pixel &p : lit) EXPECT_GE(p.first, 195) << p.first << "," << p.second;
    EXPECT_TRUE(lit.count({195, 75}));
  }
}

TEST_F(Shapes, SolidCircleHasRadiusLineSize) {
  entityType = SHAPE_SOLID_CIRCLE;
  for (int size : {1, 2, 5, 7}) {
    SCOPED_TRACE(size);
    clear_bitmap(buffer);
    lineSize = size;
    Place(0, LIVE, 60.9, 40.4, 3, 3, 255, 255, 255);
    DrawEntity(0);
    Extent<int> columns, rows;
    for (const Pixel &p : Lit(buffer)) {
      const int dx = p.first - 60, dy = p.second - 40;
      columns.Add(p.first);
      rows.Add(p.second);
      EXPECT_LE(dx * dx + dy * dy, size * size + size) << dx << "," << dy;
    }
    EXPECT_EQ(columns.lo, 60 - size);
    EXPECT_EQ(columns.hi, 60 + size);
    EXPECT_EQ(rows.lo, 40 - size);
    EXPECT_EQ(rows.hi, 40 + size);
    for (int dy = -size; dy <= size; dy++) {
      for (int dx = -size; dx <= size; dx++) {
        if (4 * (dx * dx + dy * dy) < (2 * size - 1) * (2 * size - 1)) {
          EXPECT_NE(getpixel(buffer, 60 + dx, 40 + dy), 0) << dx << "," << dy;
        }
      }
    }
  }
}

TEST_F(Shapes, SphereIsDiscsFromOutsideInDimmedByLineSizeOverRadius) {
  struct Channels {
    int r, g, b;
  };
  // lineSize 5, entity (200, 50, 255): disc i has radius i / 2 and channels times 5 / i.
  const int radii[] = {5, 4, 4, 3, 3};
  const Channels shades[] = {{100, 25, 127}, {111, 27, 141}, {125, 31, 159}, {142, 35, 182}, {166, 41, 212}};
  for (const Depth &depth : kDepths) {
    SCOPED_TRACE(depth.name);
    UseDepth(depth);
    RecordDiscs();
    entityType = SHAPE_SPHERE;
    lineSize = 5;
    Place(0, LIVE, 100.7, 75.2, 3, -2, 200, 50, 255);
    DrawEntity(0);
    std::vector<Disc> expected;
    for (int k = 0; k < 5; k++) {
      expected.push_back({100, 75, radii[k], makecol(shades[k].r, shades[k].g, shades[k].b)});
    }
    EXPECT_EQ(discs, expected);

    // Along each axis the visible colour at distance d is that of the last disc reaching d.
    const int inner = makecol(166, 41, 212), middle = makecol(125, 31, 159), outer = makecol(100, 25, 127);
    const int seen[] = {inner, inner, inner, inner, middle, outer, 0};
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto &dir : dirs) {
      for (int d = 0; d <= 6; d++) {
        EXPECT_EQ(getpixel(buffer, 100 + dir[0] * d, 75 + dir[1] * d), seen[d])
            << "distance " << d << " direction " << dir[0] << "," << dir[1];
      }
    }
  }
}

TEST_F(Shapes, SphereOfLineSizeOneIsOneHalfBrightDisc) {
  for (const Depth &depth : kDepths) {
    SCOPED_TRACE(depth.name);
    UseDepth(depth);
    RecordDiscs();
    entityType = SHAPE_SPHERE;
    lineSize = 1;
    Place(0, LIVE, 30, 40, 0, 0, 255, 254, 1);
    DrawEntity(0);
    const std::vector<Disc> expected = {{30, 40, 1, makecol(127, 127, 0)}};
    EXPECT_EQ(discs, expected);
    EXPECT_EQ(getpixel(buffer, 30, 40), makecol(127, 127, 0));
    EXPECT_EQ(getpixel(buffer, 31, 40), makecol(127, 127, 0));
    EXPECT_EQ(getpixel(buffer, 32, 40), 0);
  }
}

TEST_F(Shapes, DrawEntitiesDrawsLiveRecordsBelowNumeInIndexOrder) {
  for (const Depth &depth : kDepths) {
    SCOPED_TRACE(depth.name);
    UseDepth(depth);
    entityType = SHAPE_FILLED_SQUARE;
    lineSize = 5;
    NUME = 4;
    Place(0, LIVE, 50, 50, 0, 0, 200, 10, 10);
    Place(1, LIVE, 52, 50, 0, 0, 10, 200, 10);
    Place(2, DORMANT, 100, 100, 0, 0, 10, 10, 200);
    Place(3, LIVE, 54, 50, 0, 0, 10, 10, 200);
    Place(4, LIVE, 150, 100, 0, 0, 200, 200, 200);
    DrawEntities();
    EXPECT_EQ(getpixel(buffer, 48, 50), makecol(200, 10, 10));
    EXPECT_EQ(getpixel(buffer, 50, 50), makecol(10, 200, 10));
    EXPECT_EQ(getpixel(buffer, 52, 52), makecol(10, 10, 200));
    EXPECT_EQ(getpixel(buffer, 56, 50), makecol(10, 10, 200));
    EXPECT_EQ(Lit(buffer), Box(48, 48, 56, 52));

    // The caller chooses the records; a dormant one handed over directly is drawn like any other.
    DrawEntity(2);
    EXPECT_EQ(getpixel(buffer, 100, 100), makecol(10, 10, 200));

    clear_bitmap(buffer);
    NUME = 0;
    DrawEntities();
    EXPECT_EQ(CountLit(buffer), 0);
  }
}

// Entities around every edge, just outside, far outside and inside, plus `extra` at random inside;
// one in five dormant.
void PlaceEverywhere(int size, int extra, std::mt19937 &gen) {
  const double w = RESX, h = RESY;
  const double xs[] = {-100000, -size - 1.5, -1.5, 0, 0.9, w / 2, w - 1, w, w + size - 0.5};
  const double ys[] = {-100000, -size - 1.5, -1.5, 0, 0.9, h / 2, h - 1, h, h + size - 0.5};
  int n = 0;
  const auto place = [&](double x, double y) {
    const double vx = static_cast<int>(gen() % 81) / 10.0 - 4, vy = static_cast<int>(gen() % 81) / 10.0 - 4;
    const int r = 1 + gen() % 255, g = 1 + gen() % 255, b = 1 + gen() % 255;
    Place(n, gen() % 5 == 0 ? DORMANT : LIVE, x, y, vx, vy, r, g, b);
    n++;
  };
  for (double x : xs) {
    for (double y : ys) place(x, y);
  }
  for (int i = 0; i < extra; i++) place(gen() % (RESX + 1), gen() % (RESY + 1));
  NUME = n;
}

// Every shape at sizes 1, 2, 5 and 200 (and what lies between at small pictures), drawn both as a
// whole pass (painted last to first once the shapes cover the picture a few times) and one by one.
TEST_F(Shapes, FastFormMatchesTheReferenceBitForBit) {
  struct Case {
    int width, height;
    std::vector<int> sizes;
    int extra;
  };
  const Case cases[] = {
      {20, 15, {1, 2, 3, 5, 12, 200}, 0},
      {37, 23, {1, 2, 5, 200}, 40},
      {200, 150, {1, 2, 5, 200}, 100},
      {2400, 1800, {5, 200}, 150},
  };
  std::mt19937 gen(12);
  for (const Depth &depth : kDepths) {
    for (const Case &c : cases) {
      // The largest picture only where a fast path can take it; the gate itself is seen at small sizes.
      if (c.width > 1000 && depth.bits != 32) continue;
      UseDepth(depth, c.width, c.height);
      for (int size : c.sizes) {
        for (int shape = 0; shape < SHAPE_COUNT; shape++) {
          // On the largest picture enough solid shapes to be painted last to first, but no more
          // reference spheres than a test can wait for.
          int extra = c.extra;
          if (c.width > 1000 && size > 5) {
            extra = shape == SHAPE_SPHERE ? 0 : shape == SHAPE_HALF_SQUARE ? c.extra : 1100;
          }
          for (bool whole : {true, false}) {
            SCOPED_TRACE(std::string(depth.name) + " " + std::to_string(RESX) + "x" + std::to_string(RESY) +
                         " shape " + std::to_string(shape) + " size " + std::to_string(size) +
                         (whole ? " whole pass" : " one by one"));
            entityType = shape;
            lineSize = size;
            PlaceEverywhere(size, extra, gen);
            std::vector<uint8_t> pictures[2];
            for (bool fast : {true, false}) {
              useFastPaths = fast;
              clear_to_color(buffer, makecol(7, 8, 9));
              if (whole) {
                DrawEntities();
              } else {
                for (int i = 0; i < NUME; i++) DrawEntity(i);
              }
              pictures[fast] = Bytes(buffer);
            }
            ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, (depth.bits + 7) / 8), "");
            ASSERT_NE(pictures[true], std::vector<uint8_t>(pictures[true].size(), pictures[true][0]));
          }
        }
      }
    }
  }
}

// Spheres painted in order are a table lookup per vector of pixels while their shades fit in one
// vector: sizes below, at and past 4, 8 and 16 shades, clipped at every edge, on every instruction set.
TEST_F(Shapes, SpheresMatchTheReferenceOnEveryInstructionSet) {
  const int sizes[][2] = {{37, 23}, {200, 150}};
  std::mt19937 gen(21);
  entityType = SHAPE_SPHERE;
  ForEachSimdTarget([&] {
    for (bool window : {false, true}) {
      for (const auto &size : sizes) {
        UseWindowLayout(window);
        MakeBitmaps(size[0], size[1]);
        for (int shades : {1, 2, 4, 5, 8, 9, 16, 17, 30}) {
          SCOPED_TRACE(std::string(window ? "window layout " : "headless layout ") + std::to_string(RESX) + "x" +
                       std::to_string(RESY) + " size " + std::to_string(shades));
          lineSize = shades;
          PlaceEverywhere(shades, 20, gen);
          std::vector<uint8_t> pictures[2];
          for (bool fast : {true, false}) {
            useFastPaths = fast;
            clear_to_color(buffer, makecol(7, 8, 9));
            for (int i = 0; i < NUME; i++) DrawEntity(i);
            pictures[fast] = Bytes(buffer);
          }
          ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
        }
      }
    }
  });
}

// Ribbons whose lines lie inside the picture are drawn directly as fastline draws them: every
// direction and length, each line alone on a black picture so that no pixel hides another, in
// both layouts; lines reaching past an edge still go through the library.
TEST_F(Shapes, RibbonLinesMatchTheLibraryInEveryDirection) {
  entityType = SHAPE_HALF_SQUARE;
  NUME = 1;
  std::mt19937 gen(33);
  for (bool window : {false, true}) {
    UseWindowLayout(window);
    MakeBitmaps(160, 120);
    for (int size : {1, 2, 5}) {
      lineSize = size;
      for (int trial = 0; trial < 600; trial++) {
        const double reach = trial % 3 == 0 ? 3 : 70;
        const double vx = static_cast<int>(gen() % 2001) / 1000.0 * reach - reach;
        const double vy = static_cast<int>(gen() % 2001) / 1000.0 * reach - reach;
        Place(0, LIVE, gen() % RESX + 0.5, gen() % RESY + 0.5, vx, vy, 10, 200, 90);
        SCOPED_TRACE(std::string(window ? "window layout" : "headless layout") + " size " + std::to_string(size) +
                     " at " + std::to_string(Entity[0].x) + ", " + std::to_string(Entity[0].y) + " moving " +
                     std::to_string(vx) + ", " + std::to_string(vy));
        std::vector<uint8_t> pictures[2];
        for (bool fast : {true, false}) {
          useFastPaths = fast;
          clear_bitmap(buffer);
          DrawEntity(0);
          pictures[fast] = Bytes(buffer);
        }
        ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
      }
    }
  }
}

// A ribbon listed as runs along rows and down columns lights exactly the pixels its lines light:
// every direction and length, at, over and far past every edge, with the whole bitmap and a narrowed
// rectangle as the clip; base lines too long to list are left to drawing in order.
TEST_F(Shapes, RibbonRunsAreThePixelsOfItsLines) {
  struct Clip {
    int left, top, right, bottom;
  };
  const Clip clips[] = {{0, 0, 159, 119}, {30, 20, 90, 60}};
  std::mt19937 gen(41);
  MakeBitmaps(160, 120);
  for (const Clip &clip : clips) {
    for (int size : {1, 2, 5, 40, 200}) {
      lineSize = size;
      for (int trial = 0; trial < 400; trial++) {
        const int reach = trial % 4 == 0 ? 70 : 3;
        const auto near = [&](int a, int b) {
          const int edges[] = {a - size - 2, a - 1, a, b, b + 1, static_cast<int>(a + gen() % (b - a + 1))};
          return edges[gen() % 6] + static_cast<int>(gen() % 7) - 3;
        };
        const int x = trial % 50 == 0 ? -100000 : near(clip.left, clip.right);
        const int y = near(clip.top, clip.bottom);
        const int x2 = x + static_cast<int>(gen() % (2 * reach + 1)) - reach;
        const int y2 = y + static_cast<int>(gen() % (2 * reach + 1)) - reach;
        SCOPED_TRACE("clip " + std::to_string(clip.left) + "," + std::to_string(clip.top) + " to " +
                     std::to_string(clip.right) + "," + std::to_string(clip.bottom) + ", size " + std::to_string(size) +
                     ", from " + std::to_string(x) + "," + std::to_string(y) + " to " + std::to_string(x2) + "," +
                     std::to_string(y2));
        set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
        clear_bitmap(buffer);
        clear_bitmap(temp);
        set_clip_rect(buffer, clip.left, clip.top, clip.right, clip.bottom);
        DrawRibbon(x, y, x2, y2, 0x00FFFFFF, true);
        std::vector<PixelRun> rows, columns;
        ASSERT_TRUE(RibbonRuns(x, y, x2, y2, rows, columns));
        // Painted over the whole of temp: a run outside the clip rectangle would show.
        for (const PixelRun &r : rows) {
          for (int k = r.from; k <= r.to; k++) putpixel(temp, k, r.at, 0x00FFFFFF);
        }
        for (const PixelRun &c : columns) {
          for (int k = c.from; k <= c.to; k++) putpixel(temp, c.at, k, 0x00FFFFFF);
        }
        ASSERT_EQ(FirstDifference(Bytes(temp), Bytes(buffer), RESX, 4), "");
      }
    }
  }
  set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
  std::vector<PixelRun> rows = {{1, 2, 3}}, columns;
  EXPECT_FALSE(RibbonRuns(10, 10, 10 + 5000, 20, rows, columns));
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(columns.empty());
  // Wholly outside, however long: nothing to list.
  EXPECT_TRUE(RibbonRuns(-100000, 10, -100000 - 5000, 20, rows, columns));
  EXPECT_EQ(rows.size(), 1u);
}

// Enough live records of the current shape that they overlap over and over: solid shapes covering
// the picture ten times over, outlines about once.
int LiveForLastToFirst() {
  const int area = RESX * RESY;
  const Shape &shape = ENTITY_SHAPES[entityType];
  if (shape.runs) return area / (4 * lineSize) + 1;
  const int side = 2 * shape.reach() + 1;
  return 10 * area / (side * side) + 1;
}

// A pass painted last to first in bands leaves the reference's picture: every shape and size, with
// enough overlapping records for that form, around every edge and inside, with the whole bitmap and
// a narrowed rectangle as the clip, on every instruction set the span fills may run on.
TEST_F(Shapes, PaintingLastToFirstMatchesTheReferenceOnEveryInstructionSet) {
  const int pictures[][2] = {{61, 37}, {200, 150}};
  std::mt19937 gen(52);
  ForEachSimdTarget([&] {
    for (const auto &picture : pictures) {
      for (bool narrowed : {false, true}) {
        MakeBitmaps(picture[0], picture[1]);
        for (int shape = 0; shape < SHAPE_COUNT; shape++) {
          for (int size : {1, 3, 12, 60, 200}) {
            // Spheres of the largest size take the reference too long.
            if (shape == SHAPE_SPHERE && size > 60) continue;
            entityType = shape;
            lineSize = size;
            const int live = LiveForLastToFirst();
            // Small solid shapes never cover a larger picture ten times over.
            if (live + live / 4 + 81 > ENTITY_COUNT) continue;
            PlaceEverywhere(size, std::max(0, live + live / 4 - 81), gen);
            for (int i = 0; i < NUME; i++) Entity[i].state = i % 7 == 3 ? DORMANT : LIVE;
            SCOPED_TRACE(std::to_string(RESX) + "x" + std::to_string(RESY) + (narrowed ? " narrowed" : "") +
                         " shape " + std::to_string(shape) + " size " + std::to_string(size) + ", " +
                         std::to_string(NUME) + " records");
            std::vector<uint8_t> pictures[2];
            for (bool fast : {true, false}) {
              useFastPaths = fast;
              set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
              clear_to_color(buffer, makecol(7, 8, 9));
              if (narrowed) set_clip_rect(buffer, 5, 3, RESX - 9, RESY - 4);
              // The pass itself, wherever the rule would choose it.
              if (fast) {
                ASSERT_TRUE(CurrentForms().shapeSpans);
                ASSERT_TRUE(PaintInBands(ENTITY_SHAPES[shape]));
              } else {
                DrawEntities();
              }
              pictures[fast] = Bytes(buffer);
            }
            set_clip_rect(buffer, 0, 0, RESX - 1, RESY - 1);
            ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
          }
        }
      }
    }
  });
}

// The worst frames the keys reach: 2400x1800, every one of 10000 records live, size 200, moving as a
// burst's particles do and some far faster; the sphere with fewer records, as its reference is slow.
TEST_F(Shapes, PaintingLastToFirstMatchesTheReferenceInTheWorstFrames) {
  std::mt19937 gen(63);
  MakeBitmaps(2400, 1800);
  lineSize = 200;
  for (int shape = 0; shape < SHAPE_COUNT; shape++) {
    SCOPED_TRACE("shape " + std::to_string(shape));
    entityType = shape;
    NUME = shape == SHAPE_SPHERE ? 300 : ENTITY_COUNT;
    for (int i = 0; i < NUME; i++) {
      const double reach = i % 10 == 0 ? 40 : 2;
      const double vx = static_cast<int>(gen() % 2001) / 1000.0 * reach - reach;
      const double vy = static_cast<int>(gen() % 2001) / 1000.0 * reach - reach;
      Place(i, LIVE, gen() % (RESX + 1), gen() % (RESY + 1), vx, vy, 1 + gen() % 255, 1 + gen() % 255, 1 + gen() % 255);
    }
    std::vector<uint8_t> pictures[2];
    for (bool fast : {true, false}) {
      useFastPaths = fast;
      clear_to_color(buffer, makecol(7, 8, 9));
      if (fast) {
        ASSERT_TRUE(PaintLastToFirst(ENTITY_SHAPES[shape], NUME));
        ASSERT_TRUE(PaintInBands(ENTITY_SHAPES[shape]));
      } else {
        DrawEntities();
      }
      pictures[fast] = Bytes(buffer);
    }
    ASSERT_EQ(FirstDifference(pictures[true], pictures[false], RESX, 4), "");
  }
}

}  // namespace
