// The frame loop: one pass of input, simulation, drawing, commands and presentation.
#include <algorithm>
#include <chrono>
#include <thread>

#include "program/program.h"
#include "controls/controls.h"
#include "render/render.h"
#include "sim/sim.h"

static void MeasureAndDrawFrameRate();  // renews fps and draws the frame-rate line
static void ShowPointer();              // the window's arrow, asked for only when needed
static bool EscapeQueued();             // an Escape press waits in the key queue

// Escape held, the close button, or a window destroyed from outside: the run ends.
static bool EndAsked() { return key[KEY_ESC] || CloseRequested() || WindowLost(); }

bool RunFrame() {
  if (EndAsked()) return false;
  PollInput();
  JournalFrame();
  UpdateEntities();
  MouseExplosion();
  DrawEntities();
  MouseBrush();
  if (blurProbability > 0) MotionBlurBeforePresenting();
  // Commands come after drawing and before presentation, so a cleared picture, another filter or a
  // new virtual size shows in the very frame of the key.
  CheckKeystrokes();
  PresentFrame();
  JournalShown();
  return EndFrame();
}

// The picture is composed off screen and copied out once: under X11 every call on the window is shown
// at once.
void PresentFrame() {
  acquire_screen();
  ComposePicture();
  DrawOverlay();
  ShowCanvas();
  release_screen();
}

void DrawOverlay() {
  // Inversion shows only through a filter mode: over the unfiltered picture black text would vanish.
  const bool inverted = filterInverse && antiAliasMode != FILTER_OFF;
  textcol = inverted ? makecol(0, 0, 0) : makecol(255, 255, 255);
  if (keydelay > 0) {
    textprintf_ex(canvas, bfont, 0, 20, textcol, -1, "%s", topline);
    textprintf_ex(canvas, bfont, 0, 40, textcol, -1, "%s", botline);
    keydelay--;
  }
  if (displayFPS == 1) MeasureAndDrawFrameRate();
}

bool frameRateReplayed = false;

static void MeasureAndDrawFrameRate() {
  if (!frameRateReplayed) UpdateFrameRate(ClockMs());
  textprintf_ex(canvas, bfont, 0, 0, textcol, -1, "%i FPS", fps);
  if (frameCount % 2 == 0) lastClock = ClockMs();
}

void UpdateFrameRate(long now) {
  const long d = now - lastClock;
  if (frameCount % 2 == 0 && d != 0) fps = static_cast<int>(2000 / d);
}

// Elapsed time, not the processor time that the standard clock() counts; taken at load, so that the
// first reading is the start-up's duration.
static const auto processStart = std::chrono::steady_clock::now();

long ClockMs() {
  const auto elapsed = std::chrono::steady_clock::now() - processStart;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Escape seen only now, or while the loop waits for its next frame, ends the run after this frame
// was shown, but before it is counted. A tap that began and ended within this frame is only in the
// queue, which is looked at whether the loop waits or not, before clearing it would lose the tap.
bool EndFrame() {
  if (EndAsked() || EscapeQueued() || !PaceFrame()) return false;
  clear_keybuf();
  ShowPointer();
  // Only the parity is read: let the count wrap instead of overflowing.
  frameCount = static_cast<int>(static_cast<unsigned>(frameCount) + 1u);
  return true;
}

// Each show_mouse reloads the system arrow from the cursor theme on disk (a dozen file opens). The
// window's own hardware pointer stays shown once shown, so it is asked for again only when needed;
// a software pointer is redrawn every frame.
static void ShowPointer() {
  static BITMAP *shownOn = nullptr;
  if (shownOn == screen && (gfx_capabilities & GFX_HW_CURSOR)) return;
  show_mouse(screen);
  shownOn = screen;
}

// Once the loop polls the keyboard, the library changes the key array only at a poll: a tap of
// Escape that begins and ends between two polls never shows there, but its press is queued.
static bool EscapeQueued() {
  bool escape = false;
  while (keypressed()) escape = (readkey() >> 8) == KEY_ESC || escape;
  return escape;
}

// Escape is looked at this often while the loop waits.
static const std::chrono::milliseconds WAIT_SLICE(5);

// With maxFPS above 0 the loop waits out the rest of each 1/maxFPS second; every rate counts frames.
// Up to a second of waiting must not swallow Escape: the wait goes in slices, each polling the
// keyboard, and Escape held or pressed meanwhile ends it with false.
bool PaceFrame() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point nextFrame = Clock::now();
  if (maxFPS <= 0) return true;
  const auto period = std::chrono::microseconds(1000000 / maxFPS);
  nextFrame += period;
  nextFrame = std::max(nextFrame, Clock::now());
  for (;;) {
    poll_keyboard();
    if (EndAsked() || EscapeQueued()) return false;
    const auto now = Clock::now();
    if (now >= nextFrame) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(WAIT_SLICE, nextFrame - now));
  }
}
