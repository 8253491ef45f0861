// The program's roof: the command line, start-up and shutdown, the window, and the frame loop that
// drives every subsystem.
#pragma once

#include <string>

#include "app/app.h"

//---------------------------------------------------------------- Command line (program/arguments.cpp)
// What the command line asks of this run. A field at its "not given" value leaves the settings
// file's word (or the default) alone; without arguments the run is the plain program.
struct RunOptions {
  bool help = false;        // --help, -h: the usage on standard output, then end
  bool version = false;     // --version
  bool fullscreen = false;  // --fullscreen: as "fullscreen = 1"
  int width = 0;            // --size WxH: the window's size; 0 when not given
  int height = 0;
  int maxFPS = -1;          // --max-fps N, 0..1000; -1 when not given
  int showFPS = -1;         // --show-fps 0|1; -1 when not given
  bool seedGiven = false;   // --seed N: the generator's seed instead of the calendar time
  unsigned seed = 0;
};
extern RunOptions runOptions;
extern const char *const USAGE;  // the options, as --help shows them
// Reads argv into runOptions; false with a one-line `error` naming the option at fault.
bool ParseArguments(int argc, char **argv, std::string *error);
// Lays runOptions over the settings read from the file (called right after ReadConfig).
void ApplyArguments();

//---------------------------------------------------------------- Start-up and shutdown (program/startup.cpp)
void init();
void StartUp();
void ShutDown();
// Takes over Xlib's error handlers (called before the library starts): notes X errors about the
// window, and ends the process with status 1 when the X connection is lost. WindowLost() is true
// once the window was destroyed from outside.
void WatchWindow();                       // program/window.cpp
bool WindowLost();
// The window's class "kivra" and the program's icon, before the library starts and makes its window.
void NameWindow();
// Once the window is open: its close button ends the run as Escape does; CloseRequested() tells.
void AcceptCloseButton();
bool CloseRequested();

//---------------------------------------------------------------- The frame (program/frame.cpp)
// One frame of the loop; false once Escape or the close button ends the run.
bool RunFrame();
void PresentFrame();
void DrawOverlay();
// Renews fps in even frames from the two-frame duration ending at the reading `now`.
void UpdateFrameRate(long now);
// Milliseconds of elapsed time since the process started.
long ClockMs();
bool EndFrame();
// Waits for the next frame's turn under maxFPS; false when Escape was held or pressed, or the window
// closed, meanwhile.
bool PaceFrame();
