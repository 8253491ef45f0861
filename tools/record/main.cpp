// kivra-record [options] OUTPUT: records what the program's window shows under a script of input.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "app/files.h"
#include "record.h"

namespace {

const char *const usageHead =
    "usage: kivra-record [options] OUTPUT\n"
    "  OUTPUT            clip.webp or clip.gif (animation), clip.mp4 (H.264) or clip.webm (VP9)\n"
    "                    video, last.png (last kept frame), frame%04d.png (every kept frame);\n"
    "                    files of the same name are replaced\n"
    "  --script FILE     input events, one per line: FRAME pointer X Y | button left|right down|up |\n"
    "                    key NAME down|up; or a journal written by kivra --journal, whose seed,\n"
    "                    window size and length are used unless given here\n"
    "  --seed N          seed of the random generator (default: the journal's, else the calendar time)\n"
    "  --frames N        frames to run, 1 to 1000000000 (default: the journal's, else 300); Escape in\n"
    "                    the script ends the recording sooner\n"
    "  --from N          run frames 0 to N - 1 without keeping them (--skip N says the same)\n"
    "  --to N            end the run before frame N (instead of --frames; within a journal)\n"
    "  --every K         keep every K-th frame from --from on (default 1)\n"
    "  --rate R          playback frames per second stored in an animation, 1 to 1000, at most 50\n"
    "                    for a .gif (default: a journal's own pace, else 30); a .webp plays at most\n"
    "                    2147483647 ms (about 24 days)\n"
    "  --quality Q       0 to 100: a lossy .webp of that quality (default: lossless), or a video's\n"
    "                    (default 60 for .mp4, 50 for .webm; 100 is the encoder's best)\n"
    "  --scale F         clip sides F times the window's, 0.05 to 1 (an average of the pixels covered;\n"
    "                    the picture's own colours at a whole ratio such as 0.5)\n"
    "  --out-size WxH    clip of W x H pixels, at most the window's size\n";
const char *const usageTail =
    "  --fps-line        draw the frame-rate line measuring the recorder (a journal's shows the\n"
    "                    figures its session showed)\n"
    "  --quiet           no progress on standard error (a bar on a terminal, else a line at\n"
    "                    every tenth of the run)\n"
    "  --help, --version show this help or the version and end\n"
    "Options may be cut short (--qual for --quality) and take their values as --name=VALUE.\n"
    "kivra.cfg and bfont.pcx are read from the working directory, as the program reads them.\n";

bool KeepFrame(BITMAP *picture, void *context) {
  return AddFrame(picture, static_cast<std::string *>(context));
}

int Failed(const std::string &error, int status) {
  fprintf(stderr, "kivra-record: %s\n", error.c_str());
  return status;
}

// Everything the run needs before its first frame: options, settings, the script and the span. A
// failure is reported and its status is returned; 0 when all is ready.
int PrepareRecording(int argc, char **argv, RecordOptions *options, std::vector<ScriptEvent> *events,
                     std::vector<long long> *times) {
  std::string error;
  OutputKind kind;
  if (!ParseOptions(argc, argv, options, &error)) {
    fprintf(stderr, "kivra-record: %s\nTry 'kivra-record --help' for more information.\n", error.c_str());
    return EXIT_USAGE;
  }
  if (options->help || options->version) return 0;
  if (!OutputKindOf(options->output, &kind, &error)) return Failed(error, EXIT_USAGE);
  // As kivra --journal does: a finished clip would replace a pipe, a device or a link itself (a
  // numbered output's names are looked at once its length is known).
  const std::string taken = kind == OUTPUT_PNG_SEQUENCE ? "" : WhyNotReplaceable(options->output);
  if (!taken.empty()) return Failed(options->output + ": " + taken, EXIT_USAGE);
  // The settings first, as an old script's pointer positions must lie inside their window.
  if (!ReadSettings(*options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  ScriptHeader header;
  std::vector<std::string> warnings;
  if (options->scriptGiven && !ReadScript(options->script.c_str(), events, &header, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (!TakeJournal(header, *events, options, &warnings, &error) || !SettleSpan(header, options, &error) ||
      !CheckOptions(*options, kind, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  std::string note;
  FitSessionPace(header, options, kind, &note);
  int clipWidth, clipHeight;
  // The window as the journal and the options leave it.
  ReadSettings(*options, &error);
  const int width = ARESX, height = ARESY;
  if (!ClipSizeOf(*options, width, height, &clipWidth, &clipHeight, &error) ||
      !CheckClipSize(kind, clipWidth, clipHeight, &error) || !ClipTimesOf(header, *options, kind, times, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (kind == OUTPUT_PNG_SEQUENCE &&
      !CheckNumberedNames(options->output, KeptOf(options->frames, options->from, options->every), &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (!CheckMemory(kind, width, height, clipWidth, clipHeight, &error)) return Failed(error, EXIT_RECORD_FAILED);
  if (!note.empty()) fprintf(stderr, "kivra-record: %s\n", note.c_str());
  for (const std::string &warning : warnings) fprintf(stderr, "kivra-record: warning: %s\n", warning.c_str());
  return 0;
}

int Record(int argc, char **argv) {
  RecordOptions options;
  std::vector<ScriptEvent> events;
  std::string error;
  ClipStyle style;
  if (const int status = PrepareRecording(argc, argv, &options, &events, &style.times)) return status;
  if (options.help || options.version) {
    const std::string usage = usageHead + SettingsHelp(true) + usageTail;
    fputs(options.help ? usage.c_str() : "kivra-record " KIVRA_VERSION "\n", stdout);
    return 0;
  }
  // Without a seed the calendar time gives one, told once the recording is sure to start.
  const bool seedChosen = !options.seedGiven;
  if (seedChosen) options.seed = static_cast<unsigned>(time(nullptr));
  options.seedGiven = true;
  style.quality = options.quality;
  style.maxBytes = options.maxBytes;
  style.frames = KeptOf(options.frames, options.from, options.every);
  style.lengthMs = style.times.empty() ? style.frames * 1000LL / options.rate : style.times.back();
  // Interrupting a recording removes its files instead of leaving a partial one.
  CatchStopSignals();
  // Progress and the summary go to whoever reads them; one that went away (a pipe into head) makes
  // those writes fail instead of ending the recording halfway with its temporary file left behind.
  signal(SIGPIPE, SIG_IGN);
  progressStyle = options.quiet ? PROGRESS_NONE : isatty(STDERR_FILENO) ? PROGRESS_BAR : PROGRESS_LINES;
  long run = 0, kept = 0, bytes = 0;
  bool done = false;
  // A clip larger than --max-size is recorded again from the start, its writer aiming lower by
  // what the try before measured: the same run, the same tries, the same bytes.
  for (style.tries = 0;; style.tries++) {
    if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
    ClipSizeOf(options, ARESX, ARESY, &style.width, &style.height, &error);
    if (!OpenOutput(options.output, options.rate, options.script, &error, style)) {
      // An encoder that would not start leaves the file made for it.
      AbandonOutput();
      return Failed(error, EXIT_RECORD_FAILED);
    }
    if (seedChosen && style.tries == 0) {
      fprintf(stderr, "kivra-record: seed %u (--seed %u records this again)\n", options.seed, options.seed);
    }
    run = RecordFrames(events, options.frames, options.every, KeepFrame, &error, options.from);
    kept = KeptOf(run, options.from, options.every);
    // Once its files are in place the recording is done, even when a stop signal came meanwhile.
    done = run >= 0 && kept > 0 && FinishOutput(&bytes, &error);
    if (done || sizeFit.over == 0 || stopSignal) break;
    // A try that aimed lower and made as much is at its encoder's floor.
    const bool floor = style.aimedBytes > 0 && sizeFit.aimed > 0 && sizeFit.over >= style.lastBytes * 0.98;
    if (sizeFit.chosen.empty() || sizeFit.impossible || floor || style.tries + 1 >= MAX_SIZE_TRIES) {
      error = options.output + ": cannot keep within --max-size " + std::to_string(options.maxBytes) + " bytes: " +
              (sizeFit.chosen.empty() ? "it" : sizeFit.chosen) + " comes to " + std::to_string(sizeFit.over) +
              " bytes; give a larger size, or keep fewer or smaller frames";
      break;
    }
    style.aimedBytes = sizeFit.aimed;
    style.lastBytes = sizeFit.over;
    style.lastEvery = sizeFit.every;
    style.lastQuality = sizeFit.quality;
    AbandonOutput();
  }
  if (done) {
    if (!sizeFit.chosen.empty()) {
      fprintf(stderr, "kivra-record: --max-size %lld bytes: %s\n", options.maxBytes, sizeFit.chosen.c_str());
    }
    printf("kivra-record: %ld frames run, %ld kept, %s, %ld bytes, seed %u\n", run, kept, options.output.c_str(), bytes,
           options.seed);
    return 0;
  }
  AbandonOutput();
  if (stopSignal) {
    return Failed("stopped by signal " + std::to_string(stopSignal) + "; nothing written", 128 + stopSignal);
  }
  if (run < 0 || kept > 0) return Failed(error, EXIT_RECORD_FAILED);
  // Escape came before the first kept frame: the recording ended as its script asked.
  printf("kivra-record: %ld frames run, 0 kept, nothing written\n", run);
  return 0;
}

}  // namespace

// After a stop signal, once the files are removed (or in place), the process dies by that signal.
int main(int argc, char **argv) { return EndProcess("kivra-record", Record(argc, argv)); }
