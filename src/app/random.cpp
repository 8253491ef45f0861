// Random numbers: glibc's additive feedback generator (TYPE_3), reproduced without the lock of rand().
#include "app/app.h"

uint32_t randomRing[RANDOM_DEGREE];
int randomFront = RANDOM_SEPARATION;
int randomRear = 0;

void FastSeed(unsigned seed) {
  int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
  randomRing[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < RANDOM_DEGREE; i++) {
    // 16807 * word % 2147483647 without overflow (Schrage), as glibc computes it.
    const int32_t hi = word / 127773;
    const int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    randomRing[i] = static_cast<uint32_t>(word);
  }
  randomFront = RANDOM_SEPARATION;
  randomRear = 0;
  for (int i = 0; i < 10 * RANDOM_DEGREE; i++) FastRand();
}

// Bulk form of FastRand: the ring laid out in time order so that r[i] = r[i-31] + r[i-3] runs as a
// straight loop over a linear buffer, CHUNK values at a time.
static constexpr int CHUNK = 4096;

template <typename Sink>
static void Generate(long count, Sink sink) {
  constexpr int DEG = RANDOM_DEGREE;
  static uint32_t line[DEG + CHUNK];
  for (int k = 0; k < DEG; k++) line[k] = randomRing[(randomFront + k) % DEG];
  while (count > 0) {
    const int n = count < CHUNK ? static_cast<int>(count) : CHUNK;
    for (int k = 0; k < n; k++) line[DEG + k] = line[k] + line[DEG - RANDOM_SEPARATION + k];
    sink(line + DEG, n);
    for (int k = 0; k < DEG; k++) line[k] = line[n + k];
    randomFront = (randomFront + n) % DEG;
    count -= n;
  }
  for (int k = 0; k < DEG; k++) randomRing[(randomFront + k) % DEG] = line[k];
  randomRear = (randomFront + DEG - RANDOM_SEPARATION) % DEG;
}

void FastSkip(long count) {
  Generate(count, [](const uint32_t *, int) {});
}

void FastFill(int *out, long count) {
  Generate(count, [&out](const uint32_t *values, int n) {
    for (int k = 0; k < n; k++) out[k] = static_cast<int>(values[k] >> 1);
    out += n;
  });
}

void SeedRandom(unsigned seed) {
  srand(seed);
  FastSeed(seed);
}
