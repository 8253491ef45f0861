// Where the work picture lies in the window, and which of its pixels lies under a window pixel.
#include <algorithm>
#include <cstdint>

#include "app/app.h"

// Half of a - b, rounded down: a picture wider than the window by an odd count of pixels loses one
// more on the left.
static int HalfOf(int difference) { return difference >= 0 ? difference / 2 : -((1 - difference) / 2); }

// Kept in its shape, the picture spans the window's width or its height, centred on the other axis:
// filling, the side on which the window is shaped more like the picture's; fitting, the other, and
// never past the window.
PictureArea PictureInWindow(int width, int height) {
  if (aspect != ASPECT_FILL && aspect != ASPECT_FIT) return {0, 0, width, height};
  const bool fill = aspect == ASPECT_FILL;
  const bool wider = static_cast<int64_t>(width) * RESY > static_cast<int64_t>(height) * RESX;
  if (fill == wider) {
    int across = std::max(1, static_cast<int>((static_cast<int64_t>(width) * RESY + RESX / 2) / RESX));
    if (!fill) across = std::min(across, height);
    return {0, HalfOf(height - across), width, across};
  }
  int across = std::max(1, static_cast<int>((static_cast<int64_t>(height) * RESX + RESY / 2) / RESY));
  if (!fill) across = std::min(across, width);
  return {HalfOf(width - across), 0, across, height};
}

// The picture pixel `from` lies in along an axis of `length` window pixels from `offset`, of the
// picture's `pixels`.
static int Along(int from, int offset, int length, int pixels) {
  const int64_t scaled = static_cast<int64_t>(from - offset) * pixels;
  const int64_t at = scaled >= 0 ? scaled / length : -((-scaled + length - 1) / length);
  return static_cast<int>(std::clamp<int64_t>(at, 0, pixels - 1));
}

void WindowToPicture(int windowX, int windowY, int *x, int *y) {
  if (aspect != ASPECT_FILL && aspect != ASPECT_FIT) {
    // Stretched, as the program has always mapped it.
    *x = windowX * RESX / ARESX;
    *y = windowY * RESY / ARESY;
    return;
  }
  const PictureArea area = PictureInWindow(ARESX, ARESY);
  *x = Along(windowX, area.left, area.width, RESX);
  *y = Along(windowY, area.top, area.height, RESY);
}
