// The recorder's files: an animated WebP or GIF, an MP4 or WebM video, one PNG of the last frame, or a
// numbered PNG per kept frame.
#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/files.h"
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
// and method 3 took half as long again and made files 9 % larger.
const int LOSSLESS_EFFORT = 25;
const int LOSSLESS_METHOD = 1;
// The lossy coder's method.
const int LOSSY_METHOD = 2;
// A RIFF file's size field is 32 bits and counts the bytes after it.
const uint64_t MAX_RIFF_BYTES = 0xFFFFFFFEu;

OutputKind kind;
std::string finalPath;
int frameRate;
long keptFrames;
// Every file is written under a temporary name beside its own and renamed only when all are done.
std::vector<std::string> temporaryNames;
std::vector<std::string> finalNames;
// The script, which no finished file may replace; `protecting` is false without one.
struct stat protectedFile;
bool protecting;
ClipStyle style;
// The last kept picture at the clip's size as 8-bit red, green, blue, row by row.
std::vector<uint8_t> rgb;
// The window's picture before it is made smaller.
std::vector<uint8_t> window;
int rgbWidth;
int rgbHeight;
 // A kept frame waiting for its segment's worker: its picture and its time from the segment's start.
struct PendingFrame {
  std::vector<uint8_t> rgb;
  int time;
};
// A run of kept frames, encoded as an animation of its own on its worker thread.
struct Segment {
  int width = 0, height = 0;        // the clip's size, and its quality as in ClipStyle, for the worker
  int quality = -1;
  long length = 0;                  // the clip's segment length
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
// Every segment not yet appended to the file, oldest first; the last may still take frames. The
// lock guards the segments' queues and flags, `pendingBytes` and `abandoning`.
std::list<std::unique_ptr<Segment>> segments;
std::mutex segmentLock;
std::condition_variable segmentChanged;
uint64_t pendingBytes;
bool abandoning;     // the workers stop at their next frame
// The workers' view of a stop signal, passed on by the main thread (the handler's flag is the main
// thread's): a frame being encoded stops early once it is set.
std::atomic<bool> stopping;
long segmentFrames;  // this clip's segment length
int workers;         // this clip's number of worker threads
FILE *webp;                // the WebP file, open from the first finished segment on
uint64_t webpBytes;        // bytes in it so far
uint8_t webpFlags;         // the features of all its segments (the flags of a VP8X chunk)
GifFileType *gif;
// A GIF's frames wait in a temporary file until the clip is complete, for one palette chosen from all
// of them; meanwhile only how often each colour (in 5 bits a channel) occurs is kept in memory.
FILE *gifFrames;
std::vector<uint64_t> gifColourCounts;

std::string LowerCase(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string &text, const char *end) {
  const size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The one "%d" or "%0Nd" of a frame-numbered name: where it starts, how long it is, the digits it asks for.
bool FindNumberField(const std::string &path, size_t *at, size_t *length, int *digits) {
  const size_t start = path.find('%');
  if (start == std::string::npos) return false;
  size_t i = start + 1;
  *digits = 0;
  if (i < path.size() && path[i] == '0') {
    i++;
    if (i >= path.size() || path[i] < '1' || path[i] > '9') return false;
    *digits = path[i++] - '0';
  }
  if (i >= path.size() || path[i] != 'd' || path.find('%', i) != std::string::npos) return false;
  *at = start;
  *length = i + 1 - start;
  return true;
}

std::string NumberedNameOf(const std::string &path, long number) {
  size_t at, length;
  int digits;
  FindNumberField(path, &at, &length, &digits);
  std::string field = std::to_string(number);
  if (static_cast<int>(field.size()) < digits) field.insert(0, digits - field.size(), '0');
  return std::string(path).replace(at, length, field);
}

std::string NumberedName(long number) { return NumberedNameOf(finalPath, number); }

// A new empty file beside `path`, readable as a file made with fopen would be; its name is returned.
// The name is short whatever the output's, so that an output named as long as the system allows has one.
bool CreateTemporary(const std::string &path, std::string *name, std::string *error) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string pattern = directory + ".kivra-record-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return Fail(error, path + ": cannot write here: " + strerror(errno));
  fchmod(fd, UmaskedMode());
  close(fd);
  *name = buffer.data();
  temporaryNames.push_back(*name);
  return true;
}

// The window's pixels as 8-bit channels, whatever its depth and channel layout.
void ReadWindow(BITMAP *picture) {
  window.resize(static_cast<size_t>(picture->w) * picture->h * 3);
  const int depth = bitmap_color_depth(picture);
  uint8_t *out = window.data();
  for (int y = 0; y < picture->h; y++) {
    // The window's depth, read inline: a large window's pixels are most of a video frame's work.
    if (depth == 32) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(picture->line[y]);
      for (int x = 0; x < picture->w; x++) {
        *out++ = static_cast<uint8_t>(getr32(static_cast<int>(row[x])));
        *out++ = static_cast<uint8_t>(getg32(static_cast<int>(row[x])));
        *out++ = static_cast<uint8_t>(getb32(static_cast<int>(row[x])));
      }
      continue;
    }
    for (int x = 0; x < picture->w; x++) {
      const int p = getpixel(picture, x, y);
      *out++ = static_cast<uint8_t>(getr_depth(depth, p));
      *out++ = static_cast<uint8_t>(getg_depth(depth, p));
      *out++ = static_cast<uint8_t>(getb_depth(depth, p));
    }
  }
}

// The window's picture at the clip's size: each clip pixel the rounded mean of the window pixels
// whose own span of columns and rows starts within its share (x * W / w up to (x + 1) * W / w).
void TakePicture(BITMAP *picture) {
  const int width = style.width > 0 ? style.width : picture->w;
  const int height = style.height > 0 ? style.height : picture->h;
  rgbWidth = width;
  rgbHeight = height;
  if (width == picture->w && height == picture->h) {
    ReadWindow(picture);
    rgb.swap(window);
    return;
  }
  ReadWindow(picture);
  rgb.resize(static_cast<size_t>(width) * height * 3);
  std::vector<uint32_t> columns(static_cast<size_t>(picture->w) * 3);
  uint8_t *out = rgb.data();
  for (int y = 0; y < height; y++) {
    const long top = static_cast<long>(y) * picture->h / height;
    const long bottom = static_cast<long>(y + 1) * picture->h / height;
    std::fill(columns.begin(), columns.end(), 0);
    for (long row = top; row < bottom; row++) {
      const uint8_t *in = window.data() + static_cast<size_t>(row) * picture->w * 3;
      for (size_t i = 0; i < columns.size(); i++) columns[i] += in[i];
    }
    for (int x = 0; x < width; x++) {
      const long left = static_cast<long>(x) * picture->w / width;
      const long right = static_cast<long>(x + 1) * picture->w / width;
      const uint32_t count = static_cast<uint32_t>((right - left) * (bottom - top));
      for (int c = 0; c < 3; c++) {
        uint32_t sum = 0;
        for (long column = left; column < right; column++) sum += columns[3 * column + c];
        *out++ = static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
  }
}

bool WritePng(const std::string &name, std::string *error) {
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgbWidth);
  image.height = static_cast<png_uint_32>(rgbHeight);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, name.c_str(), 0, rgb.data(), rgbWidth * 3, nullptr)) {
    return Fail(error, name + ": cannot write the PNG: " + image.message);
  }
  return true;
}

// Milliseconds from the start of the clip to kept frame `frame`: the session's times, or whole ones
// at the rate so that the clip keeps it on average; CheckOptions and ClipTimesOf keep a WebP's within
// an int, as the library's player counts them.
long long PlaybackTime(long frame) {
  if (!style.times.empty()) return style.times[static_cast<size_t>(frame)];
  return static_cast<long long>(frame) * 1000 / frameRate;
}

// A video's time stamp of kept frame `frame`, in the ticks OpenOutput gave it.
int64_t VideoTime(long frame) { return style.times.empty() ? frame : style.times[static_cast<size_t>(frame)]; }

int SegmentTime(const Segment &segment, long frame) {
  return static_cast<int>(PlaybackTime(frame) - PlaybackTime(segment.start));
}

// Asked by the encoder now and then while it codes a frame: a stop signal ends a long frame early.
int KeepEncoding(int, const WebPPicture *) { return !stopping.load(std::memory_order_relaxed); }

// Waits until `ready` holds, passing a stop signal on to the workers meanwhile.
template <typename Ready>
void WaitForWorkers(std::unique_lock<std::mutex> *hold, Ready ready) {
  while (!ready()) {
    segmentChanged.wait_for(*hold, std::chrono::milliseconds(20));
    if (stopSignal) stopping = true;
  }
}

// Lossless unless a quality is asked for, so that a recording is byte for byte the same every time
// and the pixels stay crisp; the picture is a low-resolution image stretched in blocks, which
// lossless coding packs well. Every setting here is one of the library's faster ones: a clip is
// written at least as fast as it plays.
bool ConfigureWebP(const Segment &segment, WebPConfig *config, std::string *error) {
  if (!WebPConfigInit(config)) return Fail(error, "the WebP library does not match its header");
  config->thread_level = 1;
  if (segment.quality < 0) {
    config->lossless = 1;
    config->quality = LOSSLESS_EFFORT;
    config->method = LOSSLESS_METHOD;
  } else {
    config->quality = static_cast<float>(segment.quality);
    config->method = LOSSY_METHOD;
  }
  return true;
}

// The encoder's reason, or where it gives none (an import that ran out of memory tells only the
// picture) the picture's `code` for a frame of `width` x `height`.
std::string WebPFailure(WebPAnimEncoder *encoder, int width, int height, WebPEncodingError code) {
  const char *reason = WebPAnimEncoderGetError(encoder);
  if (reason && *reason) return std::string("WebP encoder: ") + reason;
  if (code == VP8_ENC_ERROR_OUT_OF_MEMORY || code == VP8_ENC_OK) {
    return "WebP encoder: not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
  }
  return "WebP encoder: failed with error " + std::to_string(code);
}

bool AddWebPFrame(const Segment &segment, WebPAnimEncoder *encoder, const PendingFrame &frame, WebPConfig *config,
                  std::string *error) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "the WebP library does not match its header");
  picture.use_argb = 1;
  picture.width = segment.width;
  picture.height = segment.height;
  picture.progress_hook = KeepEncoding;
  const bool ok = WebPPictureImportRGB(&picture, frame.rgb.data(), segment.width * 3) &&
                  WebPAnimEncoderAdd(encoder, &picture, frame.time, config);
  WebPPictureFree(&picture);
  return ok || Fail(error, WebPFailure(encoder, segment.width, segment.height, picture.error_code));
}

// The next frame of the segment for its worker; false once it is closed and has none left, or when
// the clip is abandoned.
bool TakeFrame(Segment *segment, PendingFrame *frame) {
  std::unique_lock<std::mutex> hold(segmentLock);
  segmentChanged.wait(hold, [segment] { return abandoning || segment->closed || !segment->frames.empty(); });
  if (abandoning || segment->frames.empty()) return false;
  *frame = std::move(segment->frames.front());
  segment->frames.pop_front();
  pendingBytes -= frame->rgb.size();
  segmentChanged.notify_all();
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
  options.kmax = static_cast<int>(segment->length) + 1;
  options.kmin = static_cast<int>(segment->length);
  WebPAnimEncoder *encoder = ok ? WebPAnimEncoderNew(segment->width, segment->height, &options) : nullptr;
  ok = ok && (encoder || Fail(&error, "not enough memory for the WebP encoder")) && ConfigureWebP(*segment, &config, &error);
  // Every frame is taken, also after a failure, so that the frames waiting for it are let go.
  for (PendingFrame frame; TakeFrame(segment, &frame);) {
    ok = ok && AddWebPFrame(*segment, encoder, frame, &config, &error);
  }
  WebPData data;
  WebPDataInit(&data);
  std::lock_guard<std::mutex> hold(segmentLock);
  if (abandoning) ok = Fail(&error, "abandoned");
  if (ok && !(WebPAnimEncoderAdd(encoder, nullptr, segment->end, nullptr) && WebPAnimEncoderAssemble(encoder, &data))) {
    ok = Fail(&error, WebPFailure(encoder, segment->width, segment->height, VP8_ENC_OK));
  }
  if (encoder) WebPAnimEncoderDelete(encoder);
  segment->data = data;
  segment->error = ok ? "" : error;
  segment->done = true;
  segmentChanged.notify_all();
}

// Appends `value` to `bytes` in `count` bytes, least significant first, as RIFF stores numbers.
void PutLittle(std::vector<uint8_t> *bytes, uint32_t value, int count) {
  for (int i = 0; i < count; i++) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteWebPBytes(const std::vector<uint8_t> &bytes, const WebPData &more, std::string *error) {
  if (webpBytes + bytes.size() + more.size - 8 > MAX_RIFF_BYTES) {
    return Fail(error, finalPath + ": longer than a WebP file can be (4 GiB); keep fewer or smaller frames");
  }
  if (!webp) webp = fopen(temporaryNames[0].c_str(), "wb");
  if (!webp || fwrite(bytes.data(), 1, bytes.size(), webp) != bytes.size() ||
      (more.size > 0 && fwrite(more.bytes, 1, more.size, webp) != more.size)) {
    return Fail(error, finalPath + ": cannot write: " + strerror(errno));
  }
  webpBytes += bytes.size() + more.size;
  return true;
}

// The file's first chunks: its RIFF size, filled in by FinishWebP; the canvas, with the features of
// every frame (VP8X, filled in likewise); black background and an endless loop (ANIM).
bool StartWebPFile(std::string *error) {
  std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLittle(&header, 10, 4);
  PutLittle(&header, 0, 4);
  PutLittle(&header, rgbWidth - 1, 3);
  PutLittle(&header, rgbHeight - 1, 3);
  header.insert(header.end(), {'A', 'N', 'I', 'M'});
  PutLittle(&header, 6, 4);
  PutLittle(&header, 0xFF000000, 4);
  PutLittle(&header, 0, 2);
  webpFlags = ANIMATION_FLAG;
  return WriteWebPBytes(header, WebPData{}, error);
}

// Appends the frames of a finished segment, read back from the library's animation of it, as frame
// (ANMF) chunks. The encoder makes a segment of one frame, or of frames all alike, a still picture:
// that is one whole frame lasting `duration`.
bool AppendFrames(const WebPData &segment, int duration, std::string *error) {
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
    if (frame.has_alpha) webpFlags |= ALPHA_FLAG;
    // The frame's image chunks, each already padded to an even length.
    ok = WriteWebPBytes(header, frame.fragment, error);
  }
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demuxer);
  return ok;
}

// No frame is handed over to the last segment after this one, which lasts until kept frame `end`.
void CloseSegment(long end) {
  if (segments.empty() || segments.back()->closed) return;
  std::lock_guard<std::mutex> hold(segmentLock);
  segments.back()->end = SegmentTime(*segments.back(), end);
  segments.back()->closed = true;
  segmentChanged.notify_all();
}

// Waits for the oldest segment's worker and appends its frames to the file.
bool WriteOldestSegment(std::string *error) {
  Segment *segment = segments.front().get();
  {
    std::unique_lock<std::mutex> hold(segmentLock);
    WaitForWorkers(&hold, [segment] { return segment->done; });
  }
  segment->worker.join();
  bool ok = segment->error.empty() || Fail(error, segment->error);
  ok = ok && (webp || StartWebPFile(error)) && AppendFrames(segment->data, segment->end, error);
  WebPDataClear(&segment->data);
  segments.pop_front();
  return ok;
}

// Hands the current picture to its segment's worker, starting a segment (and a worker, once one
// of the workers is free) when the last is full. Waits while the frames waiting fill their budget.
bool QueueWebPFrame(std::string *error) {
  if (segments.empty() || segments.back()->closed) {
    if (keptFrames == 0) {
      workers = WebPWorkers();
      const uint64_t quarter = PENDING_BYTES / 4 / std::max<uint64_t>(rgb.size(), 1);
      segmentFrames = static_cast<long>(std::max<uint64_t>(1, std::min<uint64_t>(SEGMENT_FRAMES, quarter)));
    }
    while (static_cast<int>(segments.size()) >= workers) {
      if (!WriteOldestSegment(error)) return false;
    }
    segments.push_back(std::make_unique<Segment>());
    Segment *segment = segments.back().get();
    segment->width = rgbWidth;
    segment->height = rgbHeight;
    segment->quality = style.quality;
    segment->length = segmentFrames;
    segment->start = keptFrames;
    WithSignalsHeld([segment] { segment->worker = std::thread(EncodeSegment, segment); });
  }
  Segment *segment = segments.back().get();
  PendingFrame frame = {rgb, SegmentTime(*segment, keptFrames)};
  {
    std::unique_lock<std::mutex> hold(segmentLock);
    WaitForWorkers(&hold, [] { return stopSignal || pendingBytes == 0 || pendingBytes + rgb.size() <= PENDING_BYTES; });
    pendingBytes += frame.rgb.size();
    segment->frames.push_back(std::move(frame));
    segmentChanged.notify_all();
  }
  if (++segment->count == segmentFrames) CloseSegment(keptFrames + 1);
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// Stops every worker and lets go of what they made.
void StopWorkers() {
  {
    std::lock_guard<std::mutex> hold(segmentLock);
    abandoning = true;
    stopping = true;
    segmentChanged.notify_all();
  }
  for (auto &segment : segments) {
    segment->worker.join();
    WebPDataClear(&segment->data);
  }
  segments.clear();
  pendingBytes = 0;
  abandoning = false;
  stopping = false;
}

// The last segment, then the file's RIFF size and the features of all its segments.
bool FinishWebP(std::string *error) {
  CloseSegment(keptFrames);
  while (!segments.empty()) {
    if (!WriteOldestSegment(error)) return false;
  }
  std::vector<uint8_t> size;
  PutLittle(&size, static_cast<uint32_t>(webpBytes - 8), 4);
  bool ok = fseek(webp, 4, SEEK_SET) == 0 && fwrite(size.data(), 1, 4, webp) == 4 && fseek(webp, 20, SEEK_SET) == 0 &&
            fwrite(&webpFlags, 1, 1, webp) == 1;
  ok = fclose(webp) == 0 && ok;
  webp = nullptr;
  return ok || Fail(error, finalPath + ": cannot write: " + strerror(errno));
}

bool GifFailed(int code, std::string *error) {
  // The library names only the codes it knows.
  const char *reason = GifErrorString(code);
  return Fail(error, finalPath + ": cannot write the GIF: " + (reason ? reason : "error " + std::to_string(code)));
}

// An endless loop, as the WebP animation: the application extension every browser reads. The clip's
// one palette is the file's global colour map.
bool StartGif(const std::string &name, ColorMapObject *palette, std::string *error) {
  int code = 0;
  gif = EGifOpenFileName(name.c_str(), false, &code);
  if (!gif) return GifFailed(code, error);
  EGifSetGifVersion(gif, true);
  static const GifByteType loopForever[] = {1, 0, 0};
  static const char application[] = "NETSCAPE2.0";
  if (EGifPutScreenDesc(gif, rgbWidth, rgbHeight, 8, 0, palette) == GIF_ERROR ||
      EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, application) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loopForever) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return GifFailed(gif->Error, error);
  }
  return true;
}

constexpr int GIF_BINS = 1 << 15;

int GifBin(const uint8_t *pixel) { return (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | pixel[2] >> 3; }

// The frame joins the clip's waiting frames, and its colours the counts.
bool SpoolGifFrame(std::string *error) {
  if (!gifFrames) {
    gifFrames = tmpfile();
    gifColourCounts.assign(GIF_BINS, 0);
    if (!gifFrames) return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
  }
  if (fwrite(rgb.data(), 1, rgb.size(), gifFrames) != rgb.size()) {
    return Fail(error, std::string("cannot keep the GIF's frames: ") + strerror(errno));
  }
  for (size_t i = 0; i < rgb.size(); i += 3) gifColourCounts[GifBin(&rgb[i])]++;
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// 256 colours for the whole clip by the library's median cut, fed every colour that occurs in a
// number of copies that follows how often it occurs (each at least once, about a million in all);
// then, per colour, the palette entry nearest to it.
bool ChooseGifPalette(GifColorType *palette, int *colours, std::vector<uint8_t> *entryOf, std::string *error) {
  uint64_t total = 0;
  for (uint64_t count : gifColourCounts) total += count;
  const uint64_t wanted = 1 << 20;
  std::vector<GifByteType> red, green, blue;
  for (int bin = 0; bin < GIF_BINS; bin++) {
    const uint64_t count = gifColourCounts[bin];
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
    if (gifColourCounts[bin] == 0) continue;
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
bool WriteGifFrame(long frame, const std::vector<uint8_t> &entryOf, std::string *error) {
  if (fread(rgb.data(), 1, rgb.size(), gifFrames) != rgb.size()) {
    return Fail(error, std::string("cannot read back the GIF's frames: ") + strerror(errno));
  }
  std::vector<GifByteType> indices(static_cast<size_t>(rgbWidth) * rgbHeight);
  for (size_t i = 0; i < indices.size(); i++) indices[i] = entryOf[GifBin(&rgb[3 * i])];
  GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  // A GIF's delay is 16 bits.
  control.DelayTime = static_cast<int>(std::min<long long>(PlaybackTime(frame + 1) / 10 - PlaybackTime(frame) / 10, 65535));
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, rgbWidth, rgbHeight, false, nullptr) != GIF_ERROR;
  // A stop signal ends a large frame between its rows.
  for (int y = 0; ok && !stopSignal && y < rgbHeight; y++) {
    ok = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * rgbWidth, rgbWidth) != GIF_ERROR;
  }
  if (!ok) return GifFailed(gif->Error, error);
  return !stopSignal || Fail(error, "stopped while writing a frame");
}

// The clip's palette, then every waiting frame in it.
bool WriteGif(std::string *error) {
  GifColorType palette[256] = {};
  int colours = 0;
  std::vector<uint8_t> entryOf;
  if (!ChooseGifPalette(palette, &colours, &entryOf, error)) return false;
  ColorMapObject *map = GifMakeMapObject(256, palette);
  const bool started = map && StartGif(temporaryNames[0], map, error);
  if (map) GifFreeMapObject(map);
  if (!started) return map || Fail(error, "not enough memory for the GIF's palette");
  if (fseek(gifFrames, 0, SEEK_SET) != 0) return Fail(error, std::string("cannot read back the GIF's frames: ") + strerror(errno));
  for (long frame = 0; frame < keptFrames; frame++) {
    if (!WriteGifFrame(frame, entryOf, error)) return false;
  }
  return true;
}

bool CloseGif(std::string *error) {
  if (!WriteGif(error)) return false;
  fclose(gifFrames);
  gifFrames = nullptr;
  int code = 0;
  const bool ok = EGifCloseFile(gif, &code) != GIF_ERROR;
  gif = nullptr;
  return ok || GifFailed(code, error);
}

long FileSize(const std::string &name) {
  struct stat s;
  return stat(name.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : 0;
}

// Whether a finished file may take the name `name`: only a regular file's, and not the script's.
bool CheckTarget(const std::string &name, std::string *error) {
  const std::string taken = WhyNotReplaceable(name);
  if (!taken.empty()) return Fail(error, name + ": " + taken);
  struct stat s;
  if (lstat(name.c_str(), &s) != 0) return true;
  if (protecting && s.st_dev == protectedFile.st_dev && s.st_ino == protectedFile.st_ino) {
    return Fail(error, name + ": is the script; the recording would replace it");
  }
  return true;
}

// Gives every finished file its name. Every name is checked before the first rename, and the stop
// signals wait until the last file has its name: a recording ends with all its files in place, or
// (short of a rename failing after those checks) with none and every earlier file as it was.
bool CommitFiles(long *bytes, std::string *error) {
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signal : STOP_SIGNALS) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  bool ok = !stopSignal || Fail(error, "stopped before the files were put in place");
  for (size_t i = 0; ok && i < finalNames.size(); i++) ok = CheckTarget(finalNames[i], error);
  *bytes = 0;
  for (size_t i = 0; ok && i < temporaryNames.size(); i++) {
    ok = rename(temporaryNames[i].c_str(), finalNames[i].c_str()) == 0;
    if (!ok) {
      Fail(error, finalNames[i] + ": cannot write: " + strerror(errno) +
                      (i > 0 ? " (" + std::to_string(i) + " earlier files were already put in place)" : ""));
    } else {
      temporaryNames[i].clear();
      *bytes += FileSize(finalNames[i]);
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void Reset() {
  CloseVideo();
  StopWorkers();
  if (webp) fclose(webp);
  webp = nullptr;
  webpBytes = 0;
  webpFlags = 0;
  if (gif) EGifCloseFile(gif, nullptr);
  gif = nullptr;
  if (gifFrames) fclose(gifFrames);
  gifFrames = nullptr;
  gifColourCounts.clear();
  temporaryNames.clear();
  finalNames.clear();
  keptFrames = 0;
  rgb.clear();
  window.clear();
}

}  // namespace

int WebPWorkers() {
  cpu_set_t cores;
  return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? std::min(MAX_WORKERS, CPU_COUNT(&cores)) : 1;
}

bool OutputKindOf(const std::string &path, OutputKind *outputKind, std::string *error) {
  const std::string lower = LowerCase(path);
  size_t at, length;
  int digits;
  const bool numbered = FindNumberField(path, &at, &length, &digits);
  if (EndsWith(lower, ".webp")) {
    *outputKind = OUTPUT_WEBP;
  } else if (EndsWith(lower, ".gif")) {
    *outputKind = OUTPUT_GIF;
  } else if (EndsWith(lower, ".mp4")) {
    *outputKind = OUTPUT_MP4;
  } else if (EndsWith(lower, ".webm")) {
    *outputKind = OUTPUT_WEBM;
  } else if (EndsWith(lower, ".png") && path.find('%') == std::string::npos) {
    *outputKind = OUTPUT_PNG;
  } else if (EndsWith(lower, ".png") && numbered && path.find('/', at) == std::string::npos) {
    *outputKind = OUTPUT_PNG_SEQUENCE;
  } else if (EndsWith(lower, ".png")) {
    return Fail(error, path + ": a numbered name holds one %d or %0Nd (N from 1 to 9) in its file name");
  } else {
    return Fail(error, path + ": unknown output type (use .webp, .gif, .mp4, .webm, .png or a numbered .png such as frame%04d.png)");
  }
  return true;
}

bool CheckNumberedNames(const std::string &path, long count, std::string *error) {
  size_t at, length;
  int digits;
  if (!FindNumberField(path, &at, &length, &digits)) return true;
  // A long clip has more names than are worth looking up one by one: its directory's entries are.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix = path.substr(directory.size(), at - directory.size()), suffix = path.substr(at + length);
  DIR *entries = opendir(directory.empty() ? "." : directory.c_str());
  // A directory that cannot be read is told by the writing that then fails.
  if (!entries) return true;
  bool ok = true;
  for (dirent *entry; ok && (entry = readdir(entries));) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !EndsWith(name, suffix.c_str())) {
      continue;
    }
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) continue;
    const long frame = std::stol(number);
    if (frame >= count || NumberedNameOf(path, frame) != directory + name) continue;
    const std::string taken = WhyNotReplaceable(directory + name);
    ok = taken.empty() || Fail(error, directory + name + ": " + taken);
  }
  closedir(entries);
  return ok;
}

bool OpenOutput(const std::string &path, int rate, const std::string &script, std::string *error,
                const ClipStyle &clipStyle) {
  Reset();
  style = clipStyle;
  finalPath = path;
  frameRate = rate;
  protecting = !script.empty() && stat(script.c_str(), &protectedFile) == 0;
  if (!OutputKindOf(path, &kind, error)) return false;
  if (kind != OUTPUT_PNG_SEQUENCE && !CheckTarget(path, error)) return false;
  std::string name;
  // A numbered name's directory is proven writable with a file it then does not need.
  if (!CreateTemporary(kind == OUTPUT_PNG_SEQUENCE ? NumberedName(0) : path, &name, error)) return false;
  if (kind == OUTPUT_PNG_SEQUENCE) {
    unlink(name.c_str());
    temporaryNames.clear();
  } else {
    finalNames.push_back(path);
  }
  if (!VideoKindOf(kind)) return true;
  // Timed by the session in milliseconds, or in whole frames at the rate.
  const int ticks = style.times.empty() ? frameRate : 1000;
  const double pace = style.times.empty() ? frameRate : (style.times.size() - 1) * 1000.0 / std::max(style.times.back(), 1LL);
  return OpenVideo(kind, name, path, style.width > 0 ? style.width : ARESX, style.height > 0 ? style.height : ARESY,
                   style.quality, ticks, pace, error);
}

bool AddFrame(BITMAP *picture, std::string *error) {
  TakePicture(picture);
  if (kind == OUTPUT_WEBP && !QueueWebPFrame(error)) return false;
  if (kind == OUTPUT_GIF && !SpoolGifFrame(error)) return false;
  if (VideoKindOf(kind) && !EncodeVideoFrame(rgb.data(), rgbWidth, VideoTime(keptFrames), finalPath, error)) return false;
  if (kind == OUTPUT_PNG_SEQUENCE) {
    std::string name;
    if (!CreateTemporary(NumberedName(keptFrames), &name, error) || !WritePng(name, error)) return false;
    finalNames.push_back(NumberedName(keptFrames));
  }
  keptFrames++;
  return true;
}

bool FinishOutput(long *bytes, std::string *error) {
  if (keptFrames == 0) return Fail(error, "no frame was kept, so nothing was written");
  if (kind == OUTPUT_WEBP && !FinishWebP(error)) return false;
  if (kind == OUTPUT_PNG && !WritePng(temporaryNames[0], error)) return false;
  if (kind == OUTPUT_GIF && !CloseGif(error)) return false;
  if (VideoKindOf(kind) && !FinishVideo(VideoTime(keptFrames), finalPath, error)) return false;
  if (!CommitFiles(bytes, error)) return false;
  Reset();
  return true;
}

void AbandonOutput() {
  // Open files are closed first, so that their last writes do not land in files already removed.
  if (gif) EGifCloseFile(gif, nullptr);
  gif = nullptr;
  if (webp) fclose(webp);
  webp = nullptr;
  CloseVideo();
  for (const std::string &name : temporaryNames) {
    if (!name.empty()) unlink(name.c_str());
  }
  Reset();
}
