// The lock-free generator against the standard rand, and seeding.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "support.h"

// Compares the generator's functions draw by draw with the C library's rand as reference: both are
// seeded alike, and each value must equal rand's next. Both sequences live on between calls, so a
// test that fills, skips or copies must take the same number of draws from rand before it compares
// further. SeedRandom is checked by comparing its two forms with each other, and Remainder by
// comparing it with the % operator.
TEST(Random, FastGeneratorYieldsTheStandardSequence) {
  const unsigned seeds[] = {0, 1, 2, 42, 1765772800u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (unsigned seed : seeds) {
    srand(seed);
    FastSeed(seed);
    for (int i = 0; i < 200000; i++) ASSERT_EQ(FastRand(), rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(Random, SeedRandomSeedsBothFormsAlike) {
  useFastPaths = true;
  SeedRandom(99);
  int fast[64];
  for (int &v : fast) v = Random();
  useFastPaths = false;
  SeedRandom(99);
  for (int i = 0; i < 64; i++) EXPECT_EQ(Random(), fast[i]);
  // The flag outlives this test; EXPECT above, unlike ASSERT, lets a mismatch still reach this
  // line.
  useFastPaths = true;
}

TEST(Random, BulkDrawsContinueTheSameSequence) {
  const long counts[] = {0, 1, 30, 31, 32, 511, 512, 513, 4095, 4096, 4097, 16385, 30000, 4320000};
  for (long count : counts) {
    srand(5);
    FastSeed(5);
    // Seven draws first, so that the fill starts inside the sequence rather than at its seed.
    for (int i = 0; i < 7; i++) ASSERT_EQ(FastRand(), rand());
    std::vector<int> bulk(count);
    FastFill(bulk.data(), count);
    for (long i = 0; i < count; i++) ASSERT_EQ(bulk[i], rand()) << count << " draw " << i;
    for (int i = 0; i < 100; i++) ASSERT_EQ(FastRand(), rand()) << "after filling " << count;
    FastSkip(count);
    for (long i = 0; i < count; i++) rand();
    for (int i = 0; i < 100; i++) ASSERT_EQ(FastRand(), rand()) << "after skipping " << count;
  }
}

// Words taken as a loop takes them: made ahead once none is at hand, or, as a loop that needs three
// at hand does, whenever fewer are and now and then early, with words still untaken.
TEST(Random, ACopiedGeneratorDrawsTheSameSequenceAndHandsItBack) {
  const int counts[] = {0, 1, 30, 31, 32, 511, 512, 513, 543, 544, 2000, 3000};
  for (int ahead : {1, 3}) {
    for (int count : counts) {
      SCOPED_TRACE("made ahead below " + std::to_string(ahead) + " words, " + std::to_string(count) + " draws");
      srand(8);
      FastSeed(8);
      for (int i = 0; i < 5; i++) ASSERT_EQ(FastRand(), rand());
      GeneratorCopy g = CopyGenerator();
      for (int i = 0; i < count; i++) {
        // With ahead 3, i = 0, 97, 194 and so on call MakeAhead even while enough words remain.
        if (g.end - g.next < ahead || (ahead > 1 && i % 97 == 0)) MakeAhead(g);
        // Dropping the lowest bit leaves 31 bits, the range of rand.
        ASSERT_EQ(static_cast<int>(g.line[g.next++] >> 1), rand()) << "draw " << i;
      }
      PutBack(g);
      for (int i = 0; i < 100; i++) ASSERT_EQ(FastRand(), rand()) << "after the copied draws";
    }
  }
}

TEST(Random, RemainderByMultiplicationIsTheRemainder) {
  const uint32_t divisors[] = {1, 2, 3, 5, 7, 100, 202, 501, 65537, 2147483647u, 4294967295u};
  const uint32_t edges[] = {0, 1, 2, 99, 100, 101, 2147483646u, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
  uint32_t n = 12345;
  for (uint32_t d : divisors) {
    const Modulus m = ModulusOf(d);
    // The cast matters for large divisors: 4294967294 % 4294967295 is 4294967294, which becomes -2
    // as an int.
    for (uint32_t e : edges) EXPECT_EQ(Remainder(e, m), static_cast<int>(e % d)) << e << " % " << d;
    for (int k = 0; k < 10000; k++) {
      // Unsigned overflow wraps, so n runs through the same 32-bit values on every run.
      n = n * 1664525u + 1013904223u;
      ASSERT_EQ(Remainder(n, m), static_cast<int>(n % d)) << n << " % " << d;
    }
  }
}
