// The recorder's animated GIF: every kept frame in one palette chosen from all of them.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "record.h"

namespace {

constexpr int GIF_BINS = 1 << 15;

// Everything the writer holds for its clip. The frames wait in a temporary file until the clip is
// complete, for one palette chosen from all of them; meanwhile only how often each colour (in 5 bits
// a channel) occurs is kept in memory.
struct GifWriter {
  GifFileType *file = nullptr;
  FILE *frames = nullptr;
  std::vector<uint64_t> colourCounts;
} gifWriter;

bool GifFailed(const OutputClip &clip, int code, std::string *error) {
  return Fail(error, clip.path + ": cannot write the GIF: " + GifErrorString(code));
}

// An endless loop, as the WebP animation: the application extension every browser reads. The clip's
// one palette is the file's global colour map.
bool StartGif(const OutputClip &clip, ColorMapObject *palette, std::string *error) {
  int code = 0;
  gifWriter.file = EGifOpenFileName(clip.temporaryNames[0].c_str(), false, &code);
  if (!gifWriter.file) return GifFailed(clip, code, error);
  EGifSetGifVersion(gifWriter.file, true);
  static const GifByteType loopForever[] = {1, 0, 0};
  static const char application[] = "NETSCAPE2.0";
  if (EGifPutScreenDesc(gifWriter.file, clip.width, clip.height, 8, 0, palette) == GIF_ERROR ||
      EGifPutExtensionLeader(gifWriter.file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gifWriter.file, 11, application) == GIF_ERROR ||
      EGifPutExtensionBlock(gifWriter.file, 3, loopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(gifWriter.file) == GIF_ERROR) {
    return GifFailed(clip, gifWriter.file->Error, error);
  }
  return true;
}

int GifBin(const uint8_t *pixel) { return (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | pixel[2] >> 3; }

// 256 colours for the whole clip by the library's median cut, fed every colour that occurs in a
// number of copies that follows how often it occurs (each at least once, about a million in all);
// then, per colour, the palette entry nearest to it.
bool ChooseGifPalette(GifColorType *palette, int *colours, std::vector<uint8_t> *entryOf, std::string *error) {
  const std::vector<uint64_t> &counts = gifWriter.colourCounts;
  uint64_t total = 0;
  for (uint64_t count : counts) total += count;
  const uint64_t wanted = 1 << 20;
  std::vector<GifByteType> red, green, blue;
  for (int bin = 0; bin < GIF_BINS; bin++) {
    const uint64_t count = counts[bin];
    if (count == 0) continue;
    const uint64_t copies = std::max<uint64_t>(1, count * wanted / total);
    red.insert(red.end(), copies, static_cast<GifByteType>((bin >> 10) << 3 | 4));
    green.insert(green.end(), copies, static_cast<GifByteType>(((bin >> 5) & 31) << 3 | 4));
    blue.insert(blue.end(), copies, static_cast<GifByteType>((bin & 31) << 3 | 4));
  }
  std::vector<GifByteType> indices(red.size());
  *colours = 256;
  if (GifQuantizeBuffer(static_cast<unsigned>(red.size()), 1, colours, red.data(), green.data(), blue.data(),
                        indices.data(), palette) == GIF_ERROR) {
    return Fail(error, "the GIF library could not choose the clip's colours");
  }
  entryOf->assign(GIF_BINS, 0);
  for (int bin = 0; bin < GIF_BINS; bin++) {
    if (counts[bin] == 0) continue;
    const int r = (bin >> 10) << 3 | 4, g = ((bin >> 5) & 31) << 3 | 4, b = (bin & 31) << 3 | 4;
    int best = 0, bestDistance = INT_MAX;
    for (int k = 0; k < *colours; k++) {
      const int dr = r - palette[k].Red, dg = g - palette[k].Green, db = b - palette[k].Blue;
      const int distance = dr * dr + dg * dg + db * db;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = k;
      }
    }
    (*entryOf)[bin] = static_cast<uint8_t>(best);
  }
  return true;
}

// One waiting frame in the clip's palette; the delay in hundredths of a second is taken from whole
// timestamps so that the clip keeps its rate or its session's pace.
bool WriteGifFrame(OutputClip *clip, long frame, const std::vector<uint8_t> &entryOf, std::string *error) {
  std::vector<uint8_t> &rgb = clip->picture;
  if (fread(rgb.data(), 1, rgb.size(), gifWriter.frames) != rgb.size()) {
    return Fail(error, std::string("cannot read back the GIF's frames: ") + strerror(errno));
  }
  std::vector<GifByteType> indices(static_cast<size_t>(clip->width) * clip->height);
  for (size_t i = 0; i < indices.size(); i++) indices[i] = entryOf[GifBin(&rgb[3 * i])];
  GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  // A GIF's delay is 16 bits.
  control.DelayTime = static_cast<int>(
      std::min<long long>(PlaybackTime(*clip, frame + 1) / 10 - PlaybackTime(*clip, frame) / 10, 65535));
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = EGifPutExtension(gifWriter.file, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(gifWriter.file, 0, 0, clip->width, clip->height, false, nullptr) != GIF_ERROR;
  // A stop signal ends a large frame between its rows.
  for (int y = 0; ok && !stopSignal && y < clip->height; y++) {
    ok = EGifPutLine(gifWriter.file, indices.data() + static_cast<size_t>(y) * clip->width, clip->width) != GIF_ERROR;
  }
  if (!ok) return GifFailed(*clip, gifWriter.file->Error, error);
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// The clip's palette, then every waiting frame in it.
bool WriteGif(OutputClip *clip, std::string *error) {
  GifColorType palette[256] = {};
  int colours = 0;
  std::vector<uint8_t> entryOf;
  if (!ChooseGifPalette(palette, &colours, &entryOf, error)) return false;
  ColorMapObject *map = GifMakeMapObject(256, palette);
  const bool started = map && StartGif(*clip, map, error);
  if (map) GifFreeMapObject(map);
  if (!started) return map || Fail(error, "not enough memory for the GIF's palette");
  if (fseek(gifWriter.frames, 0, SEEK_SET) != 0) {
    return Fail(error, std::string("cannot read back the GIF's frames: ") + strerror(errno));
  }
  for (long frame = 0; frame < clip->kept; frame++) {
    if (!WriteGifFrame(clip, frame, entryOf, error)) return false;
  }
  return true;
}

}  // namespace

// The frame joins the clip's waiting frames, and its colours the counts.
bool AddGifFrame(OutputClip *clip, std::string *error) {
  if (!gifWriter.frames) {
    gifWriter.frames = tmpfile();
    gifWriter.colourCounts.assign(GIF_BINS, 0);
    if (!gifWriter.frames) return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
  }
  const std::vector<uint8_t> &rgb = clip->picture;
  if (fwrite(rgb.data(), 1, rgb.size(), gifWriter.frames) != rgb.size()) {
    return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
  }
  for (size_t i = 0; i < rgb.size(); i += 3) gifWriter.colourCounts[GifBin(&rgb[i])]++;
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

bool EndGif(OutputClip *clip, std::string *error) {
  if (!WriteGif(clip, error)) return false;
  fclose(gifWriter.frames);
  gifWriter.frames = nullptr;
  int code = 0;
  const bool ok = EGifCloseFile(gifWriter.file, &code) != GIF_ERROR;
  gifWriter.file = nullptr;
  return ok || GifFailed(*clip, code, error);
}

void ReleaseGif() {
  if (gifWriter.file) EGifCloseFile(gifWriter.file, nullptr);
  gifWriter.file = nullptr;
  if (gifWriter.frames) fclose(gifWriter.frames);
  gifWriter.frames = nullptr;
  gifWriter.colourCounts.clear();
}
