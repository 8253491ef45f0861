// The window's pixels in a video's 4:2:0 YUV, as FFmpeg's converter makes them, compiled for each
// instruction set Highway knows and chosen at run time for the processor; the scalar build is the baseline.
#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "yuv.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "record.h"

HWY_BEFORE_NAMESPACE();
namespace kivra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// libswscale's weights for BT.709 in video range, in 15 fractional bits, as it derives them from
// the matrix; and its rounding. A Y is its pixel's weighted sum, rounded once: the converter's three
// roundings (to 14 bits, doubled to 15, to 8) come to that. A U or V is rounded in each row from the
// sum of the row's two pixels (to 14 bits), then from the two rows' sum.
constexpr int32_t YUV_LUMA[3] = {5983, 20127, 2032};  // red, green, blue
constexpr int32_t YUV_BLUE_DIFFERENCE[3] = {-3298, -11094, 14392};
constexpr int32_t YUV_RED_DIFFERENCE[3] = {14392, -13073, -1320};
constexpr int32_t YUV_LUMA_ROUND = 0x84100;
constexpr int32_t YUV_CHROMA_ROUND = (1 << 23) + (1 << 9);

int ChannelOf(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

int LumaOf(uint32_t p, const int *shifts) {
  return (YUV_LUMA[0] * ChannelOf(p, shifts[0]) + YUV_LUMA[1] * ChannelOf(p, shifts[1]) +
          YUV_LUMA[2] * ChannelOf(p, shifts[2]) + YUV_LUMA_ROUND) >> 15;
}

// One row's share of a U or V: its pair of pixels.
int ChromaRowOf(uint32_t p0, uint32_t p1, const int32_t *weights, const int *shifts) {
  int32_t sum = YUV_CHROMA_ROUND;
  for (int c = 0; c < 3; c++) sum += weights[c] * (ChannelOf(p0, shifts[c]) + ChannelOf(p1, shifts[c]));
  return sum >> 10;
}

// Two rows: their Ys, and the Us and Vs of their pairs of pixels. Of an odd width, the last pair
// ends in the pixel after each row, as the converter reads it. `shifts`: red's, green's, blue's.
void YuvRowsKernel(const uint32_t *top, const uint32_t *bottom, int width, const int *shifts, uint8_t *yTop,
                   uint8_t *yBottom, uint8_t *u, uint8_t *v) {
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> du;
  const hn::Rebind<int32_t, decltype(du)> di;
  const hn::Rebind<uint8_t, decltype(du)> d8;
  const int n = static_cast<int>(hn::Lanes(du));
  const auto mask = hn::Set(du, 0xFFu);
  // A pixel's channels, each weighted, summed with `start`.
  auto weigh = [&](hn::Vec<decltype(du)> p, const int32_t *weights, hn::Vec<decltype(di)> start) {
    for (int c = 0; c < 3; c++) {
      const auto channel = hn::BitCast(di, hn::And(hn::ShiftRightSame(p, shifts[c]), mask));
      start = hn::Add(start, hn::Mul(channel, hn::Set(di, weights[c])));
    }
    return start;
  };
  const auto lumaRound = hn::Set(di, YUV_LUMA_ROUND), chromaRound = hn::Set(di, YUV_CHROMA_ROUND);
  const auto zero = hn::Zero(di), half = hn::Set(di, 64);
  for (; x + 2 * n <= width; x += 2 * n) {
    const hn::Vec<decltype(du)> rows[2][2] = {{hn::LoadU(du, top + x), hn::LoadU(du, top + x + n)},
                                              {hn::LoadU(du, bottom + x), hn::LoadU(du, bottom + x + n)}};
    uint8_t *lumas[2] = {yTop + x, yBottom + x};
    hn::Vec<decltype(di)> blue[2], red[2];
    for (int r = 0; r < 2; r++) {
      for (int k = 0; k < 2; k++) {
        const auto y = hn::ShiftRight<15>(weigh(rows[r][k], YUV_LUMA, lumaRound));
        hn::StoreU(hn::DemoteTo(d8, y), d8, lumas[r] + k * n);
      }
      const auto b0 = weigh(rows[r][0], YUV_BLUE_DIFFERENCE, zero), b1 = weigh(rows[r][1], YUV_BLUE_DIFFERENCE, zero);
      const auto r0 = weigh(rows[r][0], YUV_RED_DIFFERENCE, zero), r1 = weigh(rows[r][1], YUV_RED_DIFFERENCE, zero);
      blue[r] = hn::ShiftRight<10>(
          hn::Add(hn::Add(hn::ConcatEven(di, b1, b0), hn::ConcatOdd(di, b1, b0)), chromaRound));
      red[r] = hn::ShiftRight<10>(
          hn::Add(hn::Add(hn::ConcatEven(di, r1, r0), hn::ConcatOdd(di, r1, r0)), chromaRound));
    }
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<7>(hn::Add(hn::Add(blue[0], blue[1]), half))), d8, u + x / 2);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<7>(hn::Add(hn::Add(red[0], red[1]), half))), d8, v + x / 2);
  }
#endif
  for (int i = x; i < width; i++) {
    yTop[i] = static_cast<uint8_t>(LumaOf(top[i], shifts));
    yBottom[i] = static_cast<uint8_t>(LumaOf(bottom[i], shifts));
  }
  for (int i = x; i < width; i += 2) {
    const int rows[2][2] = {{ChromaRowOf(top[i], top[i + 1], YUV_BLUE_DIFFERENCE, shifts),
                             ChromaRowOf(bottom[i], bottom[i + 1], YUV_BLUE_DIFFERENCE, shifts)},
                            {ChromaRowOf(top[i], top[i + 1], YUV_RED_DIFFERENCE, shifts),
                             ChromaRowOf(bottom[i], bottom[i + 1], YUV_RED_DIFFERENCE, shifts)}};
    u[i / 2] = static_cast<uint8_t>((rows[0][0] + rows[0][1] + 64) >> 7);
    v[i / 2] = static_cast<uint8_t>((rows[1][0] + rows[1][1] + 64) >> 7);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kivra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kivra {
HWY_EXPORT(YuvRowsKernel);
}  // namespace kivra

bool WindowYuvFits(int height) { return height % 2 == 0 && height >= 4; }

void WindowToYuv(const uint8_t *pixels, int stride, int width, int height, uint8_t *const planes[3],
                 const int strides[3]) {
  const WindowBytes bytes = WindowBytesOf();
  const int shifts[3] = {8 * bytes.red, 8 * bytes.green, 8 * bytes.blue};
  for (int y = 0; y + 1 < height; y += 2) {
    const auto *top = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(y) * stride);
    const auto *bottom = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(y + 1) * stride);
    uint8_t *yTop = planes[0] + static_cast<size_t>(y) * strides[0];
    HWY_DYNAMIC_DISPATCH(kivra::YuvRowsKernel)(top, bottom, width, shifts, yTop, yTop + strides[0],
                                               planes[1] + static_cast<size_t>(y / 2) * strides[1],
                                               planes[2] + static_cast<size_t>(y / 2) * strides[2]);
  }
}
#endif
