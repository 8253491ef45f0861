// kivra-record: the program's own frame, driven by a script instead of a person, written to a file.
#pragma once

#include <allegro.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "app/hearing.h"
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "app/options.h"
#include "program/program.h"
#include "song.h"

// Every failure of the recorder is a text for the user and false.
inline bool Fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

//---------------------------------------------------------------- Script (tools/record/script.cpp)
enum EventKind { EVENT_POINTER, EVENT_BUTTON, EVENT_KEY, EVENT_FPS, EVENT_SOUND };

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
  FrameSound sound;  // EVENT_SOUND: what the session's frame played to, from this frame on (its
                     //   onsets in this frame only)
};

// The newest format of journal this recorder reads: the number on a journal's "kivra-journal" line.
// Format 2 adds the frames' times and the frame-rate line's figures; format 3 the virtual pixel
// under the pointer, so that a replay in a window of any size is the session; format 4 the sound
// each frame played to ("FRAME sound ...") and the [Audio] settings, and the text of the look the
// session started with ("look" lines, the [Look] section's lines after its heading).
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
// The formats, one row each, in the order messages list them.
enum OutputKind { OUTPUT_WEBP, OUTPUT_GIF, OUTPUT_MP4, OUTPUT_WEBM, OUTPUT_PNG, OUTPUT_PNG_SEQUENCE, OUTPUT_KIND_COUNT };

// For a numbered output: false with `error` when a name its first `count` kept frames would take is
// held by anything but a regular file (a directory, a named pipe, a device, a symbolic link).
bool CheckNumberedNames(const std::string &path, long count, std::string *error);
// How kept frames are written: a WebP's quality, the clip's size.
struct ClipStyle {
  int quality = -1;  // 0..100: lossy WebP of that quality, or a video's; -1: lossless WebP, a video's default
  int width = 0;     // the clip's size, at most the window's; 0: the window's own
  int height = 0;
  // Each kept frame's start in milliseconds from the clip's start, then the clip's end (one more
  // than the frames that may be kept); empty: the animation plays at its rate.
  std::vector<long long> times;
  // A video's sound track: the song's track from `songStart` seconds on, as long as the pictures
  // (silence after the song's end); nullptr: none.
  const Song *song = nullptr;
  double songStart = 0;
  long long lengthMs = 0;  // how long the clip plays when every frame asked for is kept
  long frames = 0;         // the frames asked for
  // --max-size: the clip's files hold at most this many bytes; 0: any. The recorder tries again
  // when a try comes out larger: `tries` made so far, the last of them aiming its rate control at
  // `aimedBytes` (0: it aimed at none) and making `lastBytes` (or, stopped early, as many as it
  // was on course for).
  long long maxBytes = 0;
  int tries = 0;
  long long aimedBytes = 0;
  long long lastBytes = 0;
  long lastEvery = 1;  // that try kept one frame in this many of those handed over
  int lastQuality = -1;  // its quality, for a writer that chooses one; -1: lossless or none
};

// How the clip being written keeps within its --max-size.
struct SizeFit {
  std::string chosen;  // what its writer chose, for a line on standard error; empty: nothing asked
  long long over = 0;  // the bytes the try made, or was on course for, when larger than the limit
  bool impossible = false;  // even the writer's smallest choice is larger: no further try
  long long aimed = 0;      // the bytes its rate control aimed at; 0: none
  long every = 1;           // it keeps one frame in this many of those handed over
  int quality = -1;         // the quality it chose, if it chooses one
};
extern SizeFit sizeFit;  // the writers' report on the current clip; set anew by OpenOutput
// The tries a clip gets to fit its --max-size.
constexpr int MAX_SIZE_TRIES = 6;
// The part of --max-size a writer first aims at: the rate controls keep their average within some
// per cent of their aim.
constexpr double SIZE_AIM = 0.95;
// The bytes a writer's rate control aims at in this try: SIZE_AIM of the limit, or after a try that
// aimed and came out larger, that try's aim lowered by how much it was over, and 3 % more.
inline long long AimedBytes(const ClipStyle &style) {
  if (style.aimedBytes <= 0 || style.lastBytes <= 0) return static_cast<long long>(style.maxBytes * SIZE_AIM);
  return static_cast<long long>(static_cast<double>(style.aimedBytes) * style.maxBytes / style.lastBytes * 0.97);
}

// The clip being written, which its format's writer is handed at each step.
struct OutputClip {
  const struct OutputFormat *format = nullptr;
  std::string path;  // the output as named; a numbered one still holds its "%d"
  int rate = 0;      // frames a second, without style.times
  ClipStyle style;
  int quality = -1;  // the style's, else the format's default: 0..100, or -1 for lossless
  long kept = 0;     // frames handed over so far
  // Every file is written under a temporary name beside its own and renamed only when all are done.
  std::vector<std::string> temporaryNames;
  std::vector<std::string> finalNames;
  // The script, which no finished file may replace; `protecting` is false without one.
  bool protecting = false;
  struct stat protectedFile = {};
  int width = 0;  // the clip's size, that of every picture
  int height = 0;
  // The last kept picture at the clip's size as the window holds its pixels (32 bits a pixel, the
  // channels in the bytes WindowBytesOf names): the window's own rows at its size, else `scaled`.
  // Valid while the writer's `add` runs.
  const uint8_t *pixels = nullptr;
  int stride = 0;  // bytes from the start of one row to the next
  std::vector<uint32_t> scaled;
  // For the writers that do not take the window's pixels: the picture as 8-bit red, green, blue, row by row.
  std::vector<uint8_t> picture;
};

// Which byte of a window pixel, in memory order, holds each channel (0 to 3).
struct WindowBytes {
  int red, green, blue;
};
WindowBytes WindowBytesOf();

// What a format is and can do, and its writer: `begin` once the clip's first file has its temporary
// name, `add` for each kept picture, `end` once all are in; `release` lets go of everything the
// writer holds, closing its files, after `end` or instead of it. A writer leaves out (nullptr) a step
// it has nothing to do in.
struct OutputFormat {
  OutputKind kind;
  const char *extension;  // lower case, with its dot
  bool numbered;          // one file per kept frame, its name's "%d" or "%0Nd" the frame's number
  const char *called;     // the format in messages: "a WebP"
  const char *player;     // what plays it, in messages on rates and lengths: "a WebP animation"
  bool lossy;             // takes --quality
  const char *whyNoQuality;  // when not lossy, why
  int defaultQuality;     // the quality without --quality; -1: lossless
  int smallestSide;       // in pixels
  int largestSide;        //   0: as large as a window
  int highestRate;        // --rate at most, frames a second; 0: any
  int shortestFrame;      // milliseconds that players show a frame at least; 0: the format keeps no times
  long long longest;      // milliseconds that it plays at most; 0: any
  bool steadyRate;        // a journal's clip plays at one rate unless --exact-times: editors and
                          //   sites want one; else it keeps the session's own times
  bool takesWindowPixels;  // its writer reads the picture as the window holds it, never as red, green, blue
  bool (*begin)(OutputClip *clip, std::string *error);
  bool (*add)(OutputClip *clip, std::string *error);
  bool (*end)(OutputClip *clip, std::string *error);
  void (*release)();
};

// The kind an output path asks for by its extension (".webp", ".gif", ".png", ".mp4" or ".webm"; a
// "%04d" in a .png name asks for one file per kept frame, numbered from 0); false with `error` for any other.
bool OutputKindOf(const std::string &path, OutputKind *kind, std::string *error);
// Checks that the output can be written (a temporary file beside it) before anything is recorded.
// `rate` is the playback rate stored in an animation, frames per second; no file of the recording
// may replace `script` (empty for none).
bool OpenOutput(const std::string &path, int rate, const std::string &script, std::string *error,
                const ClipStyle &style = ClipStyle());
// Hands over one kept frame: the window's picture, a 32-bit memory bitmap. A WebP or GIF frame stops
// early at a stop signal.
bool AddFrame(BITMAP *picture, std::string *error);
// Encodes what is still pending, checks every name the files are to take and then gives them those
// names, all or none: false, with every earlier file as it was, when one name cannot be taken or a
// stop signal came first. `bytes` is the total size.
bool FinishOutput(long *bytes, std::string *error);
// Removes every temporary file: nothing of a failed recording is left behind.
void AbandonOutput();
// For the writers: a new empty file beside `path` (its name in *name, and among the clip's temporary
// names); kept frame `frame`'s start in milliseconds from the clip's start (the session's times, or
// whole ones at the rate so that the clip keeps it on average); a numbered output's name for `number`.
bool CreateTemporary(OutputClip *clip, const std::string &path, std::string *name, std::string *error);
long long PlaybackTime(const OutputClip &clip, long frame);
std::string NumberedName(const std::string &path, long number);
// For a writer that stops a try as soon as it is larger than --max-size: false with `error` when the
// clip's `made` bytes so far, of `done` frames of `frames`, are, and what they come to over the whole
// clip in sizeFit.over.
bool WithinMaxSize(const OutputClip &clip, long long made, long done, long frames, std::string *error);

//---------------------------------------------------------------- WebP (tools/record/webp.cpp)
bool AddWebpFrame(OutputClip *clip, std::string *error);
bool EndWebp(OutputClip *clip, std::string *error);
void ReleaseWebp();
// How many threads encode a WebP clip at once: one per core the recorder may run on, up to a limit.
int WebPWorkers();

//---------------------------------------------------------------- GIF (tools/record/gif.cpp)
bool AddGifFrame(OutputClip *clip, std::string *error);
bool EndGif(OutputClip *clip, std::string *error);
void ReleaseGif();

//---------------------------------------------------------------- PNG (tools/record/png.cpp)
bool EndPng(OutputClip *clip, std::string *error);       // the last kept picture
bool AddNumberedPng(OutputClip *clip, std::string *error);  // every kept picture, a file each

//---------------------------------------------------------------- Memory (tools/record/memory.cpp)
// Whether the buffers of a recording of `kind` from a `width` x `height` window into a `clipWidth` x
// `clipHeight` clip fit in the memory the recorder may have: the system's available memory and the
// process's limits (ulimit -v, -d). False with `error` saying how much it needs, how much there is
// and the largest window of that shape that fits.
bool CheckMemory(OutputKind kind, int width, int height, int clipWidth, int clipHeight, std::string *error);

//---------------------------------------------------------------- Video (tools/record/video.cpp)
// Starts the encoder and writes the file's header. Time stamps count milliseconds at the session's
// times, else frames at the rate. An MP4's sides are made even by leaving out the last column or
// row, as H.264 in 4:2:0 holds only even sides.
bool BeginVideo(OutputClip *clip, std::string *error);
// The picture, shown from its kept frame's time on.
bool AddVideoFrame(OutputClip *clip, std::string *error);
// The last picture lasts until the clip's end; then what the encoder holds, and the file's index.
bool EndVideo(OutputClip *clip, std::string *error);
// Lets go of the encoder and closes the file, finished or not.
void ReleaseVideo();
// Whether a clip of this kind carries a song's sound (AAC in an MP4, Opus in a WebM).
bool CarriesSound(OutputKind kind);
// The window's 32-bit pixels as FFmpeg's converter names their layout; AV_PIX_FMT_NONE for one it has no name for.
AVPixelFormat WindowPixelFormat();

//---------------------------------------------------------------- YUV (tools/record/yuv.cpp)
// The clip's picture (`pixels`, rows `stride` bytes apart, as OutputClip holds it) in 4:2:0 YUV with
// the BT.709 matrix in video range, byte for byte the planes FFmpeg's converter (libswscale, exact
// rounding, area filter) gives for it: Y, U, V into `planes`, rows `strides` bytes apart. A picture
// of odd width is read one pixel past each row, as the converter reads it.
void WindowToYuv(const uint8_t *pixels, int stride, int width, int height, uint8_t *const planes[3],
                 const int strides[3]);
// Whether WindowToYuv gives the converter's planes at this height: an even one of 4 rows or more
// (the converter weighs a last odd row, and a single pair of rows, otherwise).
bool WindowYuvFits(int height);

//---------------------------------------------------------------- The formats, indexed by kind
// The messages list the formats in this order. A GIF's delays are whole hundredths of a second, and
// browsers show one of 0 or 1 for a tenth; they hold a GIF frame of 10 ms or less for 100 ms, a
// WebP's below 11 ms likewise. The library's player counts a WebP's times in int milliseconds. Both
// video defaults are the knee of the measured table, where each step up costs half as many bytes
// again for a decibel or less, and give the default picture about 34 dB against the exact frames.
// H.264 in 4:2:0 needs at least 2 pixels a side; a WebP is at most WEBP_MAX_DIMENSION (webp.cpp checks).
//  kind, extension, numbered, called, player, lossy, whyNoQuality, defaultQuality,
//  smallestSide, largestSide, highestRate, shortestFrame, longest, steadyRate, takesWindowPixels,
//  begin, add, end, release
inline constexpr OutputFormat OUTPUT_FORMATS[OUTPUT_KIND_COUNT] = {
    {OUTPUT_WEBP, ".webp", false, "a WebP", "a WebP animation", true, nullptr, -1,
     1, 16383, 0, 11, INT_MAX, false, false,
     nullptr, AddWebpFrame, EndWebp, ReleaseWebp},
    {OUTPUT_GIF, ".gif", false, "a GIF", "a GIF", false, "a GIF has 256 colours", -1,
     1, 0, 50, 20, 0, false, false,
     nullptr, AddGifFrame, EndGif, ReleaseGif},
    {OUTPUT_MP4, ".mp4", false, "an MP4", "a video", true, nullptr, 60,
     2, 0, 0, 1, 0, true, true,
     BeginVideo, AddVideoFrame, EndVideo, ReleaseVideo},
    {OUTPUT_WEBM, ".webm", false, "a WebM", "a video", true, nullptr, 50,
     1, 0, 0, 1, 0, true, true,
     BeginVideo, AddVideoFrame, EndVideo, ReleaseVideo},
    {OUTPUT_PNG, ".png", false, "a PNG", "a PNG", false, "a PNG is always lossless", -1,
     1, 0, 0, 0, 0, false, false,
     nullptr, nullptr, EndPng, nullptr},
    {OUTPUT_PNG_SEQUENCE, ".png", true, "a numbered PNG", "numbered PNGs", false, "a PNG is always lossless", -1,
     1, 0, 0, 0, 0, false, false,
     nullptr, AddNumberedPng, nullptr, nullptr},
};

// Each row sits at its kind.
constexpr bool OutputFormatsInOrder() {
  for (int kind = 0; kind < OUTPUT_KIND_COUNT; kind++) {
    if (OUTPUT_FORMATS[kind].kind != kind) return false;
  }
  return true;
}
static_assert(OutputFormatsInOrder(), "OUTPUT_FORMATS is indexed by OutputKind");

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
  long to = 0;                   // --to: the run ends before this frame; 0 when not asked
  int quality = -1;              // 0..100: lossy WebP or a video of this quality; -1: lossless WebP, the
                                 //   video's default
  int scaleMilli = 0;            // --scale in thousandths, 50..1000: the clip's sides are this part of
                                 //   the window's; 0: not asked
  long long maxBytes = 0;        // --max-size: the clip's files at most this many bytes; 0: any
  int outWidth = 0;              // --out-size: the clip's size; 0 when not asked
  int outHeight = 0;
  std::string script;
  bool scriptGiven = false;  // without --script, no input at all
  std::string song;          // --audio: the song the frames play to, and a video's sound
  bool songGiven = false;
  bool fpsFigures = false;  // a drawn frame-rate line shows the figures the journal's session showed
  bool statusLines = true;  // a command's status lines are drawn (--no-status-lines, --no-overlay)
  bool exactTimes = false;  // --exact-times: a journal's video keeps each frame's own time
  std::vector<int> showings;  // a video at a journal's steady rate: how many of the clip's frames each
                              //   kept frame fills, in order (ChooseSteadyRate); empty otherwise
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
// A journal whose session showed its frames faster than the format plays them, at its own pace,
// keeps one frame in K, K the smallest multiple of --every that fits (every second frame of a
// session at 60 frames a second in a GIF), which `note` tells; otherwise nothing changes and `note`
// is empty.
void FitSessionPace(const ScriptHeader &header, RecordOptions *options, OutputKind kind, std::string *note);
// At a journal's own pace (it has times, and no --rate is given): each kept frame's start and the
// clip's end in `times`, as ClipStyle holds them, a kept frame lasting as long as the session showed
// it and the frames it stands for with --every. An animation's frame lasts at least as long as
// players show one (a GIF's 20 ms, a WebP's 11 ms), later ones catching up; false when the session
// was too fast for that. Leaves `times` empty at a fixed or steady rate, and for PNG files.
bool ClipTimesOf(const ScriptHeader &header, const RecordOptions &options, OutputKind kind,
                 std::vector<long long> *times, std::string *error);
// A journal's video, unless --rate or --exact-times is given, plays at a steady rate: the session's
// own pace (the middle of its frames' periods) divided by --every, in `rate`, each clip frame the
// session frame shown at its time, so that a kept frame fills none, one or several (`showings`).
void ChooseSteadyRate(const ScriptHeader &header, OutputKind kind, RecordOptions *options);
// The settings the program starts with: kivra.cfg (but for its frame-rate line, which would measure
// the recorder), then the journal's it replays, then the options; starts the library the first time.
bool ReadSettings(const RecordOptions &options, std::string *error);
// --look's file into options->look, its warnings added to `warnings`; the journal's look (header)
// into options->journalLook. False with `error` for a look that cannot be read.
bool TakeLooks(const ScriptHeader &header, RecordOptions *options, std::vector<std::string> *warnings,
               std::string *error);
// --look-at's output: the look of the picture now, named after the output's file, by the journal's
// look's author under its licence where the session had one; written to options.output.
bool WriteLookAt(const RecordOptions &options, std::string *error);
// The program's start-up with a window-sized memory bitmap as the window: settings from kivra.cfg,
// then the options, then the seed, the font, the bitmaps and the entity table; nothing held.
bool StartRecorder(const RecordOptions &options, std::string *error);
// Runs frames 0 .. frames - 1, each after applying its events, and hands every kept frame to
// `keep`, telling its progress as progressStyle asks; stops early at Escape, at a stop signal or when `keep` fails. Gives the number of frames
// run, or -1 when `keep` failed.
// Frames before `from` are run but never kept; the kept ones are the every-th, 2 every-th, ... from it.
// With recordingSong given each frame plays to the song as heard up to its time, as kivra plays to
// what it hears live (and instead of any sound a journal's frames heard).
long RecordFrames(const std::vector<ScriptEvent> &events, long frames, long every,
                  bool (*keep)(BITMAP *picture, void *context), void *context, long from = 0);
// The rate songs are heard at, and their tracks written at in a clip.
constexpr int SONG_RATE = 48000;
// The song a recording plays to: what the hearing heard in it, and when each run frame is in it.
struct RecordingSong {
  bool given = false;
  Song song;  // its track for a clip (the mono samples are let go of once heard)
  std::vector<SoundFeatures> heard;  // the song heard whole, and a little silence after it
  ScriptHeader paced;  // the journal's times when the frames keep its session's pace, else none
  double framesPerSecond = 0;  // otherwise: run frames a second, the rate times --every
  double seconds = 0;          // the song's length
};
extern RecordingSong recordingSong;  // --audio's, read by TakeSong; none by default
// Reads and hears --audio's song (a one-line error naming the file when it cannot be read), and
// makes it the recording's length unless --frames or --to is given: as long as the song, or the
// journal's session if that ends first.
bool TakeSong(const ScriptHeader &header, RecordOptions *options, std::string *error);
// When run frame `frame` is in the song, in seconds.
double SongTimeOf(long frame);
// Frames kept of `run` frames run.
inline long KeptOf(long run, long from, long every) { return run > from ? (run - from) / every : 0; }
