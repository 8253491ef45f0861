// Program entry: start up, run frames until Escape, shut down.
#include "app/app.h"

int main() {
  init();
  StartUp();
  while (RunFrame()) {
  }
  ShutDown();
  return 0;
}
END_OF_MAIN()
