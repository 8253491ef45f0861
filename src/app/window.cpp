// The window's X11 side: a window destroyed from outside ends the run in order.
#include <atomic>

#include "app/app.h"
// After allegro.h, which app.h brings in: the library's own X11 state, published for programs.
#include <xalleg.h>

static std::atomic<bool> windowLost(false);
static XErrorHandler previousHandler = nullptr;

// Xlib's default handler exits from inside Xlib, and the library's exit handler then calls Xlib
// again: an abort in libxcb. Errors about our window (gone, so every upload to it fails) are only
// noted here, for the loop to end; anything else goes where it went before.
static int OnXError(Display *display, XErrorEvent *error) {
  const bool ours = error->resourceid == _xwin.window || error->resourceid == _xwin.wm_window;
  if (ours && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    windowLost = true;
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

void WatchWindow() {
  if (!_xwin.display) return;
  XLOCK();
  previousHandler = XSetErrorHandler(OnXError);
  XUNLOCK();
}

bool WindowLost() { return windowLost; }
