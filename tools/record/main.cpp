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
    "  OUTPUT            clip.webp or clip.gif (animation), clip.mp4 (H.264) or\n"
    "                    clip.webm (VP9) video, last.png (last kept frame),\n"
    "                    frame%04d.png (every kept frame); files of the same name\n"
    "                    are replaced\n"
    "  --script FILE     input events, one per line: FRAME pointer X Y | button\n"
    "                    left|right down|up | key NAME down|up; or a journal written\n"
    "                    by kivra --journal, whose seed, window size and length are\n"
    "                    used unless given here\n"
    "  --seed N          seed of the random generator (default: the journal's, else\n"
    "                    the calendar time)\n"
    "  --frames N        frames to run, 1 to 1000000000 (default: the journal's, else\n"
    "                    300); Escape in the script ends the recording sooner\n"
    "  --from N          run frames 0 to N - 1 without keeping them (--skip N says\n"
    "                    the same)\n"
    "  --to N            end the run before frame N (instead of --frames; within a\n"
    "                    journal)\n"
    "  --every K         keep every K-th frame from --from on (default 1)\n"
    "  --rate R          playback frames per second stored in an animation, 1 to\n"
    "                    1000, at most 50 for a .gif (default: a journal's own pace,\n"
    "                    else 30); a .webp plays at most 2147483647 ms (about 24\n"
    "                    days)\n"
    "  --quality Q       0 to 100: a lossy .webp of that quality (default: lossless),\n"
    "                    or a video's (default 60 for .mp4, 50 for .webm; 100 is the\n"
    "                    encoder's best)\n"
    "  --scale F         clip sides F times the window's, 0.05 to 1 (an average of\n"
    "                    the pixels covered; the picture's own colours at a whole\n"
    "                    ratio such as 0.5)\n"
    "  --out-size WxH    clip of W x H pixels, at most the window's size\n"
    "  --audio SONG      play to a song (any sound file FFmpeg reads), heard at each\n"
    "                    frame's time; a .mp4 carries it as AAC, a .webm as Opus; the\n"
    "                    run lasts as long as the song (or the journal's session, if\n"
    "                    shorter) unless --frames or --to is given\n";
const char *const usageTail =
    "  --status-lines    draw a command's status lines (the default)\n"
    "  --no-status-lines leave them out\n"
    "  --no-overlay      leave out all overlay text: the frame-rate line and the\n"
    "                    status lines\n"
    "  --exact-times     a journal's .mp4 or .webm keeps each frame's own time (a\n"
    "                    variable rate) instead of the session's steady rate\n"
    "  --quiet           no progress on standard error (a bar on a terminal, else a\n"
    "                    line at every tenth of the run)\n"
    "  --help, --version show this help or the version and end\n"
    "Options may be cut short (--qual for --quality) and take their values as\n"
    "--name=VALUE. kivra.cfg and bfont.pcx are read from the working directory, as\n"
    "the program reads them.\n";

// A kept frame goes to the output as many times as the clip shows it.
struct Keeping {
  const RecordOptions *options;
  std::string *error;
  size_t kept;
};

bool KeepFrame(BITMAP *picture, void *context) {
  Keeping *keeping = static_cast<Keeping *>(context);
  const std::vector<int> &showings = keeping->options->showings;
  const int copies = showings.empty() ? 1 : showings[keeping->kept++];
  for (int n = 0; n < copies; n++) {
    if (!AddFrame(picture, keeping->error)) return false;
  }
  return true;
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
  if (!TakeJournal(header, *events, options, &warnings, &error)) return Failed(error, EXIT_USAGE);
  // A song that cannot be read fails as a file does, before anything is written.
  if (!TakeSong(header, options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  if (!SettleSpan(header, options, &error) || !CheckOptions(*options, kind, &error)) return Failed(error, EXIT_USAGE);
  const std::string silent = options->songGiven && !CarriesSound(kind)
                                 ? std::string(OUTPUT_FORMATS[kind].called) + " holds no sound: the picture plays to the song without it"
                                 : "";
  std::string note;
  FitSessionPace(header, options, kind, &note);
  int clipWidth, clipHeight;
  // The window as the journal and the options leave it.
  ReadSettings(*options, &error);
  const int width = ARESX, height = ARESY;
  ChooseSteadyRate(header, kind, options);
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
  if (!silent.empty()) fprintf(stderr, "kivra-record: %s\n", silent.c_str());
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
  if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  style.quality = options.quality;
  OutputKind kind;
  OutputKindOf(options.output, &kind, &error);
  // The clip's first kept frame is shown at its start: the song's track begins where that frame is.
  if (options.songGiven && CarriesSound(kind)) {
    style.song = &recordingSong.song;
    style.songStart = SongTimeOf(options.from + options.every - 1);
  }
  ClipSizeOf(options, ARESX, ARESY, &style.width, &style.height, &error);
  // Interrupting a recording removes its files instead of leaving a partial one.
  CatchStopSignals();
  // Progress and the summary go to whoever reads them; one that went away (a pipe into head) makes
  // those writes fail instead of ending the recording halfway with its temporary file left behind.
  signal(SIGPIPE, SIG_IGN);
  if (!OpenOutput(options.output, options.rate, options.script, &error, style)) {
    // An encoder that would not start leaves the file made for it.
    AbandonOutput();
    return Failed(error, EXIT_RECORD_FAILED);
  }
  progressStyle = options.quiet ? PROGRESS_NONE : isatty(STDERR_FILENO) ? PROGRESS_BAR : PROGRESS_LINES;
  if (seedChosen) fprintf(stderr, "kivra-record: seed %u (--seed %u records this again)\n", options.seed, options.seed);
  Keeping keeping = {&options, &error, 0};
  const long run = RecordFrames(events, options.frames, options.every, KeepFrame, &keeping, options.from);
  const long kept = KeptOf(run, options.from, options.every);
  long bytes = 0;
  // Once its files are in place the recording is done, even when a stop signal came meanwhile.
  if (run >= 0 && kept > 0 && FinishOutput(&bytes, &error)) {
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
