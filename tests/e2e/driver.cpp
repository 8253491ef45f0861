// End-to-end harness: a private Xvfb, the real program in a scratch directory, XTest input, window read-back.
#include "driver.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program. The array ends in a null pointer, which is what
// stops the walk in ProgramEnvironment.
extern char **environ;

static Display *display = nullptr;
static std::string displayName;
static pid_t serverPid = -1;
static pid_t programPid = -1;
// How the first program ended, once the harness saw it end: a failure's report says so, rather than
// leave a reader to guess whether it ended on its own.
static std::string programEnding;

static void NoteEnding(int status) {
  programEnding = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                    : std::string("signal ") + strsignal(WTERMSIG(status));
}
static std::string workDir;
// Programs started beside the first one, each in a scratch directory of its own.
struct OtherProgram {
  pid_t pid;
  std::string dir;
};
static std::vector<OtherProgram> others;
static int serverDepth = 24;
static Window programWindow = 0;
int windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;

using SteadyClock = std::chrono::steady_clock;

static double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

static void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Called in a child between fork and exec: the kernel kills it when the test process ends, however
// that happens (a failed assertion, CTest's timeout, a signal). The setting survives exec. Should the
// test process have died before the setting took, the child is an orphan already and ends itself.
// The server is told with SIGTERM, so that it removes its lock file and socket as it goes.
static void DieWithTest(pid_t test, int signal) {
  if (prctl(PR_SET_PDEATHSIG, signal) != 0 || getppid() != test) _exit(126);
}

// Reads the display number Xvfb writes to the pipe once it accepts connections.
static bool ReadDisplayNumber(int fd, double seconds, std::string *number) {
  // The wait is cut into slices of 100 ms, so the deadline is noticed even while nothing is
  // written.
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < seconds) {
    pollfd waiting = {fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    char c;
    const ssize_t got = read(fd, &c, 1);
    // End of file: the last write end closed, so the server ended before it had a number to give.
    if (got <= 0) return false;
    // "12" and a newline give "12"; a newline with no digits before it counts as failure.
    if (c == '\n') return !number->empty();
    number->push_back(c);
  }
  return false;
}

// The library opens and destroys a window of its own while it tries a full screen that it cannot
// have; a window that vanishes between listing and inspecting it is simply not the program's window.
// A client with two top-level windows is gone by the time the second is used to kill it.
static int (*defaultErrorHandler)(Display *, XErrorEvent *) = nullptr;
// Xlib ignores the value returned here. Returning at all is what matters: the failed call then
// reports 0 to its caller, as MappedTopLevels expects of XGetWindowAttributes, while other errors
// go on to the handler that was installed before.
static int SkipVanishedWindows(Display *connection, XErrorEvent *error) {
  if (error->error_code == BadWindow) return 0;
  if (error->error_code == BadValue && error->request_code == X_KillClient) return 0;
  return defaultErrorHandler(connection, error);
}

// Starts an X server (Xvfb, or Xephyr on the display `inside`) that writes its display number to the
// descriptor named by `-displayfd FD`, the word "FD" in `arguments`; false when it does not come up.
static bool LaunchServer(std::vector<std::string> arguments, const std::string &inside, pid_t *pid,
                         std::string *number) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t test = getpid();
  *pid = fork();
  if (*pid < 0) return false;
  if (*pid == 0) {
    DieWithTest(test, SIGTERM);
    close(fds[0]);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    if (!inside.empty()) setenv("DISPLAY", inside.c_str(), 1);
    std::replace(arguments.begin(), arguments.end(), std::string("FD"), std::to_string(fds[1]));
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  const bool ready = ReadDisplayNumber(fds[0], DEADLINE, number);
  close(fds[0]);
  return ready;
}

static bool ConnectToServer(const std::string &number) {
  displayName = ":" + number;
  const auto start = SteadyClock::now();
  while (!display && SecondsSince(start) < DEADLINE) {
    display = XOpenDisplay(displayName.c_str());
    if (!display) Pause(50);
  }
  if (display) {
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(SkipVanishedWindows);
    if (previous != SkipVanishedWindows) defaultErrorHandler = previous;
  }
  return display != nullptr;
}

bool StartServer(int depth, int width, int height, const std::vector<std::string> &extra) {
  serverDepth = depth;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", "FD", "-screen", "0", screen, "-nolisten", "tcp"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::string number;
  return LaunchServer(arguments, "", &serverPid, &number) && ConnectToServer(number);
}

// The Xvfb that Xephyr shows its two monitors in.
static pid_t outerServerPid = -1;

bool StartServerWithTwoMonitors() {
  serverDepth = 24;
  std::string outer, number;
  if (!LaunchServer({"Xvfb", "-displayfd", "FD", "-screen", "0", "2600x1100x24", "-nolisten", "tcp"}, "",
                    &outerServerPid, &outer)) {
    return false;
  }
  return LaunchServer({"Xephyr", "-displayfd", "FD", "-screen", "1280x1024+0+0", "-screen", "1280x1024+1280+0",
                       "+xinerama", "-br", "-nolisten", "tcp"},
                      ":" + outer, &serverPid, &number) &&
         ConnectToServer(number);
}

static pid_t windowManagerPid = -1;

// Openbox owns the screen once it has selected the root window's redirection, which only one client
// may: until then a test's window would be mapped unmanaged.
bool StartWindowManager() {
  const pid_t test = getpid();
  windowManagerPid = fork();
  if (windowManagerPid < 0) return false;
  if (windowManagerPid == 0) {
    DieWithTest(test, SIGTERM);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    setenv("DISPLAY", displayName.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
    _exit(127);
  }
  const Atom managerSelection = XInternAtom(display, ("WM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < DEADLINE) {
    if (XGetSelectionOwner(display, managerSelection) != None) return true;
    Pause(50);
  }
  return false;
}

std::string DisplayName() { return displayName; }

static std::string WorkFile(const char *name) { return workDir + "/" + name; }

static bool WriteFont(const Settings &settings, const std::string &dir) {
  // The named pipe, made earlier by FillScratchDirectory, already stands under this name; opening
  // it for writing would block until somebody reads it.
  if (settings.namedPipe == "bfont.pcx" || !settings.writeFont) return true;
  if (!settings.rawFont.empty()) {
    std::ofstream(dir + "/bfont.pcx", std::ios::binary) << settings.rawFont;
    return true;
  }
  // With an error code passed in, copy_file reports failure through it instead of throwing.
  std::error_code error;
  std::filesystem::copy_file(std::string(KIVRA_DATA) + "/bfont.pcx", dir + "/bfont.pcx", error);
  return !error;
}

static bool FillScratchDirectory(const Settings &settings, const std::string &dir) {
  // The pipe comes first, since the font step and the generated config below both leave out a file
  // whose name it has taken.
  if (!settings.namedPipe.empty() && mkfifo((dir + "/" + settings.namedPipe).c_str(), 0600) != 0) return false;
  if (!WriteFont(settings, dir)) return false;
  if (!settings.rawConfig.empty()) {
    std::ofstream(dir + "/kivra.cfg", std::ios::binary) << settings.rawConfig;
    return true;
  }
  if (!settings.writeConfig || settings.namedPipe == "kivra.cfg") return true;
  std::ofstream config(dir + "/kivra.cfg");
  config << "[Screen]\nRESX = " << settings.resx << "\nRESY = " << settings.resy
         << "\ndisplayFPS = " << settings.displayFPS << "\nmaxFPS = " << settings.maxFPS << "\n";
  // A negative value leaves the key out of the file altogether, which is a different case from
  // writing 0.
  if (settings.fullscreen >= 0) config << "fullscreen = " << settings.fullscreen << "\n";
  // A stream that failed to open stays failed through each <<, so this one check covers the
  // opening too.
  return static_cast<bool>(config);
}

// A new scratch directory holding what the settings ask for; "" when it could not be made.
static std::string WriteScratchDirectory(const Settings &settings) {
  const std::string dir = MakeScratchDirectory("kivra-e2e");
  return !dir.empty() && FillScratchDirectory(settings, dir) ? dir : "";
}

static bool SameName(const std::string &a, const std::string &b) {
  // The '=' is part of the comparison, so "HOME=/a" matches "HOME=/b" but not "HOMEPAGE=x". `a`
  // must contain one: without it `end` is 0 and whatever is compared matches.
  const size_t end = a.find('=') + 1;
  return a.compare(0, end, b, 0, end) == 0;
}

// The caller's environment without DISPLAY and with a PATH that finds nothing: no xmessage can be
// found to block on a failure. A home of the test's own, its settings and looks; then what the
// settings add, which wins.
static std::vector<std::string> ProgramEnvironment(const Settings &settings, const char *displayToUse,
                                                   const std::string &dir) {
  std::vector<std::string> wanted = {"PATH=/nonexistent", "HOME=" + dir + "/home",
                                     "XDG_CONFIG_HOME=" + dir + "/home/.config",
                                     "XDG_DATA_HOME=" + dir + "/home/.local/share"};
  if (displayToUse) wanted.push_back(std::string("DISPLAY=") + displayToUse);
  wanted.insert(wanted.end(), settings.environment.begin(), settings.environment.end());
  const auto setLater = [&](const std::string &entry, size_t from) {
    for (size_t i = from; i < wanted.size(); i++) {
      if (SameName(entry, wanted[i])) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char **entry = environ; *entry; entry++) {
    if (!SameName(*entry, "DISPLAY=") && !setLater(*entry, 0)) entries.push_back(*entry);
  }
  for (size_t i = 0; i < wanted.size(); i++) {
    if (!setLater(wanted[i], i + 1)) entries.push_back(wanted[i]);
  }
  return entries;
}

// Starts the program in `dir`, its output in files there; the process id, or -1.
static pid_t Spawn(const Settings &settings, const char *displayToUse, const std::string &dir) {
  const std::vector<std::string> entries = ProgramEnvironment(settings, displayToUse, dir);
  std::vector<char *> envp;
  for (const std::string &entry : entries) envp.push_back(const_cast<char *>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string outPath = dir + "/stdout.txt";
  const std::string errPath = dir + "/stderr.txt";
  const std::string binary = settings.binary.empty() ? KIVRA_BINARY : settings.binary;
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  DieWithTest(test, SIGKILL);
  if (chdir(dir.c_str()) != 0) _exit(126);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int none = open("/dev/null", O_RDONLY);
  dup2(none, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char *> argv = {const_cast<char *>(binary.c_str())};
  for (const std::string &argument : settings.arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  execve(binary.c_str(), argv.data(), envp.data());
  _exit(127);
}

bool StartProgram(const Settings &settings, const char *displayToUse) {
  workDir = WriteScratchDirectory(settings);
  if (workDir.empty()) return false;
  programEnding = "(never seen to end)";
  programPid = Spawn(settings, displayToUse, workDir);
  return programPid > 0;
}

bool StartMorePrograms(const Settings &settings, int count) {
  for (int i = 0; i < count; i++) {
    const std::string dir = WriteScratchDirectory(settings);
    if (dir.empty()) return false;
    // Recorded before the id is checked, so that StopEverything removes the directory even when
    // the fork failed.
    others.push_back({Spawn(settings, displayName.c_str(), dir), dir});
    if (others.back().pid <= 0) return false;
  }
  return true;
}

// The program's window is the one mapped top-level window: there is no window manager.
// The mapped children of the root window, bottom to top.
static std::vector<Window> MappedTopLevels() {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> mapped;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return mapped;
  for (unsigned i = 0; i < count; i++) {
    XWindowAttributes attributes;
    // A window may be destroyed after XQueryTree listed it; the call then returns 0 and the window
    // is passed over.
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      mapped.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return mapped;
}

static Window FindMappedTopLevel() {
  const std::vector<Window> mapped = MappedTopLevels();
  // The list runs bottom to top, so the last one is the topmost.
  return mapped.empty() ? 0 : mapped.back();
}

// Stores the window and its geometry in the shared variables that Capture and the input helpers
// use. After a timeout these keep their former values.
bool WaitForWindow(double seconds) {
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < seconds) {
    const Window window = FindMappedTopLevel();
    XWindowAttributes attributes;
    // The attributes are asked for again because the window can vanish after MappedTopLevels
    // looked at it; the loop then simply tries anew.
    if (window && XGetWindowAttributes(display, window, &attributes)) {
      programWindow = window;
      // A top-level window's parent is the root, as no window manager reparents it, so these are
      // screen coordinates.
      windowX = attributes.x;
      windowY = attributes.y;
      windowWidth = attributes.width;
      windowHeight = attributes.height;
      return true;
    }
    Pause(50);
  }
  return false;
}

bool WaitForWindowOfSize(int width, int height) {
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < DEADLINE) {
    // Each round looks the window up afresh, so one that first appears in another size, or is
    // replaced by another window, is still followed. The inner wait has a deadline of its own, so
    // the whole can take nearly two.
    if (WaitForWindow(DEADLINE) && windowWidth == width && windowHeight == height) return true;
    Pause(50);
  }
  return false;
}

// The window of class "kivra" at or under `parent`, depth first: under a window manager the program's
// window is a child of the manager's frame.
static Window FindProgramClient(Window parent) {
  XClassHint hint = {};
  if (XGetClassHint(display, parent, &hint)) {
    const bool ours = hint.res_class && std::string(hint.res_class) == "kivra";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (ours) return parent;
  }
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; i++) found = FindProgramClient(children[i]);
  if (children) XFree(children);
  return found;
}

bool WaitForProgramWindow(int width, int height, int x, int y) {
  const Window root = DefaultRootWindow(display);
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < DEADLINE) {
    const Window window = FindProgramClient(root);
    XWindowAttributes attributes;
    int atX = 0, atY = 0;
    Window child;
    if (window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, root, 0, 0, &atX, &atY, &child)) {
      programWindow = window;
      windowX = atX;
      windowY = atY;
      windowWidth = attributes.width;
      windowHeight = attributes.height;
      if (windowWidth == width && windowHeight == height && (x < 0 || (atX == x && atY == y))) return true;
    }
    Pause(50);
  }
  return false;
}

bool ResizeWithXdotool(int width, int height) {
  char command[160];
  std::snprintf(command, sizeof command, "DISPLAY='%s' xdotool windowsize 0x%lx %d %d", displayName.c_str(),
                programWindow, width, height);
  return std::system(command) == 0;
}

void RequestFullScreen(bool on) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = programWindow;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;  // add or remove
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 2;  // asked by the user (a pager, a key binding)
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

bool LightsEveryQuarter(double seconds) {
  // Kept across captures: the quarters need not be lit in the same picture, just each of them at
  // some time.
  Quarters seen;
  return WaitForPicture([&](const Picture &p) { return AddQuarters(&seen, p); }, seconds);
}

void WatchWholeScreen() {
  windowX = windowY = 0;
  windowWidth = DisplayWidth(display, DefaultScreen(display));
  windowHeight = DisplayHeight(display, DefaultScreen(display));
}

// False when the server refuses the grab, for instance because another client already holds the
// keyboard.
bool GrabKeyboard(bool grab) {
  if (!grab) {
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return true;
  }
  const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
  XSync(display, False);
  return result == GrabSuccess;
}

int WaitForExit(double seconds) {
  if (programPid <= 0) return -1;
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < seconds) {
    int status = 0;
    const pid_t done = waitpid(programPid, &status, WNOHANG);
    if (done == programPid) {
      programPid = -1;
      NoteEnding(status);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    Pause(20);
  }
  return -1;
}

// A file that is missing gives "", the same as an empty one.
static std::string ReadWhole(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

pid_t ServerProcess() { return serverPid; }
pid_t ProgramProcess() { return programPid; }

std::string ProgramOutput() { return ReadWhole(WorkFile("stdout.txt")); }
std::string ProgramDirectory() { return workDir; }
std::string ProgramErrors() { return ReadWhole(WorkFile("stderr.txt")); }

std::vector<Ending> WaitForAllToEnd(double seconds) {
  std::vector<Ending> endings(others.size() + 1);
  std::vector<pid_t *> pids = {&programPid};
  for (OtherProgram &other : others) pids.push_back(&other.pid);
  const auto start = SteadyClock::now();
  for (bool running = true; running && SecondsSince(start) < seconds;) {
    running = false;
    for (size_t i = 0; i < pids.size(); i++) {
      int status = 0;
      if (*pids[i] > 0 && waitpid(*pids[i], &status, WNOHANG) == *pids[i]) {
        *pids[i] = -1;
        if (i == 0) NoteEnding(status);
        endings[i].ended = true;
        endings[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        endings[i].signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        endings[i].core = WIFSIGNALED(status) && WCOREDUMP(status);
      }
      running = running || *pids[i] > 0;
    }
    if (running) Pause(10);
  }
  for (size_t i = 0; i < endings.size(); i++) {
    endings[i].errors = ReadWhole((i == 0 ? workDir : others[i - 1].dir) + "/stderr.txt");
  }
  return endings;
}

// A polite signal first (Xvfb then removes its socket and lock file), SIGKILL if that is not enough.
static void EndProcess(pid_t *pid, int signal, double seconds) {
  if (*pid <= 0) return;
  kill(*pid, signal);
  const auto start = SteadyClock::now();
  // waitpid gives 0 while the child runs. Its id once reaped, or -1 when there is no such child,
  // ends the loop. With `seconds` at 0 the first pass normally goes on to SIGKILL and the blocking
  // wait.
  while (waitpid(*pid, nullptr, WNOHANG) == 0) {
    if (SecondsSince(start) > seconds) {
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      break;
    }
    Pause(10);
  }
  *pid = -1;
}

static void RemoveDirectory(std::string *dir) {
  // Together with the clear() at the end, this makes a second call do nothing and keeps remove_all
  // from being given an empty path.
  if (dir->empty()) return;
  std::error_code error;
  std::filesystem::remove_all(*dir, error);
  dir->clear();
}

void StopEverything() {
  EndProcess(&programPid, SIGKILL, 0);
  StopCountingComposites();
  for (OtherProgram &other : others) {
    EndProcess(&other.pid, SIGKILL, 0);
    RemoveDirectory(&other.dir);
  }
  others.clear();
  if (display) {
    XCloseDisplay(display);
    display = nullptr;
  }
  EndProcess(&windowManagerPid, SIGTERM, 5.0);
  EndProcess(&serverPid, SIGTERM, 5.0);
  EndProcess(&outerServerPid, SIGTERM, 5.0);
  RemoveDirectory(&workDir);
  programWindow = 0;
}

void KillServer() {
  // serverPid becomes -1 here, so StopEverything later has just the programs and the directories
  // to deal with.
  EndProcess(&serverPid, SIGKILL, 0);
  // Any call on a dead connection ends in Xlib's I/O-error handler, which exits this process: the
  // connection is dropped unclosed.
  display = nullptr;
}

void KillClients() {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
  // Unmapped windows are included. The server closes the whole connection of whichever client made
  // each window, so no window of the harness itself may exist here: it would lose its own
  // connection.
  for (unsigned i = 0; i < count; i++) XKillClient(display, children[i]);
  if (children) XFree(children);
  XSync(display, False);
}

int CountMappedTopLevels() { return static_cast<int>(MappedTopLevels().size()); }

void DestroyWindow() {
  // X lets one client destroy another's window. The stored id is kept, so it names a window that
  // no longer exists.
  if (programWindow) XDestroyWindow(display, programWindow);
  XSync(display, False);
}

void CoverWindowAMoment() {
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = 0;
  attributes.override_redirect = True;
  // Without this mask the server would send no MapNotify and the loop below would wait forever.
  attributes.event_mask = StructureNotifyMask;
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), windowX, windowY, windowWidth, windowHeight,
                                     0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display, cover);
  XEvent event;
  do {
    // The cover must really be on screen before it is destroyed; only then does its removal
    // uncover the window below, which makes the server ask for the lost part to be redrawn.
    XWindowEvent(display, cover, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XDestroyWindow(display, cover);
  XSync(display, False);
}

// Depth 0 takes the screen's default visual; another depth needs a TrueColor visual, and 0 is
// returned when the server has none. The new window takes the place of the program's, so Capture
// and the other helpers work on it.
unsigned long CreateTestWindow(int width, int height, int depth) {
  const int screen = DefaultScreen(display);
  XVisualInfo info = {};
  info.visual = DefaultVisual(display, screen);
  info.depth = DefaultDepth(display, screen);
  if (depth != 0 && !XMatchVisualInfo(display, screen, depth, TrueColor, &info)) return 0;
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = 0;
  // A window whose depth differs from its parent's must bring its own border pixel and colormap;
  // inheriting them makes the server reject it with BadMatch.
  attributes.border_pixel = 0;
  attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), info.visual, AllocNone);
  attributes.event_mask = StructureNotifyMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, info.depth,
                                      InputOutput, info.visual,
                                      CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
  XMapWindow(display, window);
  XEvent event;
  // Reading pixels from a window that is not yet viewable is an X error, so the function returns
  // only after the map is confirmed.
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  programWindow = window;
  windowX = windowY = 0;
  windowWidth = width;
  windowHeight = height;
  return window;
}

void ResizeTestWindow(int width, int height) {
  XResizeWindow(display, programWindow, width, height);
  XSync(display, False);
  // Recorded without asking back: no window manager is there to alter the size requested.
  windowWidth = width;
  windowHeight = height;
}

void RequestClose() {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = programWindow;
  // The message a window manager sends when its close button is clicked. It asks the client to
  // close, unlike DestroyWindow, which removes the window without asking.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, whatever events
  // it selected.
  XSendEvent(display, programWindow, False, NoEventMask, &event);
  XSync(display, False);
}

std::string WindowClass() {
  XClassHint hint = {};
  if (!programWindow || !XGetClassHint(display, programWindow, &hint)) return "";
  // Instance name and class joined as "name/class". Xlib allocated the two strings separately, so
  // each is freed by itself.
  const std::string both = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return both;
}

std::string WindowTitle() {
  char *name = nullptr;
  if (!programWindow || !XFetchName(display, programWindow, &name) || !name) return "";
  const std::string title = name;
  XFree(name);
  return title;
}

bool WindowHasIcon() {
  XWMHints *hints = programWindow ? XGetWMHints(display, programWindow) : nullptr;
  // The flag says whether icon_pixmap was set at all; without it the field means nothing.
  const bool icon = hints && (hints->flags & IconPixmapHint) && hints->icon_pixmap != 0;
  if (hints) XFree(hints);
  return icon;
}

// Coordinates are relative to the window. XSync returns once the server has handled the motion,
// which does not mean that the program has read it.
void MovePointer(int x, int y) {
  XTestFakeMotionEvent(display, DefaultScreen(display), windowX + x, windowY + y, CurrentTime);
  XSync(display, False);
}

// The key stays down until a call with `down` false, so callers must pair the two. A failed
// assertion returns from this function only, not from the test.
void Key(KeySym sym, bool down) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  ASSERT_NE(code, 0) << "no key for keysym " << XKeysymToString(sym);
  XTestFakeKeyEvent(display, code, down, CurrentTime);
  XSync(display, False);
}

void Button(int button, bool down) {
  XTestFakeButtonEvent(display, button, down, CurrentTime);
  XSync(display, False);
}

static int ShiftOf(unsigned long mask) {
  int shift = 0;
  // A mask of 0, as palette images have, gives shift 0; without that test the loop would never
  // end. 0xF800 gives 11.
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  return shift;
}

// Where a channel sits in a pixel and its largest value there.
struct ChannelLayout {
  unsigned long mask;
  int shift;
  unsigned long top;
};

static ChannelLayout LayoutOf(unsigned long mask) {
  const int shift = ShiftOf(mask);
  // For a mask of 0xF800 the shift is 11 and the largest value 0xF800 >> 11 = 31.
  return {mask, shift, mask >> shift};
}

// The channel scaled to 0..255, so that a 16-bit white reads 0xFFFFFF as a 24-bit one does.
static uint32_t Channel(unsigned long pixel, const ChannelLayout &c) {
  const unsigned long value = (pixel & c.mask) >> c.shift;
  // With five bits, 31 becomes 31 * 255 / 31 = 255 and 16 becomes 131, rounded down. `top` must
  // not be 0, which holds because Capture calls this just for images that have channel masks.
  return static_cast<uint32_t>(c.top == 255 ? value : value * 255 / c.top);
}

// At 24 bits the root window is read: that also finds a picture that has no window of its own. At
// other depths the program's window itself is read, so that what is checked is the window's own
// pixels: screenshots of the root at 16 bits (xwd -root) come out without their red channel while
// the window is right, and at 8 bits the pixels are entries of the window's colormap, not the root's.
static XImage *ReadPixels(int height) {
  // The root is read at the window's screen position, the window itself from its own corner. The
  // rectangle must lie on the screen, or the server answers with an error.
  if (serverDepth == 24) {
    return XGetImage(display, DefaultRootWindow(display), windowX, windowY, windowWidth, height, AllPlanes, ZPixmap);
  }
  return XGetImage(display, programWindow, 0, 0, windowWidth, height, AllPlanes, ZPixmap);
}

// The colours of a palette display's entries, as 0xRRGGBB, from the program window's colormap.
static std::vector<uint32_t> PaletteColours(int entries) {
  XWindowAttributes attributes;
  std::vector<XColor> colours(entries);
  for (int i = 0; i < entries; i++) colours[i].pixel = i;
  // An empty table when the window has gone; Capture then turns each pixel into black.
  if (!XGetWindowAttributes(display, programWindow, &attributes)) return {};
  XQueryColors(display, attributes.colormap, colours.data(), entries);
  std::vector<uint32_t> table;
  // X gives 16 bits per channel and the upper eight are kept: 0xFFFF becomes 0xFF.
  for (const XColor &c : colours) table.push_back(((c.red >> 8) << 16) | ((c.green >> 8) << 8) | (c.blue >> 8));
  return table;
}

// Reads the top `rows` rows, or the full height when that is 0 or less. A picture without pixels
// means the read failed, which callers test for.
Picture Capture(int rows) {
  Picture picture;
  const int height = rows > 0 ? std::min(rows, windowHeight) : windowHeight;
  XImage *image = ReadPixels(height);
  if (!image) return picture;
  picture.width = windowWidth;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(windowWidth) * height);
  const bool palette = image->red_mask == 0;
  // An 8-bit image has 1 << 8 = 256 entries to look up.
  const std::vector<uint32_t> colours = palette ? PaletteColours(1 << image->depth) : std::vector<uint32_t>();
  const ChannelLayout red = LayoutOf(image->red_mask), green = LayoutOf(image->green_mask),
                      blue = LayoutOf(image->blue_mask);
  // In this common layout the pixels are read straight from memory, which spares a call of
  // XGetPixel for each one of them.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < height; y++) {
    const auto *row = reinterpret_cast<const uint32_t *>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
    for (int x = 0; x < windowWidth; x++) {
      const unsigned long p = direct ? row[x] : XGetPixel(image, x, y);
      const uint32_t rgb = palette ? (p < colours.size() ? colours[p] : 0)
                                   : (Channel(p, red) << 16) | (Channel(p, green) << 8) | Channel(p, blue);
      picture.pixels[static_cast<size_t>(y) * windowWidth + x] = rgb;
    }
  }
  XDestroyImage(image);
  return picture;
}

uint32_t At(const Picture &picture, int x, int y) {
  // No bounds check: callers must keep x and y inside the picture.
  return picture.pixels[static_cast<size_t>(y) * picture.width + x];
}

bool WaitForPicture(const std::function<bool(const Picture &)> &test, double seconds, Picture *last, int rows) {
  const auto start = SteadyClock::now();
  for (;;) {
    // At least one capture is made even with `seconds` at 0. The test runs once per non-empty
    // capture, which matters to callers whose test gathers something as it goes.
    Picture picture = Capture(rows);
    const bool passed = !picture.pixels.empty() && test(picture);
    // Handed over whether the test passed or not, and after it ran, as the move empties `picture`.
    if (last) *last = std::move(picture);
    if (passed) return true;
    if (SecondsSince(start) > seconds) return false;
    Pause(5);
  }
}

int CountColour(const Picture &picture, uint32_t colour, int x0, int y0, int x1, int y1) {
  int count = 0;
  // x1 and y1 are exclusive, and the box is clipped to the picture.
  for (int y = std::max(y0, 0); y < std::min(y1, picture.height); y++) {
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width); x++) count += At(picture, x, y) == colour;
  }
  return count;
}

int CountLit(const Picture &picture, int x0, int y0, int x1, int y1) {
  // The area of the box clipped just as CountColour clips it, so that the difference is exact: a
  // box of 100 pixels with 97 black ones gives 3.
  const int all = (std::min(x1, picture.width) - std::max(x0, 0)) * (std::min(y1, picture.height) - std::max(y0, 0));
  return all - CountColour(picture, BLACK, x0, y0, x1, y1);
}

bool AddQuarters(Quarters *seen, const Picture &p) {
  // The rows above PICTURE_ROW, where the overlay text is, are left out, and midY halves what
  // remains. Were PICTURE_ROW 40 in a picture of 480 rows, midY would be 260.
  const int midX = p.width / 2, midY = (p.height + PICTURE_ROW) / 2;
  const int boxes[4][4] = {{0, PICTURE_ROW, midX, midY},
                           {midX, PICTURE_ROW, p.width, midY},
                           {0, midY, midX, p.height},
                           {midX, midY, p.width, p.height}};
  bool all = true;
  for (int q = 0; q < 4; q++) {
    // A quarter once seen lit stays so, and its pixels are not counted again in later pictures.
    seen->lit[q] = seen->lit[q] || CountLit(p, boxes[q][0], boxes[q][1], boxes[q][2], boxes[q][3]) > 0;
    all = all && seen->lit[q];
  }
  return all;
}

bool IsBlack(const Picture &picture, int fromRow) {
  return CountLit(picture, 0, fromRow, picture.width, picture.height) == 0;
}

// The overlay font, read from the same bfont.pcx the program loads: an 8-bit PCX whose glyphs sit
// in boxes framed by palette index 255, the first box being character 32.
struct Glyph {
  char code;
  std::vector<bool> ink;
};
static std::vector<Glyph> glyphs;
// Both are 0 until LoadGlyphs has run; StatusShown and ReadLine take their row and cell sizes from
// them.
static int glyphWidth = 0, glyphHeight = 0;

// Low byte first: 0x3F followed by 0x01 is 319.
static int Word(const std::vector<unsigned char> &bytes, size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

// Unpacks the picture, then scans it row by row for the top left corners of the boxes. Characters
// are numbered in that order, so the boxes must follow the character codes without a gap.
bool LoadGlyphs() {
  std::ifstream file(std::string(KIVRA_DATA) + "/bfont.pcx", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 128 || bytes[0] != 10 || bytes[3] != 8 || bytes[65] != 1) return false;
  // The header stores the first and the last column, both included: 0 and 319 make a width of 320.
  const int width = Word(bytes, 8) - Word(bytes, 4) + 1;
  const int height = Word(bytes, 10) - Word(bytes, 6) + 1;
  // A stored row may be longer than the picture is wide. The surplus bytes must still be unpacked,
  // to stay in step with the data, but are not kept.
  const int stride = Word(bytes, 66);
  std::vector<unsigned char> image(static_cast<size_t>(width) * height);
  size_t at = 128;
  for (int y = 0; y < height; y++) {
    int x = 0;
    while (x < stride && at < bytes.size()) {
      int run = 1;
      unsigned char value = bytes[at++];
      // A byte with its two top bits set is a count for the byte after it: 0xC5 0x07 stands for
      // five pixels of 7. Any other byte is one pixel.
      if ((value & 0xC0) == 0xC0 && at < bytes.size()) {
        run = value & 0x3F;
        value = bytes[at++];
      }
      for (; run > 0 && x < stride; run--, x++) {
        if (x < width) image[static_cast<size_t>(y) * width + x] = value;
      }
    }
  }
  const auto border = [&](int x, int y) {
    // Outside the picture counts as frame, so a box at the right or bottom edge is closed, and the
    // measuring loops below cannot run past the image.
    return x >= width || y >= height || image[static_cast<size_t>(y) * width + x] == 255;
  };
  char code = 32;
  for (int y = 0; y + 1 < height; y++) {
    for (int x = 0; x + 1 < width; x++) {
      // A top left corner has frame to its right and below it but not diagonally inside; the other
      // frame pixels fail one of these tests.
      if (!border(x, y) || !border(x + 1, y) || !border(x, y + 1) || border(x + 1, y + 1)) continue;
      int w = 0, h = 0;
      while (!border(x + 1 + w, y + 1)) w++;
      while (!border(x + 1, y + 1 + h)) h++;
      if (glyphs.empty()) {
        glyphWidth = w;
        glyphHeight = h;
      }
      // ReadLine cuts the screen into cells of one size, so a font with boxes of differing sizes
      // cannot be used.
      if (w != glyphWidth || h != glyphHeight) return false;
      Glyph glyph = {code++, std::vector<bool>(static_cast<size_t>(w) * h)};
      for (int gy = 0; gy < h; gy++) {
        for (int gx = 0; gx < w; gx++) {
          const unsigned char value = image[static_cast<size_t>(y + 1 + gy) * width + x + 1 + gx];
          glyph.ink[static_cast<size_t>(gy) * w + gx] = value != 0;
        }
      }
      glyphs.push_back(glyph);
    }
  }
  return !glyphs.empty();
}

std::string ReadLine(const Picture &picture, int top, uint32_t ink) {
  if (glyphs.empty() && !LoadGlyphs()) return "(unreadable bfont.pcx)";
  std::string text;
  size_t used = 0;
  // The program draws its overlay this many times the font's size on a wide window, rows included.
  const int scale = 1 + picture.width / 1500;
  for (int cell = 0; (cell + 1) * glyphWidth * scale <= picture.width; cell++) {
    std::vector<bool> seen(static_cast<size_t>(glyphWidth) * glyphHeight);
    bool any = false;
    for (int gy = 0; gy < glyphHeight; gy++) {
      for (int gx = 0; gx < glyphWidth; gx++) {
        const bool lit = At(picture, (cell * glyphWidth + gx) * scale, (top + gy) * scale) == ink;
        seen[static_cast<size_t>(gy) * glyphWidth + gx] = lit;
        any = any || lit;
      }
    }
    char found = '?';
    for (const Glyph &glyph : glyphs) {
      if (glyph.ink == seen) {
        found = glyph.code;
        break;
      }
    }
    text.push_back(found);
    if (any) used = text.size();
  }
  text.resize(used);
  return text;
}

int ShownFrameRate(const Picture &picture) {
  const std::string line = ReadLine(picture, FPS_ROW);
  int value = -1, used = 0;
  // %n is not counted in sscanf's result, and `used` stays 0 unless the text after the number
  // matched too. So "60 FPS" sets it to 6, the full length, while "60 F" or trailing characters
  // give -1.
  if (std::sscanf(line.c_str(), "%d FPS%n", &value, &used) != 1 || used != static_cast<int>(line.size())) return -1;
  return value;
}

int MedianFrameRate(int samples) {
  std::vector<int> rates;
  for (int i = 0; i < samples; i++) {
    Picture p;
    // Only the overlay rows are captured, which makes each poll cheap. A sample that shows no rate
    // before the deadline is left out.
    if (WaitForPicture([](const Picture &q) { return ShownFrameRate(q) >= 0; }, DEADLINE, &p, PICTURE_ROW)) {
      rates.push_back(ShownFrameRate(p));
    }
    Pause(100);
  }
  if (rates.empty()) return -1;
  std::sort(rates.begin(), rates.end());
  // For an even number of samples the upper of the two middle ones: 58, 60, 61, 62 gives 61.
  return rates[rates.size() / 2];
}

// The most frequent length of a run of equal, non-black pixels along one row or column, or 0 when
// there is none.
int CommonRun(const Picture &picture, int fixed, bool horizontal) {
  const int length = horizontal ? picture.width : picture.height;
  const auto pixel = [&](int i) { return horizontal ? At(picture, i, fixed) : At(picture, fixed, i); };
  std::map<int, int> runs;
  int start = 0;
  for (int i = 1; i <= length; i++) {
    if (i < length && pixel(i) == pixel(start)) continue;
    // A run cut by the window's edge says nothing about the block size.
    if (start > 0 && i < length && pixel(start) != BLACK) runs[i - start]++;
    start = i;
  }
  int best = 0, bestCount = 0;
  for (const auto &[run, count] : runs) {
    // The map runs from short to long and the comparison is strict, so among equally frequent
    // lengths the shortest wins.
    if (count > bestCount) {
      best = run;
      bestCount = count;
    }
  }
  return best;
}

static bool StatusShown(const Picture &picture) {
  // White pixels anywhere from the top line down to the foot of the bottom one.
  return CountColour(picture, WHITE, 0, TOP_ROW, picture.width, BOTTOM_ROW + glyphHeight) > 0;
}

// Waits until the status lines are gone, noting the last pair shown on the way.
static StatusLines LastStatusBeforeGone(double seconds) {
  StatusLines last;
  const bool gone = WaitForPicture(
      [&](const Picture &p) {
        if (!StatusShown(p)) return true;
        // Overwritten at each capture that still shows the lines, so what remains is the newest
        // pair before they went.
        last = {ReadLine(p, TOP_ROW), ReadLine(p, BOTTOM_ROW)};
        return false;
      },
      seconds, nullptr, PICTURE_ROW);
  return gone ? last : StatusLines{"(status lines never went)", ""};
}

StatusLines PressUntil(std::initializer_list<KeySym> keys, const std::function<bool(const StatusLines &)> &wanted) {
  // Lines left over from an earlier key could satisfy `wanted` before this press had any effect.
  if (!WaitStatusGone(DEADLINE)) return {"(earlier status lines never went)", ""};
  // Pressed in the order given, so modifiers must come first in the list.
  for (KeySym sym : keys) Key(sym, true);
  const bool shown = WaitForPicture(
      [&](const Picture &p) { return StatusShown(p) && wanted({ReadLine(p, TOP_ROW), ReadLine(p, BOTTOM_ROW)}); },
      DEADLINE, nullptr, PICTURE_ROW);
  for (KeySym sym : keys) Key(sym, false);
  if (!shown) return {"(no such status)", ""};
  // The keys are up by now, but a held key may have stepped past the pair that matched; the last
  // pair shown is what the caller has to compare with.
  return LastStatusBeforeGone(DEADLINE);
}

StatusLines HoldUntilBound(std::initializer_list<KeySym> keys) {
  for (KeySym sym : keys) Key(sym, true);
  const bool stepped = WaitForPicture(StatusShown, DEADLINE, nullptr, PICTURE_ROW);
  // Unlike in PressUntil the keys are still down here: the pair returned is the last one shown
  // before the lines went away under held keys.
  const StatusLines last = stepped ? LastStatusBeforeGone(DEADLINE) : StatusLines{"(never stepped)", ""};
  for (KeySym sym : keys) Key(sym, false);
  return last;
}

bool WaitStatusGone(double seconds) {
  return WaitForPicture([](const Picture &p) { return !StatusShown(p); }, seconds, nullptr, PICTURE_ROW);
}

Picture PaintSpot(int x, int y, std::initializer_list<KeySym> modifiers) {
  for (KeySym sym : modifiers) Key(sym, true);
  MovePointer(x, y);
  Button(3, true);
  // The library sends a picture to the server in bands from the top, so the first capture that shows
  // the spot may still hold the frame before lower down. The brush paints every frame while held, and
  // its colour changes each time: a later, different capture is made only of frames with the spot.
  Picture first, shot;
  // A box of 9 by 9 pixels centred on the spot, as the upper bounds are exclusive.
  const auto lit = [&](const Picture &p) { return CountLit(p, x - 4, y - 4, x + 5, y + 5) > 0; };
  const bool shown = WaitForPicture(lit, DEADLINE, &first) &&
                     WaitForPicture([&](const Picture &p) { return lit(p) && p.pixels != first.pixels; }, DEADLINE,
                                    &shot);
  Button(3, false);
  for (KeySym sym : modifiers) Key(sym, false);
  EXPECT_TRUE(shown) << "no spot painted at " << x << "," << y;
  return shot;
}

void EmptyTable() {
  const StatusLines last = HoldUntilBound({XK_Control_L, XK_f});
  EXPECT_EQ(last.top, "Entities -10");
  EXPECT_EQ(last.bottom, "Currently: 0");
  // Checked from row 0, so the overlay text must have gone as well as the picture.
  EXPECT_TRUE(WaitForPicture([](const Picture &p) { return IsBlack(p, 0); }, DEADLINE)) << "picture never faded out";
}

int Quit(double seconds) {
  // With no window manager to assign the keyboard, keys go to the window under the pointer, so it
  // has to be inside for Escape to arrive.
  MovePointer(windowWidth / 2, windowHeight / 2);
  Key(XK_Escape, true);
  const int status = WaitForExit(seconds);
  Key(XK_Escape, false);
  return status;
}

// A failed assertion here skips the test body, but TearDown still runs and clears up whatever had
// started. The glyphs stay loaded for later tests in the process.
void KivraWindow::SetUp() {
  ASSERT_TRUE(glyphs.size() > 0 || LoadGlyphs()) << "bfont.pcx has no readable glyph grid";
  ASSERT_TRUE(StartServer()) << "Xvfb did not start";
}

// What the program was doing when a test gave up: running or how it ended, its window, the overlay
// lines on screen, and everything it wrote. The next failure explains itself.
static void DescribeProgram() {
  int status = 0;
  if (programPid > 0 && waitpid(programPid, &status, WNOHANG) == programPid) {
    programPid = -1;
    NoteEnding(status);
    std::printf("program: ended on its own before the test gave up, %s\n", programEnding.c_str());
  } else if (programPid > 0) {
    std::printf("program: still running\n");
  } else {
    std::printf("program: ended earlier, where the test waited for its end: %s\n", programEnding.c_str());
  }
  if (!display) {
    std::printf("X server: not connected\n");
  } else if (!programWindow) {
    std::printf("window: never found (%d mapped top-level windows now)\n", CountMappedTopLevels());
  } else {
    std::printf("window: 0x%lx, %dx%d at %d,%d\n", programWindow, windowWidth, windowHeight, windowX, windowY);
    const Picture p = Capture(PICTURE_ROW);
    if (!p.pixels.empty()) {
      std::printf("overlay now: frame-rate line \"%s\", status \"%s\" / \"%s\"\n", ReadLine(p, FPS_ROW).c_str(),
                  ReadLine(p, TOP_ROW).c_str(), ReadLine(p, BOTTOM_ROW).c_str());
    }
  }
  std::printf("program stdout:\n%s\nprogram stderr:\n%s\n", ProgramOutput().c_str(), ProgramErrors().c_str());
}

void KivraWindow::TearDown() {
  // Must come before StopEverything, which closes the display and deletes the output files that
  // the description quotes.
  if (HasFailure() && !workDir.empty()) DescribeProgram();
  StopEverything();
}

// A failed assertion returns from Launch alone, so a test that goes on to use the window has to
// check for failure itself.
void KivraWindow::Launch(const Settings &settings) {
  ASSERT_TRUE(StartProgram(settings, displayName.c_str()));
  ASSERT_TRUE(WaitForWindow(DEADLINE)) << "no window appeared";
  MovePointer(windowWidth / 2, windowHeight / 2);
}

static double Slowness() {
  const char *given = getenv("KIVRA_TEST_SLOWNESS");
  if (given && *given) return std::max(1.0, atof(given));
  double load = 0;
  cpu_set_t processors;
  if (getloadavg(&load, 1) != 1 || sched_getaffinity(0, sizeof processors, &processors) != 0) return 1.0;
  return std::max(1.0, load / std::max(1, CPU_COUNT(&processors)));
}

const double SLOWNESS = Slowness();
const double DEADLINE = 30.0 * SLOWNESS;

int RunsPerCell(int quick, int full) {
  const char *stress = getenv("KIVRA_STRESS");
  return stress && std::string(stress) == "1" ? full : quick;
}

//---------------------------------------------------------------- Replayed journals
// The pixels of an 8-bit RGB or RGBA PNG as 0xRRGGBB; empty when unreadable.
Picture ReadPng(const std::string &path) {
  Picture picture;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    picture.pixels.push_back(static_cast<uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]));
  }
  return picture;
}

// Replays `journal` with kivra-record in `directory` (beside the run's kivra.cfg and font), by default
// every frame to frame%05d.png; the recorder's exit status.
int Replay(const std::string &directory, const std::string &journal, const std::string &output) {
  const std::string command = "cd '" + directory + "' && '" + KIVRA_RECORD + "' --script '" + journal + "' '" + output +
                              "' >replay.out 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Picture> ReplayedFrames(const std::string &directory) {
  std::vector<Picture> frames;
  for (int k = 0;; k++) {
    char name[32];
    snprintf(name, sizeof name, "/frame%05d.png", k);
    if (!std::filesystem::exists(directory + name)) break;
    frames.push_back(ReadPng(directory + name));
  }
  return frames;
}

std::string ReadText(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Distinct window pictures, in order. The window is black from its mapping until the first frame is
// shown, which is no frame at all: shots begin with the first lit picture.
void Shoot(std::vector<Picture> *shots) {
  const Picture p = Capture();
  if (p.pixels.empty() || (shots->empty() && IsBlack(p, 0))) return;
  if (shots->empty() || shots->back().pixels != p.pixels) shots->push_back(p);
}

// Which replayed frame a shot is nearest to, and where they differ: for the report of a mismatch.
static std::string Closest(const Picture &shot, const std::vector<Picture> &frames) {
  size_t best = 0, fewest = SIZE_MAX;
  int top = 0, bottom = 0;
  for (size_t k = 0; k < frames.size(); k++) {
    if (frames[k].pixels.size() != shot.pixels.size()) continue;
    size_t differ = 0;
    int first = -1, last = -1;
    for (size_t i = 0; i < shot.pixels.size(); i++) {
      if (shot.pixels[i] == frames[k].pixels[i]) continue;
      differ++;
      if (first < 0) first = static_cast<int>(i) / shot.width;
      last = static_cast<int>(i) / shot.width;
    }
    if (differ < fewest) {
      fewest = differ;
      best = k;
      top = first;
      bottom = last;
    }
  }
  return "nearest frame " + std::to_string(best) + ", " + std::to_string(fewest) + " pixels differ in rows " +
         std::to_string(top) + " to " + std::to_string(bottom);
}

static bool RowEquals(const Picture &a, const Picture &b, int y) {
  return std::equal(a.pixels.begin() + static_cast<long>(y) * a.width,
                    a.pixels.begin() + static_cast<long>(y + 1) * a.width, b.pixels.begin() + static_cast<long>(y) * b.width);
}

// The library sends a picture to the server in bands from the top, so a capture can catch the window
// between two of them: the top rows already from the frame being shown, the rest still from the one
// before. Such a shot is frame `k` spliced onto frame k - 1, every pixel still from a replayed frame.
static bool ShowsFrame(const Picture &shot, const std::vector<Picture> &frames, size_t k) {
  const Picture &frame = frames[k];
  if (frame.width != shot.width || frame.height != shot.height) return false;
  if (frame.pixels == shot.pixels) return true;
  if (k == 0 || frames[k - 1].width != shot.width || frames[k - 1].height != shot.height) return false;
  int y = 0;
  while (y < shot.height && RowEquals(shot, frame, y)) y++;
  while (y < shot.height && RowEquals(shot, frames[k - 1], y)) y++;
  return y == shot.height;
}

// Every shot equals one replayed frame, pixel for pixel, and they come in the order they were taken.
void ExpectShotsAmongFrames(const std::vector<Picture> &shots, const std::vector<Picture> &frames) {
  size_t next = 0;
  for (size_t s = 0; s < shots.size(); s++) {
    size_t k = next;
    while (k < frames.size() && !ShowsFrame(shots[s], frames, k)) k++;
    ASSERT_LT(k, frames.size()) << "shot " << s << " of " << shots.size() << " is no replayed frame from "
                                << next << " on (" << frames.size() << " frames); " << Closest(shots[s], frames);
    next = k;
  }
}


//---------------------------------------------------------------- Counting the server's composites
// A context of the X RECORD extension, read on a connection of its own.
static Display *recordControl = nullptr, *recordData = nullptr;
static XRecordContext recordContext = 0;
static long compositesSeen = 0;

static void CountComposite(XPointer, XRecordInterceptData *data) {
  if (data->category == XRecordFromClient) compositesSeen++;
  XRecordFreeData(data);
}

bool StartCountingComposites() {
  int renderMajor = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "RENDER", &renderMajor, &firstEvent, &firstError)) return false;
  recordControl = XOpenDisplay(displayName.c_str());
  recordData = XOpenDisplay(displayName.c_str());
  if (!recordControl || !recordData) return false;
  XRecordRange *range = XRecordAllocRange();
  range->ext_requests.ext_major = {static_cast<unsigned char>(renderMajor), static_cast<unsigned char>(renderMajor)};
  range->ext_requests.ext_minor = {8, 8};  // X_RenderComposite
  XRecordClientSpec clients = XRecordAllClients;
  recordContext = XRecordCreateContext(recordControl, 0, &clients, 1, &range, 1);
  XFree(range);
  XSync(recordControl, False);
  compositesSeen = 0;
  return recordContext && XRecordEnableContextAsync(recordData, recordContext, CountComposite, nullptr);
}

long CompositesCounted() {
  if (recordData) XRecordProcessReplies(recordData);
  return compositesSeen;
}

void StopCountingComposites() {
  if (recordContext) {
    XRecordDisableContext(recordControl, recordContext);
    XRecordFreeContext(recordControl, recordContext);
    XSync(recordControl, False);
  }
  recordContext = 0;
  for (Display **d : {&recordData, &recordControl}) {
    if (*d) XCloseDisplay(*d);
    *d = nullptr;
  }
}
