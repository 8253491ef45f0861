// Headless test support: the library without a display, 32-bit memory bitmaps, defaults restored per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "record.h"
#include "scratch.h"

// Every shared parameter and mode back to its value at program load, bitmaps at 200x150, table filled.
void RestoreDefaults();
// New black work, filter and window-sized bitmaps at the given virtual size; screen is a memory bitmap.
void MakeBitmaps(int width, int height, int depth = 32);
// Release every key and mouse button.
void ReleaseInput();
// Put red at bit 16 and blue at bit 0 as an X11 window does (true), or back to the headless layout.
void UseWindowLayout(bool window);

// The smallest and the largest value seen.
template <typename T>
struct Extent {
  T lo = std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::lowest();
  void Add(T v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

std::array<int, 3> Rgb(BITMAP *bmp, int x, int y);
int CountLit(BITMAP *bmp);

// The colour layouts a picture can be drawn in: 32 bits headless, 32 bits as on X11, and 16 bits.
struct Depth {
  const char *name;
  int bits;
  bool windowLayout;
};
constexpr Depth kDepths[] = {{"32 headless", 32, false}, {"32 window", 32, true}, {"16", 16, false}};
// The layout of `d` and new black bitmaps of that depth.
void UseDepth(const Depth &d, int width = 200, int height = 150);

// Runs `check` once on each instruction set the SIMD dispatch can choose on this processor, the
// scalar baseline included, then lets the dispatch choose freely again.
void ForEachSimdTarget(const std::function<void()> &check);

// The raw bytes of a bitmap's pixels, row after row.
std::vector<uint8_t> Bytes(BITMAP *bmp);
// The first differing pixel of two byte pictures of one size, or an empty text when they are identical.
std::string FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int width, int bytes);

// The two forms a differential check runs in: its name for the trace and the useFastPaths it sets.
struct Form {
  const char *name;
  bool fast;
};
constexpr Form FORMS[] = {{"fast form", true}, {"reference form", false}};

class Headless : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A journal of one frame at `path` from the settings in force, with `seed`, read back by the recorder's
// reader (its events into *events, if given); the test fails where either step does.
ScriptHeader OneFrameJournal(const std::string &path, unsigned seed, std::vector<ScriptEvent> *events = nullptr);

// A headless test in a fresh empty working directory of its own (`dir`, named from `prefix`), as the
// programs read their files from there; removed afterwards.
class InScratchDirectory : public Headless {
 protected:
  explicit InScratchDirectory(const char *prefix) : prefix(prefix) {}
  void SetUp() override;
  void TearDown() override;
  std::string dir;

 private:
  const char *prefix;
  char previous[4096] = {};
};
