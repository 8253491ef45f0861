// Losing the X connection: the server killed or the client dropped, at every pace, windowed and full
// screen. Every run ends with status 1 and one line, never by a signal, never hung, never with Xlib's dump.
#include <unistd.h>

#include <random>
#include <string>

#include "driver.h"

namespace {

const char *const CONNECTION_LOST = "The connection to the X server was lost\n";

enum Loss { SERVER_KILLED, CLIENT_KILLED };

struct Cell {
  Loss loss;
  bool fullscreen;
  int maxFPS;
};

std::string Describe(const Cell &c) {
  return std::string(c.loss == SERVER_KILLED ? "server killed" : "client killed") +
         (c.fullscreen ? ", full screen" : ", window") + ", maxFPS " + std::to_string(c.maxFPS);
}

// Waits until `count` programs show their windows, then lets them run into a random moment of a frame.
bool AllRunning(int count, std::mt19937 *random) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(DEADLINE);
  while (CountMappedTopLevels() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  usleep(50000 + (*random)() % 200000);
  return true;
}

}  // namespace

TEST_F(KivraWindow, LosingTheXConnectionEndsWithStatusOne) {
  const Cell cells[] = {
      {SERVER_KILLED, false, 0}, {SERVER_KILLED, false, 60}, {SERVER_KILLED, true, 0}, {SERVER_KILLED, true, 60},
      {CLIENT_KILLED, false, 0}, {CLIENT_KILLED, false, 60}, {CLIENT_KILLED, true, 0}, {CLIENT_KILLED, true, 60},
  };
  // The fault this guards against struck in one run of seven: each cell runs ten, twenty under stress.
  const int runsPerCell = RunsPerCell(10, 20);
  // An ended connection must end the program at once: two seconds on a quiet machine.
  const double endWithin = 2.0 * SLOWNESS;
  std::mt19937 random(2026);
  for (const Cell &cell : cells) {
    SCOPED_TRACE(Describe(cell));
    Settings settings;
    settings.maxFPS = cell.maxFPS;
    settings.fullscreen = cell.fullscreen ? 1 : 0;
    // Windows run side by side, five to a server; a full screen has the server to itself.
    const int together = cell.fullscreen ? 1 : 5;
    for (int run = 0; run < runsPerCell; run += together) {
      Launch(settings);
      ASSERT_TRUE(StartMorePrograms(settings, together - 1));
      ASSERT_TRUE(AllRunning(together, &random)) << "the programs' windows never all showed";
      if (cell.loss == SERVER_KILLED) {
        KillServer();
      } else {
        KillClients();
      }
      for (const Ending &ending : WaitForAllToEnd(endWithin)) {
        EXPECT_TRUE(ending.ended) << "still running " << endWithin << " s after the loss";
        EXPECT_EQ(ending.signal, 0) << "ended by a signal";
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.errors, CONNECTION_LOST);
      }
      StopEverything();
      ASSERT_TRUE(StartServer()) << "Xvfb did not start";
    }
  }
}
