// The program's roof: the command line, start-up and shutdown, the window, and the frame loop that
// drives every subsystem.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/looks.h"

//---------------------------------------------------------------- Command line (program/arguments.cpp)
// What the command line asks of this run. A field at its "not given" value leaves the settings
// file's word (or the default) alone; without arguments the run is the plain program.
struct RunOptions {
  bool help = false;        // --help, -h: the usage on standard output, then end
  bool version = false;     // --version
  SettingLayer settings;    // the settings' options (SETTINGS), over kivra.cfg's
  bool seedGiven = false;   // --seed N: the generator's seed instead of the calendar time
  unsigned seed = 0;        //   the seed the run uses, once start-up has chosen it
  bool root = false;           // --root, -root: draw into $XSCREENSAVER_WINDOW, else the root window
  bool windowIdGiven = false;  // --window-id ID, -window-id ID: draw into that window
  unsigned long windowId = 0;
  int tour = -1;               // --tour SECONDS, 0..86400 (0: none); -1 when not given
  std::string journal;         // --journal FILE: the session written there; "" for none
  int audio = -1;              // --audio [SOURCE] 1, --no-audio 0; -1 when neither: kivra.cfg's
                               //   [Audio] "source" decides
  std::string audioSource;     //   the source --audio names; "" for kivra.cfg's, else the default
                               //   output's monitor
  std::string lookName;        // --look NAME|FILE: the look to start with; "" for none
  std::string looksDirectory;  // --looks DIR: looked in first for looks; "" for none
  bool listLooks = false;      // --list-looks: the looks' names on standard output, then end
};
extern RunOptions runOptions;
// The look --look chose, read before the window opens; a journal keeps it. Its name is "" for none.
extern Look chosenLook;
// Reads --look's file into chosenLook, its warnings on standard error; false with `error` when it
// cannot be read or holds a value refused.
bool ChooseLook(std::string *error);
// --list-looks: one line per look, the name --look takes and the name the look gives itself.
void PrintLooks();
std::string KivraUsage();  // the options, as --help shows them
// Reads argv into runOptions; false with a one-line `error` naming the option at fault.
bool ParseArguments(int argc, char **argv, std::string *error);
// An X window's number as screen savers are handed it: decimal, or hexadecimal after "0x".
bool ReadWindowId(const std::string &text, unsigned long *id);
// Whether the command line asks to draw into a window the program did not make (--root, --window-id).
bool SaverMode();

//---------------------------------------------------------------- Session journal (program/journal.cpp)
// With --journal, every frame's input is written as a script kivra-record replays frame for frame:
// a header (format, version, seed, window size, settings), then per frame what changed in the
// pointer, the buttons and the named keys after the frame's poll, when it was shown and the
// frame-rate line's figure (each only where it changed), then "end FRAMES". Lines go to a
// temporary file beside FILE, each frame's in one write and only whole lines, and the file is
// renamed to FILE when the run ends; a name held by anything but a regular file is never replaced.
// A write that fails (a full disk) stops the journal where it is. Without --journal none of these
// does anything.
// Before the window opens: the temporary file made, at the umask's mode, and its opening lines
// written. 0, or the status to end with and a one-line `error`: 2 for a name it may not take or a
// directory it may not write in, 1 for a disk that takes nothing (full, or over its quota).
int OpenJournal(const std::string &path, std::string *error);
void WriteJournalHeader(unsigned seed);                          // once the window's size is known
void JournalFrame();                                             // after the frame's poll
// Once the frame is shown: its time, when a replay would not count it to within a few milliseconds,
// and the figure its frame-rate line showed, when that changed; then the frame's lines are written.
void JournalShown();
// After the last frame: the end line, then the file takes its name, keeping the mode of an earlier
// file there. False with a one-line `report` (without the option's name) when anything of the session
// was lost or left under the temporary name; true with one when a session that ended before its first
// frame kept no journal, as one with no frame would replay nothing.
bool CloseJournal(std::string *report);
void DiscardJournal();                                           // a failed start: no file is left
// The X connection is lost: the journal is finished on the calling thread, whatever the main thread
// is doing, and never touched again. The text to add to the loss's line: "; --journal: ...", or "".
std::string FinishJournalAtLoss();
// Appends whole lines to `fd`, whose first `*size` bytes are whole lines: all of `text`, or, when a
// write fails or is cut short, nothing, the file cut back to `*size` and `*error` set to the errno.
bool AppendWholeLines(int fd, const std::string &text, off_t *size, int *error);

//---------------------------------------------------------------- Stop signals (program/signals.cpp)
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only ask the run to end. The program's loop then ends it in
// order, as Escape does (the journal finished, the library shut down); a recording stops after its
// frame and removes its files. Then the process dies by that signal, as its caller asked. Caught
// first thing in main, and kept over the library's start-up, which would put its own handlers in;
// one ignored from the start (nohup) stays ignored.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
extern volatile sig_atomic_t stopSignal;  // the first stop signal to come, set from its handler; 0 before
void CatchStopSignals();
int StartLibraryKeepingStopSignals();  // allegro_init, with the stop signals kept ours
// The process's last step, once its run has ended in order: standard output is flushed, and a write
// that failed there (a full disk, a closed descriptor) is told in one line after `program`'s name,
// turning a status of 0 into 1; a reader that went away (EPIPE) is no failure. Then, after a stop
// signal, the library is shut down and the process dies by that signal with its default action (and
// no core: nothing is left to explain). Otherwise returns the status to exit with.
int EndProcess(const char *program, int status);

//---------------------------------------------------------------- Start-up and shutdown (program/startup.cpp)
void init();
void StartUp();
void ShutDown();
// A run's end at a failure: `line` on standard error, and `status` returned to end the run with.
int TellFailure(int status, const std::string &line);
// Takes over Xlib's error handlers (called before the library starts): notes X errors about the
// window, and ends the process with status 1 when the X connection is lost. WindowLost() is true
// once the window was destroyed from outside.
void WatchWindow();                       // program/window.cpp
bool WindowLost();
// The window's class "kivra" and the program's icon, before the library starts and makes its window.
void NameWindow();
// Before the window opens: its close button ends the run as Escape does; CloseRequested() tells.
void AcceptCloseButton();
bool CloseRequested();
// Once the window is open: the library's shared picture segment goes when the process does.
void MarkScreenSegment();
// Every shared-memory segment made so far goes when the last process using it lets go: called once the
// server has attached them, and when the connection is lost before it could.
void MarkSegmentsForRemoval();
// Once the canvas is made: where the server shares memory with us, the canvas is made anew inside an
// image of our own that the window is shown from, and ShowCanvas puts it there in one request.
void ShowCanvasFromOwnImage();
// The composed canvas on the window, with the screen acquired.
void ShowCanvas();
// How ShowCanvas reaches the window, in words.
const char *ShowingWay();
// This frame's picture goes to the window (or the saver's target) through the presenter, which lets
// the server stretch it (ServerStretchReady).
bool ScalesOnServer();
// Once the window is shown from the program's own image, and unless a journal is written: the window
// accepts any size from the user or the window manager (up to the largest window side), which
// FollowWindowSize then gives the canvas.
void LetWindowResize();
// Before a frame: a new size of the window becomes ARESX x ARESY, with the canvas and the pointer's
// range made anew for it, as a start at that size would make them; false when memory ran out for it
// and for the old size too, after which PictureLost() is true and the run ends with status 1.
bool FollowWindowSize();
bool PictureLost();

//---------------------------------------------------------------- Monitors (program/monitors.cpp)
struct _XDisplay;  // Xlib's Display, named without Xlib's header, whose macros would reach every includer
// A monitor's rectangle on the screen.
struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;
};
// The server's monitors: RandR's list where it reaches across the whole screen, else Xinerama's heads,
// else the screen as one.
std::vector<MonitorArea> ListMonitors(_XDisplay *display);
// Whether the monitors reach exactly to the right and bottom edges of a screen of that size.
bool ReachAcross(const std::vector<MonitorArea> &monitors, int width, int height);
// `wanted` where the list has it, else the monitor holding the point (x, y), else the first.
int PickMonitor(const std::vector<MonitorArea> &monitors, int wanted, int x, int y);
// PickMonitor at the pointer's place on the screen.
int ChooseMonitor(_XDisplay *display, const std::vector<MonitorArea> &monitors, int wanted);
// The program's window on monitor `index` of the list, covering `area`, in the full-screen state a
// window manager knows; false when the library cannot open the window.
bool OpenOnMonitor(const MonitorArea &area, int index);
// Once the window accepts any size: the full screen asked of the window manager (nothing when the
// window fills no monitor).
void AskForFullScreenMonitor();

//---------------------------------------------------------------- The frame (program/frame.cpp)
// One frame of the loop; false once Escape or the close button ends the run.
bool RunFrame();
void PresentFrame();
void DrawOverlay();
// The overlay's text is drawn this many times its font's size on a window `width` pixels wide, at
// rows and edges scaled alike: on a big window 8 pixels are a speck.
int OverlayScale(int width);
// True while a replay sets fps to the figures a session's frame-rate line showed: the line draws fps
// as it is instead of measuring.
extern bool frameRateReplayed;
// False in the screen saver: a command's status lines count down unseen, and the tour's moves change
// the look silently.
extern bool statusLinesShown;
// Renews fps in even frames from the two-frame duration ending at the reading `now`.
void UpdateFrameRate(long now);
// Milliseconds of elapsed time since the process started.
long ClockMs();
bool EndFrame();
// Waits for the next frame's turn under maxFPS; false when Escape was held or pressed, or the window
// closed, meanwhile.
bool PaceFrame();
// Waits until the clock reaches `turn`, asking `endAsked` before each slice of the wait; false once it
// says the run is to end.
bool WaitInSlicesUntil(std::chrono::steady_clock::time_point turn, bool (*endAsked)());
// The turn after the one due at `turn` for a frame that began at `began`: a period later, or a period
// after `began` once it began late, so that no frame is cut short to catch up.
std::chrono::steady_clock::time_point NextTurn(std::chrono::steady_clock::time_point turn,
                                               std::chrono::steady_clock::time_point began,
                                               std::chrono::steady_clock::duration period);

//---------------------------------------------------------------- Screen saver (program/saver.cpp)
// The whole run there, as a screen-saver daemon expects of the programs it starts: the frame runs
// headless (no window of its own, no keyboard or mouse) and is shown in the target at its size until
// a stop signal or the target's destruction. Returns the exit status: 0 at either, 1 when the X
// connection is lost or memory runs out, 2 when the target names no window that can show the
// picture, 255 when no display can be opened; every failure says so in one line.
int RunSaver();

//---------------------------------------------------------------- The tour (program/tour.cpp)
// With nobody at the keys, every `periodMs` milliseconds of the clock one command of the keys, picked
// at random from the good-looking ones that keep a frame cheap, performed as typed (the key held for
// one frame) or a burst at a random point (the left button held for one frame): the first frame at or
// after each period's end makes it, however slow the frames. Its own generator, seeded with `seed`,
// picks the moves, so that the picture's draws stay the program's. A period of 0 tours nothing.
// `startMs` is the clock's reading at the start.
void StartTour(unsigned seed, long periodMs, long startMs);
// Before a frame, at the clock's reading `nowMs`: holds the key or the button of the move that is
// due, if any.
void HoldTourMove(long nowMs);
// After the frame: lets it go again.
void ReleaseTourMove();

//---------------------------------------------------------------- The tour of looks (program/looktour.cpp)
// The screen saver's tour of `looks`: each period of the clock (`periodMs` milliseconds from the
// reading `startMs`) the next look of a round that shows every look once, in an order shuffled anew
// for each round by its own generator (seeded with `seed`) and never showing one look twice in a row.
// A look is laid over `under` (its `look` layer left out), its resolution left to the saver. Returns
// the first look's layer, for the saver's start; an empty list tours nothing.
const SettingLayer &StartLookTour(const std::vector<Look> &looks, const SettingLayers &under, unsigned seed,
                                  long periodMs, long startMs);
// Before a frame, at the clock's reading `nowMs`: the next look when it is due, its shapes, modes and
// switches at once and its numbers eased over a second from the values shown, the picture kept.
void StepLookTour(long nowMs);
// The index in `looks` of the look shown.
size_t LookTourShown();
// A look as the saver shows it on a picture `width` wide, its resolution: as many entities for the
// area and each as large for the width as on the picture the look was made on (its own resolution,
// else the program's 200x150), so that a screen's finer picture is as full as the window's, not
// sprinkled with specks.
SettingLayer FitLookToPicture(SettingLayer look, int width);

//---------------------------------------------------------------- The presenter (program/xpresent.cpp)
// The canvas shown in a window through Xlib: the program's own window, or another program's (a
// screen saver's target, the root window). Shared memory (MIT-SHM) where the server offers it, a
// plain upload where it does not (a remote display). The target's own visual decides the pixels: at
// 24 and 32 bits with the channels where the picture has them (red in bits 16..23, as the picture is
// made) the canvas is composed straight into the images the server reads.
// Takes `window` on `display` as the target, after WatchWindow's handlers were set (they stay behind
// ours). False with a one-line `error` when it names no window, or one that cannot show the picture
// (input only, or colours through a palette). `adopted`: the program's own window, with the library's
// display held, of which no input is selected (the library reads its events) and whose errors stay
// the library's.
bool OpenTarget(_XDisplay *display, unsigned long window, bool adopted, std::string *error);
// The target is another program's window, which only the presenter draws in.
bool TargetOpened();
// The target's size as the server last reported it; false once the target was destroyed.
bool TargetSize(int *width, int *height);
// With a canvas of its own (not held before): the canvas made anew, ARESX x ARESY, inside one of two
// shared images of the target's layout; false, nothing changed, where the server shares no memory with
// us or the layouts differ.
bool HoldCanvas();
// The canvas held, or else an image of its size to convert it into; false when memory runs out.
bool PrepareImages();
// The composed canvas on the target: a held canvas put in one request, not waited for, the next frame
// composed in the other image; else converted and put. Nothing once the target was destroyed.
void PresentCanvas();
// Part of the last picture put again: an uncovered part of the program's own window.
void RedrawArea(int x, int y, int width, int height);
// The server's own stretch (Render): where the target's server offers it and the canvas is held,
// the picture goes to the server as the row picture of PlainPictureRows, one canvas row per picture
// row (a fourteenth of a 4K canvas at the defaults), and the server repeats each row over its run of
// window rows, copied untransformed, taken for a layout only once the server was seen to show
// exactly the rows the program's own stretch takes. The overlay's rows are composed here and put
// first. False where the frame must be composed whole (smooth, a pass over the stretched picture,
// no Render, a server that samples otherwise) or KIVRA_SERVER_SCALING=0 is set.
bool ServerStretchReady();
extern bool serverScalingAllowed;  // false: never (set from KIVRA_SERVER_SCALING; the benchmark's rows)
// With ScalesOnServer: the frame composed for the server (ComposeForServer) into the row picture.
void ComposeRowPicture(int band);
// The canvas's top `band` rows and the row picture, composed, on the target: the band put, then
// the rows below it stretched by the server, top to bottom. Not waited for.
void ShowScaledPicture(int band);
// Window rows first .. end - 1, which all show row `row` of the row picture.
struct RowRun {
  int row, first, end;
};
// The runs of rows[k], the row picture's row for window row top + k, top to bottom.
std::vector<RowRun> RowRuns(const std::vector<int> &rows, int top);
// Frees what the target needed, and clears it to its own background unless it was destroyed: a
// desktop's root window gets its wallpaper back. The display stays open.
void CloseTarget();
