// The screen-saver run: the program's frame, headless, shown in a window another program made.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/options.h"
#include "program/listening.h"
#include "program/program.h"
#include "render/render.h"

// Without a pace of its own (--max-fps, or maxFPS above 0 in kivra.cfg) a saver runs at this rate:
// an idle screen should not keep a processor busy.
static const int SAVER_PACE = 60;
// The tour's step in saver modes when --tour is not given, seconds.
static const int SAVER_TOUR = 20;

// The window to draw into: --window-id's, else the one a screen-saver daemon names in
// XSCREENSAVER_WINDOW, else the root window. `origin` names where the number came from.
static bool ChooseTarget(Display *display, unsigned long *window, std::string *origin, std::string *error) {
  const char *named = getenv("XSCREENSAVER_WINDOW");
  if (runOptions.windowIdGiven) {
    *window = runOptions.windowId;
    *origin = "--window-id";
  } else if (named && *named) {
    *origin = "XSCREENSAVER_WINDOW";
    if (!ReadWindowId(named, window)) {
      *error = *origin + ": a window's number, decimal or 0x hex, not " + Quoted(named);
      return false;
    }
  } else {
    *window = DefaultRootWindow(display);
    *origin = "--root";
  }
  return true;
}

// The looks the saver tours, each fitted to a picture `width` wide: every one found, none when --look
// chose one.
static std::vector<Look> TouredLooks(int width) {
  std::vector<Look> looks;
  if (!chosenLook.name.empty()) return looks;
  std::vector<std::string> warnings;
  for (const FoundLook &found : ListLooks(runOptions.looksDirectory, &warnings)) {
    looks.push_back(found.look);
    looks.back().settings = FitLookToPicture(found.look.settings, width);
  }
  for (const std::string &warning : warnings) fprintf(stderr, "kivra: warning: %s\n", warning.c_str());
  return looks;
}

// The settings for a picture nobody steers, over the saver's own look for a target `width` wide, and
// the tour: of the looks found, each `tourMs` milliseconds, or where there are none (or --look chose
// one) of the keys, as a person would type them. Returns the pace in frames a second (0: never waits).
// No status lines, and the frame-rate line only when asked for on the command line. The loop here
// does the waiting, so that a stop signal is seen while it waits: the frame itself never waits.
static int SettleSaverSettings(int width, int height, unsigned seed, long tourMs) {
  SettingLayers layers = {{}, ReadSettingsFile(&configuredSource), {}, runOptions.settings, chosenLook.settings};
  for (const Setting &setting : SETTINGS) {
    if (setting.saverLook) layers.saver[setting.variable] = setting.saverLook(width);
  }
  // The picture's width without a look, which the looks are fitted to; a look chosen keeps the
  // resolution it names.
  SettleSettings(layers);
  const std::vector<Look> looks = TouredLooks(RESX);
  const auto named = chosenLook.settings.find(&RESX);
  if (!chosenLook.name.empty()) layers.look = FitLookToPicture(chosenLook.settings, named == chosenLook.settings.end() ? RESX : named->second);
  // The tours keep to the clock: a loaded machine's slow frames change the look as often.
  if (!looks.empty()) layers.look = StartLookTour(looks, layers, seed, tourMs, ClockMs());
  StartTour(seed, looks.empty() && chosenLook.name.empty() ? tourMs : 0, ClockMs());
  SettleSettings(layers);
  SetRenderThreads(threadCount);
  ARESX = width;
  ARESY = height;
  if (!runOptions.settings.count(&displayFPS)) displayFPS = 0;
  statusLinesShown = false;
  const int pace = runOptions.settings.count(&maxFPS) || maxFPS > 0 ? maxFPS : SAVER_PACE;
  maxFPS = 0;
  return pace;
}

// The library's screen stands for a window the saver does not have: the frame takes and releases it
// and draws nothing there. The canvas goes to the target.
static bool StandInForScreen() {
  screen = create_bitmap(1, 1);
  return screen != nullptr;
}

// The canvas and the images that show it anew at the target's new size; false when memory runs out.
static bool FitPictureTo(int width, int height) {
  ARESX = width;
  ARESY = height;
  return CreateCanvas() && PrepareImages();
}

// Waits out the rest of the frame's 1/pace second in slices; false once a stop signal came.
static bool WaitForTurn(int pace) {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point nextFrame = Clock::now();
  if (pace <= 0) return !stopSignal;
  nextFrame = std::max(nextFrame + std::chrono::microseconds(1000000 / pace), Clock::now());
  return WaitInSlicesUntil(nextFrame, [] { return stopSignal != 0; });
}

// The picture's size for the target's: the same, up to the largest side; false once it was destroyed.
static bool PictureSize(int *width, int *height) {
  const bool there = TargetSize(width, height);
  *width = std::min(*width, MAX_WINDOW_SIDE);
  *height = std::min(*height, MAX_WINDOW_SIDE);
  return there;
}

// Frames until a stop signal or the target's end (status 0), or until memory runs out (status 1). The
// target is the daemon's, which destroys it when the saver is done, often before or instead of the
// stop signal: an orderly end.
static int DrawUntilStopped(int pace) {
  int width = 0, height = 0;
  while (WaitForTurn(pace)) {
    if (!PictureSize(&width, &height)) return 0;
    if ((width != ARESX || height != ARESY) && !FitPictureTo(width, height)) {
      return TellFailure(1, "Not enough memory for the picture");
    }
    StepLookTour(ClockMs());
    HoldTourMove(ClockMs());
    // Nothing in a saver's frame ends the run: no Escape, no close button, no window of its own.
    RunFrame();
    ReleaseTourMove();
  }
  return 0;
}

static int RunInTarget(Display *display) {
  unsigned long window = 0;
  std::string origin, error;
  if (!ChooseTarget(display, &window, &origin, &error)) return TellFailure(2, "kivra: " + error);
  if (!OpenTarget(display, window, false, &error)) return TellFailure(2, "kivra: " + origin + ": " + error);
  int width = 0, height = 0;
  PictureSize(&width, &height);
  if (!StartHeadlessLibrary()) return TellFailure(1, "Unable to start the Allegro library");
  const unsigned seed = runOptions.seedGiven ? runOptions.seed : static_cast<unsigned>(time(nullptr));
  const int pace = SettleSaverSettings(width, height, seed, 1000L * (runOptions.tour >= 0 ? runOptions.tour : SAVER_TOUR));
  SeedRandom(seed);
  if (!StandInForScreen()) return TellFailure(1, "Not enough memory for the picture");
  StartUp();
  ListenAsAsked();
  const int status = PrepareImages() ? DrawUntilStopped(pace) : TellFailure(1, "Not enough memory for the picture");
  ShutDown();
  destroy_bitmap(screen);
  screen = nullptr;
  CloseTarget();
  return status;
}

int RunSaver() {
  // Xlib's handlers before the connection: a lost one ends the run at once with one line.
  WatchWindow();
  Display *display = XOpenDisplay(nullptr);
  if (!display) return TellFailure(255, "Unable to open the X display (no display?)");
  const int status = RunInTarget(display);
  XCloseDisplay(display);
  return status;
}
