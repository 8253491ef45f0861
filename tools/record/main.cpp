// kivra-record [options] OUTPUT: records what the program's window shows under a script of input.
#include <csignal>
#include <cstdio>

#include "record.h"

namespace {

const char *const usage =
    "usage: kivra-record [options] OUTPUT\n"
    "  OUTPUT            clip.webp or clip.gif (animation), last.png (last kept frame),\n"
    "                    frame%04d.png (every kept frame); files of the same name are replaced\n"
    "  --seed N          seed of the random generator (default: the calendar time)\n"
    "  --frames N        frames to run, 1 to 1000000000 (default 300); Escape in the script ends the\n"
    "                    recording sooner; a .webp plays at most 2147483647 ms (about 24 days):\n"
    "                    N / K / R at most 2147483 seconds\n"
    "  --every K         keep every K-th frame, K at most N (default 1)\n"
    "  --rate R          playback frames per second stored in an animation, 1 to 1000, at most 50\n"
    "                    for a .gif (default 30)\n"
    "  --size WxH        window size in pixels, 1 to 8192 each (default: RESX and RESY of kivra.cfg)\n"
    "  --script FILE     input events, one per line: FRAME pointer X Y | button left|right down|up |\n"
    "                    key NAME down|up\n"
    "  --fps-line        draw the frame-rate line (it measures the recorder)\n"
    "Options also take their values as --name=VALUE.\n"
    "kivra.cfg and bfont.pcx are read from the working directory, as the program reads them.\n";

bool KeepFrame(BITMAP *picture, void *context) {
  return AddFrame(picture, static_cast<std::string *>(context));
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
  if (!OutputKindOf(options.output, &kind, &error) || !CheckOptions(options, kind, &error)) {
    return Failed(error, EXIT_RECORD_FAILED);
  }
  if (!StartRecorder(options, &error)) return Failed(error, EXIT_RECORD_FAILED);
  // The script is read after the settings, as its pointer positions must lie inside the window.
  std::vector<ScriptEvent> events;
  if (options.scriptGiven && !ReadScript(options.script.c_str(), &events, &error)) {
    return Failed(error, EXIT_SCRIPT_ERROR);
  }
  // Interrupting a recording removes its files instead of leaving a partial one.
  CatchStopSignals();
  if (!OpenOutput(options.output, options.rate, options.script, &error)) return Failed(error, EXIT_RECORD_FAILED);
  const long run = RecordFrames(events, options.frames, options.every, KeepFrame, &error);
  const long kept = run / options.every;
  long bytes = 0;
  // Once its files are in place the recording is done, even when a stop signal came meanwhile.
  if (run >= 0 && kept > 0 && FinishOutput(&bytes, &error)) {
    printf("kivra-record: %ld frames run, %ld kept, %s, %ld bytes\n", run, kept, options.output.c_str(), bytes);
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
