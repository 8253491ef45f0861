// SIMD kernels of the filter, the fade, the stretches, the glow, the span fills and painting last to
// first, compiled for each instruction set Highway knows and chosen at run time for the processor;
// the scalar build of each is the baseline.
#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
// The path by which foreach_target.h includes this file again for each instruction set. It must be
// defined before that header comes in, and changed if the file moves.
#define HWY_TARGET_INCLUDE "render/simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "render/internal.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled again for each target, each time in a
// namespace of its own, so the copies can share names. A kernel's vector loop takes whole vectors
// and a scalar loop goes on from the same index, so both must round and clamp alike, or a pixel's
// value would depend on where it falls in the row. For HWY_SCALAR the vector part drops out.
HWY_BEFORE_NAMESPACE();
namespace kivra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Adds three rows byte by byte, so `count` is in bytes and not in pixels. A sum is at most 3 * 255
// = 765, which needs the 16-bit output.
void SumColumnsKernel(const uint8_t *up, const uint8_t *mid, const uint8_t *down, uint16_t *sums, int count) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  // As many bytes as there are 16-bit lanes, that is half a vector, so that a promoted load fills
  // exactly one vector.
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const int n = static_cast<int>(hn::Lanes(d16));
  for (; i + n <= count; i += n) {
    const auto a = hn::PromoteTo(d16, hn::LoadU(d8, up + i));
    const auto b = hn::PromoteTo(d16, hn::LoadU(d8, mid + i));
    const auto c = hn::PromoteTo(d16, hn::LoadU(d8, down + i));
    hn::StoreU(hn::Add(hn::Add(a, b), c), d16, sums + i);
  }
#endif
  for (; i < count; i++) sums[i] = static_cast<uint16_t>(up[i] + mid[i] + down[i]);
}

// Adds the column sums of a pixel and its left and right neighbours, channel by channel, four sums
// to a pixel. It reads pixels first - 1 to end, so both must exist in `sums`. Only whole vectors
// are done: the result is the first pixel not written, which is `first` itself when no vector fits
// or the target is scalar.
int FilterSpanKernel([[maybe_unused]] const uint16_t *sums, [[maybe_unused]] uint32_t *out, int first,
                     [[maybe_unused]] int end, [[maybe_unused]] uint16_t reciprocal, [[maybe_unused]] bool divide,
                     [[maybe_unused]] uint32_t invert) {
  int c = first;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<uint32_t, decltype(d8)> d32;
  const int pixels = static_cast<int>(hn::Lanes(d16)) / 4;
  const auto r = hn::Set(d16, reciprocal);
  const auto flip = hn::Set(d32, invert);
  const auto lowBytes = hn::Set(d32, 0x00FFFFFFu);
  for (; c + pixels <= end; c += pixels) {
    const uint16_t *p = sums + 4 * c;
    // Four lanes back or on is the same channel of the next pixel. With column sums of up to 765
    // the total is at most 2295, well inside a signed 16-bit lane, as the narrowing below needs.
    auto s = hn::Add(hn::Add(hn::LoadU(d16, p - 4), hn::LoadU(d16, p)), hn::LoadU(d16, p + 4));
    // Division as a multiply that keeps the high 16 bits: with a reciprocal of 7282, a sum of 2295
    // gives 2295 * 7282 >> 16 = 255. Undivided sums go on to the clamp as they are.
    if (divide) s = hn::MulHigh(s, r);
    // Saturating to a byte is the clamp at 255; inverting a byte is 255 - v.
    const auto bytes = hn::BitCast(d32, hn::DemoteTo(d8, hn::BitCast(hn::Rebind<int16_t, decltype(d16)>(), s)));
    // The mask comes after the inversion, so byte 3 ends as zero even if `invert` has bits there.
    hn::StoreU(hn::And(hn::Xor(bytes, flip), lowBytes), d32, out + c);
  }
#endif
  return c;
}

void FillPixelsKernel(uint32_t *row, int count, uint32_t colour) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const auto v = hn::Set(d32, colour);
  const int n = static_cast<int>(hn::Lanes(d32));
  for (; i + n <= count; i += n) hn::StoreU(v, d32, row + i);
#endif
  for (; i < count; i++) row[i] = colour;
}

// Runs of black pixels are only read, so that their memory is not written back.
void FadePixelsKernel(uint32_t *row, int count, uint16_t multiplier) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<uint32_t, decltype(d8)> d32;
  const hn::Rebind<int16_t, decltype(d16)> di16;
  // A full vector of pixels, twice as many as `d32` holds: there the pixels fill half a vector,
  // since their bytes widen to 16 bits.
  const hn::ScalableTag<uint32_t> whole;
  const int pixels = static_cast<int>(hn::Lanes(d16)) / 4;
  const int wholePixels = static_cast<int>(hn::Lanes(whole));
  const auto m = hn::Set(d16, multiplier);
  const auto lowBytes = hn::Set(d32, 0x00FFFFFFu);
  // Each channel becomes v * multiplier >> 16, rounded down: 32768 takes 201 to 100, and even
  // 65535 takes 255 to 254. The results always fit a byte, so the saturation of the narrowing
  // never acts.
  const auto fade = [&](int at) {
    const auto wide = hn::PromoteTo(d16, hn::BitCast(d8, hn::LoadU(d32, row + at)));
    const auto faded = hn::BitCast(d32, hn::DemoteTo(d8, hn::BitCast(di16, hn::MulHigh(wide, m))));
    hn::StoreU(hn::And(faded, lowBytes), d32, row + at);
  };
  // Black is looked for a whole vector of pixels at a time, faded a half at a time.
  for (; i + wholePixels <= count; i += wholePixels) {
    if (hn::AllTrue(whole, hn::Eq(hn::LoadU(whole, row + i), hn::Zero(whole)))) continue;
    for (int k = i; k < i + wholePixels; k += pixels) fade(k);
  }
  // At most one half vector is left for this loop, and fewer pixels than that for the scalar one.
  for (; i + pixels <= count; i += pixels) fade(i);
#endif
  for (; i < count; i++) {
    const uint32_t p = row[i];
    uint32_t out = 0;
    // The product is taken before the shift, the same rounding down as MulHigh gives. Byte 3 is
    // left out of the loop and so ends as zero, like the masked byte above.
    for (int k = 0; k < 3; k++) out |= (((p >> (8 * k)) & 0xFF) * multiplier >> 16) << (8 * k);
    row[i] = out;
  }
}

// Where a vector of output pixels takes its pixels from within one vector of input (enlarging, or
// keeping the size), they are picked out of it by a lane shuffle; elsewhere one at a time.
void StretchPixelsKernel(const uint32_t *in, [[maybe_unused]] int inWidth, const int *columns, uint32_t *out,
                         int count) {
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  for (; x + lanes <= count; x += lanes) {
    const int first = columns[x];
    // Only the ends of the vector are tested, so `columns` must not decrease. The second test
    // keeps the load inside the row: with 4 lanes, columns 10, 10, 11, 11 load pixels 10 to 13,
    // which a row 12 wide does not have, so there the pixels are copied singly.
    if (columns[x + lanes - 1] - first < lanes && first + lanes <= inWidth) {
      // Made relative to the loaded vector, as the shuffle needs indices below the lane count: 10,
      // 10, 11, 11 become 0, 0, 1, 1.
      const auto picks = hn::Sub(hn::LoadU(d, reinterpret_cast<const uint32_t *>(columns + x)),
                                 hn::Set(d, static_cast<uint32_t>(first)));
      hn::StoreU(hn::TableLookupLanes(hn::LoadU(d, in + first), hn::IndicesFromVec(d, picks)), d, out + x);
    } else {
      for (int k = x; k < x + lanes; k++) out[k] = in[columns[k]];
    }
  }
#endif
  for (; x < count; x++) out[x] = in[columns[x]];
}

// Bytes 0..2 of the weighted mean of two pixels, (a * (256 - w) + b * w + 128) >> 8, byte 3 cleared: in
// 16-bit lanes, the even bytes and the odd bytes apart, as a + (((b - a) * w + 128) >> 8), which a
// rounding fixed-point multiply by w * 128 makes exactly.
template <class D16, class V32>
HWY_INLINE V32 MeanVector(D16 d16, V32 a, V32 b, hn::Vec<hn::Rebind<int16_t, D16>> w128) {
  const hn::Repartition<uint32_t, D16> d32;
  const hn::Rebind<int16_t, D16> di16;
  const auto pa = hn::BitCast(d16, a), pb = hn::BitCast(d16, b);
  const auto lowByte = hn::Set(d16, 0x00FF);
  const auto towards = [&](hn::Vec<D16> from, hn::Vec<D16> to) {
    const auto f = hn::BitCast(di16, from);
    // The multiply gives (d * w * 128 + 16384) >> 15, which equals (d * w + 128) >> 8. From 10 to
    // 20 with w = 64 that is 768 >> 8 = 3, so 13; from 20 to 10 it is -512 >> 8 = -2, so 18. The
    // shift keeps the sign, so both directions agree with the unsigned formula. w must stay below
    // 256, as 256 * 128 does not fit a signed 16-bit lane.
    return hn::BitCast(d16, hn::Add(f, hn::MulFixedPoint15(hn::Sub(hn::BitCast(di16, to), f), w128)));
  };
  const auto even = towards(hn::And(pa, lowByte), hn::And(pb, lowByte));
  const auto odd = towards(hn::ShiftRight<8>(pa), hn::ShiftRight<8>(pb));
  // Each mean lies between its two bytes and so within 0..255, which lets the halves be joined
  // without spilling into each other.
  const auto mean = hn::Or(even, hn::ShiftLeft<8>(odd));
  return hn::And(hn::BitCast(d32, mean), hn::Set(d32, 0x00FFFFFFu));
}

// Blends pixel first[x] with second[x] for every output pixel. Both lists hold indices from the
// start of `in`, must not decrease, and need second[x] >= first[x], as LaySmoothAxis lays them.
void SmoothPixelsKernel(const uint32_t *in, [[maybe_unused]] int inWidth, const int32_t *first,
                        const int32_t *second, const uint16_t *laneWeights, uint32_t *out, int count) {
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const hn::Repartition<uint16_t, decltype(d32)> d16;
  const hn::Rebind<int32_t, decltype(d32)> di32;
  const int pixels = static_cast<int>(hn::Lanes(d32));
  const hn::Rebind<int16_t, decltype(d16)> di16;
  for (; x + pixels <= count; x += pixels) {
    // Enlarging, the vector's pixels mostly lie within one vector of the row: picked out by a lane
    // shuffle, else gathered.
    const int base = first[x];
    hn::Vec<decltype(d32)> a, b;
    // `base` is the smallest index in either list and the last `second` the largest, so this one
    // test covers both shuffles. The other half keeps the load from running past the row's end.
    if (second[x + pixels - 1] - base < pixels && base + pixels <= inWidth) {
      const auto row = hn::LoadU(d32, in + base);
      const auto offset = hn::Set(di32, base);
      a = hn::TableLookupLanes(row, hn::IndicesFromVec(d32, hn::Sub(hn::LoadU(di32, first + x), offset)));
      b = hn::TableLookupLanes(row, hn::IndicesFromVec(d32, hn::Sub(hn::LoadU(di32, second + x), offset)));
    } else {
      a = hn::GatherIndex(d32, in, hn::LoadU(di32, first + x));
      b = hn::GatherIndex(d32, in, hn::LoadU(di32, second + x));
    }
    // A pixel is two 16-bit lanes, hence each weight stored twice and the index 2 * x. The shift
    // by 7 multiplies by 128: a weight of 255 gives 32640, still positive in a signed lane.
    const auto w128 = hn::ShiftLeft<7>(hn::BitCast(di16, hn::LoadU(d16, laneWeights + 2 * x)));
    hn::StoreU(MeanVector(d16, a, b, w128), d32, out + x);
  }
#endif
  for (; x < count; x++) out[x] = MeanPixel(in[first[x]], in[second[x]], laneWeights[2 * x]);
}

// Past the cache, from the first pixel aligned to a vector.
void BlendPixelsKernel(const uint32_t *a, const uint32_t *b, uint32_t *out, int count, uint16_t weight,
                       [[maybe_unused]] bool pastCache) {
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const hn::Repartition<uint16_t, decltype(d32)> d16;
  const int pixels = static_cast<int>(hn::Lanes(d32));
  const auto w128 = hn::Set(hn::Rebind<int16_t, decltype(d16)>(), static_cast<int16_t>(weight * 128));
  // Both branches compute the same pixels; they differ only in how these are stored.
  if (!pastCache) {
    for (; x + pixels <= count; x += pixels) {
      hn::StoreU(MeanVector(d16, hn::LoadU(d32, a + x), hn::LoadU(d32, b + x), w128), d32, out + x);
    }
  } else {
    // Streamed stores need an address aligned to the vector, so single pixels are written up to
    // one. With 16-byte vectors, an `out` 8 bytes past a boundary takes two of them first. `a` and
    // `b` may lie anywhere, being loaded unaligned.
    for (; x < count && reinterpret_cast<uintptr_t>(out + x) % (4 * pixels) != 0; x++) {
      out[x] = MeanPixel(a[x], b[x], weight);
    }
    for (; x + pixels <= count; x += pixels) {
      hn::Stream(MeanVector(d16, hn::LoadU(d32, a + x), hn::LoadU(d32, b + x), w128), d32, out + x);
    }
    // The rows are read by another thread, once this job is handed back.
    hwy::FlushStream();
  }
#endif
  for (; x < count; x++) out[x] = MeanPixel(a[x], b[x], weight);
}

// The glow's kernels. A row of cells: its canvas rows summed down into `lanes`, the pixels past the
// width black, whose neighbours are then added in pairs, shift times.
void SumCellsKernel(const uint32_t *const *rows, int rowCount, int width, int shift, uint16_t *lanes, uint16_t *out) {
  // The width divided by 2^shift, rounded up: 10 pixels with shift 2 make (9 >> 2) + 1 = 3 cells,
  // which span 12 pixels. `lanes` is scratch and must have room for that padded span, four lanes a
  // pixel. The width must be at least 1.
  const int cells = ((width - 1) >> shift) + 1;
  const int n = 4 * width, all = 4 * (cells << shift);
  int j = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<uint64_t, decltype(d16)> d64;
  const int count16 = static_cast<int>(hn::Lanes(d16));
  // The whole cell must fit 16 bits once its columns are added too: 16 rows with shift 4 reach 255
  // * 256 = 65280, the most that still fits for a square cell.
  for (; j + count16 <= n; j += count16) {
    auto sum = hn::Zero(d16);
    for (int r = 0; r < rowCount; r++) {
      sum = hn::Add(sum, hn::PromoteTo(d16, hn::LoadU(d8, reinterpret_cast<const uint8_t *>(rows[r]) + j)));
    }
    hn::StoreU(sum, d16, lanes + j);
  }
#endif
  for (; j < n; j++) {
    int sum = 0;
    for (int r = 0; r < rowCount; r++) sum += reinterpret_cast<const uint8_t *>(rows[r])[j];
    lanes[j] = static_cast<uint16_t>(sum);
  }
  // Clears what an earlier row may have left in the padding, which the pairing below would
  // otherwise add to the last cell.
  for (; j < all; j++) lanes[j] = 0;
  // Pixel p's four lanes are one 64-bit word: word p of each round is words 2p and 2p + 1 of the last.
  for (int words = cells << shift; words > cells; words /= 2) {
    int p = 0;
#if HWY_TARGET != HWY_SCALAR
    const int count64 = static_cast<int>(hn::Lanes(d64));
    uint64_t *w = reinterpret_cast<uint64_t *>(lanes);
    // The halving works in place: the words are loaded before the store, and the store at p never
    // reaches words that a later step at 2p still has to read.
    for (; 2 * (p + count64) <= words; p += count64) {
      const auto a = hn::LoadU(d64, w + 2 * p), b = hn::LoadU(d64, w + 2 * p + count64);
      // With two words to a vector, a holds words 0 and 1 and b holds 2 and 3. The even ones are 0
      // and 2, the odd ones 1 and 3, and their sum is 0 + 1 and 2 + 3 in order. The addition is
      // done in 16-bit lanes so that no channel carries into the next.
      const auto pairs =
          hn::Add(hn::BitCast(d16, hn::ConcatEven(d64, b, a)), hn::BitCast(d16, hn::ConcatOdd(d64, b, a)));
      hn::StoreU(hn::BitCast(d64, pairs), d64, w + p);
    }
#endif
    for (; p < words / 2; p++) {
      for (int k = 0; k < 4; k++) lanes[4 * p + k] = static_cast<uint16_t>(lanes[8 * p + k] + lanes[8 * p + 4 + k]);
    }
  }
  // Brings cells of 2^shift rows to one scale, 16 times the mean, whatever the shift. White with
  // shift 1 sums to 1020 and goes up by 2 bits to 4080; with shift 3 it sums to 16320 and goes
  // down by 2 bits, also to 4080. The small range leaves BinomialStepKernel headroom in 16 bits.
  const int up = shift <= 2 ? 4 - 2 * shift : 0, down = shift > 2 ? 2 * shift - 4 : 0;
  j = 0;
#if HWY_TARGET != HWY_SCALAR
  // Clears the fourth lane of each pixel, as the scalar loop does with j % 4 == 3.
  const auto channels = hn::BitCast(d16, hn::Set(d64, 0x0000FFFFFFFFFFFFull));
  for (; j + count16 <= 4 * cells; j += count16) {
    const auto v = hn::ShiftRightSame(hn::ShiftLeftSame(hn::LoadU(d16, lanes + j), up), down);
    hn::StoreU(hn::And(v, channels), d16, out + j);
  }
#endif
  for (; j < 4 * cells; j++) out[j] = j % 4 == 3 ? 0 : static_cast<uint16_t>((lanes[j] << up) >> down);
}

// Weights three rows of lanes 1, 2, 1 and divides by 4, rounding to nearest: 4, 8, 4 give 26 >> 2
// = 6. Inputs must not exceed 16383, or the 16-bit vector sum wraps where the scalar one, in int,
// does not. A zero lane among zeros stays zero.
void BinomialStepKernel(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *out, int count) {
  int j = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  const int lanes = static_cast<int>(hn::Lanes(d16));
  const auto two = hn::Set(d16, 2);
  for (; j + lanes <= count; j += lanes) {
    const auto sum = hn::Add(hn::Add(hn::LoadU(d16, a + j), hn::ShiftLeft<1>(hn::LoadU(d16, b + j))),
                             hn::Add(hn::LoadU(d16, c + j), two));
    hn::StoreU(hn::ShiftRight<2>(sum), d16, out + j);
  }
#endif
  for (; j < count; j++) out[j] = static_cast<uint16_t>((a[j] + 2 * b[j] + c[j] + 2) >> 2);
}

// Scales the sums by gain / 2^shift and packs four to a pixel: 4080 with gain 16 and shift 8
// becomes 255. The vector multiply keeps only the low 16 bits, so sum * gain must stay below 65536
// for the two loops to agree.
void HaloPixelsKernel(const uint16_t *sums, uint32_t *out, int cells, uint16_t gain, int shift) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<uint32_t, decltype(d8)> d32;
  const int pixels = static_cast<int>(hn::Lanes(d16)) / 4;
  const auto g = hn::Set(d16, gain);
  const auto most = hn::Set(d16, 255);
  for (; i + pixels <= cells; i += pixels) {
    // The clamp has to come before the narrowing, which reads lanes as signed: a value above 32767
    // would count as negative and turn black instead of white.
    const auto v = hn::Min(hn::ShiftRightSame(hn::Mul(hn::LoadU(d16, sums + 4 * i), g), shift), most);
    hn::StoreU(hn::BitCast(d32, hn::DemoteTo(d8, hn::BitCast(hn::Rebind<int16_t, decltype(d16)>(), v))), d32, out + i);
  }
#endif
  for (; i < cells; i++) {
    uint32_t pixel = 0;
    for (int k = 0; k < 4; k++) {
      const int v = (sums[4 * i + k] * gain) >> shift;
      pixel |= static_cast<uint32_t>(v > 255 ? 255 : v) << (8 * k);
    }
    out[i] = pixel;
  }
}

// Vectors with no halo are left unwritten.
void GlowPixelsKernel(uint32_t *row, const uint32_t *a, const uint32_t *b, int count, uint16_t weight) {
  int x = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const hn::Repartition<uint16_t, decltype(d32)> d16;
  const hn::Repartition<uint8_t, decltype(d32)> d8;
  const int pixels = static_cast<int>(hn::Lanes(d32));
  const auto w128 = hn::Set(hn::Rebind<int16_t, decltype(d16)>(), static_cast<int16_t>(weight * 128));
  for (; x + pixels <= count; x += pixels) {
    // Most of a dark picture has no halo to weigh.
    const auto pa = hn::LoadU(d32, a + x), pb = hn::LoadU(d32, b + x);
    if (hn::AllTrue(d32, hn::Eq(hn::Or(pa, pb), hn::Zero(d32)))) continue;
    const auto halo = MeanVector(d16, pa, pb, w128);
    // A faint halo can still round away: 0 and 1 with weight 64 give (64 + 128) >> 8 = 0. The row
    // is then left alone as well.
    if (hn::AllTrue(d32, hn::Eq(halo, hn::Zero(d32)))) continue;
    // Saturating keeps a bright channel at 255, as 200 + 100 would otherwise wrap to 44. The
    // halo's byte 3 is zero, so the row's own byte 3 is kept.
    const auto sum = hn::SaturatedAdd(hn::BitCast(d8, hn::LoadU(d32, row + x)), hn::BitCast(d8, halo));
    hn::StoreU(hn::BitCast(d32, sum), d32, row + x);
  }
#endif
  for (; x < count; x++) {
    const uint32_t halo = MeanPixel(a[x], b[x], weight);
    if (halo == 0) continue;
    uint32_t pixel = 0;
    for (int k = 0; k < 32; k += 8) {
      const uint32_t v = (row[x] >> k & 0xFF) + (halo >> k & 0xFF);
      pixel |= (v > 255 ? 255 : v) << k;
    }
    row[x] = pixel;
  }
}

// While the palette fits in a vector, a row is a table lookup per vector of pixels, which reads a
// vector's worth of the zeros past the indices' end.
void PaintIndexedKernel(uint8_t *const *lines, int x, int y, int size, const int *extent, const uint32_t *indices,
                        const uint32_t *palette, int left, int top, int right, int bottom) {
  // `indices` is a square of 2 * size + 1 columns and rows centred on (x, y), and extent[dy +
  // size] is the half width of each row, negative for a row with nothing to paint.
  const int width = 2 * size + 1;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const bool lookup = size <= lanes;
  // Zero filled and as long as the largest vector, so the aligned load below is whole even when
  // the palette is shorter. Only entries 0 to size - 1 are copied, so with the lookup the indices
  // painted must be below `size`.
  HWY_ALIGN uint32_t table[hn::MaxLanes(d)] = {};
  for (int k = 0; k < size && lookup; k++) table[k] = palette[k];
  const auto colours = hn::Load(d, table);
#endif
  for (int dy = -size; dy <= size; dy++) {
    const int half = extent[dy + size];
    if (half < 0 || y + dy < top || y + dy > bottom) continue;
    // The clip's edges are inclusive on all sides: with x = 5, half = 3 and left = 4, columns 4 to
    // 8 are painted.
    const int x1 = x - half < left ? left : x - half;
    const int x2 = x + half > right ? right : x + half;
    if (x1 > x2) continue;
    uint32_t *out = reinterpret_cast<uint32_t *>(lines[y + dy]) + x1;
    // Starts at the clipped column, not the row's first: with size 3 and x1 = x - 1 that is column
    // 2 of 7.
    const uint32_t *index = indices + (dy + size) * width + (x1 - x + size);
    const int count = x2 - x1 + 1;
    int k = 0;
#if HWY_TARGET != HWY_SCALAR
    if (lookup) {
      for (; k < count; k += lanes) {
        const auto v = hn::TableLookupLanes(colours, hn::IndicesFromVec(d, hn::LoadU(d, index + k)));
        if (count - k >= lanes) {
          hn::StoreU(v, d, out + k);
        } else {
          // Stores only the lanes still wanted, so the pixels to the right of x2 keep their value
          // although a whole vector was looked up.
          hn::BlendedStore(v, hn::FirstN(d, static_cast<size_t>(count - k)), d, out + k);
        }
      }
    }
#endif
    for (; k < count; k++) out[k] = palette[index[k]];
  }
}

void ChoosePixelsKernel(uint32_t *out, const uint8_t *flags, const uint32_t *ifSet, const uint32_t *otherwise,
                        int count) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const int n = static_cast<int>(hn::Lanes(d32));
  for (; i + n <= count; i += n) {
    // Any non-zero flag counts as set, as in the scalar loop. Each flag byte is widened to a
    // pixel's 32 bits to make a mask for the whole pixel.
    const auto set = hn::Ne(hn::PromoteTo(d32, hn::LoadU(d8, flags + i)), hn::Zero(d32));
    hn::StoreU(hn::IfThenElse(set, hn::LoadU(d32, ifSet + i), hn::LoadU(d32, otherwise + i)), d32, out + i);
  }
#endif
  for (; i < count; i++) out[i] = flags[i] ? ifSet[i] : otherwise[i];
}

// Takes `count` pixels from each input, so `out` must hold 2 * count.
void InterleavePixelsKernel(uint32_t *out, const uint32_t *even, const uint32_t *odd, int count) {
  int i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d32;
  const int n = static_cast<int>(hn::Lanes(d32));
  for (; i + n <= count; i += n) {
    hn::StoreInterleaved2(hn::LoadU(d32, even + i), hn::LoadU(d32, odd + i), d32, out + 2 * i);
  }
#endif
  for (; i < count; i++) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
}

// Painting last to first: a row painted under the taken bits kept per column.
int FillByColumnsKernel(uint32_t *columns, uint32_t *row, int x1, int x2, uint32_t bit, uint32_t colour) {
  // The span includes x2, and an empty one (x2 < x1) returns 0. Pixels whose column already has
  // `bit` keep their earlier colour, so what is painted first stays on top; the result counts only
  // the pixels newly painted.
  int x = x1, painted = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const int n = static_cast<int>(hn::Lanes(d));
  const auto b = hn::Set(d, bit);
  const auto c = hn::Set(d, colour);
  for (; x + n <= x2 + 1; x += n) {
    const auto taken = hn::LoadU(d, columns + x);
    // Must come from the bits as they were before `bit` is added, or nothing would be free. `bit`
    // has to be a single bit for the test.
    const auto free = hn::Not(hn::TestBit(taken, b));
    painted += static_cast<int>(hn::CountTrue(d, free));
    hn::BlendedStore(c, free, d, row + x);
    hn::StoreU(hn::Or(taken, b), d, columns + x);
  }
#endif
  for (; x <= x2; x++) {
    if ((columns[x] & bit) == 0) {
      row[x] = colour;
      painted++;
    }
    columns[x] |= bit;
  }
  return painted;
}

// HWY_TARGET is a constant that differs in each compiled copy, so the copy that is dispatched to
// reports its own instruction set.
int64_t TargetKernel() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kivra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kivra {
// Each export builds the table of one kernel's copies that the dispatch below chooses from. This
// part is compiled once, after all targets, and a new kernel needs its line here before it can be
// dispatched.
HWY_EXPORT(SumColumnsKernel);
HWY_EXPORT(FilterSpanKernel);
HWY_EXPORT(FillPixelsKernel);
HWY_EXPORT(FadePixelsKernel);
HWY_EXPORT(PaintIndexedKernel);
HWY_EXPORT(ChoosePixelsKernel);
HWY_EXPORT(InterleavePixelsKernel);
HWY_EXPORT(StretchPixelsKernel);
HWY_EXPORT(SmoothPixelsKernel);
HWY_EXPORT(BlendPixelsKernel);
HWY_EXPORT(FillByColumnsKernel);
HWY_EXPORT(SumCellsKernel);
HWY_EXPORT(BinomialStepKernel);
HWY_EXPORT(HaloPixelsKernel);
HWY_EXPORT(GlowPixelsKernel);
HWY_EXPORT(TargetKernel);
}  // namespace kivra

void SumColumns(const uint8_t *up, const uint8_t *mid, const uint8_t *down, uint16_t *sums, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::SumColumnsKernel)(up, mid, down, sums, count);
}

// The caller must finish the span from the returned pixel on, which may be all of it.
int FilterSpan(const uint16_t *sums, uint32_t *out, int first, int end, uint16_t reciprocal, bool divide,
               uint32_t invert) {
  return HWY_DYNAMIC_DISPATCH(kivra::FilterSpanKernel)(sums, out, first, end, reciprocal, divide, invert);
}

void FillPixels(uint32_t *row, int count, uint32_t colour) {
  // Most runs of the shapes are a few pixels: not worth a call through the dispatch.
  if (count <= 16) {
    for (int i = 0; i < count; i++) row[i] = colour;
    return;
  }
  HWY_DYNAMIC_DISPATCH(kivra::FillPixelsKernel)(row, count, colour);
}

void FadePixels(uint32_t *row, int count, uint16_t multiplier) {
  HWY_DYNAMIC_DISPATCH(kivra::FadePixelsKernel)(row, count, multiplier);
}

void PaintIndexed(uint8_t *const *lines, int x, int y, int size, const int *extent, const uint32_t *indices,
                  const uint32_t *palette, int left, int top, int right, int bottom) {
  HWY_DYNAMIC_DISPATCH(kivra::PaintIndexedKernel)(lines, x, y, size, extent, indices, palette, left, top, right,
                                                  bottom);
}

void ChoosePixels(uint32_t *out, const uint8_t *flags, const uint32_t *ifSet, const uint32_t *otherwise, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::ChoosePixelsKernel)(out, flags, ifSet, otherwise, count);
}

void InterleavePixels(uint32_t *out, const uint32_t *even, const uint32_t *odd, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::InterleavePixelsKernel)(out, even, odd, count);
}

void StretchPixels(const uint32_t *in, int inWidth, const int *columns, uint32_t *out, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::StretchPixelsKernel)(in, inWidth, columns, out, count);
}

// SmoothRun passes the index lists from the picture's left edge on and the weights from twice
// that, but `in` from the row's start, because the indices count from there.
void SmoothPixels(const uint32_t *in, int inWidth, const int32_t *first, const int32_t *second,
                  const uint16_t *laneWeights, uint32_t *out, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::SmoothPixelsKernel)(in, inWidth, first, second, laneWeights, out, count);
}

void BlendPixels(const uint32_t *a, const uint32_t *b, uint32_t *out, int count, uint16_t weight, bool pastCache) {
  HWY_DYNAMIC_DISPATCH(kivra::BlendPixelsKernel)(a, b, out, count, weight, pastCache);
}

int FillByColumns(uint32_t *columns, uint32_t *row, int x1, int x2, uint32_t bit, uint32_t colour) {
  return HWY_DYNAMIC_DISPATCH(kivra::FillByColumnsKernel)(columns, row, x1, x2, bit, colour);
}

void SumCells(const uint32_t *const *rows, int rowCount, int width, int shift, uint16_t *lanes, uint16_t *out) {
  HWY_DYNAMIC_DISPATCH(kivra::SumCellsKernel)(rows, rowCount, width, shift, lanes, out);
}

void BinomialStep(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *out, int count) {
  HWY_DYNAMIC_DISPATCH(kivra::BinomialStepKernel)(a, b, c, out, count);
}

void HaloPixels(const uint16_t *sums, uint32_t *out, int cells, uint16_t gain, int shift) {
  HWY_DYNAMIC_DISPATCH(kivra::HaloPixelsKernel)(sums, out, cells, gain, shift);
}

void GlowPixels(uint32_t *row, const uint32_t *a, const uint32_t *b, int count, uint16_t weight) {
  HWY_DYNAMIC_DISPATCH(kivra::GlowPixelsKernel)(row, a, b, count, weight);
}

int64_t SimdTarget() { return HWY_DYNAMIC_DISPATCH(kivra::TargetKernel)(); }
#endif
