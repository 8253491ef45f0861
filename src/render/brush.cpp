// The mouse brush: colour-cycling concentric discs at the pointer, mirrored with right Control or Shift.
#include <algorithm>

#include "app/app.h"
#include "render/internal.h"

// While pointer.right is set, each call moves a colour that drifts between bounds, then paints
// discs from largest to smallest, so the centre ends up brightest. InitBrush seeds the colour and
// steps, which persist between calls.
int brushColor[3];
int brushStep[3];

void InitBrush() {
  for (int &c : brushColor) c = 127 + Random() % 127;
  // Steps run from -10 to 10; a channel given 0 keeps its starting colour, as it reaches neither
  // bound.
  for (int &s : brushStep) s = Random() % 21 - 10;
}

static void AdvanceBrush() {
  for (int c = 0; c < 3; c++) {
    brushColor[c] += brushStep[c];
    if (brushColor[c] > 254) {
      brushStep[c] = -(Random() % 20) - 10;
      brushColor[c] = 255;
    }
  }
  for (int c = 0; c < 3; c++) {
    if (brushColor[c] <= 92) {
      brushStep[c] = Random() % 20 + 10;
      brushColor[c] = 92;
    }
  }
}

static int DiscChannel(int c, int n) { return std::clamp(brushColor[c] + 32 - 5 * n, 0, 255); }

void MouseBrush() {
  const Pointer pointer = ReadPointer();
  if (!pointer.right) return;
  AdvanceBrush();
  // circlefill, or its direct form where the work bitmap's rows may be written.
  const auto disc = CurrentForms().brushDiscs ? FillDisc : circlefill;
  for (int n = 2 * BRUSH_LARGEST_RADIUS; n >= 2; n--) {
    const int colour = makecol(DiscChannel(0, n), DiscChannel(1, n), DiscChannel(2, n));
    const int radius = n / 2;
    disc(buffer, pointer.x, pointer.y, radius, colour);
    if (pointer.mirrorCentre) disc(buffer, RESX - pointer.x, RESY - pointer.y, radius, colour);
    if (pointer.mirrorAxes) {
      disc(buffer, pointer.x, RESY - pointer.y, radius, colour);
      disc(buffer, RESX - pointer.x, pointer.y, radius, colour);
    }
  }
}
