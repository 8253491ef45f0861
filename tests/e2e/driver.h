// End-to-end harness: a private Xvfb, the real program in a scratch directory, XTest input, window read-back.
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../scratch.h"

// A copy of the window's pixels, each 0xRRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;

// Overlay rows: the frame-rate line at y 0, the status lines at y 20 and 40, each one glyph high.
constexpr int FPS_ROW = 0;
constexpr int TOP_ROW = 20;
constexpr int BOTTOM_ROW = 40;
// Everything from this row down is picture only.
constexpr int PICTURE_ROW = 56;

// The settings a test writes into kivra.cfg; maxFPS keeps key repetition and status timing humane.
struct Settings {
  int resx = 800;
  int resy = 600;
  int displayFPS = 1;
  int maxFPS = 60;
  bool writeConfig = true;
  // When not empty, the bytes written as kivra.cfg and as bfont.pcx instead of the above and the shipped font.
  std::string rawConfig;
  std::string rawFont;
  // When not empty, this file ("kivra.cfg" or "bfont.pcx") is made a named pipe that nobody writes to.
  std::string namedPipe;
  // When 0 or more, also written as the key "fullscreen".
  int fullscreen = -1;
  // False: no bfont.pcx at all (the built-in font draws the overlay).
  bool writeFont = true;
  // The program to start when not the one just built.
  std::string binary = "";
  // Command-line arguments after the program's name.
  std::vector<std::string> arguments;
  // NAME=VALUE entries added to the program's environment. HOME and XDG_CONFIG_HOME always point into
  // the scratch directory (at "home" and "home/.config", not made unless asked for), so that a user's
  // own settings never reach a test; an entry here replaces them.
  std::vector<std::string> environment;
};

// X11 key symbols (XK_...) without pulling Xlib's macros into the tests.
using KeySym = unsigned long;

// The machine's slowness, which every wait of the tests is scaled by: KIVRA_TEST_SLOWNESS when set (a
// number from 1 up), else the load average for each processor this process may run on, when the test
// starts, at least 1.
extern const double SLOWNESS;
// How long a test waits for what it expects before it gives up: 30 seconds, generous for the sanitizer
// build and parallel runs on two cores, times the slowness. A test that passes never waits that long;
// only its failure is told later on a busy machine.
extern const double DEADLINE;

// Runs in one cell of a stress table: `quick` by default, enough to catch a fault that shows once in
// ten runs; `full` when KIVRA_STRESS=1 (scripts/test --stress).
int RunsPerCell(int quick, int full);

// The program's window as found on the screen.
extern int windowX, windowY, windowWidth, windowHeight;

// Start Xvfb on a display number of its own choice, with a screen of this size and depth, and connect to it;
// `extra` is added to Xvfb's arguments ("-extension", "MIT-SHM" leaves that extension out).
bool StartServer(int depth = 24, int width = 1280, int height = 1024, const std::vector<std::string> &extra = {});
// Instead: a server with two monitors of 1280x1024 side by side, at (0, 0) and (1280, 0), as Xinerama
// heads (Xephyr inside an Xvfb), and connect to it.
bool StartServerWithTwoMonitors();
// A window manager on the server (Openbox), once it manages the screen.
bool StartWindowManager();
// The server's display name, ":N".
std::string DisplayName();
// A fresh scratch directory with the font and the given settings; the program starts there.
bool StartProgram(const Settings &settings, const char *displayToUse);
// Wait for the program's top-level window and note its place and size.
bool WaitForWindow(double seconds);
// The program's window once it has this size: the library shows a small window of its own before a
// full screen.
bool WaitForWindowOfSize(int width, int height);
// The program's window (its class is "kivra"), a window manager's frame or not, once it is mapped with
// this size, and at (x, y) on the screen unless x is negative; its place and size are noted.
bool WaitForProgramWindow(int width, int height, int x = -1, int y = -1);
// Resize the program's window as a user's `xdotool windowsize` does; false when xdotool fails.
bool ResizeWithXdotool(int width, int height);
// Ask the window manager to make the program's window full screen, or no longer, by the desktop's
// protocol (a _NET_WM_STATE message to the root window), as its key binding does.
void RequestFullScreen(bool on);
// Treat the whole screen (the root window) as the program's window: where the full screen draws.
void WatchWholeScreen();
// Hold or release a grab of the keyboard, as another program (a menu, a screen locker) would.
bool GrabKeyboard(bool grab);
// The program's exit status (0..255), or -1 when it did not end in time or died of a signal.
int WaitForExit(double seconds);
// Process ids of the X server and of the first program; -1 when not running.
pid_t ServerProcess();
pid_t ProgramProcess();
std::string ProgramOutput();
// The scratch directory the first program runs in.
std::string ProgramDirectory();
std::string ProgramErrors();
// Start `count` more copies of the program on the same server, each in a scratch directory of its own.
bool StartMorePrograms(const Settings &settings, int count);
// How a program ended: `ended` false when it still ran at the deadline; `signal` when a signal ended it.
struct Ending {
  bool ended = false;
  int status = -1;
  int signal = 0;
  bool core = false;   // with `signal`: a core was dumped
  std::string errors;  // all it wrote to standard error
};
// Waits up to `seconds` for every program started to end: the first program's ending first.
std::vector<Ending> WaitForAllToEnd(double seconds);
// Kill the X server at once, as a crash or a logout does; the test's connection is gone with it.
void KillServer();
// Have the server drop every client owning a top-level window, as `xdotool windowkill` does.
void KillClients();
// Mapped children of the root window: the programs' windows (the full screen has one too).
int CountMappedTopLevels();
// Kill whatever is still running, close the connection, remove the scratch directory.
void StopEverything();
// Destroy the program's window from outside, as a window manager's kill or `xdotool windowclose` does.
void DestroyWindow();
// A black window over the program's, mapped and destroyed again: the program's window is uncovered
// and must draw its picture again.
void CoverWindowAMoment();
// A black window of the test's own at (0, 0), mapped, as a screen-saver daemon makes one for a program to
// draw in: it becomes the window that Capture reads and DestroyWindow destroys. `depth` 32 asks for a
// visual with an alpha channel; 0 takes the screen's own. Its id, or 0 when it could not be made.
unsigned long CreateTestWindow(int width, int height, int depth = 0);
// Resize that window, as the daemon's settings program does with its preview.
void ResizeTestWindow(int width, int height);

// Ask the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void RequestClose();
// The window's class hint as "name/class", its title, and whether it carries an icon of its own.
std::string WindowClass();
std::string WindowTitle();
bool WindowHasIcon();

// Input, always with the pointer inside the window so that the keyboard focus is there.
void MovePointer(int x, int y);
void Key(KeySym sym, bool down);
void Button(int button, bool down);

// The window's top `rows` rows, all of it by default, each channel scaled to 0..255.
Picture Capture(int rows = 0);
uint32_t At(const Picture &picture, int x, int y);
// Poll the window until `test` holds; the last picture read is left in `last`.
bool WaitForPicture(const std::function<bool(const Picture &)> &test, double seconds, Picture *last = nullptr,
                    int rows = 0);

// Picture tests. Regions are [x0, x1) x [y0, y1), clipped to the picture.
bool IsBlack(const Picture &picture, int fromRow);
int CountLit(const Picture &picture, int x0, int y0, int x1, int y1);
// Which quarters of the picture (below the overlay) have shown something lit so far.
struct Quarters {
  bool lit[4] = {};
};
// Adds what `p` lights to `seen`; true once every quarter has been lit.
bool AddQuarters(Quarters *seen, const Picture &p);
// Lit pixels in every quarter of the picture below the overlay, seen over the pictures of `seconds`.
bool LightsEveryQuarter(double seconds);
int CountColour(const Picture &picture, uint32_t colour, int x0, int y0, int x1, int y1);
// Reads the glyphs of the overlay font from the bfont.pcx that the program is given.
bool LoadGlyphs();
// The text of the overlay line at `top` (in the font's rows, scaled as the program scales its overlay
// on a wide window), read from pixels of exactly `ink` with the glyphs of bfont.pcx;
// "" when no pixel of that colour is in the line, '?' for a cell matching no glyph.
std::string ReadLine(const Picture &picture, int top, uint32_t ink = WHITE);
// The rate the frame-rate line shows ("%i FPS"), or -1 when it shows no such line.
int ShownFrameRate(const Picture &picture);
// The median of the rates the frame-rate line shows in `samples` readings a tenth of a second apart
// (the first, measured over the start-up, is one of many), -1 if it shows none.
int MedianFrameRate(int samples);
// The commonest length of runs of equal, lit pixels along row y (horizontal) or column x (vertical).
int CommonRun(const Picture &picture, int fixed, bool horizontal);

// The two status lines as read from the window.
struct StatusLines {
  std::string top;
  std::string bottom;
};

// Hold the keys until the status lines satisfy `wanted`, release them, and return the last status
// shown before the lines went: a command that repeated after the release shows up there.
StatusLines PressUntil(std::initializer_list<KeySym> keys, const std::function<bool(const StatusLines &)> &wanted);
// Hold the keys until their command stops showing status lines while still held, which happens only
// when it has reached its bound (a held key repeats; with Control in every frame); the last status.
StatusLines HoldUntilBound(std::initializer_list<KeySym> keys);
// Wait until no status line is shown (white text) any more.
bool WaitStatusGone(double seconds);
// Hold the right button at (x, y), with the modifiers held, until the brush shows there; that picture.
Picture PaintSpot(int x, int y, std::initializer_list<KeySym> modifiers = {});
// Control and F held down to no entity in use, then wait for the picture to fade out (frame-rate line
// off): from then on only the test draws.
void EmptyTable();
// Escape held: the program must end.
int Quit(double seconds);

// Journals replayed by kivra-record: the frames the program's own stretch makes, which every shot
// of the window must be.
// The pixels of an 8-bit RGB or RGBA PNG as 0xRRGGBB; empty when unreadable.
Picture ReadPng(const std::string &path);
// Replays `journal` with kivra-record in `directory` (beside the run's kivra.cfg and font), by default
// every frame to frame%05d.png; the recorder's exit status.
int Replay(const std::string &directory, const std::string &journal, const std::string &output = "frame%05d.png");
std::vector<Picture> ReplayedFrames(const std::string &directory);
std::string ReadText(const std::string &path);
// Distinct window pictures, in order, from the first lit one.
void Shoot(std::vector<Picture> *shots);
// Every shot equals one replayed frame, pixel for pixel (or frame k's top rows over frame k - 1, as a
// capture between two requests of one frame catches it), and they come in the order they were taken.
void ExpectShotsAmongFrames(const std::vector<Picture> &shots, const std::vector<Picture> &frames);

// The Render composites every client sends the server, counted from the start (the X RECORD
// extension, on connections of their own); false when the server cannot record them.
bool StartCountingComposites();
long CompositesCounted();
void StopCountingComposites();

class KivraWindow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Start with these settings and wait for the window; pointer parked in the picture.
  void Launch(const Settings &settings = Settings());
};
