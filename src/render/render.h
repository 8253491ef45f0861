// Rendering effects: entity shapes, motion blur, neighbourhood filter and the mouse brush.
#pragma once

#include <allegro.h>

//---------------------------------------------------------------- Shapes (render/shapes.cpp)
void DrawEntities();         // every live record below NUME, in index order, into buffer
void DrawEntity(int index);  // one record in the shape entityType selects

//---------------------------------------------------------------- Fade (render/blur.cpp)
void MotionBlur();           // fades buffer in place; scatters with blurRadius 3 and up
void MotionBlurReference();  // the same through getpixel/putpixel, one pixel at a time

//---------------------------------------------------------------- Filter (render/filter.cpp)
void AntiAlias();            // buffer through the 3x3 filter into temp, in antiAliasMode
void AntiAliasReference();   // the same through getpixel and the library's primitives

//---------------------------------------------------------------- Brush (render/brush.cpp)
extern int brushColor[3];  // the brush's red, green and blue, 92..255, advanced every painted frame
extern int brushStep[3];   // their change per painted frame, -29..29, turned at either end
void InitBrush();          // the six random start draws
void MouseBrush();         // while the right button is held, discs at the pointer and its mirrors

//---------------------------------------------------------------- Direct rows (render/pixels.cpp)
// The fast forms give bit-identical results to their reference forms; they run only where rows may be
// read and written directly: while useFastPaths is on and `bmp` is a 32-bit memory bitmap of the
// current depth with its channels in bytes 0, 1 and 2.
bool DirectPixels(BITMAP *bmp);
