// Input for the stages: the pointer, its buttons and the brush's mirror keys, as the frame's poll saw them.
#include "app/app.h"

// The pointer as the last poll left it: the library may move mouse_x and mouse_y between two reads of
// one frame, and every stage of a frame must see one pointer.
static Pointer polled;

bool pointerReplayed = false;
int replayedX = 0, replayedY = 0;

void PollInput() {
  poll_mouse();
  poll_keyboard();
  WindowToPicture(mouse_x, mouse_y, &polled.x, &polled.y);
  if (pointerReplayed) {
    polled.x = replayedX;
    polled.y = replayedY;
  }
  polled.windowX = mouse_x;
  polled.windowY = mouse_y;
  polled.left = (mouse_b & 1) != 0;
  polled.right = (mouse_b & 2) != 0;
  polled.mirrorAxes = key[KEY_RSHIFT] != 0;
  polled.mirrorCentre = key[KEY_RCONTROL] != 0 || polled.mirrorAxes;
}

Pointer ReadPointer() { return polled; }
