// The recorder's run: options, the program's start-up without a window, and its frames under a script.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/app.h"
#include "program/program.h"
#include "record.h"

volatile sig_atomic_t stopSignal = 0;

namespace {

// More frames than a recording could ever run.
const long MAX_FRAMES = 1000000000L;
// A GIF's delays are whole hundredths of a second, and browsers show one of 0 or 1 for a tenth.
const int MAX_GIF_RATE = 50;

BITMAP *window = nullptr;

bool ReadOption(const std::string &name, const std::string &value, RecordOptions *options, std::string *error) {
  long n = 0;
  const std::string bad = "bad value " + Quoted(value) + " for " + name;
  if (name == "--seed") {
    if (!ReadDecimal(value, 0, 4294967295L, &n)) return Fail(error, bad + " (0 to 4294967295)");
    options->seed = static_cast<unsigned>(n);
    options->seedGiven = true;
  } else if (name == "--frames") {
    if (!ReadDecimal(value, 1, MAX_FRAMES, &n)) return Fail(error, bad + " (1 to " + std::to_string(MAX_FRAMES) + ")");
    options->frames = n;
  } else if (name == "--every") {
    if (!ReadDecimal(value, 1, MAX_FRAMES, &n)) return Fail(error, bad + " (1 to " + std::to_string(MAX_FRAMES) + ")");
    options->every = n;
  } else if (name == "--rate") {
    // An animation stores whole milliseconds per frame.
    if (!ReadDecimal(value, 1, 1000, &n)) return Fail(error, bad + " (1 to 1000 frames per second)");
    options->rate = static_cast<int>(n);
  } else if (name == "--size") {
    if (!ReadWindowSize(value, &options->width, &options->height)) {
      return Fail(error, bad + " (WIDTHxHEIGHT, each 1 to 8192 pixels)");
    }
  } else if (name == "--script") {
    options->script = value;
    options->scriptGiven = true;
  } else {
    return Fail(error, "unknown option " + name);
  }
  return true;
}

// The most frames a WebP animation holds at the options' --every and --rate: the library plays one by
// int milliseconds from its start.
long LongestWebP(const RecordOptions &options) {
  const long long kept = ((static_cast<long long>(INT_MAX) + 1) * options.rate - 1) / 1000;
  return static_cast<long>(std::min<long long>(kept * options.every + options.every - 1, MAX_FRAMES));
}

void Stop(int signal) {
  if (!stopSignal) stopSignal = signal;
}

using Clock = std::chrono::steady_clock;

// A line on standard error redrawn in place, at most ten times a second.
void ShowProgress(long done, long total, Clock::time_point start) {
  static Clock::time_point shown;
  const Clock::time_point now = Clock::now();
  if (done < total && now - shown < std::chrono::milliseconds(100)) return;
  shown = now;
  const double seconds = std::chrono::duration<double>(now - start).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  const int width = 30;
  const int filled = static_cast<int>(width * done / total);
  fprintf(stderr, "\r[%s%s] %ld/%ld frames, %.0f frames/s, %.0f s left ",
          std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(), done, total, rate,
          rate > 0 ? (total - done) / rate : 0.0);
}

}  // namespace

bool ParseOptions(int argc, char **argv, RecordOptions *options, std::string *error) {
  *options = RecordOptions{};
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--fps-line") {
      options->fpsLine = true;
    } else if (arg.compare(0, 2, "--") == 0 && arg.size() > 2) {
      const size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      if (name != "--seed" && name != "--frames" && name != "--every" && name != "--rate" && name != "--size" &&
          name != "--script") {
        return Fail(error, "unknown option " + name);
      }
      if (equals == std::string::npos && i + 1 >= argc) return Fail(error, name + " needs a value");
      const std::string value = equals == std::string::npos ? argv[++i] : arg.substr(equals + 1);
      if (!ReadOption(name, value, options, error)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail(error, "unknown option " + arg);
    } else if (options->output.empty()) {
      options->output = arg;
    } else {
      return Fail(error, "more than one output file: " + options->output + " and " + arg);
    }
  }
  if (options->output.empty()) return Fail(error, "no output file given");
  return true;
}

bool CheckOptions(const RecordOptions &options, OutputKind kind, std::string *error) {
  if (options.every > options.frames) {
    return Fail(error, "--every " + std::to_string(options.every) + " keeps no frame of --frames " +
                           std::to_string(options.frames));
  }
  const std::string rate = std::to_string(options.rate);
  if (kind == OUTPUT_GIF && options.rate > MAX_GIF_RATE) {
    return Fail(error, "--rate " + rate + ": a GIF plays at most " + std::to_string(MAX_GIF_RATE) +
                           " frames a second; keep fewer frames with --every");
  }
  const long longest = LongestWebP(options);
  if (kind == OUTPUT_WEBP && options.frames > longest) {
    return Fail(error, "--frames " + std::to_string(options.frames) + ": a WebP animation plays at most " +
                           std::to_string(INT_MAX) + " milliseconds (about 24 days), " + std::to_string(longest) +
                           " frames at --every " + std::to_string(options.every) + " and --rate " + rate);
  }
  return true;
}

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = Stop;
  // Each holds the others off, so that the first to come is the one kept even when several come at once.
  sigemptyset(&action.sa_mask);
  for (int signal : STOP_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (int signal : STOP_SIGNALS) {
    struct sigaction previous;
    // Ignored from the start is how nohup, or a shell starting a job in the background, asks for it
    // to be ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool StartRecorder(const RecordOptions &options, std::string *error) {
  // The library starts once per process; a second start crashes in its settings reader.
  if (!system_driver && install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    return Fail(error, "cannot start the Allegro library");
  }
  // The window on a true-colour X11 desktop: 32 bits, red in bits 16..23. Colours are packed before
  // any is made, so a channel the blur pushes past 255 spills as it does in the window.
  set_color_depth(32);
  _rgb_r_shift_32 = 16;
  _rgb_g_shift_32 = 8;
  _rgb_b_shift_32 = 0;
  ReadConfig();
  if (options.width > 0) {
    ARESX = options.width;
    ARESY = options.height;
  }
  // The frame-rate line would measure the recorder, not the program; and a recording runs unpaced,
  // since every rate in the program counts frames, not time.
  displayFPS = options.fpsLine ? 1 : 0;
  maxFPS = 0;
  // Bitmaps made before (by an earlier start: the tests make several) are let go first.
  ShutDown();
  if (window) destroy_bitmap(window);
  window = create_bitmap(ARESX, ARESY);
  if (!window) {
    return Fail(error, "not enough memory for a " + std::to_string(ARESX) + "x" + std::to_string(ARESY) + " window");
  }
  clear_bitmap(window);
  screen = window;
  SeedRandom(options.seedGiven ? options.seed : static_cast<unsigned>(time(nullptr)));
  StartUp();
  return true;
}

long RecordFrames(const std::vector<ScriptEvent> &events, long frames, long every,
                  bool (*keep)(BITMAP *picture, void *context), void *context) {
  const bool progress = isatty(STDERR_FILENO);
  const Clock::time_point start = Clock::now();
  size_t next = 0;
  long frame = 0;
  bool kept = true;
  for (; frame < frames && kept && !stopSignal; frame++) {
    for (; next < events.size() && events[next].frame <= frame; next++) ApplyEvent(events[next]);
    // The script changes nothing while a frame runs, so Escape is always seen before the frame.
    if (!RunFrame()) break;
    if ((frame + 1) % every == 0) kept = keep(screen, context);
    if (progress) ShowProgress(frame + 1, frames, start);
  }
  if (progress) fprintf(stderr, "\r%*s\r", 79, "");
  return kept ? frame : -1;
}
