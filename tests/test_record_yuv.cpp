// A video's pictures in YUV: the recorder's kernel on every instruction set against FFmpeg's converter
// fed red, green and blue, as the recorder fed it before it read the window's pixels where they lie.
extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <random>
#include <string>
#include <vector>

#include "record.h"
#include "support.h"

namespace {

// The channel layouts a 32-bit window can have: red's, green's and blue's shifts.
const int LAYOUTS[][3] = {{16, 8, 0}, {0, 8, 16}, {24, 16, 8}, {8, 16, 24}};

struct Planes {
  std::vector<uint8_t> y, u, v;
  bool operator==(const Planes &o) const { return y == o.y && u == o.u && v == o.v; }
};

// Room the converter may write past a plane's end in.
constexpr size_t SLACK = 64;

Planes EmptyPlanes(int width, int height) {
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  return {std::vector<uint8_t>(static_cast<size_t>(width) * height + SLACK),
          std::vector<uint8_t>(chroma + SLACK), std::vector<uint8_t>(chroma + SLACK)};
}

// The planes without the slack.
Planes Trimmed(Planes p, int width, int height) {
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  p.y.resize(static_cast<size_t>(width) * height);
  p.u.resize(chroma);
  p.v.resize(chroma);
  return p;
}

// The reference: the picture's channels as 8-bit red, green, blue (and the spare pixel after it),
// through libswscale with the recorder's settings.
Planes ConverterPlanes(const std::vector<uint32_t> &pixels, int width, int height, const int *shifts) {
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); i++) {
    for (int c = 0; c < 3; c++) rgb[3 * i + c] = static_cast<uint8_t>(pixels[i] >> shifts[c]);
  }
  SwsContext *converter = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                                         SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  Planes out = EmptyPlanes(width, height);
  const uint8_t *in[1] = {rgb.data()};
  const int inStride[1] = {width * 3};
  uint8_t *planes[3] = {out.y.data(), out.u.data(), out.v.data()};
  const int strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
  sws_scale(converter, in, inStride, 0, height, planes, strides);
  sws_freeContext(converter);
  return Trimmed(out, width, height);
}

// The converter reading the window's 32-bit pixels where they lie, as the recorder has it do where
// the kernel does not fit.
Planes WindowConverterPlanes(const std::vector<uint32_t> &pixels, int width, int height) {
  SwsContext *converter = sws_getContext(width, height, WindowPixelFormat(), width, height, AV_PIX_FMT_YUV420P,
                                         SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  Planes out = EmptyPlanes(width, height);
  const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(pixels.data())};
  const int inStride[1] = {width * 4};
  uint8_t *planes[3] = {out.y.data(), out.u.data(), out.v.data()};
  const int strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
  sws_scale(converter, in, inStride, 0, height, planes, strides);
  sws_freeContext(converter);
  return Trimmed(out, width, height);
}

Planes KernelPlanes(const std::vector<uint32_t> &pixels, int width, int height) {
  Planes out = EmptyPlanes(width, height);
  uint8_t *planes[3] = {out.y.data(), out.u.data(), out.v.data()};
  const int strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
  WindowToYuv(reinterpret_cast<const uint8_t *>(pixels.data()), width * 4, width, height, planes, strides);
  return Trimmed(out, width, height);
}

// A picture as the recorder holds one: any bytes in the fourth, pure black and white often, and a
// black spare pixel after it.
std::vector<uint32_t> RandomPicture(std::mt19937 *gen, int width, int height, const int *shifts) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height + 1);
  const uint32_t channels = (0xFFu << shifts[0]) | (0xFFu << shifts[1]) | (0xFFu << shifts[2]);
  for (uint32_t &p : pixels) {
    p = (*gen)();
    if ((*gen)() % 4 == 0) p &= ~channels;
    if ((*gen)() % 8 == 0) p |= channels;
  }
  pixels.back() = 0;
  return pixels;
}

class RecordYuv : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    saved[0] = _rgb_r_shift_32;
    saved[1] = _rgb_g_shift_32;
    saved[2] = _rgb_b_shift_32;
  }
  void TearDown() override {
    UseLayout(saved);
    av_force_cpu_flags(-1);
    Headless::TearDown();
  }
  static void UseLayout(const int *shifts) {
    _rgb_r_shift_32 = shifts[0];
    _rgb_g_shift_32 = shifts[1];
    _rgb_b_shift_32 = shifts[2];
  }
  int saved[3] = {};
};

TEST_F(RecordYuv, EveryInstructionSetGivesTheConvertersPlanesAtEveryFittingSize) {
  std::mt19937 gen(39);
  std::vector<std::pair<int, int>> sizes;
  for (int width = 1; width <= 70; width++) sizes.push_back({width, 4 + 2 * (width % 3)});
  for (int height : {4, 6, 10, 36}) sizes.push_back({33, height});
  sizes.insert(sizes.end(), {{127, 8}, {800, 6}, {1921, 4}});
  for (const int *shifts : LAYOUTS) {
    UseLayout(shifts);
    for (const auto &size : sizes) {
      const int width = size.first, height = size.second;
      ASSERT_TRUE(WindowYuvFits(height));
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", red at " + std::to_string(shifts[0]));
      const std::vector<uint32_t> pixels = RandomPicture(&gen, width, height, shifts);
      // The converter's plain C and its own vector code agree, so that a clip's bytes did not depend
      // on the processor before either.
      av_force_cpu_flags(0);
      const Planes reference = ConverterPlanes(pixels, width, height, shifts);
      av_force_cpu_flags(-1);
      ASSERT_TRUE(ConverterPlanes(pixels, width, height, shifts) == reference);
      ForEachSimdTarget([&] { ASSERT_TRUE(KernelPlanes(pixels, width, height) == reference); });
    }
  }
}

// Where the kernel does not fit, the converter reads the window's pixels and gives the planes it
// gave from their red, green and blue.
TEST_F(RecordYuv, TheConverterReadsTheWindowsPixelsAsItReadRedGreenAndBlue) {
  std::mt19937 gen(709);
  for (const int *shifts : LAYOUTS) {
    UseLayout(shifts);
    ASSERT_NE(WindowPixelFormat(), AV_PIX_FMT_NONE);
    for (int height : {1, 2, 3, 5, 7, 17, 601}) {
      ASSERT_EQ(WindowYuvFits(height), false);
      for (int width : {1, 2, 3, 16, 33, 801}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", red at " + std::to_string(shifts[0]));
        const std::vector<uint32_t> pixels = RandomPicture(&gen, width, height, shifts);
        for (int flags : {0, -1}) {
          av_force_cpu_flags(flags);
          ASSERT_TRUE(WindowConverterPlanes(pixels, width, height) == ConverterPlanes(pixels, width, height, shifts))
              << (flags ? "the converter's vector code" : "the converter's plain C");
        }
      }
    }
  }
}

// Every colour's Y, and the U and V of every colour as a block of one, on every instruction set.
TEST_F(RecordYuv, EveryColourGivesTheConvertersYUAndV) {
  const int shifts[3] = {16, 8, 0};
  UseLayout(shifts);
  const int width = 4096, height = 4096;
  std::vector<uint32_t> all(static_cast<size_t>(width) * height + 1, 0);
  for (uint32_t i = 0; i < static_cast<uint32_t>(width) * height; i++) all[i] = i | 0x5A000000u;
  // Each 2x2 block one colour: 2048 x 2048 blocks, the colours in four pictures.
  std::vector<std::vector<uint32_t>> blocks(4, std::vector<uint32_t>(all.size(), 0));
  for (uint32_t colour = 0; colour < (1u << 24); colour++) {
    const uint32_t block = colour % (1u << 22), x = block % 2048, y = block / 2048;
    for (int k = 0; k < 4; k++) blocks[colour >> 22][(2 * y + k / 2) * width + 2 * x + k % 2] = colour;
  }
  const Planes reference = ConverterPlanes(all, width, height, shifts);
  std::vector<Planes> blockReferences;
  for (const auto &picture : blocks) blockReferences.push_back(ConverterPlanes(picture, width, height, shifts));
  ForEachSimdTarget([&] {
    ASSERT_TRUE(KernelPlanes(all, width, height) == reference);
    for (size_t k = 0; k < blocks.size(); k++) {
      ASSERT_TRUE(KernelPlanes(blocks[k], width, height) == blockReferences[k]);
    }
  });
}

}  // namespace
