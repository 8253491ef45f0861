// kivra-record [options] OUTPUT: records what the program's window shows under a script of input.
#include <csignal>
#include <cstdio>

#include "record.h"

namespace {

const char *const usage =
    "usage: kivra-record [options] OUTPUT\n"
    "  OUTPUT            clip.webp or clip.gif (animation), last.png (last kept frame),\n"
    "                    frame%04d.png (every kept frame)\n"
    "  --seed N          seed of the random generator (default: the calendar time)\n"
    "  --frames N        frames to run (default 300); Escape in the script ends the recording sooner\n"
    "  --every K         keep every K-th frame (default 1)\n"
    "  --rate R          playback frames per second stored in an animation (default 30)\n"
    "  --size WxH        window size in pixels (default: RESX and RESY of kivra.cfg)\n"
    "  --script FILE     input events, one per line: FRAME pointer X Y | button left|right down|up |\n"
    "                    key NAME down|up\n"
    "  --fps-line        draw the frame-rate line (it measures the recorder)\n"
    "kivra.cfg and bfont.pcx are read from the working directory, as the program reads them.\n";

bool KeepFrame(BITMAP *picture, void *context) {
  return AddFrame(picture, static_cast<std::string *>(context));
}

void Stop(int signal) { stopSignal = signal; }

// Interrupting a recording removes its files instead of leaving a partial one.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = Stop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int Failed(const std::string &error, int status) {
  fprintf(stderr, "kivra-record: %s\n", error.c_str());
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    fputs(usage, stdout);
    return 0;
  }
  RecordOptions options;
  std::string error;
  OutputKind kind;
  if (!ParseOptions(argc, argv, &options, &error)) {
    fputs(usage, stderr);
    return Failed(error, EXIT_RECORD_FAILED);
  }
  if (!OutputKindOf(options.output, &kind, &error)) return Failed(error, EXIT_RECORD_FAILED);
  if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  // The script is read after the settings, as its pointer positions must lie inside the window.
  std::vector<ScriptEvent> events;
  if (!options.script.empty() && !ReadScript(options.script.c_str(), &events, &error)) {
    return Failed(error, EXIT_SCRIPT_ERROR);
  }
  CatchStopSignals();
  if (!OpenOutput(options.output, options.rate, &error)) return Failed(error, EXIT_RECORD_FAILED);
  const long run = RecordFrames(events, options.frames, options.every, KeepFrame, &error);
  if (stopSignal) {
    AbandonOutput();
    return Failed("stopped by signal " + std::to_string(stopSignal) + "; nothing written", 128 + stopSignal);
  }
  long bytes = 0;
  if (run < 0 || !FinishOutput(&bytes, &error)) {
    AbandonOutput();
    return Failed(error, EXIT_RECORD_FAILED);
  }
  printf("kivra-record: %ld frames run, %ld kept, %s, %ld bytes\n", run, run / options.every,
         options.output.c_str(), bytes);
  return 0;
}
