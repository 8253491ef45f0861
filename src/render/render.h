// Rendering effects: entity shapes, motion blur, neighbourhood filter and the mouse brush.
#pragma once

#include <allegro.h>

// Brush colour and per-frame step, red, green, blue.
extern int brushColor[3];
extern int brushStep[3];

void DrawEntities();
void DrawEntity(int index);
void MotionBlur();
void AntiAlias();
void InitBrush();
void MouseBrush();

// True while the fast forms are on and `bmp` is a 32-bit memory bitmap of the current depth with its
// channels in bytes 0, 1 and 2: its rows may then be read and written directly.
bool DirectPixels(BITMAP *bmp);

// Straightforward per-pixel library forms, the reference the fast paths must match.
void MotionBlurReference();
void AntiAliasReference();
