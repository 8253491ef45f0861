// The picture in the window: where each aspect lays it, and which picture pixel the pointer is over.
#include <string>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "support.h"

namespace {

using View = Headless;

struct Point {
  int windowX, windowY, x, y;  // a window pixel and the picture pixel under it
};
struct ViewCase {
  int aspect, width, height;
  PictureArea area;
  std::vector<Point> points;
};

// The 200x150 picture in wide, 4:3 and tall windows: its centre under the window's, its corners, and
// the bars' pixels kept to the picture's edge.
const ViewCase VIEW_CASES[] = {
    {ASPECT_STRETCH, 1600, 900, {0, 0, 1600, 900}, {{800, 450, 100, 75}, {0, 0, 0, 0}, {1599, 899, 199, 149}}},
    {ASPECT_FILL, 1600, 900, {0, -150, 1600, 1200}, {{800, 450, 100, 75}, {0, 0, 0, 18}, {1599, 899, 199, 131}}},
    {ASPECT_FIT, 1600, 900, {200, 0, 1200, 900},
     {{800, 450, 100, 75}, {200, 0, 0, 0}, {1399, 899, 199, 149}, {100, 450, 0, 75}, {1599, 899, 199, 149}}},
    {ASPECT_STRETCH, 800, 600, {0, 0, 800, 600}, {{400, 300, 100, 75}, {799, 599, 199, 149}}},
    {ASPECT_FILL, 800, 600, {0, 0, 800, 600}, {{400, 300, 100, 75}, {799, 599, 199, 149}}},
    {ASPECT_FIT, 800, 600, {0, 0, 800, 600}, {{400, 300, 100, 75}, {799, 599, 199, 149}}},
    {ASPECT_STRETCH, 450, 800, {0, 0, 450, 800}, {{225, 400, 100, 75}, {449, 799, 199, 149}}},
    {ASPECT_FILL, 450, 800, {-309, 0, 1067, 800}, {{225, 400, 100, 75}, {0, 0, 57, 0}, {449, 799, 142, 149}}},
    {ASPECT_FIT, 450, 800, {0, 231, 450, 338},
     {{225, 400, 100, 75}, {0, 231, 0, 0}, {449, 568, 199, 149}, {0, 0, 0, 0}, {449, 799, 199, 149}}},
};

std::string Named(const ViewCase &c) {
  return std::string(ASPECT_NAMES[c.aspect]) + " in " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

TEST_F(View, EachAspectLaysThePictureAndMapsThePointer) {
  for (const ViewCase &c : VIEW_CASES) {
    SCOPED_TRACE(Named(c));
    aspect = c.aspect;
    ARESX = c.width;
    ARESY = c.height;
    const PictureArea area = PictureInWindow(c.width, c.height);
    EXPECT_EQ(area.left, c.area.left);
    EXPECT_EQ(area.top, c.area.top);
    EXPECT_EQ(area.width, c.area.width);
    EXPECT_EQ(area.height, c.area.height);
    for (const Point &p : c.points) {
      SCOPED_TRACE("window pixel " + std::to_string(p.windowX) + ", " + std::to_string(p.windowY));
      mouse_x = p.windowX;
      mouse_y = p.windowY;
      PollInput();
      EXPECT_EQ(ReadPointer().x, p.x);
      EXPECT_EQ(ReadPointer().y, p.y);
    }
  }
}

// The window of `c`, the picture in it by `form`, on new 200x150 bitmaps.
void LayOut(const ViewCase &c, const Form &form) {
  useFastPaths = form.fast;
  aspect = c.aspect;
  ARESX = c.width;
  ARESY = c.height;
  MakeBitmaps(200, 150);
}

// Whether window pixel (x, y) lies beside the picture, in a bar.
bool InABar(int x, int y) {
  const PictureArea area = PictureInWindow(ARESX, ARESY);
  return x < area.left || x >= area.left + area.width || y < area.top || y >= area.top + area.height;
}

// Each picture pixel in a colour of its own, one more than its index, so that black is a bar.
void NumberPixels() {
  for (int y = 0; y < RESY; y++) {
    for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, y * RESX + x + 1);
  }
}

// The plain stretch shows, under every pointer position, the picture pixel the pointer maps to (or
// its neighbour: the stretch takes RESX - 1 by RESY - 1 pixels over the window); in the bars, black.
TEST_F(View, ThePointerIsOverThePixelItMapsTo) {
  for (const ViewCase &c : VIEW_CASES) {
    for (const Form &form : FORMS) {
      SCOPED_TRACE(Named(c) + ", " + form.name);
      LayOut(c, form);
      NumberPixels();
      clear_to_color(canvas, makecol(1, 2, 3));
      ComposePicture();
      for (int wy = 0; wy < ARESY; wy += 7) {
        for (int wx = 0; wx < ARESX; wx += 7) {
          int x = 0, y = 0;
          WindowToPicture(wx, wy, &x, &y);
          const int shown = getpixel(canvas, wx, wy);
          if (InABar(wx, wy)) {
            ASSERT_EQ(shown, 0) << "a bar at " << wx << ", " << wy;
            continue;
          }
          ASSERT_NE(shown, 0) << wx << ", " << wy;
          const int sx = (shown - 1) % RESX, sy = (shown - 1) / RESX;
          ASSERT_LE(std::abs(sx - x), 1) << wx << ", " << wy;
          ASSERT_LE(std::abs(sy - y), 1) << wx << ", " << wy;
        }
      }
    }
  }
}

// The smooth stretch lays the picture where the plain one does: a flat picture shows flat inside its
// area and black in the bars.
TEST_F(View, TheSmoothStretchLaysThePictureInTheSameArea) {
  smooth = 1;
  for (const ViewCase &c : VIEW_CASES) {
    for (const Form &form : FORMS) {
      SCOPED_TRACE(Named(c) + ", " + form.name);
      LayOut(c, form);
      clear_to_color(buffer, makecol(200, 100, 50));
      clear_to_color(canvas, makecol(1, 2, 3));
      ComposePicture();
      for (int wy = 0; wy < ARESY; wy += 3) {
        for (int wx = 0; wx < ARESX; wx += 3) {
          ASSERT_EQ(getpixel(canvas, wx, wy), InABar(wx, wy) ? 0 : makecol(200, 100, 50)) << wx << ", " << wy;
        }
      }
    }
  }
}

}  // namespace
