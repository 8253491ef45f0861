// The one process-wide random generator: glibc's rand sequence without its lock.
#pragma once

void SeedRandom(unsigned seed);
int Random();
int FastRand();
void FastSeed(unsigned seed);
