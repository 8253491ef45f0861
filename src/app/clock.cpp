// Elapsed milliseconds since process start (the standard clock() counts processor time instead).
#include <chrono>

#include "app/app.h"

static const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

long ClockMs() {
  const auto elapsed = std::chrono::steady_clock::now() - processStart;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}
