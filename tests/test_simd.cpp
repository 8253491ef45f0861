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

// The body runs once for each target ForEachSimdTarget selects, and SimdTarget, read inside the
// body, tells which one is then in force. The other tests rely on this pairing to cover each
// instruction set.
TEST_F(Simd, EveryInstructionSetIsReachable) {
  std::vector<int64_t> seen;
  ForEachSimdTarget([&] { seen.push_back(SimdTarget()); });
  EXPECT_GE(seen.size(), 1u);
  // The plain baseline is always among them, for processors without any vector unit Highway knows.
  EXPECT_NE(std::find(seen.begin(), seen.end(), HWY_SCALAR), seen.end());
}

TEST_F(Simd, ColumnSumsAddThreeRowsByteByByte) {
  // The fixed seed makes a failure repeat. The generator stands outside the target loop, so its
  // sequence runs on from one target to the next and each gets different data.
  std::mt19937 gen(3);
  ForEachSimdTarget([&] {
    // Every count up to 70 covers the possible remainders after whole vectors, then steps of 37
    // give 107, 144 and 181 as longer runs.
    for (int count = 0; count <= 200; count += count < 70 ? 1 : 37) {
      SCOPED_TRACE(count);
      std::vector<uint8_t> rows[3];
      for (auto &row : rows) {
        row.resize(count + 1);
        // A byte of 255 is made frequent so that sums near 3 * 255 = 765 occur, which a sum kept
        // in eight bits would lose.
        for (auto &v : row) v = static_cast<uint8_t>(gen() % 4 == 0 ? 255 : gen());
      }
      // The extra last element keeps its 7 unless the kernel stores beyond count. The input rows
      // have a spare element too.
      std::vector<uint16_t> sums(count + 1, 7);
      SumColumns(rows[0].data(), rows[1].data(), rows[2].data(), sums.data(), count);
      for (int i = 0; i < count; i++) ASSERT_EQ(sums[i], rows[0][i] + rows[1][i] + rows[2][i]) << i;
      EXPECT_EQ(sums[count], 7) << "written past the end";
    }
  });
}

// FilterSpan adds each column's sums to those of its left and right neighbours, divides, clamps
// and optionally inverts. It may stop before the end of the span, and returns the first column it
// did not write.
TEST_F(Simd, FilterSpanDividesClampsAndInvertsExactly) {
  std::mt19937 gen(4);
  ForEachSimdTarget([&] {
    for (int divisor = 1; divisor <= 8; divisor++) {
      for (uint32_t invert : {0u, 0x00FFFFFFu}) {
        const int width = 1 + static_cast<int>(gen() % 90);
        SCOPED_TRACE("divisor " + std::to_string(divisor) + " width " + std::to_string(width) +
                     (invert ? " inverted" : ""));
        std::vector<uint16_t> sums(4 * width);
        // 765 is the largest sum of three bytes. Three such columns make 2295, which still exceeds
        // 255 after division by 8 (286), so the clamp is exercised for every divisor here. The
        // fourth lane gets values as well, though it must not reach the output.
        for (auto &v : sums) v = static_cast<uint16_t>(gen() % 3 == 0 ? 765 : gen() % 766);
        std::vector<uint32_t> out(width, 0xDEADBEEF);
        // This is 65536 / divisor rounded up, for dividing by a multiplication and a shift: for 3
        // it is 21846, and 2295 * 21846 >> 16 is 765, exactly 2295 / 3. For divisor 1 it would be
        // 65536, which wraps to 0 in sixteen bits, hence the separate flag divisor > 1.
        const uint16_t reciprocal = static_cast<uint16_t>((65536 + divisor - 1) / divisor);
        const int done = FilterSpan(sums.data(), out.data(), 1, width - 1, reciprocal, divisor > 1, invert);
        ASSERT_GE(done, 1);
        // With width 1 the span from 1 to 0 is empty and the result must be 1, which is why the
        // bound is not simply width - 1.
        ASSERT_LE(done, std::max(1, width - 1));
        // A vector target may leave at most 18 pixels of the span undone. The scalar one is exempt
        // and may return 1, having written nothing.
        if (SimdTarget() != HWY_SCALAR && width > 40) {
          EXPECT_GT(done, width - 20) << "the vectors did little";
        }
        for (int c = 1; c < done; c++) {
          uint32_t expected = 0;
          for (int k = 0; k < 3; k++) {
            int v = (sums[4 * (c - 1) + k] + sums[4 * c + k] + sums[4 * (c + 1) + k]) / divisor;
            if (v > 255) v = 255;
            // Inversion comes after the clamp: a quotient of 300 becomes 255 and then 0. The other
            // order would give a negative value.
            if (invert) v = 255 - v;
            expected |= static_cast<uint32_t>(v) << (8 * k);
          }
          ASSERT_EQ(out[c], expected) << "pixel " << c;
        }
        // Columns from the returned one on must be untouched, as must column 0, which has no left
        // neighbour.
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
      // The run starts one element into the row, so there is a guard on both sides. With count 0
      // the two guards are the whole row.
      FillPixels(row.data() + 1, count, 0x00ABCDEF);
      EXPECT_EQ(row[0], 5u);
      EXPECT_EQ(row[count + 1], 5u) << count;
      for (int i = 1; i <= count; i++) ASSERT_EQ(row[i], 0x00ABCDEFu) << count;
    }
  });
}

// The multiplier is a fraction of 65536 and the product is cut, not rounded: 255 at 32768 gives
// 127, and even 65535 turns 255 into 254. With 1 every channel becomes 0.
TEST_F(Simd, FadePixelsMultipliesEveryChannelByte) {
  std::mt19937 gen(6);
  ForEachSimdTarget([&] {
    for (uint16_t multiplier : {65535, 59578, 32768, 25600, 1}) {
      for (int count = 0; count <= 80; count++) {
        SCOPED_TRACE("multiplier " + std::to_string(multiplier) + " count " + std::to_string(count));
        std::vector<uint32_t> row(count + 1);
        for (auto &p : row) p = gen() % 3 == 0 ? 0 : static_cast<uint32_t>(gen());
        // FadePixels works in place, so the expected values need a copy of the pixels from before
        // the call.
        const std::vector<uint32_t> start = row;
        FadePixels(row.data(), count, multiplier);
        for (int i = 0; i < count; i++) {
          uint32_t expected = 0;
          // Only three channels are built, so the fourth byte must come out 0 whatever the input
          // held there.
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
      // In place, the output is also the row that supplies the unflagged pixels, so the kernel
      // must read each of those before it overwrites it.
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE("count " + std::to_string(count) + (inPlace ? " in place" : ""));
        std::vector<uint8_t> flags(count);
        std::vector<uint32_t> ifSet(count), otherwise(count);
        // Any byte but 0 sets the flag.
        for (auto &f : flags) f = static_cast<uint8_t>(gen() % 3 == 0 ? 0 : gen() % 2 == 0 ? 1 : gen());
        for (auto &v : ifSet) v = static_cast<uint32_t>(gen());
        for (auto &v : otherwise) v = static_cast<uint32_t>(gen());
        std::vector<uint32_t> out(count + 1, 0xDEADBEEF);
        // Only count pixels are copied, so the guard at the end keeps its value.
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
      // Each input pair yields two pixels, even first, so the run is 2 * count long and the guard
      // follows it.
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
            // Whole-number division repeats or skips columns: 2 pixels to 7 gives 0 0 0 0 1 1 1,
            // and 200 to 7 begins 0, 28, 57.
            if (kind == 0) column = static_cast<int>(static_cast<long>(x) * inWidth / count);
            // Steps are never negative, so the map never goes back. Once it reaches the last input
            // column the minimum holds it there, which makes a long run of one column when the
            // input is narrow.
            if (kind > 0 && x > 0) column = std::min(inWidth - 1, column + static_cast<int>(gen() % (largestStep + 1)));
            columns[x] = column;
          }
          // When shrinking, the division stops short of the end: 200 to 7 ends at 171. Forcing 199
          // makes the kernel read the last input pixel, where reading past the row is the risk.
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

// The glow's kernels against their definitions: cells of every side from canvas rows of odd widths
// and any count, the binomial step, the halo's scaling and its saturated addition, each exactly its
// run and no further.
TEST_F(Simd, GlowCellsSumTheirPixelsChannelByChannel) {
  std::mt19937 gen(15);
  ForEachSimdTarget([&] {
    for (int shift = 0; shift <= 4; shift++) {
      for (int width : {1, 2, 7, 16, 17, 63, 200, 333}) {
        // The cell count is rounded up, so the last cell may be partly filled: width 17 with side
        // 16 gives 2 cells, the second one pixel wide.
        const int side = 1 << shift, cells = (width - 1) / side + 1;
        for (int rowCount : {1, side / 2 + 1, side}) {
          SCOPED_TRACE("side " + std::to_string(side) + " width " + std::to_string(width) + " rows " +
                       std::to_string(rowCount));
          std::vector<std::vector<uint32_t>> pixels(rowCount, std::vector<uint32_t>(width));
          std::vector<const uint32_t *> rows;
          for (auto &row : pixels) {
            for (auto &p : row) p = gen() % 4 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(gen());
            rows.push_back(row.data());
          }
          // The scratch lanes cover whole cells, not just the width: 2 cells of side 16 need 32
          // pixels of 4 lanes. They start at 7, so a kernel that took them to be zero would fail.
          std::vector<uint16_t> lanes(4 * (static_cast<size_t>(cells) << shift), 7), out(4 * cells + 1, 7);
          SumCells(rows.data(), rowCount, width, shift, lanes.data(), out.data());
          for (int i = 0; i < cells; i++) {
            for (int k = 0; k < 4; k++) {
              int sum = 0;
              for (int r = 0; r < rowCount; r++) {
                for (int x = i * side; x < std::min(width, (i + 1) * side); x++) sum += pixels[r][x] >> (8 * k) & 0xFF;
              }
              // The result is 16 times the mean over a full cell, so a full white cell is 4080 at
              // every side: 255 << 4 for side 1, 65280 >> 4 for side 16. Pixels lacking at the
              // right or below count as 0, and the fourth lane is always 0.
              const int expected = k == 3 ? 0 : shift <= 2 ? sum << (4 - 2 * shift) : sum >> (2 * shift - 4);
              ASSERT_EQ(out[4 * i + k], expected) << "cell " << i << " lane " << k;
            }
          }
          EXPECT_EQ(out[4 * cells], 7) << "written past the end";
        }
      }
    }
  });
}

TEST_F(Simd, GlowStepsScalingAndAdditionAreExact) {
  std::mt19937 gen(16);
  ForEachSimdTarget([&] {
    for (int count = 0; count <= 150; count += count < 40 ? 1 : 37) {
      SCOPED_TRACE(count);
      std::vector<uint16_t> rows[3];
      for (auto &row : rows) {
        row.resize(4 * count + 1);
        // 4080 is the most SumCells yields for a channel, 16 * 255.
        for (auto &v : row) v = static_cast<uint16_t>(gen() % 3 == 0 ? 4080 : gen() % 4081);
      }
      std::vector<uint16_t> stepped(4 * count + 1, 7);
      BinomialStep(rows[0].data(), rows[1].data(), rows[2].data(), stepped.data(), 4 * count);
      for (int j = 0; j < 4 * count; j++) {
        // The weights 1, 2, 1 add up to 4, and the added 2 rounds to nearest. Three lanes of 4080
        // give 16322 >> 2 = 4080, so repeated steps stay in range.
        ASSERT_EQ(stepped[j], (rows[0][j] + 2 * rows[1][j] + rows[2][j] + 2) >> 2) << "lane " << j;
      }
      EXPECT_EQ(stepped[4 * count], 7) << "step written past the end";
      for (uint16_t gain : {1, 7, 16}) {
        std::vector<uint32_t> halo(count + 1, 0xDEADBEEF);
        HaloPixels(rows[0].data(), halo.data(), count, gain, 7);
        for (int i = 0; i < count; i++) {
          uint32_t expected = 0;
          for (int k = 0; k < 4; k++) {
            // At gain 16 a lane of 4080 gives 65280, which still fits sixteen bits, and 65280 >> 7
            // = 510 is clamped to 255. All four lanes are packed here, the fourth included.
            expected |= std::min(255u, static_cast<uint32_t>(rows[0][4 * i + k] * gain) >> 7) << (8 * k);
          }
          ASSERT_EQ(halo[i], expected) << "gain " << gain << " cell " << i;
        }
        EXPECT_EQ(halo[count], 0xDEADBEEF) << "halo written past the end";
      }
      // Halos of two rows, some pixels given none; the fourth byte of each is 0, as the halo's is.
      std::vector<uint32_t> a(count), b(count), row(count + 1);
      for (int x = 0; x < count; x++) {
        const bool none = gen() % 3 == 0;
        a[x] = none ? 0 : static_cast<uint32_t>(gen()) & 0x00FFFFFF;
        b[x] = none ? 0 : static_cast<uint32_t>(gen()) & 0x00FFFFFF;
        // White pixels are frequent so that the addition overflows a channel, which must stop at
        // 255 and not carry into the next one.
        row[x] = gen() % 4 == 0 ? 0x00FFFFFF : static_cast<uint32_t>(gen()) & 0x00FFFFFF;
      }
      row[count] = 0xDEADBEEF;
      for (uint16_t weight : {0, 1, 100, 255}) {
        // GlowPixels adds in place, so each weight starts from a fresh copy of the row, guard
        // included.
        std::vector<uint32_t> glowing = row;
        GlowPixels(glowing.data(), a.data(), b.data(), count, weight);
        for (int x = 0; x < count; x++) {
          // The expected halo comes from MeanPixel, so the kernel's blend of the two rows must
          // agree with that function bit for bit.
          const uint32_t halo = MeanPixel(a[x], b[x], weight);
          uint32_t expected = 0;
          for (int k = 0; k < 24; k += 8) expected |= std::min(255u, (row[x] >> k & 0xFF) + (halo >> k & 0xFF)) << k;
          ASSERT_EQ(glowing[x], expected) << "weight " << weight << " pixel " << x;
        }
        EXPECT_EQ(glowing[count], 0xDEADBEEFu) << "added past the end";
      }
    }
  });
}

}  // namespace
