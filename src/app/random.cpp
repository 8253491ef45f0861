// Random numbers: glibc's additive feedback generator (TYPE_3), reproduced without the lock of rand().
#include "app/random.h"

#include <cstdint>
#include <cstdlib>

#include "app/app.h"

namespace {
constexpr int DEG = 31;
constexpr int SEP = 3;
uint32_t ring[DEG];
int front = SEP;
int rear = 0;
}  // namespace

void FastSeed(unsigned seed) {
  int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
  ring[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < DEG; i++) {
    // 16807 * word % 2147483647 without overflow (Schrage), as glibc computes it.
    const int32_t hi = word / 127773;
    const int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    ring[i] = static_cast<uint32_t>(word);
  }
  front = SEP;
  rear = 0;
  for (int i = 0; i < 10 * DEG; i++) FastRand();
}

int FastRand() {
  ring[front] += ring[rear];
  const int result = static_cast<int>(ring[front] >> 1);
  if (++front >= DEG) front = 0;
  if (++rear >= DEG) rear = 0;
  return result;
}

void SeedRandom(unsigned seed) {
  srand(seed);
  FastSeed(seed);
}

int Random() { return useFastPaths ? FastRand() : rand(); }
