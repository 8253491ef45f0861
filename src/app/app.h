// Shared parameters, mode variables, status lines and bitmap handles of the whole program.
#pragma once

#include <allegro.h>

#include "app/random.h"

// Tunable integers: one value each for the whole process, read where needed.
extern int RESX;
extern int RESY;
extern int ARESX;
extern int ARESY;
extern int NUME;
extern int displayFPS;
extern int entitySpeedFactor;
extern int entityAccelFactor;
extern int automaticProgression;
extern int lineSize;
extern int entityBaseColor;
extern int entityRandomColor;
extern int entityChainProbability;
extern int entityMaxExplosion;
extern int colorInc;
extern int colorVar;
extern int blurRadius;
extern int blurFade;
extern int blurProbability;
extern int antiAliasGlow;
extern int maxFPS;

// Entity shapes, the values of entityType (keys X C V B N).
constexpr int SHAPE_HALF_SQUARE = 0;    // the motion ribbon: lineSize lines along the velocity
constexpr int SHAPE_SOLID_CIRCLE = 1;
constexpr int SHAPE_SPHERE = 2;         // shaded: nested discs, radius lineSize down to about half
constexpr int SHAPE_HOLLOW_SQUARE = 3;
constexpr int SHAPE_FILLED_SQUARE = 4;

// Filter modes, the values of antiAliasMode (keys 1..7).
constexpr int FILTER_OFF = 0;           // the work bitmap is shown unfiltered
constexpr int FILTER_ANTI_ALIAS = 1;    // every pixel
constexpr int FILTER_CIRCULAR = 2;      // discs of radius 2 every second pixel
constexpr int FILTER_RINGS = 3;         // circles of radius 4 every third pixel ("Circular reference")
constexpr int FILTER_DISCO = 4;         // single pixels every second pixel
constexpr int FILTER_DISCO_II = 5;      // discs of radius 2 every fifth pixel
constexpr int FILTER_WATER = 6;         // discs of radius 2 or 3 at random, every second pixel

// Modes and status lines.
extern int entityType;
extern bool filterInverse;
extern int antiAliasMode;
extern int keydelay;
extern int textcol;
constexpr int STATUS_CHARS = 50;
extern char topline[STATUS_CHARS + 1];
extern char botline[STATUS_CHARS + 1];

// Bitmaps and the overlay font; a command may replace both bitmaps, so never keep a copy of a handle.
extern BITMAP *buffer;
extern BITMAP *temp;
extern BITMAP *canvas;
extern FONT *bfont;

// Frame-rate state of the loop.
extern int frameCount;
extern long lastClock;
extern int fps;

// Start-up and shutdown.
void init();
void ReadConfig();
FONT *LoadOverlayFont(const char *path);
bool CreateWorkBitmaps(int width, int height);
bool CreateCanvas();
void StartUp();
void ShutDown();

// One frame of the loop; false once Escape ends the run.
bool RunFrame();
void PresentFrame();
bool EndFrame();
void ComposePicture();
// stretch_blit of `source` (RESX - 1 by RESY - 1 pixels of it) over the whole canvas, or its direct form.
void StretchToCanvas(BITMAP *source);
void DrawOverlay();
// Renews fps in even frames from the two-frame duration ending at the reading `now`.
void UpdateFrameRate(long now);
void PaceFrame();

// Milliseconds of elapsed time since the process started.
long ClockMs();
