// Input for the stages: the pointer, its buttons and the brush's mirror keys, read where polled.
#include "app/app.h"

Pointer ReadPointer() {
  Pointer p;
  p.x = mouse_x * RESX / ARESX;
  p.y = mouse_y * RESY / ARESY;
  p.left = (mouse_b & 1) != 0;
  p.right = (mouse_b & 2) != 0;
  p.mirrorAxes = key[KEY_RSHIFT] != 0;
  p.mirrorCentre = key[KEY_RCONTROL] != 0 || p.mirrorAxes;
  return p;
}
