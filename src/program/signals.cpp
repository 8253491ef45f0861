// Stop signals: a session manager's SIGTERM or SIGHUP, a terminal's SIGINT or SIGQUIT, a screen-saver
// daemon's SIGTERM end a run in order, and then the process by the signal.
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "program/program.h"

volatile sig_atomic_t stopSignal = 0;

// Only a note: the run ends between frames, where nothing is half done.
static void OnStopSignal(int number) {
  if (!stopSignal) stopSignal = number;
}

// Ignored from the start is how nohup, or a shell starting a job in the background, asks for a
// signal to be ignored; it stays so after the library's start-up too.
static bool ignoredFromStart[std::size(STOP_SIGNALS)];
static bool caughtBefore = false;

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // Each holds the others off, so that the first to come is the one kept even when several come at once.
  sigemptyset(&action.sa_mask);
  for (int number : STOP_SIGNALS) sigaddset(&action.sa_mask, number);
  for (size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
    struct sigaction previous;
    if (!caughtBefore) ignoredFromStart[i] = sigaction(STOP_SIGNALS[i], nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
    if (!ignoredFromStart[i]) sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
  caughtBefore = true;
}

static void HoldStopSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : STOP_SIGNALS) sigaddset(&set, number);
  sigprocmask(how, &set, nullptr);
}

// The library's start-up puts in handlers of its own for SIGTERM, SIGINT and SIGQUIT, which shut the
// library down from inside the handler while its threads hold the X lock (a crash or a hang), or
// abort. The signals are held back while it starts (its threads, made meanwhile, keep them held back
// and leave them to this one), then ours are put back and a signal that came meanwhile is taken.
int StartLibraryKeepingStopSignals() {
  HoldStopSignals(SIG_BLOCK);
  const int result = allegro_init();
  for (size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
    if (ignoredFromStart[i]) signal(STOP_SIGNALS[i], SIG_IGN);
  }
  CatchStopSignals();
  HoldStopSignals(SIG_UNBLOCK);
  return result;
}

// A failed write of standard output is the user's lost output: told, as GNU tools tell it.
// A write that failed before, a larger output than the buffer, left its reason in errno, as
// nothing since failed: GNU's close_stdout reads it there too.
static int CheckStandardOutput(const char *program, int status) {
  const int earlier = errno;
  const bool flushed = fflush(stdout) == 0;
  const int error = flushed ? earlier : errno;
  if (flushed && !ferror(stdout)) return status;
  if (error == EPIPE) return status;
  fprintf(stderr, "%s: write error%s%s\n", program, error ? ": " : "", error ? strerror(error) : "");
  return status == 0 ? 1 : status;
}

// From here on a stop signal has its default action: one that comes while the process ends ends it.
static void LeaveStopSignalsToTheirDefault() {
  for (int number : STOP_SIGNALS) {
    struct sigaction current;
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == OnStopSignal) signal(number, SIG_DFL);
  }
}

int EndProcess(const char *program, int status) {
  HoldStopSignals(SIG_BLOCK);
  status = CheckStandardOutput(program, status);
  const int number = stopSignal;
  // The library's exit puts back the handlers it found at its start: ours.
  if (number) allegro_exit();
  LeaveStopSignalsToTheirDefault();
  if (number) {
    // The run ended in order before: a core would only fill the disk (SIGQUIT's default makes one).
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
    }
    raise(number);
  }
  HoldStopSignals(SIG_UNBLOCK);
  return status;
}
