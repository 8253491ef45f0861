// Program entry: start up, run frames until Escape, shut down.
#include <cstdio>

#include "app/app.h"

int main() {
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
