// SIMD kernels on every instruction set the dispatch can choose, against their plain definitions.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "render/internal.h"
#include "support.h"

namespace {

using Simd = Headless;

TEST_F(Simd, EveryInstructionSetIsReachable) {
  std::vector<int64_t> seen;
  ForEachSimdTarget([&] { seen.push_back(SimdTarget()); });
  EXPECT_GE(seen.size(), 1u);
  // The plain baseline is always among them, for processors without any vector unit Highway knows.
  EXPECT_NE(std::find(seen.begin(), seen.end(), HWY_SCALAR), seen.end());
}

TEST_F(Simd, ColumnSumsAddThreeRowsByteByByte) {
  std::mt19937 gen(3);
  ForEachSimdTarget([&] {
    for (int count = 0; count <= 200; count += count < 70 ? 1 : 37) {
      SCOPED_TRACE(count);
      std::vector<uint8_t> rows[3];
      for (auto &row : rows) {
        row.resize(count + 1);
        for (auto &v : row) v = static_cast<uint8_t>(gen() % 4 == 0 ? 255 : gen());
      }
      std::vector<uint16_t> sums(count + 1, 7);
      SumColumns(rows[0].data(), rows[1].data(), rows[2].data(), sums.data(), count);
      for (int i = 0; i < count; i++) ASSERT_EQ(sums[i], rows[0][i] + rows[1][i] + rows[2][i]) << i;
      EXPECT_EQ(sums[count], 7) << "written past the end";
    }
  });
}

TEST_F(Simd, FilterSpanDividesClampsAndInvertsExactly) {
  std::mt19937 gen(4);
  ForEachSimdTarget([&] {
    for (int glow = 1; glow <= 8; glow++) {
      for (uint32_t invert : {0u, 0x00FFFFFFu}) {
        const int width = 1 + static_cast<int>(gen() % 90);
        SCOPED_TRACE("divisor " + std::to_string(glow) + " width " + std::to_string(width) +
                     (invert ? " inverted" : ""));
        std::vector<uint16_t> sums(4 * width);
        for (auto &v : sums) v = static_cast<uint16_t>(gen() % 3 == 0 ? 765 : gen() % 766);
        std::vector<uint32_t> out(width, 0xDEADBEEF);
        const uint16_t reciprocal = static_cast<uint16_t>((65536 + glow - 1) / glow);
        const int done = FilterSpan(sums.data(), out.data(), 1, width - 1, reciprocal, glow > 1, invert);
        ASSERT_GE(done, 1);
        ASSERT_LE(done, std::max(1, width - 1));
        if (SimdTarget() != HWY_SCALAR && width > 40) {
          EXPECT_GT(done, width - 20) << "the vectors did little";
        }
        for (int c = 1; c < done; c++) {
          uint32_t expected = 0;
          for (int k = 0; k < 3; k++) {
            int v = (sums[4 * (c - 1) + k] + sums[4 * c + k] + sums[4 * (c + 1) + k]) / glow;
            if (v > 255) v = 255;
            if (invert) v = 255 - v;
            expected |= static_cast<uint32_t>(v) << (8 * k);
          }
          ASSERT_EQ(out[c], expected) << "pixel " << c;
        }
        for (int c = done; c < width; c++) ASSERT_EQ(out[c], 0xDEADBEEF) << "pixel " << c << " written";
        EXPECT_EQ(out[0], 0xDEADBEEF);
      }
    }
  });
}

TEST_F(Simd, FillPixelsWritesExactlyItsRun) {
  ForEachSimdTarget([&] {
    for (int count = 0; count <= 100; count++) {
      std::vector<uint32_t> row(count + 2, 5);
      FillPixels(row.data() + 1, count, 0x00ABCDEF);
      EXPECT_EQ(row[0], 5u);
      EXPECT_EQ(row[count + 1], 5u) << count;
      for (int i = 1; i <= count; i++) ASSERT_EQ(row[i], 0x00ABCDEFu) << count;
    }
  });
}

TEST_F(Simd, FadePixelsMultipliesEveryChannelByte) {
  std::mt19937 gen(6);
  ForEachSimdTarget([&] {
    for (uint16_t multiplier : {65535, 59578, 32768, 25600, 1}) {
      for (int count = 0; count <= 80; count++) {
        SCOPED_TRACE("multiplier " + std::to_string(multiplier) + " count " + std::to_string(count));
        std::vector<uint32_t> row(count + 1);
        for (auto &p : row) p = gen() % 3 == 0 ? 0 : static_cast<uint32_t>(gen());
        const std::vector<uint32_t> start = row;
        FadePixels(row.data(), count, multiplier);
        for (int i = 0; i < count; i++) {
          uint32_t expected = 0;
          for (int k = 0; k < 3; k++) expected |= (((start[i] >> (8 * k)) & 0xFF) * multiplier >> 16) << (8 * k);
          ASSERT_EQ(row[i], expected) << "pixel " << i;
        }
        EXPECT_EQ(row[count], start[count]) << "written past the end";
      }
    }
  });
}

TEST_F(Simd, ChoosePixelsTakesEachFlaggedPixel) {
  std::mt19937 gen(9);
  ForEachSimdTarget([&] {
    for (int count = 0; count <= 90; count += count < 40 ? 1 : 17) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE("count " + std::to_string(count) + (inPlace ? " in place" : ""));
        std::vector<uint8_t> flags(count);
        std::vector<uint32_t> ifSet(count), otherwise(count);
        // Any byte but 0 sets the flag.
        for (auto &f : flags) f = static_cast<uint8_t>(gen() % 3 == 0 ? 0 : gen() % 2 == 0 ? 1 : gen());
        for (auto &v : ifSet) v = static_cast<uint32_t>(gen());
        for (auto &v : otherwise) v = static_cast<uint32_t>(gen());
        std::vector<uint32_t> out(count + 1, 0xDEADBEEF);
        if (inPlace) std::copy(otherwise.begin(), otherwise.end(), out.begin());
        ChoosePixels(out.data(), flags.data(), ifSet.data(), inPlace ? out.data() : otherwise.data(), count);
        for (int i = 0; i < count; i++) ASSERT_EQ(out[i], flags[i] ? ifSet[i] : otherwise[i]) << "pixel " << i;
        EXPECT_EQ(out[count], 0xDEADBEEF) << "written past the end";
      }
    }
  });
}

TEST_F(Simd, InterleavePixelsAlternatesTwoRows) {
  std::mt19937 gen(10);
  ForEachSimdTarget([&] {
    for (int count = 0; count <= 90; count += count < 40 ? 1 : 17) {
      SCOPED_TRACE(count);
      std::vector<uint32_t> even(count), odd(count);
      for (auto &v : even) v = static_cast<uint32_t>(gen());
      for (auto &v : odd) v = static_cast<uint32_t>(gen());
      std::vector<uint32_t> out(2 * count + 1, 0xDEADBEEF);
      InterleavePixels(out.data(), even.data(), odd.data(), count);
      for (int i = 0; i < count; i++) {
        ASSERT_EQ(out[2 * i], even[i]) << "pixel " << 2 * i;
        ASSERT_EQ(out[2 * i + 1], odd[i]) << "pixel " << 2 * i + 1;
      }
      EXPECT_EQ(out[2 * count], 0xDEADBEEF) << "written past the end";
    }
  });
}

// Column maps that enlarge, keep and shrink, up to the input's last pixel, and maps with long runs of
// one column or jumps between runs: every output pixel is its column's input pixel.
TEST_F(Simd, StretchPixelsTakesEachColumnsInputPixel) {
  std::mt19937 gen(7);
  ForEachSimdTarget([&] {
    for (int inWidth : {1, 2, 15, 16, 17, 200, 2400}) {
      for (int count : {1, 7, 16, 33, 800, 3840}) {
        for (int kind = 0; kind < 3; kind++) {
          SCOPED_TRACE(std::to_string(inWidth) + " to " + std::to_string(count) + " kind " + std::to_string(kind));
          std::vector<uint32_t> in(inWidth);
          for (auto &p : in) p = static_cast<uint32_t>(gen());
          // kind 0: evenly spread over the whole input; 1: random steps of 0 to 2; 2: of 0 to 40.
          const int largestStep = kind == 1 ? 2 : 40;
          std::vector<int> columns(count);
          int column = 0;
          for (int x = 0; x < count; x++) {
            if (kind == 0) column = static_cast<int>(static_cast<long>(x) * inWidth / count);
            if (kind > 0 && x > 0) column = std::min(inWidth - 1, column + static_cast<int>(gen() % (largestStep + 1)));
            columns[x] = column;
          }
          if (kind == 0) columns[count - 1] = inWidth - 1;
          std::vector<uint32_t> out(count + 1, 0xDEADBEEF);
          StretchPixels(in.data(), inWidth, columns.data(), out.data(), count);
          for (int x = 0; x < count; x++) ASSERT_EQ(out[x], in[columns[x]]) << "pixel " << x;
          EXPECT_EQ(out[count], 0xDEADBEEF) << "written past the end";
        }
      }
    }
  });
}

}  // namespace
