// Rendering effects: entity shapes, motion blur, neighbourhood filter and the mouse brush.
#pragma once

// Brush colour and per-frame step, red, green, blue.
extern int brushColor[3];
extern int brushStep[3];

void DrawEntities();
void DrawEntity(int index);
void MotionBlur();
void AntiAlias();
void InitBrush();
void MouseBrush();

// Straightforward per-pixel library forms, the reference the fast paths must match.
void MotionBlurReference();
void AntiAliasReference();
