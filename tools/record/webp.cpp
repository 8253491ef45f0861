// The recorder's animated WebP: segments of kept frames encoded at once on worker threads, each by an
// encoder of its own, and appended to the file in order.
#include <sched.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "record.h"
#include "render/render.h"

namespace {

// A WebP animation is made in segments of this many kept frames, each by an encoder of its own; a
// finished segment is read back with the library's demuxer and its frames appended to the file. The
// library's encoder keeps every frame of its animation in memory and walks its whole list of frames
// to add one, so one encoder for a long clip grows in memory with the clip and in time with its
// square. A segment opens with a whole frame, as any animation does; its later frames hold only what
// changed.
const long SEGMENT_FRAMES = 64;
// Segments are encoded on worker threads, as many at once as the recorder has cores (at most
// MAX_WORKERS), and appended to the file in order. Their frames wait as pictures until their worker
// takes one, at most PENDING_BYTES of them in all (and at least one frame), so that the frames run
// ahead of the encoders only that far. A segment holds at most a quarter of that budget, so that
// several are encoded at once at any size; its length follows from the frame size alone, so the
// file's bytes are the same whatever the number of cores. On the program's 800x600 clips a segment of
// 16 frames made the file no larger than one of 64.
const int MAX_WORKERS = 8;
const uint64_t PENDING_BYTES = 96u << 20;
// The lossless coder's effort (0..100) and method (0..6). On 800x600 clips of the program, effort 50
// and method 3 took half as long again and made files 9 % larger. A clip of at most a quarter of the
// window's pixels (--scale 0.5 and smaller) takes SMALL_LOSSLESS_EFFORT, still written faster than
// the whole window at LOSSLESS_EFFORT: its blocks of two pixels code less well than the window's of
// four, and at 25 the default scene's clip at half size was 11 % larger than at full size, at 50 1 %
// smaller (the README's clips 11 to 14 % smaller).
const int LOSSLESS_EFFORT = 25;
const int SMALL_LOSSLESS_EFFORT = 50;
const int LOSSLESS_METHOD = 1;
// The lossy coder's method.
const int LOSSY_METHOD = 2;
// Within --max-size a lossy try lowers its quality by QUALITY_STEP from the last one's (to the
// lowest at once when that came to more than twice the limit) down to FIT_QUALITY, a floor chosen by
// eye, not measured (a busy 800x600 frame took 108 KB at 75, 85 at 50, 56 at 20 and 14 at 0); then
// it keeps fewer frames, as many fewer as it was over. The library's own search for a frame's size
// (its target_size) gave the animation's frames sizes unrelated to their targets.
const int QUALITY_STEP = 25;
const int FIT_QUALITY = 25;
// A RIFF file's size field is 32 bits and counts the bytes after it.
const uint64_t MAX_RIFF_BYTES = 0xFFFFFFFEu;
static_assert(OUTPUT_FORMATS[OUTPUT_WEBP].largestSide == WEBP_MAX_DIMENSION, "a WebP's largest side");

// A kept frame waiting for its segment's worker: its picture and its time from the segment's start.
struct PendingFrame {
  std::vector<uint8_t> rgb;
  int time;
};
// A run of kept frames, encoded as an animation of its own on its worker thread.
struct Segment {
  long start = 0;                   // its first kept frame
  long count = 0;                   // frames handed over so far
  std::deque<PendingFrame> frames;  // waiting for the worker
  bool closed = false;              // every frame handed over; the last lasts until `end`
  int end = 0;
  bool done = false;                // the worker has finished, with `data` or `error`
  WebPData data = {nullptr, 0};
  std::string error;
  std::thread worker;
};

// Everything the writer holds for its clip. The lock guards the segments' queues and flags,
// `pendingBytes` and `abandoning`.
struct WebpWriter {
  // Every segment not yet appended to the file, oldest first; the last may still take frames.
  std::list<std::unique_ptr<Segment>> segments;
  std::mutex lock;
  std::condition_variable changed;
  uint64_t pendingBytes = 0;
  bool abandoning = false;  // the workers stop at their next frame
  // The workers' view of a stop signal, passed on by the main thread (the handler's flag is the main
  // thread's): a frame being encoded stops early once it is set.
  std::atomic<bool> stopping{false};
  // What every segment of this clip is coded with, set before its first worker starts: its length,
  // the clip's size, this try's quality (as in OutputClip) and the lossless coder's effort.
  long segmentFrames = 0;
  int width = 0, height = 0;
  int quality = -1;
  int effort = LOSSLESS_EFFORT;
  int workers = 0;         // this clip's number of worker threads
  long every = 1;          // one frame in this many handed over is kept, each lasting until the next
  FILE *file = nullptr;    // open from the first finished segment on
  uint64_t bytes = 0;      // bytes in it so far
  uint8_t flags = 0;       // the features of all its segments (the flags of a VP8X chunk)
} webpWriter;

int SegmentTime(const OutputClip &clip, const Segment &segment, long frame) {
  return static_cast<int>(PlaybackTime(clip, frame) - PlaybackTime(clip, segment.start));
}

// Asked by the encoder now and then while it codes a frame: a stop signal ends a long frame early.
int KeepEncoding(int, const WebPPicture *) { return !webpWriter.stopping.load(std::memory_order_relaxed); }

// Waits until `ready` holds, passing a stop signal on to the workers meanwhile.
template <typename Ready>
void WaitForWorkers(std::unique_lock<std::mutex> *hold, Ready ready) {
  while (!ready()) {
    webpWriter.changed.wait_for(*hold, std::chrono::milliseconds(20));
    if (stopSignal) webpWriter.stopping = true;
  }
}

// Lossless unless a quality is asked for, so that a recording is byte for byte the same every time
// and the pixels stay crisp; the picture is a low-resolution image stretched in blocks, which
// lossless coding packs well. Every setting here is one of the library's faster ones: a clip is
// written at least as fast as it plays.
bool ConfigureWebP(WebPConfig *config, std::string *error) {
  if (!WebPConfigInit(config)) return Fail(error, "the WebP library does not match its header");
  config->thread_level = 1;
  config->lossless = webpWriter.quality < 0;
  config->quality = static_cast<float>(config->lossless ? webpWriter.effort : webpWriter.quality);
  config->method = config->lossless ? LOSSLESS_METHOD : LOSSY_METHOD;
  return true;
}

// The encoder's reason, or where it gives none (an import that ran out of memory tells only the
// picture) the picture's `code`.
std::string WebPFailure(WebPAnimEncoder *encoder, WebPEncodingError code) {
  const char *reason = WebPAnimEncoderGetError(encoder);
  if (reason && *reason) return std::string("WebP encoder: ") + reason;
  if (code == VP8_ENC_ERROR_OUT_OF_MEMORY || code == VP8_ENC_OK) {
    return "WebP encoder: not enough memory for a " + std::to_string(webpWriter.width) + "x" +
           std::to_string(webpWriter.height) + " frame";
  }
  return "WebP encoder: failed with error " + std::to_string(code);
}

bool EncodeWebPPicture(WebPAnimEncoder *encoder, const PendingFrame &frame, WebPConfig *config, std::string *error) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "the WebP library does not match its header");
  picture.use_argb = 1;
  picture.width = webpWriter.width;
  picture.height = webpWriter.height;
  picture.progress_hook = KeepEncoding;
  const bool ok = WebPPictureImportRGB(&picture, frame.rgb.data(), webpWriter.width * 3) &&
                  WebPAnimEncoderAdd(encoder, &picture, frame.time, config);
  WebPPictureFree(&picture);
  return ok || Fail(error, WebPFailure(encoder, picture.error_code));
}

// The next frame of the segment for its worker; false once it is closed and has none left, or when
// the clip is abandoned.
bool TakeFrame(Segment *segment, PendingFrame *frame) {
  std::unique_lock<std::mutex> hold(webpWriter.lock);
  webpWriter.changed.wait(hold, [segment] { return webpWriter.abandoning || segment->closed || !segment->frames.empty(); });
  if (webpWriter.abandoning || segment->frames.empty()) return false;
  *frame = std::move(segment->frames.front());
  segment->frames.pop_front();
  webpWriter.pendingBytes -= frame->rgb.size();
  webpWriter.changed.notify_all();
  return true;
}

// A worker: the segment's frames as they come, then its animation.
void EncodeSegment(Segment *segment) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  std::string error;
  bool ok = WebPAnimEncoderOptionsInit(&options) || Fail(&error, "the WebP library does not match its header");
  options.anim_params.loop_count = 0;
  options.anim_params.bgcolor = 0xFF000000;
  // Only a segment's first frame is whole: every later one is coded once, as what changed, instead
  // of also as a whole frame to see which is smaller.
  options.kmax = static_cast<int>(webpWriter.segmentFrames) + 1;
  options.kmin = static_cast<int>(webpWriter.segmentFrames);
  WebPAnimEncoder *encoder = ok ? WebPAnimEncoderNew(webpWriter.width, webpWriter.height, &options) : nullptr;
  ok = ok && (encoder || Fail(&error, "not enough memory for the WebP encoder")) && ConfigureWebP(&config, &error);
  // Every frame is taken, also after a failure, so that the frames waiting for it are let go.
  for (PendingFrame frame; TakeFrame(segment, &frame);) {
    ok = ok && EncodeWebPPicture(encoder, frame, &config, &error);
  }
  WebPData data;
  WebPDataInit(&data);
  std::lock_guard<std::mutex> hold(webpWriter.lock);
  if (webpWriter.abandoning) ok = Fail(&error, "abandoned");
  if (ok && !(WebPAnimEncoderAdd(encoder, nullptr, segment->end, nullptr) && WebPAnimEncoderAssemble(encoder, &data))) {
    ok = Fail(&error, WebPFailure(encoder, VP8_ENC_OK));
  }
  if (encoder) WebPAnimEncoderDelete(encoder);
  segment->data = data;
  segment->error = ok ? "" : error;
  segment->done = true;
  webpWriter.changed.notify_all();
}

// Appends `value` to `bytes` in `count` bytes, least significant first, as RIFF stores numbers.
void PutLittle(std::vector<uint8_t> *bytes, uint32_t value, int count) {
  for (int i = 0; i < count; i++) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteWebPBytes(const OutputClip &clip, const std::vector<uint8_t> &bytes, const WebPData &more, std::string *error) {
  if (webpWriter.bytes + bytes.size() + more.size - 8 > MAX_RIFF_BYTES) {
    return Fail(error, clip.path + ": longer than a WebP file can be (4 GiB); keep fewer or smaller frames");
  }
  if (!webpWriter.file) webpWriter.file = fopen(clip.temporaryNames[0].c_str(), "wb");
  if (!webpWriter.file || fwrite(bytes.data(), 1, bytes.size(), webpWriter.file) != bytes.size() ||
      (more.size > 0 && fwrite(more.bytes, 1, more.size, webpWriter.file) != more.size)) {
    return Fail(error, clip.path + ": cannot write: " + strerror(errno));
  }
  webpWriter.bytes += bytes.size() + more.size;
  return true;
}

// The file's first chunks: its RIFF size, filled in by EndWebp; the canvas, with the features of
// every frame (VP8X, filled in likewise); black background and an endless loop (ANIM).
bool StartWebPFile(const OutputClip &clip, std::string *error) {
  std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLittle(&header, 10, 4);
  PutLittle(&header, 0, 4);
  PutLittle(&header, clip.width - 1, 3);
  PutLittle(&header, clip.height - 1, 3);
  header.insert(header.end(), {'A', 'N', 'I', 'M'});
  PutLittle(&header, 6, 4);
  PutLittle(&header, 0xFF000000, 4);
  PutLittle(&header, 0, 2);
  webpWriter.flags = ANIMATION_FLAG;
  return WriteWebPBytes(clip, header, WebPData{}, error);
}

// Appends the frames of a finished segment, read back from the library's animation of it, as frame
// (ANMF) chunks. The encoder makes a segment of one frame, or of frames all alike, a still picture:
// that is one whole frame lasting `duration`.
bool AppendFrames(const OutputClip &clip, const WebPData &segment, int duration, std::string *error) {
  WebPDemuxer *demuxer = WebPDemux(&segment);
  if (!demuxer) return Fail(error, "the WebP library could not read back its own animation");
  const bool still = !(WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG);
  WebPIterator frame;
  bool ok = true;
  for (bool more = WebPDemuxGetFrame(demuxer, 1, &frame); ok && more; more = WebPDemuxNextFrame(&frame)) {
    std::vector<uint8_t> header = {'A', 'N', 'M', 'F'};
    PutLittle(&header, static_cast<uint32_t>(16 + frame.fragment.size), 4);
    PutLittle(&header, frame.x_offset / 2, 3);
    PutLittle(&header, frame.y_offset / 2, 3);
    PutLittle(&header, frame.width - 1, 3);
    PutLittle(&header, frame.height - 1, 3);
    PutLittle(&header, still ? duration : frame.duration, 3);
    const bool noBlend = frame.blend_method == WEBP_MUX_NO_BLEND;
    PutLittle(&header, (noBlend ? 2 : 0) | (frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? 1 : 0), 1);
    if (frame.has_alpha) webpWriter.flags |= ALPHA_FLAG;
    // The frame's image chunks, each already padded to an even length.
    ok = WriteWebPBytes(clip, header, frame.fragment, error);
  }
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demuxer);
  return ok;
}

// No frame is handed over to the last segment after this one, which lasts until kept frame `end`.
void CloseSegment(const OutputClip &clip, long end) {
  if (webpWriter.segments.empty() || webpWriter.segments.back()->closed) return;
  std::lock_guard<std::mutex> hold(webpWriter.lock);
  webpWriter.segments.back()->end = SegmentTime(clip, *webpWriter.segments.back(), end);
  webpWriter.segments.back()->closed = true;
  webpWriter.changed.notify_all();
}

// Waits for the oldest segment's worker and appends its frames to the file.
bool WriteOldestSegment(const OutputClip &clip, std::string *error) {
  Segment *segment = webpWriter.segments.front().get();
  {
    std::unique_lock<std::mutex> hold(webpWriter.lock);
    WaitForWorkers(&hold, [segment] { return segment->done; });
  }
  segment->worker.join();
  bool ok = segment->error.empty() || Fail(error, segment->error);
  ok = ok && (webpWriter.file || StartWebPFile(clip, error)) && AppendFrames(clip, segment->data, segment->end, error);
  const long written = segment->start + segment->count * webpWriter.every;
  WebPDataClear(&segment->data);
  webpWriter.segments.pop_front();
  return ok && WithinMaxSize(clip, static_cast<long long>(webpWriter.bytes), written, clip.style.frames, error);
}

// Within --max-size the first try is as asked, lossless or at the quality; a later one lossy, of
// lower quality or fewer frames than the last, each frame lasting until the next. Says what it chose.
void ChooseWebPFit(const OutputClip &clip) {
  const ClipStyle &style = clip.style;
  webpWriter.quality = clip.quality;
  webpWriter.every = 1;
  if (style.maxBytes <= 0) return;
  if (style.tries > 0) {
    WebPConfig defaults;
    WebPConfigInit(&defaults);
    const int last = style.lastQuality >= 0 ? style.lastQuality : static_cast<int>(defaults.quality) + QUALITY_STEP;
    const double over = static_cast<double>(style.lastBytes) / (style.maxBytes * SIZE_AIM);
    webpWriter.quality = std::max(FIT_QUALITY, over > 2 && style.lastQuality >= 0 ? 0 : last - QUALITY_STEP);
    webpWriter.every = style.lastEvery;
    if (last <= FIT_QUALITY) webpWriter.every = static_cast<long>(std::ceil(style.lastEvery * over));
  }
  sizeFit.quality = webpWriter.quality;
  sizeFit.every = webpWriter.every;
  sizeFit.impossible = webpWriter.every > style.frames;
  sizeFit.chosen = webpWriter.quality < 0 ? "lossless WebP" : "lossy WebP of quality " + std::to_string(webpWriter.quality);
  if (webpWriter.every > 1) sizeFit.chosen += ", one frame in " + std::to_string(webpWriter.every);
  if (clip.quality < 0 && webpWriter.quality >= 0) sizeFit.chosen += ", as the lossless clip came to more";
}

}  // namespace

int WebPWorkers() {
  cpu_set_t cores;
  return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? std::min(MAX_WORKERS, CPU_COUNT(&cores)) : 1;
}

// Hands one picture in `every` to its segment's worker, starting a segment (and a worker, once one
// of the workers is free) when the last is full. Waits while the frames waiting fill their budget.
bool AddWebpFrame(OutputClip *clip, std::string *error) {
  if (clip->kept > 0 && clip->kept % webpWriter.every != 0) return true;
  if (webpWriter.segments.empty() || webpWriter.segments.back()->closed) {
    if (clip->kept == 0) {
      ChooseWebPFit(*clip);
      webpWriter.workers = WebPWorkers();
      const uint64_t quarter = PENDING_BYTES / 4 / std::max<uint64_t>(clip->picture.size(), 1);
      webpWriter.segmentFrames = static_cast<long>(std::max<uint64_t>(1, std::min<uint64_t>(SEGMENT_FRAMES, quarter)));
      webpWriter.width = clip->width;
      webpWriter.height = clip->height;
      const bool small = 4LL * clip->width * clip->height <= static_cast<long long>(ARESX) * ARESY;
      webpWriter.effort = small ? SMALL_LOSSLESS_EFFORT : LOSSLESS_EFFORT;
    }
    while (static_cast<int>(webpWriter.segments.size()) >= webpWriter.workers) {
      if (!WriteOldestSegment(*clip, error)) return false;
    }
    webpWriter.segments.push_back(std::make_unique<Segment>());
    Segment *segment = webpWriter.segments.back().get();
    segment->start = clip->kept;
    WithSignalsHeld([segment] { segment->worker = std::thread(EncodeSegment, segment); });
  }
  Segment *segment = webpWriter.segments.back().get();
  PendingFrame frame = {clip->picture, SegmentTime(*clip, *segment, clip->kept)};
  {
    std::unique_lock<std::mutex> hold(webpWriter.lock);
    const uint64_t size = clip->picture.size();
    WaitForWorkers(&hold, [size] { return stopSignal || webpWriter.pendingBytes == 0 || webpWriter.pendingBytes + size <= PENDING_BYTES; });
    webpWriter.pendingBytes += frame.rgb.size();
    segment->frames.push_back(std::move(frame));
    webpWriter.changed.notify_all();
  }
  if (++segment->count == webpWriter.segmentFrames) {
    CloseSegment(*clip, std::min(clip->kept + webpWriter.every, std::max(clip->style.frames, clip->kept + 1)));
  }
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// The last segment, then the file's RIFF size and the features of all its segments.
bool EndWebp(OutputClip *clip, std::string *error) {
  CloseSegment(*clip, clip->kept);
  while (!webpWriter.segments.empty()) {
    if (!WriteOldestSegment(*clip, error)) return false;
  }
  std::vector<uint8_t> size;
  PutLittle(&size, static_cast<uint32_t>(webpWriter.bytes - 8), 4);
  bool ok = fseek(webpWriter.file, 4, SEEK_SET) == 0 && fwrite(size.data(), 1, 4, webpWriter.file) == 4 && fseek(webpWriter.file, 20, SEEK_SET) == 0 &&
            fwrite(&webpWriter.flags, 1, 1, webpWriter.file) == 1;
  ok = fclose(webpWriter.file) == 0 && ok;
  webpWriter.file = nullptr;
  return ok || Fail(error, clip->path + ": cannot write: " + strerror(errno));
}

// Stops every worker and lets go of what they made, and of the file.
void ReleaseWebp() {
  {
    std::lock_guard<std::mutex> hold(webpWriter.lock);
    webpWriter.abandoning = true;
    webpWriter.stopping = true;
    webpWriter.changed.notify_all();
  }
  for (auto &segment : webpWriter.segments) {
    segment->worker.join();
    WebPDataClear(&segment->data);
  }
  webpWriter.segments.clear();
  webpWriter.pendingBytes = 0;
  webpWriter.abandoning = false;
  webpWriter.stopping = false;
  if (webpWriter.file) fclose(webpWriter.file);
  webpWriter.file = nullptr;
  webpWriter.bytes = 0;
  webpWriter.flags = 0;
}
