// The recorder's animated GIF: every kept frame in one palette chosen from all of them and dithered
// into it by FFmpeg's palette filters.
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "record.h"

namespace {

const uint32_t PURE_BLACK = 0xFF000000u;  // as the palette's pixels hold it: opaque, no colour
// The clip's colours, pure black's entry aside: the chooser's whole palette.
const int MOST_COLOURS = 255;
// Within --max-size a GIF keeps fewer frames, as many fewer as it was over, down to this many a
// second; then it halves its colours, down to FEWEST_COLOURS. Each choice writes the waiting
// frames again, with no second run.
const double FEWEST_FRAMES_A_SECOND = 5;
const int FEWEST_COLOURS = 15;

// Everything the writer holds for its clip. The frames wait in a temporary file until the clip is
// complete, for one palette chosen from all of them: meanwhile they pass through the palette's
// chooser (palettegen), which keeps only how often each colour occurs. Then a second graph dithers
// each waiting frame into that palette (paletteuse).
struct GifWriter {
  GifFileType *file = nullptr;
  FILE *out = nullptr;         // the file the library writes through PutGifBytes
  long long outBytes = 0;      // bytes written to it
  long every = 1;              // one waiting frame in this many is written, lasting until the next
  int colours = MOST_COLOURS;  // the palette's, black aside
  FILE *frames = nullptr;
  AVFilterGraph *graph = nullptr;
  AVFilterContext *source = nullptr;  // the frames' way in
  AVFilterContext *paletteSource = nullptr;  // the palette's, in the second graph
  AVFilterContext *sink = nullptr;
  AVFrame *frame = nullptr;    // a frame on its way in or out
  AVFrame *palette = nullptr;  // the clip's colours, 16x16 pixels
  long written = 0;            // frames in the file
} gifWriter;

std::string FilterError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  return std::string("the GIF's palette filters: ") + av_make_error_string(text, sizeof(text), code);
}

bool GifFailed(const OutputClip &clip, int code, std::string *error) {
  // The library names only the codes it knows.
  const char *reason = GifErrorString(code);
  return Fail(error, clip.path + ": cannot write the GIF: " + (reason ? reason : "error " + std::to_string(code)));
}

void FreeGifGraph() {
  avfilter_graph_free(&gifWriter.graph);
  gifWriter.source = gifWriter.paletteSource = gifWriter.sink = nullptr;
}

AVFilterContext *AddFilter(const char *name, const std::string &arguments) {
  AVFilterContext *filter = nullptr;
  const int code = avfilter_graph_create_filter(&filter, avfilter_get_by_name(name), nullptr,
                                                arguments.empty() ? nullptr : arguments.c_str(), nullptr, gifWriter.graph);
  return code < 0 ? nullptr : filter;
}

// The frames' source into `filter` (its pad 0), a palette's into its pad 1 when `paletteFormat` is
// given, and its output into the sink. One thread: the same frames, the same bytes.
bool BuildGifGraph(const OutputClip &clip, const char *filter, const std::string &arguments, const char *paletteFormat,
                   std::string *error) {
  FreeGifGraph();
  gifWriter.graph = avfilter_graph_alloc();
  if (!gifWriter.graph) return Fail(error, FilterError(AVERROR(ENOMEM)));
  gifWriter.graph->nb_threads = 1;
  const std::string frames = "video_size=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
                             ":pix_fmt=rgb24:time_base=1/1000:pixel_aspect=1/1";
  gifWriter.source = AddFilter("buffer", frames);
  AVFilterContext *middle = AddFilter(filter, arguments);
  gifWriter.sink = AddFilter("buffersink", "");
  if (!gifWriter.source || !middle || !gifWriter.sink) return Fail(error, FilterError(AVERROR_FILTER_NOT_FOUND));
  int code = avfilter_link(gifWriter.source, 0, middle, 0);
  if (paletteFormat) {
    gifWriter.paletteSource =
        AddFilter("buffer", std::string("video_size=16x16:pix_fmt=") + paletteFormat + ":time_base=1/1000:pixel_aspect=1/1");
    if (!gifWriter.paletteSource) return Fail(error, FilterError(AVERROR_FILTER_NOT_FOUND));
    code = code < 0 ? code : avfilter_link(gifWriter.paletteSource, 0, middle, 1);
  }
  code = code < 0 ? code : avfilter_link(middle, 0, gifWriter.sink, 0);
  code = code < 0 ? code : avfilter_graph_config(gifWriter.graph, nullptr);
  return code >= 0 || Fail(error, FilterError(code));
}

// The clip's picture as frame `number` into the graph.
bool SendPicture(const OutputClip &clip, long number, std::string *error) {
  AVFrame *frame = gifWriter.frame;
  av_frame_unref(frame);
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = clip.width;
  frame->height = clip.height;
  frame->pts = number;
  int code = av_frame_get_buffer(frame, 0);
  if (code < 0) return Fail(error, FilterError(code));
  av_image_copy_plane(frame->data[0], frame->linesize[0], clip.picture.data(), clip.width * 3, clip.width * 3,
                      clip.height);
  // Pushed through at once, so that the chooser counts its colours and lets it go.
  code = av_buffersrc_add_frame_flags(gifWriter.source, frame, AV_BUFFERSRC_FLAG_PUSH);
  return code >= 0 || Fail(error, FilterError(code));
}

// The library's writes, counted so that a clip over its --max-size stops at once.
int PutGifBytes(GifFileType *, const GifByteType *bytes, int length) {
  gifWriter.outBytes += length;
  return static_cast<int>(fwrite(bytes, 1, static_cast<size_t>(length), gifWriter.out));
}

// Closes the GIF and its file: false with errno's reason when either fails.
bool CloseGifFile(int *code) {
  const bool closed = !gifWriter.file || EGifCloseFile(gifWriter.file, code) != GIF_ERROR;
  gifWriter.file = nullptr;
  const bool flushed = !gifWriter.out || fclose(gifWriter.out) == 0;
  gifWriter.out = nullptr;
  return closed && flushed;
}

// An endless loop, as the WebP animation: the application extension every browser reads. The clip's
// one palette (256 entries as 0xAARRGGBB) is the file's global colour map.
bool StartGif(const OutputClip &clip, const uint32_t *palette, std::string *error) {
  int code = 0;
  gifWriter.out = fopen(clip.temporaryNames[0].c_str(), "wb");
  gifWriter.outBytes = 0;
  if (!gifWriter.out) return Fail(error, clip.path + ": cannot write: " + strerror(errno));
  gifWriter.file = EGifOpen(nullptr, PutGifBytes, &code);
  if (!gifWriter.file) return GifFailed(clip, code, error);
  GifColorType colours[256];
  for (int i = 0; i < 256; i++) {
    colours[i] = {static_cast<GifByteType>(palette[i] >> 16), static_cast<GifByteType>(palette[i] >> 8),
                  static_cast<GifByteType>(palette[i])};
  }
  ColorMapObject *map = GifMakeMapObject(256, colours);
  if (!map) return Fail(error, "not enough memory for the GIF's palette");
  EGifSetGifVersion(gifWriter.file, true);
  static const GifByteType loopForever[] = {1, 0, 0};
  static const char application[] = "NETSCAPE2.0";
  const bool ok = EGifPutScreenDesc(gifWriter.file, clip.width, clip.height, 8, 0, map) != GIF_ERROR &&
                  EGifPutExtensionLeader(gifWriter.file, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
                  EGifPutExtensionBlock(gifWriter.file, 11, application) != GIF_ERROR &&
                  EGifPutExtensionBlock(gifWriter.file, 3, loopForever) != GIF_ERROR &&
                  EGifPutExtensionTrailer(gifWriter.file) != GIF_ERROR;
  GifFreeMapObject(map);
  return ok || GifFailed(clip, gifWriter.file->Error, error);
}

// One dithered frame (gifWriter.frame, in the palette's entries); the delay in hundredths of a second
// is taken from whole timestamps so that the clip keeps its rate or its session's pace.
bool WriteGifFrame(const OutputClip &clip, std::string *error) {
  const long frame = gifWriter.written++ * gifWriter.every;
  const long next = std::min(frame + gifWriter.every, clip.kept);
  GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  // A GIF's delay is 16 bits.
  control.DelayTime = static_cast<int>(
      std::min<long long>(PlaybackTime(clip, next) / 10 - PlaybackTime(clip, frame) / 10, 65535));
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = EGifPutExtension(gifWriter.file, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(gifWriter.file, 0, 0, clip.width, clip.height, false, nullptr) != GIF_ERROR;
  // A stop signal ends a large frame between its rows.
  for (int y = 0; ok && !stopSignal && y < clip.height; y++) {
    ok = EGifPutLine(gifWriter.file, gifWriter.frame->data[0] + static_cast<size_t>(y) * gifWriter.frame->linesize[0],
                     clip.width) != GIF_ERROR;
  }
  if (!ok) return GifFailed(clip, gifWriter.file->Error, error);
  if (!WithinMaxSize(clip, gifWriter.outBytes, next, clip.kept, error)) return false;
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// Every frame the ditherer has ready goes to the file.
bool DrainGifFrames(const OutputClip &clip, std::string *error) {
  for (;;) {
    av_frame_unref(gifWriter.frame);
    const int code = av_buffersink_get_frame(gifWriter.sink, gifWriter.frame);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) return Fail(error, FilterError(code));
    // The ditherer's palette, which its entries index (in an order of its own), is the file's.
    const uint32_t *palette = reinterpret_cast<const uint32_t *>(gifWriter.frame->data[1]);
    if (!gifWriter.file && !StartGif(clip, palette, error)) return false;
    if (!WriteGifFrame(clip, error)) return false;
  }
}

// The chooser's palette of the frames so far, which are then all in.
bool TakePalette(std::string *error) {
  int code = av_buffersrc_add_frame(gifWriter.source, nullptr);
  gifWriter.palette = av_frame_alloc();
  if (!gifWriter.palette) return Fail(error, FilterError(AVERROR(ENOMEM)));
  code = code < 0 ? code : av_buffersink_get_frame(gifWriter.sink, gifWriter.palette);
  code = code < 0 ? code : av_frame_make_writable(gifWriter.palette);
  if (code < 0) return Fail(error, FilterError(code));
  // Pure black, the picture's background, is always a colour of the clip: the chooser gives each of
  // its boxes of colours their mean, and a busy picture's darkest box held dark blues and greens with
  // the black. It takes the entry the chooser leaves free (max_colors=255), where the chooser has no
  // black of its own: the ditherer's search goes wrong when a colour comes twice but not in a row.
  const auto entry = [](int i) {
    return reinterpret_cast<uint32_t *>(gifWriter.palette->data[0] + (i / 16) * gifWriter.palette->linesize[0]) + i % 16;
  };
  bool black = false;
  for (int i = 0; i < 255; i++) black = black || *entry(i) == PURE_BLACK;
  if (!black) *entry(255) = PURE_BLACK;
  return true;
}

// Waiting frame `frame` into the clip's picture.
bool ReadWaitingFrame(OutputClip *clip, long frame, std::string *error) {
  std::vector<uint8_t> &rgb = clip->picture;
  return (fseeko(gifWriter.frames, static_cast<off_t>(frame) * static_cast<off_t>(rgb.size()), SEEK_SET) == 0 &&
          fread(rgb.data(), 1, rgb.size(), gifWriter.frames) == rgb.size()) ||
         Fail(error, std::string("cannot read back the GIF's frames: ") + strerror(errno));
}

// The chooser's graph for `colours` colours (pure black is a colour of its own rather than part of
// a box's mean, most of the picture).
bool StartPaletteChooser(const OutputClip &clip, int colours, std::string *error) {
  return BuildGifGraph(clip, "palettegen", "max_colors=" + std::to_string(colours) + ":reserve_transparent=0", nullptr,
                       error);
}

// The palette chosen again from every waiting frame, in fewer colours.
bool ChoosePaletteAgain(OutputClip *clip, std::string *error) {
  av_frame_free(&gifWriter.palette);
  if (!StartPaletteChooser(*clip, gifWriter.colours, error)) return false;
  for (long frame = 0; frame < clip->kept; frame++) {
    if (!ReadWaitingFrame(clip, frame, error) || !SendPicture(*clip, frame, error)) return false;
  }
  return true;
}

// The palette, then every waiting frame dithered into it.
bool WriteGif(OutputClip *clip, std::string *error) {
  if (!gifWriter.palette && !TakePalette(error)) return false;
  const char *format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(gifWriter.palette->format));
  // Undithered: on the default scene 39 dB from the exact frames where the filter's own dithering
  // gives 36, every black pixel black, and half the bytes, as dithering's noise defeats the GIF's
  // coding of runs.
  if (!BuildGifGraph(*clip, "paletteuse", "dither=none", format, error)) return false;
  int code = av_buffersrc_add_frame_flags(gifWriter.paletteSource, gifWriter.palette, AV_BUFFERSRC_FLAG_KEEP_REF);
  code = code < 0 ? code : av_buffersrc_add_frame(gifWriter.paletteSource, nullptr);
  if (code < 0) return Fail(error, FilterError(code));
  for (long frame = 0; frame < clip->kept; frame += gifWriter.every) {
    if (!ReadWaitingFrame(clip, frame, error)) return false;
    if (!SendPicture(*clip, frame, error) || !DrainGifFrames(*clip, error)) return false;
  }
  code = av_buffersrc_add_frame(gifWriter.source, nullptr);
  if (code < 0) return Fail(error, FilterError(code));
  return DrainGifFrames(*clip, error);
}

}  // namespace

// The frame joins the clip's waiting frames, and the palette's chooser.
bool AddGifFrame(OutputClip *clip, std::string *error) {
  if (!gifWriter.frames) {
    av_log_set_level(AV_LOG_QUIET);
    gifWriter.frames = tmpfile();
    gifWriter.frame = av_frame_alloc();
    if (!gifWriter.frames) return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
    if (!gifWriter.frame) return Fail(error, FilterError(AVERROR(ENOMEM)));
    if (!StartPaletteChooser(*clip, MOST_COLOURS, error)) return false;
  }
  const std::vector<uint8_t> &rgb = clip->picture;
  if (fwrite(rgb.data(), 1, rgb.size(), gifWriter.frames) != rgb.size()) {
    return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
  }
  if (!SendPicture(*clip, clip->kept, error)) return false;
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// What the GIF keeps within --max-size, for the line on standard error.
std::string GifChoice(const OutputClip &clip) {
  char chosen[160];
  const double seconds = std::max<double>(PlaybackTime(clip, clip.kept), 1) / 1000;
  snprintf(chosen, sizeof(chosen), "a GIF of one frame in %ld (%.1f frames a second) in %d colours", gifWriter.every,
           (clip.kept + gifWriter.every - 1) / gifWriter.every / seconds, gifWriter.colours);
  return chosen;
}

// After a try over --max-size that was on course for `over` bytes: fewer frames, down to the
// fewest a second, then fewer colours. False when no choice is left.
bool ChooseFewer(const OutputClip &clip, long long over) {
  const double seconds = std::max<double>(PlaybackTime(clip, clip.kept), 1) / 1000;
  const long fewest = std::max(1L, static_cast<long>(clip.kept / (FEWEST_FRAMES_A_SECOND * seconds)));
  const long wanted = static_cast<long>(std::ceil(gifWriter.every * (over / (clip.style.maxBytes * SIZE_AIM))));
  if (gifWriter.every < fewest) {
    gifWriter.every = std::min(std::max(wanted, gifWriter.every + 1), fewest);
    return true;
  }
  if (gifWriter.colours <= FEWEST_COLOURS) return false;
  gifWriter.colours = std::max(FEWEST_COLOURS, gifWriter.colours / 2);
  return true;
}

bool EndGif(OutputClip *clip, std::string *error) {
  for (;;) {
    bool ok = WriteGif(clip, error);
    int code = 0;
    const bool closed = CloseGifFile(&code);
    if (ok && !closed) return code ? GifFailed(*clip, code, error) : Fail(error, clip->path + ": cannot write: " + strerror(errno));
    if (clip->style.maxBytes > 0) sizeFit.chosen = GifChoice(*clip);
    if (ok || sizeFit.over == 0) return ok;
    const int colours = gifWriter.colours;
    if (!ChooseFewer(*clip, sizeFit.over)) {
      sizeFit.impossible = true;
      return false;
    }
    sizeFit.over = 0;
    gifWriter.written = 0;
    if (gifWriter.colours != colours && !ChoosePaletteAgain(clip, error)) return false;
  }
}

void ReleaseGif() {
  int code = 0;
  CloseGifFile(&code);
  if (gifWriter.frames) fclose(gifWriter.frames);
  FreeGifGraph();
  av_frame_free(&gifWriter.frame);
  av_frame_free(&gifWriter.palette);
  gifWriter = GifWriter();
}
