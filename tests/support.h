// Headless test support: the library without a display, 32-bit memory bitmaps, defaults restored per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

#include "app/app.h"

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

class Headless : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
