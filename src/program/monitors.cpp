// The X server's monitors, and a full screen on one of them that the window manager knows as such.
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "program/program.h"
// After allegro.h, which app.h brings in: the library's own X11 state, published for programs.
#include <xalleg.h>

bool ReachAcross(const std::vector<MonitorArea> &monitors, int width, int height) {
  int right = 0, bottom = 0;
  for (const MonitorArea &m : monitors) {
    right = std::max(right, m.x + m.width);
    bottom = std::max(bottom, m.y + m.height);
  }
  return right == width && bottom == height;
}

static std::vector<MonitorArea> RandrMonitors(Display *display) {
  std::vector<MonitorArea> found;
  int events = 0, errors = 0, count = 0;
  if (!XRRQueryExtension(display, &events, &errors)) return found;
  XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; monitors && i < count; i++) {
    found.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
  }
  if (monitors) XRRFreeMonitors(monitors);
  return found;
}

static std::vector<MonitorArea> XineramaHeads(Display *display) {
  std::vector<MonitorArea> found;
  int events = 0, errors = 0, count = 0;
  if (!XineramaQueryExtension(display, &events, &errors) || !XineramaIsActive(display)) return found;
  XineramaScreenInfo *heads = XineramaQueryScreens(display, &count);
  for (int i = 0; heads && i < count; i++) {
    found.push_back({heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height});
  }
  if (heads) XFree(heads);
  return found;
}

// RandR's monitors where they reach across the screen: a server that joins its screens with Xinerama
// (Xorg or Xephyr started with +xinerama) still answers RandR, for its first screen only.
std::vector<MonitorArea> ListMonitors(_XDisplay *display) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  std::vector<MonitorArea> monitors = RandrMonitors(display);
  if (!ReachAcross(monitors, width, height)) monitors = XineramaHeads(display);
  if (monitors.empty()) monitors.push_back({0, 0, width, height});
  return monitors;
}

int PickMonitor(const std::vector<MonitorArea> &monitors, int wanted, int x, int y) {
  if (wanted >= 0 && wanted < static_cast<int>(monitors.size())) return wanted;
  for (size_t i = 0; i < monitors.size(); i++) {
    const MonitorArea &m = monitors[i];
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return static_cast<int>(i);
  }
  return 0;
}

int ChooseMonitor(_XDisplay *display, const std::vector<MonitorArea> &monitors, int wanted) {
  Window root = 0, child = 0;
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned buttons = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &buttons)) {
    x = y = -1;
  }
  return PickMonitor(monitors, wanted, x, y);
}

// The monitor the window fills and its place in the list; -1 when it fills none.
static MonitorArea fullArea;
static int fullMonitor = -1;

// The window opens at the monitor's place and size: without a window manager, that is the full screen.
bool OpenOnMonitor(const MonitorArea &area, int index) {
  XLOCK();
  XMoveWindow(_xwin.display, _xwin.wm_window, area.x, area.y);
  XUNLOCK();
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, area.width, area.height, 0, 0) != 0) return false;
  ARESX = area.width;
  ARESY = area.height;
  fullArea = area;
  fullMonitor = index;
  return true;
}

// A request to the window manager about the window, sent to the root window as the protocol asks.
static void AskWindowManager(Display *display, const char *message, const long (&data)[5]) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = _xwin.wm_window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  std::copy(data, data + 5, event.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Once the window accepts any size, for a window manager may refuse a full screen to a window of one
// fixed size: placed on the monitor again (a manager places a new window where it likes, and makes a
// full screen on the monitor the window is on), the monitor named for managers that can spread a
// full screen over several (in Xinerama's order, which RandR's follows), and the state asked for;
// each request from a normal program (source 1).
void AskForFullScreenMonitor() {
  if (fullMonitor < 0) return;
  Display *display = _xwin.display;
  XLOCK();
  XMoveResizeWindow(display, _xwin.wm_window, fullArea.x, fullArea.y, fullArea.width, fullArea.height);
  const long add = 1, full = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  AskWindowManager(display, "_NET_WM_FULLSCREEN_MONITORS", {fullMonitor, fullMonitor, fullMonitor, fullMonitor, 1});
  AskWindowManager(display, "_NET_WM_STATE", {add, full, 0, 1, 0});
  XFlush(display);
  XUNLOCK();
}
