// Definitions and initial values of the shared parameters and state.
#include "app/app.h"

// Gives the shared globals their storage and the values they hold before anything else sets them;
// the work size 200x150 and the 800x600 pair below it have the same 4:3 shape.
int RESX = 200;
int RESY = 150;
int ARESX = 800;
int ARESY = 600;
int NUME = 100;
int displayFPS = 1;
int entitySpeedFactor = 200;
int entityAccelFactor = 400;
int automaticProgression = 1;
int lineSize = 5;
int entityBaseColor = 150;
int entityRandomColor = 100;
int entityChainProbability = 20;
int entityMaxExplosion = 100;
int colorInc = 100;
int colorVar = 5;
int blurRadius = 1;
int blurFade = 110;
int blurProbability = 100;
int antiAliasGlow = 8;
int maxFPS = 0;
int fullscreen = 0;
int monitor = -1;
int smooth = 0;
int aspect = ASPECT_STRETCH;
int glow = 0;
int threadCount = 0;
int audioSensitivity = 100;
int audioAutomaticGain = 1;
int audioOffsetMs = 0;
int audioBassSize = 50;
int audioBassSpeed = 0;
int audioTrebleFade = 50;

int entityType = SHAPE_HALF_SQUARE;
int filterInverse = 0;
int antiAliasMode = FILTER_OFF;
int keydelay = 0;
int textcol = 0;
// One char beyond STATUS_CHARS holds the terminating zero; both lines start empty.
char topline[STATUS_CHARS + 1] = "";
char botline[STATUS_CHARS + 1] = "";

// These pointers start null, so they must be assigned before anything draws through them.
BITMAP *buffer = nullptr;
BITMAP *temp = nullptr;
FONT *bfont = nullptr;

int frameCount = 0;
long lastClock = 0;
int fps = 0;

bool useFastPaths = true;
