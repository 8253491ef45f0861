// The one random generator: glibc's rand sequence, reproduced without the lock rand() takes.
#pragma once

#include <cstdint>
#include <cstdlib>

// State of the lock-free generator: the last 31 words of glibc's TYPE_3 additive feedback ring.
constexpr int RANDOM_DEGREE = 31;
constexpr int RANDOM_SEPARATION = 3;
extern uint32_t randomRing[RANDOM_DEGREE];
extern int randomFront;
extern int randomRear;
// false selects the straightforward forms (standard rand, per-pixel library calls) that the fast
// forms must match bit for bit.
extern bool useFastPaths;

void SeedRandom(unsigned seed);
void FastSeed(unsigned seed);
// The next `count` draws of FastRand at once: skipped, or stored in `out`.
void FastSkip(long count);
void FastFill(int *out, long count);

inline int FastRand() {
  randomRing[randomFront] += randomRing[randomRear];
  const int result = static_cast<int>(randomRing[randomFront] >> 1);
  if (++randomFront >= RANDOM_DEGREE) randomFront = 0;
  if (++randomRear >= RANDOM_DEGREE) randomRear = 0;
  return result;
}

// The generator copied out for a loop that also writes pixels: a local copy cannot be touched by the
// loop's pixel stores, so the compiler keeps it out of memory. DrawFrom gives FastRand's sequence and
// PutBack hands the state back to FastRand.
struct GeneratorCopy {
  uint32_t ring[RANDOM_DEGREE];
  int front, rear;
};

inline GeneratorCopy CopyGenerator() {
  GeneratorCopy g;
  for (int k = 0; k < RANDOM_DEGREE; k++) g.ring[k] = randomRing[k];
  g.front = randomFront;
  g.rear = randomRear;
  return g;
}

inline int DrawFrom(GeneratorCopy &g) {
  g.ring[g.front] += g.ring[g.rear];
  const int result = static_cast<int>(g.ring[g.front] >> 1);
  if (++g.front >= RANDOM_DEGREE) g.front = 0;
  if (++g.rear >= RANDOM_DEGREE) g.rear = 0;
  return result;
}

inline void PutBack(const GeneratorCopy &g) {
  for (int k = 0; k < RANDOM_DEGREE; k++) randomRing[k] = g.ring[k];
  randomFront = g.front;
  randomRear = g.rear;
}

// Every draw of the program goes through here; the standard rand is the straightforward form.
inline int Random() { return useFastPaths ? FastRand() : rand(); }
