// kivra-record: the program's own frame, driven by a script instead of a person, written to a file.
#pragma once

#include <allegro.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/options.h"

// Every failure of the recorder is a text for the user and false.
inline bool Fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

//---------------------------------------------------------------- Script (tools/record/script.cpp)
enum EventKind { EVENT_POINTER, EVENT_BUTTON, EVENT_KEY };

// One line of a script: from frame `frame` on, the pointer, a button or a key is in a new state.
struct ScriptEvent {
  long frame;       // counted from 0, never lower than the line before
  int line;         // line number in the script, from 1
  EventKind kind;
  int code;         // EVENT_KEY: a KEY_ code; EVENT_BUTTON: the button's bit in mouse_b
  bool down;        // EVENT_KEY, EVENT_BUTTON: held from this frame on
  int x, y;         // EVENT_POINTER: window pixels, inside ARESX x ARESY
};

// Reads one line of text (no line end). A blank or comment line gives no event (*isEvent false).
// `lastFrame` is the frame of the event before; the window size for pointer events is ARESX x ARESY.
bool ParseScriptLine(const std::string &text, int line, long lastFrame, ScriptEvent *event, bool *isEvent,
                     std::string *error);
// The whole script; an error names the file and line: "moves.txt:12: unknown event "jump"". Only a
// regular file is read, of at most 16 MiB and lines of at most 4096 bytes.
bool ReadScript(const char *path, std::vector<ScriptEvent> *events, std::string *error);
// Sets key[], mouse_x, mouse_y or mouse_b as the event says, as a held key reads in a real window.
void ApplyEvent(const ScriptEvent &event);

//---------------------------------------------------------------- Output (tools/record/output.cpp)
enum OutputKind { OUTPUT_WEBP, OUTPUT_GIF, OUTPUT_PNG, OUTPUT_PNG_SEQUENCE };

// The kind an output path asks for by its extension (".webp", ".gif" or ".png"; a "%04d" in a .png
// name asks for one file per kept frame, numbered from 0); false with `error` for any other.
bool OutputKindOf(const std::string &path, OutputKind *kind, std::string *error);
// Checks that the output can be written (a temporary file beside it) before anything is recorded.
// `rate` is the playback rate stored in an animation, frames per second; no file of the recording
// may replace `script` (empty for none).
bool OpenOutput(const std::string &path, int rate, const std::string &script, std::string *error);
// Hands over one kept frame: the window's picture. A WebP or GIF frame stops early at a stop signal.
bool AddFrame(BITMAP *picture, std::string *error);
// Encodes what is still pending, checks every name the files are to take and then gives them those
// names, all or none: false, with every earlier file as it was, when one name cannot be taken or a
// stop signal came first. `bytes` is the total size.
bool FinishOutput(long *bytes, std::string *error);
// Removes every temporary file: nothing of a failed recording is left behind.
void AbandonOutput();

//---------------------------------------------------------------- Recording (tools/record/record.cpp)
struct RecordOptions {
  unsigned seed = 0;
  bool seedGiven = false;  // without --seed, the calendar time seeds the generator, as in the program
  long frames = 300;       // frames run, unless Escape ends the recording first
  long every = 1;          // the K-th, 2K-th, ... frame is kept
  int rate = 30;           // playback frames per second stored in an animation
  int width = 0;           // window size from --size; 0 keeps the one kivra.cfg gives
  int height = 0;
  std::string script;
  bool scriptGiven = false;  // without --script, no input at all
  bool fpsLine = false;
  std::string output;
};

// Exit statuses.
constexpr int EXIT_RECORD_FAILED = 1;  // options, output or start-up
constexpr int EXIT_SCRIPT_ERROR = 2;

// The signals that stop a recording and remove its files.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// The first stop signal, set from its handler: the recording stops after the frame it is in (a WebP
// or GIF frame being written stops early), and its files are removed.
extern volatile sig_atomic_t stopSignal;

// Reads the command line; false with `error` for unknown options, bad numbers and sizes out of range.
bool ParseOptions(int argc, char **argv, RecordOptions *options, std::string *error);
// What the options ask of their output: a frame kept at all, a GIF's rate of at most 50 frames a
// second, a WebP of at most INT_MAX milliseconds.
bool CheckOptions(const RecordOptions &options, OutputKind kind, std::string *error);
// Catches the stop signals, except one ignored from the start (nohup), which stays ignored.
void CatchStopSignals();
// The program's start-up with a window-sized memory bitmap as the window: settings from kivra.cfg,
// then the options, then the seed, the font, the bitmaps and the entity table.
bool StartRecorder(const RecordOptions &options, std::string *error);
// Runs frames 0 .. frames - 1, each after applying its events, and hands every kept frame to
// `keep`; stops early at Escape, at a stop signal or when `keep` fails. Gives the number of frames
// run, or -1 when `keep` failed.
long RecordFrames(const std::vector<ScriptEvent> &events, long frames, long every,
                  bool (*keep)(BITMAP *picture, void *context), void *context);
