// Shared parameters, mode variables, status lines and bitmap handles of the whole program.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <cstdlib>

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

// The one random generator: glibc's rand sequence, reproduced without the lock rand() takes.
// State of the lock-free generator: the last 31 words of glibc's TYPE_3 additive feedback ring.
constexpr int RANDOM_DEGREE = 31;
constexpr int RANDOM_SEPARATION = 3;
extern uint32_t randomRing[RANDOM_DEGREE];
extern int randomFront;
extern int randomRear;
// false selects the straightforward forms (standard rand, per-pixel library calls) that the fast
// forms must match bit for bit.
extern bool useFastPaths;

void SeedRandom(unsigned seed);
void FastSeed(unsigned seed);
// The next `count` draws of FastRand at once: skipped, or stored in `out`.
void FastSkip(long count);
void FastFill(int *out, long count);

inline int FastRand() {
  randomRing[randomFront] += randomRing[randomRear];
  const int result = static_cast<int>(randomRing[randomFront] >> 1);
  if (++randomFront >= RANDOM_DEGREE) randomFront = 0;
  if (++randomRear >= RANDOM_DEGREE) randomRear = 0;
  return result;
}

// Every draw of the program goes through here; the standard rand is the straightforward form.
inline int Random() { return useFastPaths ? FastRand() : rand(); }
