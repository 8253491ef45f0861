// Start-up and shutdown: library, window or full screen, input, seed, bitmaps and the entity table.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/files.h"
#include "controls/controls.h"
#include "program/listening.h"
#include "program/program.h"
#include "render/render.h"
#include "sim/sim.h"
// After allegro.h: the library's display, whose monitors a full screen chooses from.
#include <xalleg.h>

// The library leaves its error text empty when it cannot start at all (no display).
static void FailStartUp() {
  const char *text = allegro_error[0] ? allegro_error : "Unable to start the Allegro library (no display?)";
  if (system_driver) {
    allegro_message("%s\n", text);
  } else {
    fprintf(stderr, "%s\n", text);
  }
  DiscardJournal();
  exit(-1);
}

int TellFailure(int status, const std::string &line) {
  fprintf(stderr, "%s\n", line.c_str());
  return status;
}

// The X11 full-screen driver switches the display to the listed mode nearest the size asked for
// (XF86VidMode) and back at exit. Its list starts with the current mode, so asking for the desktop's
// size changes nothing only while that first mode has the desktop's size; a desktop spread over
// several monitors has none, and the switch would resize one of them.
static bool DesktopModeIsCurrent(int width, int height) {
  GFX_MODE_LIST *modes = get_gfx_mode_list(GFX_XWINDOWS_FULLSCREEN);
  const bool current = modes && modes->num_modes > 0 && modes->mode[0].width == width &&
                       modes->mode[0].height == height;
  if (modes) destroy_gfx_mode_list(modes);
  return current;
}

// Full screen at the desktop's own size when asked for and possible (it is not while another program
// holds the keyboard or the pointer), otherwise the configured window. Of several monitors, or where
// the library's full screen would switch the display's mode, a window covers the chosen monitor.
static bool OpenScreen() {
  int width = 0, height = 0;
  if (fullscreen == 1 && get_desktop_resolution(&width, &height) == 0) {
    const std::vector<MonitorArea> monitors = ListMonitors(_xwin.display);
    const int chosen = ChooseMonitor(_xwin.display, monitors, monitor);
    const MonitorArea &area = monitors[chosen];
    const bool whole = monitors.size() == 1 && area.width == width && area.height == height;
    if (!whole || !DesktopModeIsCurrent(width, height)) {
      if (OpenOnMonitor(area, chosen)) return true;
    } else if (set_gfx_mode(GFX_XWINDOWS_FULLSCREEN, width, height, 0, 0) == 0) {
      ARESX = width;
      ARESY = height;
      return true;
    }
  }
  return set_gfx_mode(GFX_AUTODETECT_WINDOWED, ARESX, ARESY, 0, 0) == 0;
}

void init() {
  WatchWindow();
  // The library makes its window when it starts, with the name and icon it has then.
  NameWindow();
  if (StartLibraryKeepingStopSignals() != 0) FailStartUp();
  int depth = desktop_color_depth();
  // Unknown (0), or a palette display: through a palette the fade maps a colour back onto the same
  // entry and trails never reach black. The library converts 32 bits on the copy to the window.
  if (depth < 15) depth = 32;
  set_color_depth(depth);
  SettleSettings({{}, ReadSettingsFile(&configuredSource), {}, runOptions.settings, chosenLook.settings});
  SetRenderThreads(threadCount);
  // Before the window maps: a close request that comes as it does is honoured too.
  AcceptCloseButton();
  if (!OpenScreen()) FailStartUp();
  MarkScreenSegment();
  install_timer();
  install_keyboard();
  install_mouse();
  enable_hardware_cursor();
  select_mouse_cursor(MOUSE_CURSOR_ARROW);
  // The seed used is kept: a journal names it.
  if (!runOptions.seedGiven) runOptions.seed = static_cast<unsigned>(time(nullptr));
  SeedRandom(runOptions.seed);
}

void StartUp() {
  bfont = LoadOverlayFont(FindStartUpFile("bfont.pcx").c_str());
  frameCount = 0;
  ForgetSwitchPresses();
  InitBrush();
  if (!CreateWorkBitmaps(RESX, RESY) || !CreateCanvas()) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "Not enough memory for the picture");
    FailStartUp();
  }
  ShowCanvasFromOwnImage();
  LetWindowResize();
  AskForFullScreenMonitor();
  PopulateEntities();
  lastClock = 0;
  fps = 0;
}

void ShutDown() {
  StopListening();
  StopRenderWorkers();
  destroy_bitmap(buffer);
  destroy_bitmap(temp);
  destroy_bitmap(canvas);
  buffer = temp = canvas = nullptr;
}
