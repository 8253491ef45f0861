// The window's X11 side: its name and icon, its close button, a window destroyed from outside, a lost
// server, the sizes it is given.
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "program/program.h"
#include "render/render.h"
// After allegro.h, which app.h brings in: the library's own X11 state, published for programs.
#include <xalleg.h>

// The library's window icon, XPM data it reads when it makes the window; no header declares it.
extern "C" char **allegro_icon;

#include "program/icon.xpm"

static std::atomic<bool> windowLost(false);
static std::atomic<bool> closeRequested(false);
static XErrorHandler previousHandler = nullptr;

// Xlib's default handler exits from inside Xlib, and the library's exit handler then calls Xlib
// again: an abort in libxcb. Errors about our window (gone, so every upload to it fails) are only
// noted here, for the loop to end; once it is gone, the library's late requests on it (a graphics
// context made for it, say) fail too and are not news. Anything else goes where it went before.
static int OnWindowXError(Display *display, XErrorEvent *error) {
  const bool ours = error->resourceid == _xwin.window || error->resourceid == _xwin.wm_window;
  if (windowLost || (ours && (error->error_code == BadWindow || error->error_code == BadDrawable))) {
    windowLost = true;
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

// The connection is gone (the server ended, or dropped us as a window manager's kill does). Xlib
// calls this on whichever thread met the loss, often the library's input thread, and the process
// must not return to Xlib. Xlib's own handler calls exit(), whose exit handlers then shut the library
// down from that thread while the main thread is still drawing: the screen vanishes under it, or the
// threads deadlock on the X lock and the timer's mutex. The journal, the one file of ours, is finished
// here; then the process ends, without exit handlers, as a lost server always ended it.
static int OnXConnectionLost(Display *) {
  MarkSegmentsForRemoval();
  const std::string message = "The connection to the X server was lost" + FinishJournalAtLoss() + "\n";
  if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
    // Nowhere left to tell it; the status still says it.
  }
  _exit(1);
}

// Before the library starts its threads and opens the display, so that no loss goes unseen.
void WatchWindow() {
  previousHandler = XSetErrorHandler(OnWindowXError);
  XSetIOErrorHandler(OnXConnectionLost);
}

bool WindowLost() { return windowLost; }

// Docks and task bars tie a window to its menu entry by the class (StartupWMClass); the library's own
// is "allegro". The title stays the program's name, as the library makes it.
void NameWindow() {
  xwin_set_window_name("kivra", "kivra");
  allegro_icon = const_cast<char **>(kivraIcon);
}

// The window manager's close button is a user asking to end the run, as Escape is. The library calls
// this on its input thread.
static void OnCloseButton() { closeRequested = true; }

void AcceptCloseButton() { set_close_button_callback(OnCloseButton); }

bool CloseRequested() { return closeRequested; }

// Once the server holds the library's segment for the window (or full screen): attached, confirmed.
void MarkScreenSegment() {
  if (!_xwin.use_shm || !_xwin.display) return;
  XLOCK();
  XSync(_xwin.display, False);
  XUNLOCK();
  MarkSegmentsForRemoval();
}

// Whether the window is shown from our own shared image, whose rows are the canvas's.
static bool canvasInOwnImage = false;

// The library copies a picture drawn on `screen` into its own image and sends that in bands, one
// request each: at 3840 x 2160 that is several copies of the screen a frame, and a screenshot can
// catch half of one frame. Composed straight into an image the server reads, a frame costs the
// composing and one request. Only where the library itself could share memory with the server, and
// its pixels have the window's layout. An uncovered part of the window is then put again from the
// image, which holds the last picture: the library's own image is no longer kept up to date.
void ShowCanvasFromOwnImage() {
  if (!_xwin.display || !_xwin.use_shm) return;
  std::string error;
  XLOCK();
  canvasInOwnImage = OpenTarget(_xwin.display, _xwin.window, true, &error) && HoldCanvas();
  XUNLOCK();
  if (canvasInOwnImage) _xwin_window_redrawer = RedrawArea;
}

// A pointer the library draws itself (no hardware cursor) is drawn into the library's image, which
// must then hold the picture too.
static bool PuttingOwnImage() { return canvasInOwnImage && (gfx_capabilities & GFX_HW_CURSOR); }

const char *ShowingWay() {
  if (PuttingOwnImage() && ServerStretchReady()) return "stretched by the X server (Render) from a picture row by row";
  if (PuttingOwnImage()) return "from a shared image of its own (MIT-SHM)";
  return _xwin.use_shm ? "through the library's shared image (MIT-SHM)" : "through the library's plain upload";
}

bool ScalesOnServer() { return (TargetOpened() || PuttingOwnImage()) && ServerStretchReady(); }

void ShowCanvas() {
  if (TargetOpened() || PuttingOwnImage()) {
    PresentCanvas();
    return;
  }
  blit(canvas, screen, 0, 0, 0, 0, ARESX, ARESY);
}

// The library's window keeps the size it opened at (its hints say so, and its drawing window inside
// the managed one is never resized) and reads every event of its display on its input thread. The
// managed window's new sizes are therefore read on a connection of our own.
static Display *sizeWatcher = nullptr;
// The managed window's size as the server last told it.
static int givenWidth = 0, givenHeight = 0;

// A journal names one window size, which its replay keeps, and every pointer event lies inside it: a
// journaled session keeps the size it opened at. So does the library's own full screen.
void LetWindowResize() {
  if (!canvasInOwnImage || !is_windowed_mode() || !runOptions.journal.empty()) return;
  sizeWatcher = XOpenDisplay(DisplayString(_xwin.display));
  if (!sizeWatcher) return;
  // Watched before the hints change: no size is missed.
  XSelectInput(sizeWatcher, _xwin.wm_window, StructureNotifyMask);
  XSync(sizeWatcher, False);
  // A size given before the watch began (a tiling window manager's as the window maps, a script's
  // resize) sends no event to this connection: it is read once.
  XWindowAttributes now;
  if (XGetWindowAttributes(sizeWatcher, _xwin.wm_window, &now)) {
    givenWidth = now.width;
    givenHeight = now.height;
  }
  // Up to the largest side a window may have: the canvas never grows past it.
  XSizeHints hints = {};
  hints.flags = PMaxSize;
  hints.max_width = hints.max_height = MAX_WINDOW_SIDE;
  XLOCK();
  XSetWMNormalHints(_xwin.display, _xwin.wm_window, &hints);
  XFlush(_xwin.display);
  XUNLOCK();
}

// The managed window's size as the server last reported it; the current size while none was.
static void WatchedSize(int *width, int *height) {
  XEvent event;
  while (XCheckWindowEvent(sizeWatcher, _xwin.wm_window, StructureNotifyMask, &event)) {
    if (event.type != ConfigureNotify) continue;
    givenWidth = event.xconfigure.width;
    givenHeight = event.xconfigure.height;
  }
  if (givenWidth <= 0 || givenHeight <= 0) return;
  *width = std::min(givenWidth, MAX_WINDOW_SIDE);
  *height = std::min(givenHeight, MAX_WINDOW_SIDE);
}

// The drawing window and the canvas at the size, and the pointer's range over it.
static bool FitCanvasTo(int width, int height) {
  ARESX = width;
  ARESY = height;
  XLOCK();
  XResizeWindow(_xwin.display, _xwin.window, width, height);
  const bool held = HoldCanvas();
  XUNLOCK();
  set_mouse_range(0, 0, width - 1, height - 1);
  return held;
}

static bool pictureLost = false;

// Where memory runs out for the new size, the old one is kept (the window shows it at its top left),
// or else the run ends.
bool FollowWindowSize() {
  if (!sizeWatcher || !PuttingOwnImage()) return true;
  int width = ARESX, height = ARESY;
  WatchedSize(&width, &height);
  if (width == ARESX && height == ARESY) return true;
  const int oldWidth = ARESX, oldHeight = ARESY;
  if (FitCanvasTo(width, height) || FitCanvasTo(oldWidth, oldHeight)) return true;
  canvasInOwnImage = false;
  pictureLost = true;
  return false;
}

bool PictureLost() { return pictureLost; }
