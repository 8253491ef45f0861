// Random numbers: glibc's additive feedback generator (TYPE_3), reproduced without the lock of rand().
#include <algorithm>
#include <cstring>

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

// line[n] = line[n - 31] + line[n - 3] for n in [from, to), from >= 31. The last three words are
// carried in registers: read back from memory, each word would wait for the store of the one three
// before it.
static void Extend(uint32_t *line, int from, int to) {
  static_assert(RANDOM_SEPARATION == 3, "three words are carried");
  int n = from;
  uint32_t a = line[n - 3], b = line[n - 2], c = line[n - 1];
  for (; n + 3 <= to; n += 3) {
    a += line[n - RANDOM_DEGREE];
    b += line[n + 1 - RANDOM_DEGREE];
    c += line[n + 2 - RANDOM_DEGREE];
    line[n] = a;
    line[n + 1] = b;
    line[n + 2] = c;
  }
  for (; n < to; n++) line[n] = line[n - RANDOM_DEGREE] + line[n - RANDOM_SEPARATION];
}

GeneratorCopy CopyGenerator() {
  GeneratorCopy g;
  for (int k = 0; k < RANDOM_DEGREE; k++) g.line[k] = randomRing[(randomFront + k) % RANDOM_DEGREE];
  g.next = g.end = RANDOM_DEGREE;
  return g;
}

// Keeps the 31 words before the next draw, the history of the words to come, and any made but not
// yet taken, then fills the line up.
void MakeAhead(GeneratorCopy &g) {
  const int from = g.next - RANDOM_DEGREE;
  memmove(g.line, g.line + from, sizeof(uint32_t) * static_cast<size_t>(g.end - from));
  g.next -= from;
  g.end -= from;
  const int stop = RANDOM_DEGREE + GENERATOR_BLOCK;
  Extend(g.line, g.end, stop);
  g.end = stop;
}

void PutBack(const GeneratorCopy &g) {
  for (int k = 0; k < RANDOM_DEGREE; k++) randomRing[k] = g.line[g.next - RANDOM_DEGREE + k];
  randomFront = 0;
  randomRear = RANDOM_DEGREE - RANDOM_SEPARATION;
}

// Bulk form of FastRand: the next `count` words made through a copy of the generator, handed to
// take(words, n) a block at a time.
template <typename Take>
static void Generate(long count, Take take) {
  GeneratorCopy g = CopyGenerator();
  while (count > 0) {
    MakeAhead(g);
    const int n = static_cast<int>(std::min<long>(count, g.end - g.next));
    take(g.line + g.next, n);
    g.next += n;
    count -= n;
  }
  PutBack(g);
}

// Skipping uses the recurrence's algebra instead: with x^31 = x^28 + 1, the polynomial x^N reduced
// modulo that rule gives r[i+N] as a combination of r[i..i+30], all in 32-bit wrap-around arithmetic.
using Poly = uint32_t[RANDOM_DEGREE];

static void MultiplyReduce(const Poly a, const Poly b, Poly out) {
  uint32_t product[2 * RANDOM_DEGREE - 1] = {};
  for (int i = 0; i < RANDOM_DEGREE; i++) {
    for (int j = 0; j < RANDOM_DEGREE; j++) product[i + j] += a[i] * b[j];
  }
  for (int d = 2 * RANDOM_DEGREE - 2; d >= RANDOM_DEGREE; d--) {
    product[d - RANDOM_SEPARATION] += product[d];
    product[d - RANDOM_DEGREE] += product[d];
  }
  for (int i = 0; i < RANDOM_DEGREE; i++) out[i] = product[i];
}

static void JumpAhead(long count) {
  Poly power = {}, base = {};
  power[0] = 1;
  base[1] = 1;
  for (long n = count; n > 0; n >>= 1) {
    if (n & 1) MultiplyReduce(power, base, power);
    MultiplyReduce(base, base, base);
  }
  // The words after the jump follow the 31 before it in the copy's line.
  GeneratorCopy g = CopyGenerator();
  for (int k = 0; k < RANDOM_DEGREE; k++) {
    uint32_t value = 0;
    for (int j = 0; j < RANDOM_DEGREE; j++) value += power[j] * g.line[j];
    g.line[RANDOM_DEGREE + k] = value;
    // One step further: multiply by x and fold x^31 back.
    const uint32_t top = power[RANDOM_DEGREE - 1];
    for (int j = RANDOM_DEGREE - 1; j > 0; j--) power[j] = power[j - 1];
    power[0] = top;
    power[RANDOM_DEGREE - RANDOM_SEPARATION] += top;
  }
  g.next = 2 * RANDOM_DEGREE;
  PutBack(g);
}

// Past this many draws, jumping ahead is quicker than making them.
static constexpr long JUMP_FROM = 1 << 18;

void FastSkip(long count) {
  if (count > JUMP_FROM) {
    JumpAhead(count);
  } else {
    Generate(count, [](const uint32_t *, int) {});
  }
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
