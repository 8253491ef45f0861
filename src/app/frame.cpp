// The frame loop: one pass of input, simulation, drawing, commands and presentation.
#include <chrono>
#include <thread>

#include "app/app.h"
#include "controls/controls.h"
#include "render/render.h"
#include "sim/sim.h"

bool RunFrame() {
  if (key[KEY_ESC]) return false;
  poll_mouse();
  poll_keyboard();
  UpdateEntities();
  MouseExplosion();
  DrawEntities();
  MouseBrush();
  if (blurProbability > 0) MotionBlur();
  CheckKeystrokes();
  PresentFrame();
  return EndFrame();
}

void PresentFrame() {
  acquire_screen();
  ComposePicture();
  DrawOverlay();
  blit(canvas, screen, 0, 0, 0, 0, ARESX, ARESY);
  release_screen();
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

// Escape seen only now ends the run after this frame was shown, but before it is counted.
bool EndFrame() {
  if (key[KEY_ESC]) return false;
  clear_keybuf();
  ShowPointer();
  // Only the parity is read: let the count wrap instead of overflowing.
  frameCount = static_cast<int>(static_cast<unsigned>(frameCount) + 1u);
  PaceFrame();
  return true;
}

// The picture is composed off screen: under X11 every call on the window is shown at once.
void ComposePicture() {
  BITMAP *source = buffer;
  if (antiAliasMode > 0) {
    AntiAlias();
    source = temp;
  }
  StretchToCanvas(source);
}

void UpdateFrameRate(long now) {
  const long d = now - lastClock;
  if (frameCount % 2 == 0 && d != 0) fps = static_cast<int>(2000 / d);
}

static void MeasureFrameRate() {
  UpdateFrameRate(ClockMs());
  textprintf_ex(canvas, bfont, 0, 0, textcol, -1, "%i FPS", fps);
  if (frameCount % 2 == 0) lastClock = ClockMs();
}

void DrawOverlay() {
  textcol = filterInverse ? makecol(0, 0, 0) : makecol(255, 255, 255);
  if (keydelay > 0) {
    textprintf_ex(canvas, bfont, 0, 20, textcol, -1, "%s", topline);
    textprintf_ex(canvas, bfont, 0, 40, textcol, -1, "%s", botline);
    keydelay--;
  }
  if (displayFPS == 1) MeasureFrameRate();
}

// With maxFPS above 0 the loop waits out the rest of each 1/maxFPS second; every rate counts frames.
void PaceFrame() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point nextFrame = Clock::now();
  if (maxFPS <= 0) return;
  const auto period = std::chrono::microseconds(1000000 / maxFPS);
  const auto now = Clock::now();
  nextFrame += period;
  if (nextFrame < now) nextFrame = now;
  std::this_thread::sleep_until(nextFrame);
}
