// Program entry: read the command line, start up, run frames until Escape, shut down; or draw in
// another window as a screen saver.
#include <cstdio>
#include <string>

#include "program/program.h"

int main(int argc, char **argv) {
  std::string error;
  if (!ParseArguments(argc, argv, &error)) {
    fprintf(stderr, "kivra: %s\n%s", error.c_str(), USAGE);
    return 2;
  }
  if (runOptions.help || runOptions.version) {
    fputs(runOptions.help ? USAGE : "kivra " KIVRA_VERSION "\n", stdout);
    return 0;
  }
  if (SaverMode()) return RunSaver();
  init();
  StartUp();
  while (RunFrame()) {
  }
  ShutDown();
  // Like a lost X server, after which Xlib ends the process with status 1, a lost window is a failure.
  if (WindowLost()) {
    fputs("The window was destroyed from outside\n", stderr);
    return 1;
  }
  return 0;
}
END_OF_MAIN()
