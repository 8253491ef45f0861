// Shared parameters, mode variables, status lines and bitmap handles of the whole program.
#pragma once

#include <allegro.h>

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
void DrawOverlay();
// Renews fps in even frames from the two-frame duration ending at the reading `now`.
void UpdateFrameRate(long now);
void PaceFrame();

// Milliseconds of elapsed time since the process started.
long ClockMs();
