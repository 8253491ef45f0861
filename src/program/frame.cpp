// The frame loop: one pass of input, simulation, drawing, commands and presentation.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "program/listening.h"
#include "program/program.h"
#include "controls/controls.h"
#include "controls/playing.h"
#include "render/render.h"
#include "sim/sim.h"

static int OverlayRows();               // the canvas rows, from the top, this frame's overlay draws on
static void MeasureAndDrawFrameRate();  // renews fps and draws the frame-rate line
static void DrawOverlayText(int top, const char *text);  // one line at the left, edged, scaled
static void ShowPointer();              // the window's arrow, asked for only when needed
static bool EscapeQueued();             // an Escape press waits in the key queue

// Escape held, the close button, a stop signal, or a window destroyed from outside: the run ends.
static bool EndAsked() { return key[KEY_ESC] || CloseRequested() || stopSignal || WindowLost(); }

bool RunFrame() {
  if (EndAsked() || !FollowWindowSize()) return false;
  PollInput();
  HearFrame(ClockMs());
  JournalFrame();
  // The sound steers the stages of this frame only: the keys below step the user's own values.
  SteerFrameBySound();
  UpdateEntities();
  MouseExplosion();
  BurstFrameOnSound();
  DrawEntities();
  MouseBrush();
  if (blurProbability > 0) MotionBlur();
  UnsteerBySound();
  // Commands come after drawing and before presentation, so a cleared picture, another filter or a
  // new virtual size shows in the very frame of the key.
  CheckKeystrokes();
  PresentFrame();
  JournalShown();
  return EndFrame();
}

// The picture is composed off screen and copied out once: under X11 every call on the window is shown
// at once. Where the window's server stretches the picture itself, only the rows the overlay draws
// on are composed whole here.
void PresentFrame() {
  acquire_screen();
  const int band = OverlayRows();
  if (ScalesOnServer()) {
    ComposeRowPicture(band);
    DrawOverlay();
    ShowScaledPicture(band);
  } else {
    ComposePicture();
    DrawOverlay();
    ShowCanvas();
  }
  release_screen();
}

// The canvas rows a line at `top` (in the font's rows) takes: the first, and how many.
static int OverlayLineFirst(int top) { return (top - 1) * OverlayScale(canvas->w); }
static int OverlayLineHeight() { return (text_height(bfont) + 2) * OverlayScale(canvas->w); }

// As DrawOverlay draws, and no lower: the status lines that are not empty, the frame-rate line, which
// never is; 0 when it draws nothing.
static int OverlayRows() {
  int rows = 0;
  const auto take = [&rows](int top) { rows = std::max(rows, OverlayLineFirst(top) + OverlayLineHeight()); };
  if (keydelay > 0 && statusLinesShown) {
    if (*topline) take(20);
    if (*botline) take(40);
  }
  if (displayFPS == 1) take(0);
  return std::clamp(rows, 0, ARESY);
}

void DrawOverlay() {
  // Inversion shows only through a filter mode: over the unfiltered picture black text would vanish.
  const bool inverted = filterInverse && antiAliasMode != FILTER_OFF;
  textcol = inverted ? makecol(0, 0, 0) : makecol(255, 255, 255);
  if (keydelay > 0) {
    if (statusLinesShown) {
      DrawOverlayText(20, topline);
      DrawOverlayText(40, botline);
    }
    keydelay--;
  }
  if (displayFPS == 1) MeasureAndDrawFrameRate();
}

bool frameRateReplayed = false;
bool statusLinesShown = true;

static void MeasureAndDrawFrameRate() {
  if (!frameRateReplayed) UpdateFrameRate(ClockMs());
  char line[32];
  uszprintf(line, sizeof(line), "%i FPS", fps);
  DrawOverlayText(0, line);
  if (frameCount % 2 == 0) lastClock = ClockMs();
}

// A new step every 1500 pixels: 1 up to 1499 wide, 2 at 1920, 3 at 3840.
int OverlayScale(int width) { return 1 + width / 1500; }

// The 8-bit glyphs grown by one pixel all round, into `grown` of their size: the text with its edge.
// The glyphs keep a pixel of margin on every side.
static void GrowGlyphs(BITMAP *glyphs, BITMAP *grown) {
  clear_bitmap(grown);
  for (int y = 1; y + 1 < glyphs->h; y++) {
    for (int x = 1; x + 1 < glyphs->w; x++) {
      if (!glyphs->line[y][x]) continue;
      for (int dy = -1; dy <= 1; dy++) memset(grown->line[y + dy] + x - 1, 1, 3);
    }
  }
}

// The line is edged in the opposite colour, one font pixel all round, so that it reads on any picture:
// plain, black text vanished on the black and white dot grid of the inverted disco mode. Glyphs and
// edge are made at the font's size as 8-bit stamps, the glyphs drawn once and grown in bytes (the
// glyphs drawn nine times over cost 0.15 ms more in a frame with status lines), stamped in their
// colours into a masked image, and that is stretched onto the canvas by the overlay's scale. A line
// at the left or top loses its edge's outer column or row.
static void DrawOverlayText(int top, const char *text) {
  if (!*text) return;
  const int width = text_length(bfont, text) + 2, height = text_height(bfont) + 2;
  BITMAP *glyphs = create_bitmap_ex(8, width, height);
  BITMAP *grown = create_bitmap_ex(8, width, height);
  BITMAP *line = create_bitmap_ex(bitmap_color_depth(canvas), width, height);
  if (glyphs && grown && line) {
    clear_bitmap(glyphs);
    textout_ex(glyphs, bfont, text, 1, 1, 1, -1);
    GrowGlyphs(glyphs, grown);
    const int edge = textcol == makecol(0, 0, 0) ? makecol(255, 255, 255) : makecol(0, 0, 0);
    clear_to_color(line, bitmap_mask_color(line));
    draw_character_ex(line, grown, 0, 0, edge, -1);
    draw_character_ex(line, glyphs, 0, 0, textcol, -1);
    const int scale = OverlayScale(canvas->w), first = OverlayLineFirst(top);
    masked_stretch_blit(line, canvas, 0, 0, width, height, -scale, first, width * scale, height * scale);
  }
  for (BITMAP *b : {glyphs, grown, line}) destroy_bitmap(b);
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

// Whether the run is to end is looked at this often while a loop waits for its turn.
static const std::chrono::milliseconds PACE_SLICE(5);

bool WaitInSlicesUntil(std::chrono::steady_clock::time_point turn, bool (*endAsked)()) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (endAsked()) return false;
    const auto now = Clock::now();
    if (now >= turn) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(PACE_SLICE, turn - now));
  }
}

// A frame that begins later than this after its turn starts a new schedule. Frames that keep to the
// schedule begin a period apart, give or take the wake-up's lateness; catching up on a late start
// would make the next frame that much shorter, and the frame-rate line, which measures two frames,
// would show more than the cap. A quarter millisecond keeps it within one frame a second of the cap.
static const std::chrono::microseconds LATE(250);

std::chrono::steady_clock::time_point NextTurn(std::chrono::steady_clock::time_point turn,
                                               std::chrono::steady_clock::time_point began,
                                               std::chrono::steady_clock::duration period) {
  return (began - turn > LATE ? began : turn) + period;
}

// With maxFPS above 0 the loop waits out the rest of each 1/maxFPS second; every rate counts frames.
// Up to a second of waiting must not swallow Escape: the wait goes in slices, each polling the
// keyboard, and Escape held or pressed meanwhile ends it with false.
bool PaceFrame() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point turn = Clock::now(), began = turn;
  if (maxFPS <= 0) return true;
  turn = NextTurn(turn, began, std::chrono::microseconds(1000000 / maxFPS));
  if (!WaitInSlicesUntil(turn, [] { poll_keyboard(); return EndAsked() || EscapeQueued(); })) return false;
  began = Clock::now();
  return true;
}
