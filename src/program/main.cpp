// Program entry: read the command line, start up, run frames until Escape, shut down; or draw in
// another window as a screen saver.
#include <csignal>
#include <cstdio>
#include <string>

#include "program/listening.h"
#include "program/program.h"

static int Run(int argc, char **argv) {
  std::string error;
  if (!ParseArguments(argc, argv, &error)) {
    return TellFailure(2, "kivra: " + error + "\nTry 'kivra --help' for more information.");
  }
  if (runOptions.help || runOptions.version) {
    fputs(runOptions.help ? KivraUsage().c_str() : "kivra " KIVRA_VERSION "\n", stdout);
    return 0;
  }
  if (runOptions.listLooks) {
    PrintLooks();
    return 0;
  }
  if (!ChooseLook(&error)) return TellFailure(2, "kivra: " + error);
  if (SaverMode()) return RunSaver();
  if (!runOptions.journal.empty()) {
    if (const int status = OpenJournal(runOptions.journal, &error)) return TellFailure(status, "kivra: " + error);
  }
  init();
  WriteJournalHeader(runOptions.seed);
  StartUp();
  ListenAsAsked();
  while (RunFrame()) {
  }
  ShutDown();
  const bool journalKept = CloseJournal(&error);
  if (!error.empty()) fprintf(stderr, "kivra: --journal: %s\n", error.c_str());
  // Like a lost X server, after which Xlib ends the process with status 1, a lost window is a failure.
  if (WindowLost()) return TellFailure(1, "The window was destroyed from outside");
  if (PictureLost()) return TellFailure(1, "Not enough memory for the picture at the window's new size");
  return journalKept ? 0 : 1;
}

int main(int argc, char **argv) {
  // First of all: a stop signal during start-up ends the run as one after it does.
  CatchStopSignals();
  // A write to an X server that has just dropped the program raises SIGPIPE, which would end it by a
  // signal before Xlib notices the loss; ignored, the write fails and the loss is handled as such.
  signal(SIGPIPE, SIG_IGN);
  return EndProcess("kivra", Run(argc, argv));
}
END_OF_MAIN()
