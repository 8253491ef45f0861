// kivra-record: the program's own frame, driven by a script instead of a person, written to a file.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "program/program.h"

// Every failure of the recorder is a text for the user and false.
inline bool Fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

//---------------------------------------------------------------- Script (tools/record/script.cpp)
enum EventKind { EVENT_POINTER, EVENT_BUTTON, EVENT_KEY, EVENT_FPS };

// One line of a script: from frame `frame` on, the pointer, a button or a key is in a new state.
struct ScriptEvent {
  long frame;       // counted from 0, never lower than the line before
  int line;         // line number in the script, from 1
  EventKind kind;
  int code;         // EVENT_KEY: a KEY_ code; EVENT_BUTTON: the button's bit in mouse_b; EVENT_FPS: the
                    //   figure a journal's frame-rate line showed from this frame on
  bool down;        // EVENT_KEY, EVENT_BUTTON: held from this frame on
  int x, y;         // EVENT_POINTER: window pixels, inside ARESX x ARESY
  bool replayed;    // EVENT_POINTER: a journal's, which gives the virtual pixel too
  int virtualX, virtualY;  // with `replayed`: the virtual pixel the session's frame found under x, y
};

// The newest format of journal this recorder reads: the number on a journal's "kivra-journal" line.
// Format 2 adds the frames' times and the frame-rate line's figures; format 3 the virtual pixel
// under the pointer, so that a replay in a window of any size is the session; format 4 the text of
// the look the session started with ("look" lines, the [Look] section's lines after its heading).
constexpr int JOURNAL_FORMAT = 4;
// A journal's window may be a full screen, as wide as X11 lets a screen be (its coordinates are 16-bit
// signed); its pixels are bounded by what one bitmap of the library holds (a size in an int).
constexpr long MAX_SCREEN_SIDE = 32767;
constexpr long MAX_SCREEN_PIXELS = (1L << 29) - 1;

// A journal's "FRAME time MS PERIOD" line: frame `frame` was shown `ms` milliseconds after frame 0,
// and the frames after it followed every `periodUs` microseconds until the next such line.
struct FrameTime {
  long frame;
  long ms;
  long periodUs;
};

// What a journal's header lines say; a script without a "kivra-journal" first line has none of them.
struct ScriptHeader {
  bool journal = false;  // the file opens with "kivra-journal N"
  int format = 0;        // N
  bool figures = false;  // the frame-rate line's figures are in its fps events (format 2 on)
  std::string version;   // the program's version that wrote it, informational
  bool seedGiven = false;
  unsigned seed = 0;
  int width = 0;  // the session's window size; a journal's pointer events lie inside it
  int height = 0;
  SettingLayer settings;  // its "setting" lines: the session's settings at its start, by variable
  std::string lookText;   // its "look" lines, without the word: the [Look] section's lines
  bool ended = false;  // the run ended in order and wrote its "end" line
  long end = 0;        // frames the session ran: its end line, or one past the last event when cut off
  std::vector<FrameTime> times;  // its time lines, frame 0's first; empty before format 2
};

// When frame `frame` of a journal with times was shown, in milliseconds from frame 0: the last time
// line up to it, counted on at that line's period.
double SessionTime(const ScriptHeader &header, long frame);

// Reads one line of an old-style script (no line end). A blank or comment line gives no event
// (*isEvent false). `lastFrame` is the frame of the event before; the window size for pointer events
// is ARESX x ARESY.
bool ParseScriptLine(const std::string &text, int line, long lastFrame, ScriptEvent *event, bool *isEvent,
                     std::string *error);
// The whole script or journal; an error names the file and line: "moves.txt:12: unknown event
// "jump"". Only a regular file is read, of at most 16 MiB and lines of at most 4096 bytes. A script's
// pointer events lie inside ARESX x ARESY, a journal's inside the size its header names.
bool ReadScript(const char *path, std::vector<ScriptEvent> *events, ScriptHeader *header, std::string *error);
inline bool ReadScript(const char *path, std::vector<ScriptEvent> *events, std::string *error) {
  ScriptHeader header;
  return ReadScript(path, events, &header, error);
}
// Sets key[], mouse_x, mouse_y or mouse_b as the event says, as a held key reads in a real window;
// a journal's pointer sets the replayed virtual pointer (pointerReplayed); an fps event sets the
// figure of the frame-rate line while frameRateReplayed.
void ApplyEvent(const ScriptEvent &event);

//---------------------------------------------------------------- Output (tools/record/output.cpp)
enum OutputKind { OUTPUT_WEBP, OUTPUT_GIF, OUTPUT_PNG, OUTPUT_PNG_SEQUENCE, OUTPUT_MP4, OUTPUT_WEBM };

// The kind an output path asks for by its extension (".webp", ".gif", ".png", ".mp4" or ".webm"; a
// "%04d" in a .png name asks for one file per kept frame, numbered from 0); false with `error` for any other.
bool OutputKindOf(const std::string &path, OutputKind *kind, std::string *error);
// How kept frames are written: a WebP's quality, the clip's size.
struct ClipStyle {
  int quality = -1;  // 0..100: lossy WebP of that quality, or a video's; -1: lossless WebP, a video's default
  int width = 0;     // the clip's size, at most the window's; 0: the window's own
  int height = 0;
  // Each kept frame's start in milliseconds from the clip's start, then the clip's end (one more
  // than the frames that may be kept); empty: the animation plays at its rate.
  std::vector<long long> times;
};
// Checks that the output can be written (a temporary file beside it) before anything is recorded.
// `rate` is the playback rate stored in an animation, frames per second; no file of the recording
// may replace `script` (empty for none).
bool OpenOutput(const std::string &path, int rate, const std::string &script, std::string *error,
                const ClipStyle &style = ClipStyle());
// Hands over one kept frame: the window's picture. A WebP or GIF frame stops early at a stop signal.
bool AddFrame(BITMAP *picture, std::string *error);
// Encodes what is still pending, checks every name the files are to take and then gives them those
// names, all or none: false, with every earlier file as it was, when one name cannot be taken or a
// stop signal came first. `bytes` is the total size.
bool FinishOutput(long *bytes, std::string *error);
// Removes every temporary file: nothing of a failed recording is left behind.
void AbandonOutput();

//---------------------------------------------------------------- Video (tools/record/video.cpp)
// Whether the kind is a video clip, MP4 or WebM.
bool VideoKindOf(OutputKind kind);
// Starts the encoder and writes the file's header to `name`; `shown` names the output in messages.
// `quality` is --quality, 0..100, or -1 for the codec's default (docs/recording.md).
// Time stamps count 1 / `ticksPerSecond` seconds; the clip plays about `framesPerSecond`. An MP4's
// sides are made even by leaving out the last column or row, as H.264 in 4:2:0 holds only even sides.
bool OpenVideo(OutputKind kind, const std::string &name, const std::string &shown, int width, int height,
               int quality, int ticksPerSecond, double framesPerSecond, std::string *error);
// One picture, 8-bit red, green, blue rows `rgbWidth` pixels long, shown from tick `time` on.
bool EncodeVideoFrame(const uint8_t *rgb, int rgbWidth, int64_t time, const std::string &shown, std::string *error);
// The last picture lasts until tick `end`; then what the encoder holds, and the file's index.
bool FinishVideo(int64_t end, const std::string &shown, std::string *error);
// Lets go of the encoder and closes the file, finished or not.
void CloseVideo();

//---------------------------------------------------------------- Recording (tools/record/record.cpp)
struct RecordOptions {
  unsigned seed = 0;
  bool seedGiven = false;  // without --seed or a journal, the calendar time seeds the generator
  long frames = 300;       // frames run, unless Escape ends the recording first
  bool framesGiven = false;
  long every = 1;  // the K-th, 2K-th, ... frame of the span written is kept
  int rate = 30;   // playback frames per second stored in an animation
  bool rateGiven = false;  // without --rate a journal with times plays at the session's pace
  SettingLayer settings;  // the settings' options (SETTINGS), over the journal's and kivra.cfg's
  SettingLayer replayed;  // the settings a journal's header gives that the replay takes
  std::string lookName;        // --look NAME|FILE: the look to record with; "" for none
  std::string looksDirectory;  // --looks DIR: looked in first for looks
  Look look;                   // the look read from --look (its name "" for none), over the journal's
  Look journalLook;            // the look a journal's session started with; its name "" for none
  long lookAt = -1;            // --look-at FRAME: the look in force once frame FRAME ran goes to the
                               //   output, a .look file, instead of a clip; -1 when not asked
  long from = 0;                 // frames before it are run but none is kept (--from, --skip)
  std::string fromName;          // the option that set it, for messages; empty when none did
  long to = 0;                   // with toGiven, the run ends before this frame
  bool toGiven = false;
  int quality = -1;              // 0..100: lossy WebP or a video of this quality; -1: lossless WebP, the
                                 //   video's default
  int scaleMilli = 0;            // --scale in thousandths, 50..1000: the clip's sides are this part of
                                 //   the window's; 0: not asked
  int outWidth = 0;              // --out-size: the clip's size; 0 when not asked
  int outHeight = 0;
  std::string script;
  bool scriptGiven = false;  // without --script, no input at all
  bool fpsLine = false;     // the frame-rate line, measuring the recorder (--fps-line, or an older journal's)
  bool fpsFigures = false;  // the frame-rate line, showing the figures the journal's session showed
  bool quiet = false;        // --quiet: no progress on standard error
  bool help = false;
  bool version = false;
  std::string output;
};

// How RecordFrames tells its progress on standard error.
enum ProgressStyle {
  PROGRESS_NONE,
  PROGRESS_BAR,    // a line redrawn in place, for a terminal
  PROGRESS_LINES,  // a line at every tenth of the run, for a log
};
extern ProgressStyle progressStyle;  // set by the command from --quiet and what standard error is; none by default

// Exit statuses.
constexpr int EXIT_RECORD_FAILED = 1;  // output or start-up
constexpr int EXIT_USAGE = 2;          // the command line, the script or the journal

// A stop signal (program.h) stops the recording after the frame it is in (a WebP or GIF frame being
// written stops early), and its files are removed.

// Reads the command line; false with `error` for unknown options, bad numbers and sizes out of range.
bool ParseOptions(int argc, char **argv, RecordOptions *options, std::string *error);
// Takes from a journal's header what the command line left open: seed, window size, frame-rate line
// and length. A value the command line gives instead, which makes the replay differ from the session,
// adds a line to `warnings`; a journal of format 3 on is the same session at any --size. False
// when an older journal's pointer leaves a window given by --size.
bool TakeJournal(const ScriptHeader &header, const std::vector<ScriptEvent> &events, RecordOptions *options,
                 std::vector<std::string> *warnings, std::string *error);
// The frames run and the span kept: --to ends the run (--frames may not be given with it), --from or
// --skip starts the span; a journal's span lies within its frames.
bool SettleSpan(const ScriptHeader &header, RecordOptions *options, std::string *error);
// What the options ask of their output: a frame kept at all, a GIF's rate of at most 50 frames a
// second, a WebP of at most INT_MAX milliseconds, a quality only for a WebP or a video.
bool CheckOptions(const RecordOptions &options, OutputKind kind, std::string *error);
// The clip's size for a window of `width` x `height`: --out-size, or --scale of the window (each side
// at least 1 pixel), or the window's own. False when --out-size is larger than the window.
bool ClipSizeOf(const RecordOptions &options, int width, int height, int *clipWidth, int *clipHeight,
                std::string *error);
// A WebP's sides are at most 16383 pixels, an MP4's at least 2; false for a clip outside them.
bool CheckClipSize(OutputKind kind, int clipWidth, int clipHeight, std::string *error);
// At a journal's own pace (it has times, and no --rate is given): each kept frame's start and the
// clip's end in `times`, as ClipStyle holds them, a kept frame lasting as long as the session showed
// it and the frames it stands for with --every. An animation's frame lasts at least as long as
// players show one (a GIF's 20 ms, a WebP's 11 ms), later ones catching up; false when the session
// was too fast for that. Leaves `times` empty at a fixed rate, and for PNG files.
bool ClipTimesOf(const ScriptHeader &header, const RecordOptions &options, OutputKind kind,
                 std::vector<long long> *times, std::string *error);
// The settings the program starts with: kivra.cfg, then the journal's it replays, then the options;
// starts the library the first time.
bool ReadSettings(const RecordOptions &options, std::string *error);
// --look's file into options->look, its warnings added to `warnings`; the journal's look (header)
// into options->journalLook. False with `error` for a look that cannot be read.
bool TakeLooks(const ScriptHeader &header, RecordOptions *options, std::vector<std::string> *warnings,
               std::string *error);
// --look-at's output: the look of the picture now, named after the output's file, by the journal's
// look's author under its licence where the session had one; written to options.output.
bool WriteLookAt(const RecordOptions &options, std::string *error);
// The program's start-up with a window-sized memory bitmap as the window: settings from kivra.cfg,
// then the options, then the seed, the font, the bitmaps and the entity table.
bool StartRecorder(const RecordOptions &options, std::string *error);
// Runs frames 0 .. frames - 1, each after applying its events, and hands every kept frame to
// `keep`, telling its progress as progressStyle asks; stops early at Escape, at a stop signal or when `keep` fails. Gives the number of frames
// run, or -1 when `keep` failed.
// Frames before `from` are run but never kept; the kept ones are the every-th, 2 every-th, ... from it.
long RecordFrames(const std::vector<ScriptEvent> &events, long frames, long every,
                  bool (*keep)(BITMAP *picture, void *context), void *context, long from = 0);
// Frames kept of `run` frames run.
inline long KeptOf(long run, long from, long every) { return run > from ? (run - from) / every : 0; }
