// kivra-record [options] OUTPUT: records what the program's window shows under a script of input.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    "                    shorter) unless --frames or --to is given\n"
    "  --look NAME       record with the look NAME (or the look file NAME), over a\n"
    "                    journal's settings\n"
    "  --looks DIR       look for looks in DIR first, as kivra does\n"
    "  --look-at FRAME   write the look in force once frame FRAME ran to OUTPUT, a\n"
    "                    .look file, instead of a clip\n"
    "  --max-size SIZE   keep the clip's files within SIZE bytes (k, M, G: 1000,\n"
    "                    1000000, 1000000000; 10M is 10000000): a video's bit rate, a\n"
    "                    WebP's quality or frames, a GIF's frames or colours, told on\n"
    "                    standard error; fails with status 1 and no file when no clip\n"
    "                    of the frames is that small\n";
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
    return Failed(error + "\nTry 'kivra-record --help' for more information.", EXIT_USAGE);
  }
  if (options->help || options->version) return 0;
  // A look taken from a frame is no clip: what a clip asks of its output does not apply.
  const bool lookAt = options->lookAt >= 0;
  if (!lookAt && !OutputKindOf(options->output, &kind, &error)) return Failed(error, EXIT_USAGE);
  // As kivra --journal does: a finished file would replace a pipe, a device or a link itself (a
  // numbered output's names are looked at once its length is known).
  const std::string taken = !lookAt && kind == OUTPUT_PNG_SEQUENCE ? "" : WhyNotReplaceable(options->output);
  if (!taken.empty()) return Failed(options->output + ": " + taken, EXIT_USAGE);
  // The settings first, as an old script's pointer positions must lie inside their window.
  if (!ReadSettings(*options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  ScriptHeader header;
  std::vector<std::string> warnings;
  if (options->scriptGiven && !ReadScript(options->script.c_str(), events, &header, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (!TakeJournal(header, *events, options, &warnings, &error) || !TakeLooks(header, options, &warnings, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (lookAt) {
    if (header.journal && options->lookAt >= header.end) {
      return Failed("--look-at " + std::to_string(options->lookAt) + " is past the journal's end (" +
                        std::to_string(header.end) + " frames)",
                    EXIT_USAGE);
    }
    options->frames = options->lookAt + 1;
    for (const std::string &warning : warnings) fprintf(stderr, "kivra-record: warning: %s\n", warning.c_str());
    return 0;
  }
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
  ChooseSteadyRate(header, kind, options);
  if (!ClipSizeOf(*options, ARESX, ARESY, &clipWidth, &clipHeight, &error) ||
      !CheckClipSize(kind, clipWidth, clipHeight, &error) || !ClipTimesOf(header, *options, kind, times, &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (kind == OUTPUT_PNG_SEQUENCE &&
      !CheckNumberedNames(options->output, KeptOf(options->frames, options->from, options->every), &error)) {
    return Failed(error, EXIT_USAGE);
  }
  if (!CheckMemory(kind, ARESX, ARESY, clipWidth, clipHeight, &error)) return Failed(error, EXIT_RECORD_FAILED);
  if (!note.empty()) fprintf(stderr, "kivra-record: %s\n", note.c_str());
  if (!silent.empty()) fprintf(stderr, "kivra-record: %s\n", silent.c_str());
  for (const std::string &warning : warnings) fprintf(stderr, "kivra-record: warning: %s\n", warning.c_str());
  return 0;
}

// --look-at: the frames up to the one asked for run unkept, then the look in force goes to the output.
int TakeLookAt(const RecordOptions &options, const std::vector<ScriptEvent> &events) {
  std::string error;
  if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  CatchStopSignals();
  const long run = RecordFrames(events, options.frames, 1, [](BITMAP *, void *) { return true; }, nullptr,
                                options.frames);
  if (stopSignal) return Failed("stopped by signal " + std::to_string(stopSignal) + "; nothing written", 128 + stopSignal);
  if (run < options.frames) {
    return Failed("the script's Escape ended the run at frame " + std::to_string(run) + ", before --look-at's",
                  EXIT_USAGE);
  }
  if (!WriteLookAt(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  printf("kivra-record: the look at frame %ld is in %s\n", options.lookAt, options.output.c_str());
  return 0;
}

// A try's report to the recorder that started it: it came out over --max-size, and what it chose.
const int EXIT_TRY_AGAIN = 3;

bool WriteReport(int fd) {
  const std::string report = std::to_string(sizeFit.over) + " " + std::to_string(sizeFit.aimed) + " " +
                             std::to_string(sizeFit.every) + " " + std::to_string(sizeFit.quality) + "\n";
  return write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
}

// A stop signal to this process alone is passed on to the try `child`, which removes its files.
void PassOnStop(pid_t child) {
  static int passed = 0;
  if (stopSignal && passed != stopSignal) kill(child, passed = stopSignal);
}

// The report of the try `child` into the next one's style; false when there is none.
bool ReadReport(int fd, pid_t child, ClipStyle *style) {
  char text[128] = {};
  size_t length = 0;
  for (ssize_t n; length + 1 < sizeof(text) && (n = read(fd, text + length, sizeof(text) - 1 - length)) != 0;) {
    if (n > 0) {
      length += static_cast<size_t>(n);
    } else if (errno == EINTR) {
      PassOnStop(child);
    } else {
      return false;
    }
  }
  return sscanf(text, "%lld %lld %ld %d", &style->lastBytes, &style->aimedBytes, &style->lastEvery,
                &style->lastQuality) == 4;
}

// One try at the clip, from the program's start: its files finished and named, or a one-line
// failure. Over --max-size with a try left, and `report` open, it leaves nothing and writes what
// it chose to `report` for the next try (EXIT_TRY_AGAIN).
int RecordTry(const RecordOptions &options, const std::vector<ScriptEvent> &events, bool seedChosen, ClipStyle style,
              int report) {
  std::string error;
  if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  OutputKind kind;
  OutputKindOf(options.output, &kind, &error);
  // The clip's first kept frame is shown at its start: the song's track begins where that frame is.
  if (options.songGiven && CarriesSound(kind)) {
    style.song = &recordingSong.song;
    style.songStart = SongTimeOf(options.from + options.every - 1);
  }
  ClipSizeOf(options, ARESX, ARESY, &style.width, &style.height, &error);
  if (!OpenOutput(options.output, options.rate, options.script, &error, style)) {
    // An encoder that would not start leaves the file made for it.
    AbandonOutput();
    return Failed(error, EXIT_RECORD_FAILED);
  }
  if (seedChosen && style.tries == 0) {
    fprintf(stderr, "kivra-record: seed %u (--seed %u records this again)\n", options.seed, options.seed);
  }
  Keeping keeping = {&options, &error, 0};
  const long run = RecordFrames(events, options.frames, options.every, KeepFrame, &keeping, options.from);
  const long kept = KeptOf(run, options.from, options.every);
  long bytes = 0;
  // Once its files are in place the recording is done, even when a stop signal came meanwhile.
  if (run >= 0 && kept > 0 && FinishOutput(&bytes, &error)) {
    if (!sizeFit.chosen.empty()) {
      fprintf(stderr, "kivra-record: --max-size %lld bytes: %s\n", options.maxBytes, sizeFit.chosen.c_str());
    }
    printf("kivra-record: %ld frames run, %ld kept, %s, %ld bytes, seed %u\n", run, kept, options.output.c_str(), bytes,
           options.seed);
    return 0;
  }
  if (sizeFit.over > 0 && !stopSignal) {
    const bool last = sizeFit.chosen.empty() || sizeFit.impossible || style.tries + 1 >= MAX_SIZE_TRIES;
    if (!last && report >= 0 && WriteReport(report)) {
      AbandonOutput();
      return EXIT_TRY_AGAIN;
    }
    error = options.output + ": cannot keep within --max-size " + std::to_string(options.maxBytes) + " bytes: " +
            (sizeFit.chosen.empty() ? "it" : sizeFit.chosen) + " comes to " + std::to_string(sizeFit.over) +
            " bytes; give a larger size, or keep fewer or smaller frames";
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

// Within --max-size each try runs in a child process of its own, from the program's start as this
// one holds it: a run changes the program's variables as its keys do, and a second run in the same
// process would not be the same session. A clip over the limit is recorded again, its writer
// aiming lower by what the try before reported: the same run, the same tries, the same bytes.
int RecordTries(const RecordOptions &options, const std::vector<ScriptEvent> &events, bool seedChosen,
                ClipStyle style) {
  for (style.tries = 0;; style.tries++) {
    int report[2];
    fflush(stdout);
    fflush(stderr);
    const pid_t child = pipe(report) == 0 ? fork() : -1;
    if (child < 0) return Failed(std::string("cannot start a try: ") + strerror(errno), EXIT_RECORD_FAILED);
    if (child == 0) {
      close(report[0]);
      const int status = RecordTry(options, events, seedChosen, style, report[1]);
      close(report[1]);
      return status;
    }
    close(report[1]);
    const bool reported = ReadReport(report[0], child, &style);
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return Failed(std::string("lost the try: ") + strerror(errno), EXIT_RECORD_FAILED);
      PassOnStop(child);
    }
    if (WIFSIGNALED(status)) {
      stopSignal = WTERMSIG(status);
      return 128 + stopSignal;
    }
    if (WEXITSTATUS(status) != EXIT_TRY_AGAIN || !reported) return WEXITSTATUS(status);
  }
}

int Record(int argc, char **argv) {
  RecordOptions options;
  std::vector<ScriptEvent> events;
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
  if (options.lookAt >= 0) return TakeLookAt(options, events);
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
  if (options.maxBytes > 0) return RecordTries(options, events, seedChosen, style);
  return RecordTry(options, events, seedChosen, style, -1);
}

}  // namespace

// After a stop signal, once the files are removed (or in place), the process dies by that signal.
int main(int argc, char **argv) { return EndProcess("kivra-record", Record(argc, argv)); }
