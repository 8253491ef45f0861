// The one random generator: glibc's rand sequence, reproduced without the lock rand() takes.
#pragma once

#include <cstdint>
#include <cstdlib>

// State of the lock-free generator: the last 31 words of glibc's TYPE_3 additive feedback ring.
constexpr int RANDOM_DEGREE = 31;                // words in the ring
constexpr int RANDOM_SEPARATION = 3;             // distance from the front word to the rear one
extern uint32_t randomRing[RANDOM_DEGREE];       // the ring, in glibc's order
extern int randomFront;                          // the word the next draw adds to and returns
extern int randomRear;                           // the word added to it

void SeedRandom(unsigned seed);  // seeds both forms alike, as srand does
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

// The generator copied out for a loop that also writes pixels, its words made a block ahead in time
// order (word n = word n - 31 + word n - 3): a local copy cannot be touched by the loop's pixel
// stores, and a draw is one load, line[next++] >> 1, in FastRand's sequence. PutBack hands the
// generator back just after the last draw taken, whatever was made ahead.
constexpr int GENERATOR_BLOCK = 512;
struct GeneratorCopy {
  uint32_t line[RANDOM_DEGREE + GENERATOR_BLOCK];
  int next;  // the word of the next draw
  int end;   // one past the last word made
};

GeneratorCopy CopyGenerator();
// Makes words ahead until the line is full; words made but not yet taken are kept.
void MakeAhead(GeneratorCopy &g);
void PutBack(const GeneratorCopy &g);

// A draw modulo a divisor fixed for a while, through two multiplications instead of a division
// (Lemire's remainder with a 64-bit multiplier, exact for every n of 0..2^32 - 1 and d of 1..2^32 - 1).
struct Modulus {
  uint64_t multiplier;  // 2^64 / d rounded up
  uint32_t divisor;     // d
};

inline Modulus ModulusOf(uint32_t d) { return {UINT64_MAX / d + 1, d}; }

inline int Remainder(uint32_t n, const Modulus &m) {
  __extension__ typedef unsigned __int128 Wide;
  return static_cast<int>((static_cast<Wide>(m.multiplier * n) * m.divisor) >> 64);
}
