// kivra-record: the script reader, input reaching the real frame, the files read back, the command line.
#include <dirent.h>
#include <gif_lib.h>
#include <png.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "program/program.h"
#include "record.h"
#include "render/render.h"
#include "support.h"

namespace {

// A picture as 8-bit red, green, blue, row by row: what every file format here holds.
using Pixels = std::vector<uint8_t>;

// Reads through Rgb pixel by pixel, so the result has one channel order however the bitmap stores
// its colours. Pixel (x, y) starts at byte 3 * (y * w + x); a 320x240 picture gives 230400 bytes.
Pixels PixelsOf(BITMAP *bmp) {
  Pixels out;
  for (int y = 0; y < bmp->h; y++) {
    for (int x = 0; x < bmp->w; x++) {
      const std::array<int, 3> c = Rgb(bmp, x, y);
      out.insert(out.end(), {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
    }
  }
  return out;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, just as an empty
// file does, so comparing two files for equality proves something only once one of them is known
// to hold data.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces what the file held. Binary mode and the string's own length let "\r\n" and zero bytes
// reach the file as the test wrote them.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Gives bare names, with folders and pipes among them. A set makes the comparison independent of
// the order in which the directory lists them, and a directory that cannot be opened counts as
// empty.
std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

// What both readers return. `frames` and `endTimes` run in parallel, one entry for each decoded
// frame, and `ok` turns false as soon as a step of the decoding fails, so tests check it before
// they use the rest.
struct Animation {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<Pixels> frames;
  std::vector<int> endTimes;  // milliseconds at which each frame ends
  int localPalettes = 0;      // GIF: frames with a colour map of their own
};

// Uses the library's animation decoder, which hands out whole canvases. A file may store only the
// changed rectangle of a frame, and the pictures here still compare pixel for pixel with what the
// recorder was given.
Animation ReadWebP(const std::string &path) {
  Animation anim;
  const std::string bytes = ReadFile(path);
  // `data` only points into `bytes`, which therefore has to live until the decoder is deleted.
  WebPData data = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return anim;
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return anim;
  WebPAnimInfo info;
  anim.ok = WebPAnimDecoderGetInfo(decoder, &info);
  anim.width = static_cast<int>(info.canvas_width);
  anim.height = static_cast<int>(info.canvas_height);
  while (anim.ok && WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t *rgba;
    int timestamp;
    // `rgba` points to a canvas that the decoder owns and uses again for the next frame, so the
    // pixels are copied out at once. `timestamp` is the time at which this frame ends, in
    // milliseconds, not its duration.
    anim.ok = WebPAnimDecoderGetNext(decoder, &rgba, &timestamp);
    Pixels rgb;
    // Takes three of every four bytes and leaves out the alpha value: pixel 2 is copied from bytes
    // 8, 9 and 10.
    for (int i = 0; anim.ok && i < anim.width * anim.height; i++) rgb.insert(rgb.end(), rgba + 4 * i, rgba + 4 * i + 3);
    anim.frames.push_back(rgb);
    anim.endTimes.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  return anim;
}

// Reads the whole file into memory, then turns each image's palette indices into colours. `*loops`
// is written only once the file has opened, so the caller gives it a starting value.
Animation ReadGif(const std::string &path, bool *loops) {
  Animation anim;
  int code = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &code);
  if (!gif) return anim;
  anim.ok = DGifSlurp(gif) == GIF_OK;
  anim.width = gif->SWidth;
  anim.height = gif->SHeight;
  anim.localPalettes = 0;
  *loops = false;
  int time = 0;
  for (int i = 0; anim.ok && i < gif->ImageCount; i++) {
    const SavedImage &image = gif->SavedImages[i];
    // A frame's own colour map takes precedence over the map shared by the file, as GIF defines
    // it. A file with neither fails at the check of `map` below.
    const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    anim.localPalettes += image.ImageDesc.ColorMap != nullptr;
    // Only frames that fill the whole screen are accepted. This reader does not lay a smaller
    // image over the one before, so such a frame makes the read fail instead of giving a wrong
    // picture.
    anim.ok = map && image.ImageDesc.Width == anim.width && image.ImageDesc.Height == anim.height;
    Pixels rgb;
    for (int p = 0; anim.ok && p < anim.width * anim.height; p++) {
      const GifColorType &c = map->Colors[image.RasterBits[p]];
      rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
    }
    GraphicsControlBlock control;
    anim.ok = anim.ok && DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK;
    // GIF delays count hundredths of a second, so a delay of 3 adds 30 ms. Summing them gives the
    // same kind of end times as ReadWebP.
    time += 10 * control.DelayTime;
    anim.frames.push_back(rgb);
    anim.endTimes.push_back(time);
    for (int e = 0; e < image.ExtensionBlockCount; e++) {
      const ExtensionBlock &block = image.ExtensionBlocks[e];
      // The 11-byte application block by which GIF players recognise a looping animation. The
      // repeat count that follows it is not looked at.
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        *loops = true;
      }
    }
  }
  DGifCloseFile(gif, &code);
  return anim;
}

// A video as a player reads it: its one stream's codec and size, its length, every frame decoded to
// 8-bit red, green, blue with the colour matrix the file names.
struct Video {
  bool ok = false;
  std::string codec;  // libavcodec's name: "h264", "vp9"
  std::string pixels; // the stream's pixel format: "yuv420p"
  int width = 0;
  int height = 0;
  double seconds = 0;  // the container's length
  int profile = 0;     // the codec's profile as libavcodec numbers them (FF_PROFILE_H264_HIGH)
  std::vector<Pixels> frames;
  std::vector<int64_t> stamps;  // every frame's time, in order, in the stream's time base
  AVRational timeBase = {1, 1};
};

// Whether frame n of the video is stamped at n / rate seconds, to the nearest tick of its time base:
// one frame duration throughout, as finely as the container counts (a WebM counts milliseconds).
bool SteadyAt(const Video &video, int rate) {
  for (size_t n = 0; n < video.stamps.size(); n++) {
    if (video.stamps[n] != av_rescale_q(static_cast<int64_t>(n), {1, rate}, video.timeBase)) return false;
  }
  return !video.stamps.empty();
}

void DecodeReady(AVCodecContext *decoder, AVFrame *frame, SwsContext **converter, Video *video) {
  while (avcodec_receive_frame(decoder, frame) == 0) {
    if (!*converter) {
      *converter = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                  frame->height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                  nullptr, nullptr, nullptr);
      const int *matrix = sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
      sws_setColorspaceDetails(*converter, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0, 1 << 16, 1 << 16);
    }
    Pixels rgb(static_cast<size_t>(frame->width) * frame->height * 3);
    uint8_t *planes[1] = {rgb.data()};
    const int strides[1] = {frame->width * 3};
    sws_scale(*converter, frame->data, frame->linesize, 0, frame->height, planes, strides);
    video->frames.push_back(rgb);
  }
}

Video ReadVideo(const std::string &path) {
  Video video;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return video;
  const AVCodec *codec = nullptr;
  AVCodecContext *decoder = nullptr;
  if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1 &&
      (codec = avcodec_find_decoder(format->streams[0]->codecpar->codec_id)) &&
      (decoder = avcodec_alloc_context3(codec)) &&
      avcodec_parameters_to_context(decoder, format->streams[0]->codecpar) >= 0 &&
      avcodec_open2(decoder, codec, nullptr) >= 0) {
    const AVCodecParameters *stream = format->streams[0]->codecpar;
    video.codec = avcodec_get_name(stream->codec_id);
    const char *pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->format));
    video.pixels = pixels ? pixels : "";
    video.width = stream->width;
    video.height = stream->height;
    video.profile = stream->profile;
    video.seconds = format->duration / static_cast<double>(AV_TIME_BASE);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *converter = nullptr;
    std::vector<int64_t> &stamps = video.stamps;
    video.timeBase = format->streams[0]->time_base;
    while (av_read_frame(format, packet) >= 0) {
      stamps.push_back(packet->pts);
      avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      DecodeReady(decoder, frame, &converter, &video);
    }
    avcodec_send_packet(decoder, nullptr);
    DecodeReady(decoder, frame, &converter, &video);
    // Packets come in decoding order; frames are shown in the order of their times.
    std::sort(stamps.begin(), stamps.end());
    video.ok = true;
    sws_freeContext(converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return video;
}

// Whether an MP4 holds its index (moov) before its pictures (mdat), so that it plays while downloading.
bool IndexFirst(const std::string &bytes) {
  const size_t index = bytes.find("moov"), pictures = bytes.find("mdat");
  return index != std::string::npos && pictures != std::string::npos && index < pictures;
}

// Peak signal-to-noise ratio of `b` against `a`, in decibels; 99 for equal pictures.
double Psnr(const Pixels &a, const Pixels &b) {
  double squares = 0;
  for (size_t i = 0; i < a.size(); i++) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

// Mean difference of two pictures per channel value.
double MeanDifference(const Pixels &a, const Pixels &b) {
  double sum = 0;
  // The bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and counts as 2
  // instead of wrapping round. `b` must be at least as long as `a`.
  for (size_t i = 0; i < a.size(); i++) sum += abs(a[i] - b[i]);
  return a.empty() ? 0 : sum / a.size();
}

// Uses libpng's simplified reading in two steps: the first reads the header, which tells the size,
// and the second decodes into the buffer made to fit. Asking for the RGB format has libpng convert
// to 8 bits a channel whatever the file stores.
bool ReadPng(const std::string &path, int *width, int *height, Pixels *rgb) {
  png_image image;
  // libpng requires the structure to be cleared and its version set before the first call, and
  // refuses it otherwise.
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // The stride of 0 asks for rows without gaps, which is the layout of Pixels.
  return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

// A scratch directory, removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    dir = MakeScratchDirectory("kivra-record");
  }
  ~Scratch() {
    if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir;
};

// Each kept frame's picture, copied as the recorder hands it over.
bool CopyPicture(BITMAP *picture, void *context) {
  // `context` is cast back without a check, so this callback goes only with a vector of Pixels, as
  // Run passes it. Returning true lets the recording go on.
  static_cast<std::vector<Pixels> *>(context)->push_back(PixelsOf(picture));
  return true;
}

// The recorder's output and a copy of every picture it was given.
struct Captured {
  std::vector<Pixels> pictures;
  std::string error;
};

// The frame callback for tests that also write a file. The copy is taken before AddFrame sees the
// bitmap, so the decoded file is compared with what was handed over. AddFrame's result is passed
// on, and its message stays in `c->error`, where the test can print it.
bool KeepAndCopy(BITMAP *picture, void *context) {
  Captured *c = static_cast<Captured *>(context);
  c->pictures.push_back(PixelsOf(picture));
  return AddFrame(picture, &c->error);
}

// Parses the lines as if they were the lines of one file, numbered from 1, with the frame of the
// last event carried along so that the order check works as it does there.
std::vector<ScriptEvent> Script(const std::vector<std::string> &lines) {
  std::vector<ScriptEvent> events;
  long last = 0;
  int number = 0;
  for (const std::string &text : lines) {
    ScriptEvent e;
    bool isEvent;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A bad line is
    // reported and the loop goes on.
    EXPECT_TRUE(ParseScriptLine(text, ++number, last, &e, &isEvent, &error)) << text << ": " << error;
    // Empty lines and comments give no event and leave `last` alone. Tests rely on this when they
    // pass "" to mean no key press.
    if (!isEvent) continue;
    events.push_back(e);
    last = e.frame;
  }
  return events;
}

// Counts the pixels with at least one channel above zero in a square of 2 * reach + 1 pixels a
// side around (cx, cy): 625 pixels for a reach of 12. Nothing clips the square, so it must lie
// within the picture.
int LitIn(const Pixels &p, int width, int cx, int cy, int reach) {
  int lit = 0;
  for (int y = cy - reach; y <= cy + reach; y++) {
    for (int x = cx - reach; x <= cx + reach; x++) {
      const size_t i = 3 * (static_cast<size_t>(y) * width + x);
      lit += (p[i] | p[i + 1] | p[i + 2]) != 0;
    }
  }
  return lit;
}

// A refusal is one line; one of the command line itself is followed by the line pointing to --help.
void ExpectOneLine(const std::string &err, bool commandLine, const std::string &args) {
  const std::string tryLine = "Try 'kivra-record --help' for more information.\n";
  const size_t line = err.find('\n');
  EXPECT_EQ(err.substr(line == std::string::npos ? err.size() : line + 1), commandLine ? tryLine : "") << args;
}

}  // namespace

//---------------------------------------------------------------- The script reader

TEST(RecordScript, GoodLinesGiveTheirEvents) {
  // The parser checks pointer positions against these globals, so they are set before any line is
  // parsed.
  ARESX = 800;
  ARESY = 600;
  // The table holds zeros for fields that a kind of event does not use. In an 800x600 window 799
  // 599 is the last position inside. The frames 12 and 12 or 90 and 90 do not test order, since
  // each line is parsed on its own with 0 as the last frame.
  const struct {
    const char *text;
    long frame;
    EventKind kind;
    int code;
    bool down;
    int x, y;
  } cases[] = {
      {"0 pointer 400 300", 0, EVENT_POINTER, 0, false, 400, 300},
      {"  12\tpointer 0 0  ", 12, EVENT_POINTER, 0, false, 0, 0},
      {"12 pointer 799 599", 12, EVENT_POINTER, 0, false, 799, 599},
      {"10   button left down", 10, EVENT_BUTTON, 1, true, 0, 0},
      {"40 button right up", 40, EVENT_BUTTON, 2, false, 0, 0},
      {"60 key v down", 60, EVENT_KEY, KEY_V, true, 0, 0},
      {"64 key v up  # let go", 64, EVENT_KEY, KEY_V, false, 0, 0},
      {"90 key ctrl_r down", 90, EVENT_KEY, KEY_RCONTROL, true, 0, 0},
      {"90 key ctrl_l down", 90, EVENT_KEY, KEY_LCONTROL, true, 0, 0},
      {"90 key shift_r down", 90, EVENT_KEY, KEY_RSHIFT, true, 0, 0},
      {"91 key space down\r", 91, EVENT_KEY, KEY_SPACE, true, 0, 0},
      {"91 key grave down", 91, EVENT_KEY, KEY_TILDE, true, 0, 0},
      {"91 key 1 down", 91, EVENT_KEY, KEY_1, true, 0, 0},
      {"91 key 7 down", 91, EVENT_KEY, KEY_7, true, 0, 0},
      {"91 key f1 down", 91, EVENT_KEY, KEY_F1, true, 0, 0},
      {"91 key f2 down", 91, EVENT_KEY, KEY_F2, true, 0, 0},
      {"91 key f5 down", 91, EVENT_KEY, KEY_F5, true, 0, 0},
      {"91 key f6 down", 91, EVENT_KEY, KEY_F6, true, 0, 0},
      {"91 key a down", 91, EVENT_KEY, KEY_A, true, 0, 0},
      {"91 key z down", 91, EVENT_KEY, KEY_Z, true, 0, 0},
      {"999999999 key escape down", 999999999, EVENT_KEY, KEY_ESC, true, 0, 0},
  };
  for (const auto &c : cases) {
    ScriptEvent e;
    // Starts as false here and as true in the loop over quiet lines below, so the parser has to
    // set it in both cases to pass.
    bool isEvent = false;
    std::string error;
    ASSERT_TRUE(ParseScriptLine(c.text, 7, 0, &e, &isEvent, &error)) << c.text << ": " << error;
    ASSERT_TRUE(isEvent) << c.text;
    EXPECT_EQ(e.line, 7);
    EXPECT_EQ(e.frame, c.frame) << c.text;
    EXPECT_EQ(e.kind, c.kind) << c.text;
    // Compares only the fields that belong to the kind: a position for the pointer, a code and a
    // state for buttons and keys.
    if (c.kind == EVENT_POINTER) {
      EXPECT_EQ(std::make_pair(e.x, e.y), std::make_pair(c.x, c.y)) << c.text;
    } else {
      EXPECT_EQ(e.code, c.code) << c.text;
      EXPECT_EQ(e.down, c.down) << c.text;
    }
  }
  for (const char *quiet : {"", "   \t", "# frame  event", "   # indented comment", "\r"}) {
    ScriptEvent e;
    bool isEvent = true;
    std::string error;
    EXPECT_TRUE(ParseScriptLine(quiet, 1, 5, &e, &isEvent, &error)) << quiet;
    EXPECT_FALSE(isEvent) << quiet;
  }
}

TEST(RecordScript, BadLinesAreRefusedWithTheirReason) {
  ARESX = 800;
  ARESY = 600;
  const struct {
    const char *text;
    // The frame of the event before this line. It is 5 in the one case where frame 4 comes too
    // late, and 0 elsewhere, so that the order check cannot hide the error under test.
    long lastFrame;
    const char *reason;
  } cases[] = {
      {"x pointer 1 1", 0, "bad frame number \"x\""},
      {"-1 key v down", 0, "bad frame number \"-1\""},
      {"+3 key v down", 0, "bad frame number \"+3\""},
      {"1e3 key v down", 0, "bad frame number \"1e3\""},
      {"99999999999 key v down", 0, "bad frame number"},
      {"4 key v down", 5, "frame 4 goes back before frame 5"},
      {"7", 0, "frame 7 has no event"},
      {"7 jump", 0, "unknown event \"jump\""},
      {"7 Key v down", 0, "unknown event \"Key\""},
      {"7 pointer 800 10", 0, "outside the 800x600 window"},
      {"7 pointer 10 600", 0, "outside the 800x600 window"},
      {"7 pointer 1.5 2", 0, "bad number \"1.5\""},
      {"7 pointer 10 -2", 0, "bad number \"-2\""},
      {"7 pointer 10", 0, "pointer takes two numbers"},
      {"7 pointer 10 20 30", 0, "pointer takes two numbers"},
      {"7 button middle down", 0, "unknown button \"middle\""},
      {"7 button left press", 0, "expected down or up, not \"press\""},
      {"7 button left", 0, "button takes a button and a state"},
      {"7 key enter down", 0, "unknown key \"enter\""},
      {"7 key V down", 0, "unknown key \"V\""},
      {"7 key f3 down", 0, "unknown key \"f3\""},
      {"7 key 8 down", 0, "unknown key \"8\""},
      {"7 key v", 0, "key takes a name and a state"},
      {"7 key v down now", 0, "key takes a name and a state"},
      {"7 key v Down", 0, "expected down or up, not \"Down\""},
  };
  for (const auto &c : cases) {
    ScriptEvent e;
    bool isEvent = false;
    std::string error;
    EXPECT_FALSE(ParseScriptLine(c.text, 3, c.lastFrame, &e, &isEvent, &error)) << c.text;
    // Looks for a part of the message, so a case may name just the words that matter, as "bad
    // frame number" does for the number with too many digits.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(RecordScript, ScriptBytesReachMessagesPrintableAndShort) {
  ARESX = 800;
  ARESY = 600;
  // Bytes from a script are shown between quotes, so control bytes, bytes above 0x7E and quotes
  // themselves come out as \x and two hex digits. The word "2" with its quotes thus appears as
  // \x222\x22: an escaped quote, the digit 2, an escaped quote. A word of 100000 letters is cut to
  // 40, with dots after the closing quote.
  const struct {
    // A std::string, because one case holds a zero byte. Its length of 14 is given there, as a
    // plain C string would end at that byte.
    std::string text;
    std::string reason;
  } cases[] = {
      {"7 jump\x1b]0;owned\x07", "unknown event \"jump\\x1B]0;owned\\x07\" (pointer, button or key)"},
      {std::string("7 key a\0b down", 14), "unknown key \"a\\x00b\""},
      {"7 key v d\xc3\xb6wn", "expected down or up, not \"d\\xC3\\xB6wn\""},
      {"7 " + std::string(100000, 'w'), "unknown event \"" + std::string(40, 'w') + "\"... (pointer"},
      {"7 pointer 1 \"2\"", "bad number \"\\x222\\x22\""},
  };
  for (const auto &c : cases) {
    ScriptEvent e;
    bool isEvent = false;
    std::string error;
    EXPECT_FALSE(ParseScriptLine(c.text, 3, 0, &e, &isEvent, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << "gave: " << error;
    EXPECT_LT(error.size(), 120u);
    // The lower bound also catches bytes from 0x80 up where char is signed, since they are
    // negative there.
    for (char b : error) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << static_cast<int>(b) << " in " << error;
  }
}

TEST(RecordScript, FileErrorsNameTheFileAndLine) {
  ARESX = 320;
  ARESY = 240;
  Scratch scratch;
  const std::string path = scratch.dir + "/moves.txt";
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"# frame event\n0 pointer 10 10\n\n5 jump\n", "moves.txt:4: unknown event \"jump\""},
      {"0 pointer 10 10\r\n9 key v down\r\n8 key v up", "moves.txt:3: frame 8 goes back before frame 9"},
      {"0 pointer 320 10\n", "moves.txt:1: pointer 320 10 is outside the 320x240 window"},
  };
  for (const auto &c : cases) {
    WriteFile(path, c.text);
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_FALSE(ReadScript(path.c_str(), &events, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  WriteFile(path, "# frame event\n0 pointer 10 10\n3 key v down\n3 key v up\n");
  std::vector<ScriptEvent> events;
  std::string error;
  ASSERT_TRUE(ReadScript(path.c_str(), &events, &error)) << error;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].line, 4);
  EXPECT_FALSE(ReadScript((scratch.dir + "/none.txt").c_str(), &events, &error));
  EXPECT_NE(error.find("none.txt: cannot read the script"), std::string::npos) << error;
}

TEST(RecordScript, OnlyARegularFileOfBoundedSizeIsReadAndNothingWaits) {
  ARESX = 320;
  ARESY = 240;
  Scratch scratch;
  const std::string dir = scratch.dir + "/";
  // Nobody writes to this pipe. A plain blocking open for reading would wait for a writer and hang
  // the test.
  ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "folder").c_str(), 0755), 0);
  WriteFile(dir + "long-line.txt",
            "0 pointer 1 1\n# " + std::string(4094, 'x') + "\n#" + std::string(4096, 'y') + "\n");
  // A single word of 100000 digits: the length of the line is refused before the number is looked
  // at.
  WriteFile(dir + "long-word.txt", std::string(100000, '7') + "\n");
  // The text before the letters is 16 bytes, so the line has exactly 4096 before its "\r\n". It
  // must be read, which shows that the line ending does not count towards the limit.
  WriteFile(dir + "edge.txt", "0 pointer 1 1  #" + std::string(4096 - 16, 'z') + "\r\n");
  // Sparse, so that the test writes no 17 MiB.
  WriteFile(dir + "huge.txt", "");
  // 17 MiB, one above the limit of 16. Only the length is set, and a file system with sparse files
  // stores no data for it.
  ASSERT_EQ(truncate((dir + "huge.txt").c_str(), 17L << 20), 0);
  const struct {
    std::string path;
    std::string error;  // empty: read
  } cases[] = {
      {"", "the script's file name is empty"},
      {dir + "folder", dir + "folder: cannot read the script: it is a directory"},
      {dir + "pipe", dir + "pipe: cannot read the script: not a regular file"},
      {"/dev/zero", "/dev/zero: cannot read the script: not a regular file"},
      {dir + "huge.txt", dir + "huge.txt: cannot read the script: larger than 16 MiB"},
      {dir + "long-line.txt", dir + "long-line.txt:3: line longer than 4096 bytes"},
      {dir + "long-word.txt", dir + "long-word.txt:1: line longer than 4096 bytes"},
      {dir + "edge.txt", ""},
  };
  for (const auto &c : cases) {
    std::vector<ScriptEvent> events;
    std::string error;
    // One field decides both checks: an empty message means that the script must be read, and the
    // comparison below then also demands that the reader left the error text empty.
    EXPECT_EQ(ReadScript(c.path.c_str(), &events, &error), c.error.empty()) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(RecordScript, TheReadmeClipsScriptsAreValid) {
  ARESX = 800;
  ARESY = 600;
  for (const char *name : {"trails", "sphere-water", "circle-glow", "mirrored-brush"}) {
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_TRUE(ReadScript((std::string(KIVRA_CLIPS) + "/" + name + ".txt").c_str(), &events, &error)) << error;
    EXPECT_FALSE(events.empty()) << name;
  }
  // The live session's clip comes from a journal that ended in order.
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  EXPECT_TRUE(ReadScript((std::string(KIVRA_CLIPS) + "/session.journal").c_str(), &events, &header, &error)) << error;
  EXPECT_TRUE(header.journal && header.ended && header.seedGiven);
  EXPECT_GT(header.end, 400);
}

//---------------------------------------------------------------- Input reaching the real frame

namespace {

// The program's frame at its defaults in a small window, the frame-rate line off.
class RecordFrame : public Headless {
 protected:
  // The base class sets its defaults first, so that the values set after it stand. Tests also call
  // this by hand to begin another run within one test from the same state.
  void SetUp() override {
    Headless::SetUp();
    ARESX = 320;
    ARESY = 240;
    // The window of 320x240 shows 200x150 virtual pixels, so one virtual pixel covers 1.6 window
    // pixels.
    MakeBitmaps(200, 150);
    displayFPS = 0;
  }
  // Runs the script and returns the pictures of the kept frames, oldest first. The number of
  // frames run goes to `run`, as it can differ from the number of pictures when `every` is above 1
  // or Escape ends the run.
  std::vector<Pixels> Run(const std::vector<std::string> &lines, long frames, long every = 1) {
    std::vector<Pixels> pictures;
    run = RecordFrames(Script(lines), frames, every, CopyPicture, &pictures);
    return pictures;
  }
  long run = 0;
};

// Pixels of `text` drawn with the built-in font at the left of band `top` of a picture.
bool ShowsText(const Pixels &p, int top, const char *text) {
  // Draws the text with the same font into a strip as wide as the window and 8 rows high, then
  // compares it with the picture's rows from `top` to `top` + 7.
  BITMAP *expected = create_bitmap(ARESX, 8);
  clear_bitmap(expected);
  textout_ex(expected, font, text, 0, 0, makecol(255, 255, 255), -1);
  bool same = true;
  for (int y = 0; y < 8 && same; y++) {
    for (int x = 0; x < ARESX && same; x++) {
      const size_t i = 3 * (static_cast<size_t>(top + y) * ARESX + x);
      // A pixel must be pure white exactly where the text has one. An empty text therefore demands
      // a strip without any white pixel. The loops stop through `same` instead of returning, so
      // the strip is always destroyed.
      same = (getpixel(expected, x, y) != 0) == (p[i] == 255 && p[i + 1] == 255 && p[i + 2] == 255);
    }
  }
  destroy_bitmap(expected);
  return same;
}

}  // namespace

TEST_F(RecordFrame, ALeftButtonBurstLightsPixelsNearThePointerInThatFrame) {
  const std::vector<Pixels> quiet = Run({"0 pointer 240 180"}, 6);
  // Puts the program back to its starting state. Without it the second run would go on from the
  // first, and the comparison of frames 0 to 4 would mean nothing.
  SetUp();
  const std::vector<Pixels> burst = Run({"0 pointer 240 180", "5 button left down", "6 button left up"}, 6);
  ASSERT_EQ(quiet.size(), 6u);
  ASSERT_EQ(burst.size(), 6u);
  // Before the button goes down in frame 5 the two runs must not differ in a single pixel, so the
  // light found in frame 5 comes from the button alone.
  for (int frame = 0; frame < 5; frame++) EXPECT_EQ(quiet[frame], burst[frame]) << frame;
  // Particles start at the pointer and move less than a virtual pixel in their first frame: the
  // burst is drawn within a shape's size (5 virtual pixels, 8 window pixels) of the pointer.
  EXPECT_EQ(LitIn(quiet[5], 320, 240, 180, 12), 0);
  // The square reaches 12 pixels from the pointer, beyond the 8 that a shape can cover. The same
  // square is black in the quiet run.
  EXPECT_GT(LitIn(burst[5], 320, 240, 180, 12), 20);
}

// Replayed in a wide and a tall window, kept in shape, cropped or with bars, smooth or not: the burst
// lights the picture under the pointer.
TEST_F(RecordFrame, ABurstLightsUnderThePointerInEveryAspect) {
  struct Case {
    int aspect, width, height, x, y;
  };
  const Case cases[] = {{ASPECT_FIT, 320, 180, 250, 60},  {ASPECT_FILL, 320, 180, 250, 60},
                        {ASPECT_FIT, 180, 320, 40, 200},  {ASPECT_FILL, 180, 320, 40, 200},
                        {ASPECT_STRETCH, 320, 180, 250, 60}};
  for (const Case &c : cases) {
    for (int way : {0, 1}) {
      SCOPED_TRACE(std::string(ASPECT_NAMES[c.aspect]) + (way ? " smooth" : " plain") + " in " +
                   std::to_string(c.width) + "x" + std::to_string(c.height));
      const auto replay = [&](const std::vector<std::string> &lines) {
        SetUp();
        ARESX = c.width;
        ARESY = c.height;
        MakeBitmaps(200, 150);
        aspect = c.aspect;
        smooth = way;
        return Run(lines, 6);
      };
      const std::string at = "0 pointer " + std::to_string(c.x) + " " + std::to_string(c.y);
      const std::vector<Pixels> quiet = replay({at});
      const std::vector<Pixels> burst = replay({at, "5 button left down", "6 button left up"});
      ASSERT_EQ(burst.size(), 6u);
      ASSERT_EQ(quiet.size(), 6u);
      // What the burst changed, near the pointer and farther off.
      int near = 0, far = 0;
      for (int y = 0; y < ARESY; y++) {
        for (int x = 0; x < ARESX; x++) {
          const size_t i = 3 * (static_cast<size_t>(y) * ARESX + x);
          if (burst[5][i] == quiet[5][i] && burst[5][i + 1] == quiet[5][i + 1] && burst[5][i + 2] == quiet[5][i + 2]) {
            continue;
          }
          (std::abs(x - c.x) <= 16 && std::abs(y - c.y) <= 16 ? near : far)++;
        }
      }
      EXPECT_GT(near, 20);
      EXPECT_EQ(far, 0);
    }
  }
}

TEST_F(RecordFrame, SpaceClearsThePictureOfItsFrame) {
  const std::vector<Pixels> p =
      Run({"0 pointer 160 120", "0 button left down", "8 key space down", "9 key space up", "9 button left up"}, 10);
  ASSERT_EQ(p.size(), 10u);
  // Counts channel values above zero, not pixels: a white pixel counts three times.
  const auto lit = [](const Pixels &picture) {
    int n = 0;
    for (uint8_t v : picture) n += v != 0;
    return n;
  };
  EXPECT_GT(lit(p[7]), 100);
  // The left button is still down in frame 8, so particles were drawn in it and only the clearing
  // can make it black. One lit value is enough in frame 9, where drawing has just begun again.
  EXPECT_EQ(lit(p[8]), 0) << "cleared after drawing, before presenting";
  EXPECT_GT(lit(p[9]), 0) << "drawing goes on after Space is let go";
}

TEST_F(RecordFrame, AKeysStatusLinesAppearInTheFrameOfItsCommand) {
  // `top` is expected at row 20 and `bottom` at row 40. An empty bottom line means that no white
  // text may appear there. F6 raises the virtual size by a tenth, from 200x150 to 220x165.
  const struct {
    const char *key;
    const char *top;
    const char *bottom;
  } cases[] = {
      {"v", "Entity shape 2", "Sphere"},
      {"5", "Filtering enabled.", "Disco mode"},
      {"r", "Entities +10", "Currently: 10"},
      {"z", "Automatic progression OFF", ""},
      {"f6", "Virtual Res +", "220x165"},
  };
  for (const auto &c : cases) {
    SetUp();
    NUME = 0;  // a black picture, so that only the overlay is lit
    const std::string k = c.key;
    // The key goes down in frame 3, so the lines show in frames 3 to 12, ten in all. Fourteen
    // frames are run so that frame 13 can show them gone, and frame 2 shows that they do not come
    // early.
    const std::vector<Pixels> p = Run({"3 key " + k + " down", "4 key " + k + " up"}, 14);
    ASSERT_EQ(p.size(), 14u);
    EXPECT_FALSE(ShowsText(p[2], 20, c.top)) << c.key;
    for (int frame = 3; frame < 13; frame++) {
      EXPECT_TRUE(ShowsText(p[frame], 20, c.top)) << c.key << " frame " << frame;
      EXPECT_TRUE(ShowsText(p[frame], 40, c.bottom)) << c.key << " frame " << frame;
    }
    EXPECT_FALSE(ShowsText(p[13], 20, c.top)) << c.key << ": gone after ten frames";
  }
}

// A journal's frame-rate figures are drawn as the session showed them, from their frame on; without
// them the line measures the recorder.
TEST_F(RecordFrame, TheFrameRateLineShowsAJournalsFiguresWhileReplayed) {
  for (bool replayed : {true, false}) {
    SetUp();
    NUME = 0;
    displayFPS = 1;
    frameRateReplayed = replayed;
    std::vector<ScriptEvent> events(2);
    events[0] = {0, 1, EVENT_FPS, 42, false, 0, 0, false, 0, 0, {}};
    events[1] = {3, 2, EVENT_FPS, 57, false, 0, 0, false, 0, 0, {}};
    std::vector<Pixels> p;
    ASSERT_EQ(RecordFrames(events, 5, 1, CopyPicture, &p), 5);
    for (int frame = 0; frame < 5; frame++) {
      EXPECT_EQ(ShowsText(p[frame], 0, frame < 3 ? "42 FPS" : "57 FPS"), replayed) << frame;
    }
  }
  frameRateReplayed = false;
  displayFPS = 0;
}

TEST_F(RecordFrame, AHeldKeyRepeatsThroughTheGateAsInTheWindow) {
  NUME = 0;
  // No line lets the key go, so it stays down to the end of the run. Each accepted repeat adds 10
  // entities.
  Run({"0 key r down"}, 12);
  EXPECT_EQ(NUME, 30) << "frames 0, 4 and 8";
  SetUp();
  NUME = 0;
  // Control lifts the wait between repeats: 12 frames times 10 entities gives 120, where the gate
  // alone lets through 3 times 10.
  Run({"0 key ctrl_l down", "0 key r down"}, 12);
  EXPECT_EQ(NUME, 120) << "every frame while Control is held";
}

// The switch's value after each frame, as the recorder hands the frame over.
struct SwitchTrace {
  const int *number;
  std::vector<int> values;
};

bool TraceSwitch(BITMAP *, void *context) {
  SwitchTrace *t = static_cast<SwitchTrace *>(context);
  t->values.push_back(*t->number);
  return true;
}

TEST_F(RecordFrame, AReplayedSwitchPressFlipsOnceWhateverItsLength) {
  const struct {
    const char *key;
    const int *number;
  } switches[] = {{"grave", &filterInverse}, {"z", &automaticProgression}};
  for (const auto &s : switches) {
    for (const char *control : {"", "ctrl_l", "ctrl_r"}) {
      for (int frames = 1; frames <= 30; frames++) {
        SCOPED_TRACE(std::string(s.key) + " held " + std::to_string(frames) + " frames " + control);
        SetUp();
        NUME = 0;
        SwitchTrace trace = {s.number, {}};
        const int before = *s.number;
        std::vector<std::string> lines = {"0 key " + std::string(s.key) + " down",
                                          std::to_string(frames) + " key " + s.key + " up"};
        if (*control) lines.insert(lines.begin(), std::string("0 key ") + control + " down");
        ASSERT_EQ(RecordFrames(Script(lines), frames + 10, 1, TraceSwitch, &trace), frames + 10);
        std::vector<int> flips;
        int was = before;
        for (size_t frame = 0; frame < trace.values.size(); frame++) {
          if (trace.values[frame] != was) flips.push_back(static_cast<int>(frame));
          was = trace.values[frame];
        }
        EXPECT_EQ(flips, std::vector<int>{0});
        EXPECT_EQ(was, !before);
        ReleaseInput();
      }
    }
  }
}

TEST_F(RecordFrame, EveryKthFrameIsKeptAndEscapeEndsTheRecordingBeforeItsFrame) {
  // The last frame of each group of `every` is kept: with 3, frames 2, 5 and 8 of ten. Escape in
  // frame 7 lets frames 0 to 6 run, which keeps 2 and 5. An incomplete group keeps nothing, so 20
  // out of 10 frames gives none.
  const struct {
    long frames, every;
    const char *escape;
    long run, kept;
  } cases[] = {
      // frames every escape     run kept
      {10, 1, "", 10, 10},
      {10, 3, "", 10, 3},
      {10, 3, "7 key escape down", 7, 2},
      {10, 1, "0 key escape down", 0, 0},
      {10, 20, "", 10, 0},
  };
  for (const auto &c : cases) {
    SetUp();
    const std::vector<Pixels> p = Run({c.escape}, c.frames, c.every);
    EXPECT_EQ(run, c.run) << c.frames << " every " << c.every << " " << c.escape;
    EXPECT_EQ(static_cast<long>(p.size()), c.kept) << c.frames << " every " << c.every << " " << c.escape;
    // The frame that Escape stops must not be counted by the program either.
    EXPECT_EQ(frameCount, c.run);
  }
}

TEST_F(RecordFrame, StartUpReadsTheSettingsButNeverPacesNorMeasures) {
  Scratch scratch;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(scratch.dir.c_str()), 0);
  WriteFile("kivra.cfg", "[Screen]\nRESX = 320\nRESY = 240\ndisplayFPS = 1\nmaxFPS = 1\n");
  const struct {
    int width, height;
    bool fpsLine;
    int shownWidth, shownHeight, displayed;
  } cases[] = {
      {0, 0, false, 320, 240, 0},
      {0, 0, true, 320, 240, 1},
      {640, 360, false, 640, 360, 0},
  };
  for (const auto &c : cases) {
    RecordOptions options;
    options.seed = 9;
    options.seedGiven = true;
    if (c.width > 0) options.settings = {{&ARESX, c.width}, {&ARESY, c.height}};
    if (c.fpsLine) options.settings[&displayFPS] = 1;
    // What an earlier run left held is let go.
    mouse_b = 3;
    mouse_x = 17;
    key[KEY_R] = -1;
    std::string error;
    ASSERT_TRUE(StartRecorder(options, &error)) << error;
    EXPECT_EQ(mouse_b | mouse_x | mouse_y | key[KEY_R], 0);
    EXPECT_EQ(maxFPS, 0);
    EXPECT_EQ(displayFPS, c.displayed);
    EXPECT_EQ(ARESX, c.shownWidth);
    EXPECT_EQ(ARESY, c.shownHeight);
    EXPECT_EQ(screen->w, c.shownWidth);
    EXPECT_EQ(screen->h, c.shownHeight);
    EXPECT_EQ(RESX, 200);
    EXPECT_EQ(makecol(255, 0, 0), 0xFF0000) << "red where the X11 window has it";
  }
  // The seed decides every draw from start-up on.
  std::vector<int> draws;
  for (unsigned seed : {9u, 9u, 10u}) {
    RecordOptions options;
    options.seed = seed;
    options.seedGiven = true;
    std::string error;
    ASSERT_TRUE(StartRecorder(options, &error)) << error;
    draws.push_back(Random());
  }
  EXPECT_EQ(draws[0], draws[1]);
  EXPECT_NE(draws[0], draws[2]);
  ASSERT_EQ(chdir(previous), 0);
}

//---------------------------------------------------------------- The files, read back

TEST_F(RecordFrame, AnimationHoldsEveryKeptFrameAsComposed) {
  // Runs the whole test for both orders of the colour channels in a bitmap. SetUp comes first in
  // each round, and the layout is chosen after it, before the output is opened and anything is
  // drawn.
  for (bool windowLayout : {false, true}) {
    SetUp();
    UseWindowLayout(windowLayout);
    Scratch scratch;
    const std::string path = scratch.dir + "/clip.webp";
    std::string error;
    ASSERT_TRUE(OpenOutput(path, 25, "", &error)) << error;
    Captured captured;
    // Twelve frames with every second one kept make six pictures. The return value counts the
    // frames run, so it is 12, and a smaller number means that the callback failed.
    const long run = RecordFrames(Script({"0 pointer 100 100", "2 button left down", "4 key 3 down"}), 12, 2,
                                  KeepAndCopy, &captured);
    ASSERT_EQ(run, 12) << captured.error;
    long bytes = 0;
    ASSERT_TRUE(FinishOutput(&bytes, &error)) << error;
    // Only the finished file may remain: the temporary one it was written to has taken its name.
    EXPECT_EQ(FilesIn(scratch.dir), std::set<std::string>{"clip.webp"});
    EXPECT_EQ(bytes, static_cast<long>(ReadFile(path).size()));
    const Animation anim = ReadWebP(path);
    ASSERT_TRUE(anim.ok);
    EXPECT_EQ(anim.width, 320);
    EXPECT_EQ(anim.height, 240);
    ASSERT_EQ(anim.frames.size(), 6u);
    for (size_t i = 0; i < anim.frames.size(); i++) {
      EXPECT_TRUE(anim.frames[i] == captured.pictures[i]) << "frame " << i << ", window layout " << windowLayout;
      // The rate counts kept frames, not frames run. At 25 a second the frames end at 40, 80 and
      // so on up to 240 ms.
      EXPECT_EQ(anim.endTimes[i], static_cast<int>((i + 1) * 1000 / 25));
    }
    // Frame 11 is the last one run and also the last one kept, so the bitmap on the screen still
    // holds it.
    EXPECT_TRUE(anim.frames.back() == PixelsOf(screen)) << "the last frame is the window's picture";
  }
}

namespace {

// The decoded picture on show `ms` milliseconds into an animation, or null after its end.
const Pixels *PictureAt(const Animation &anim, long long ms) {
  // End times rise, so the first frame that ends after `ms` is the one on show. A frame's own end
  // belongs to the next one: with ends at 41 and 83, time 41 gives the second frame.
  for (size_t i = 0; i < anim.frames.size(); i++) {
    if (anim.endTimes[i] > ms) return &anim.frames[i];
  }
  return nullptr;
}

}  // namespace

TEST_F(RecordFrame, ALongAnimationIsWrittenInPartsThatPlayAsOne) {
  // The encoder merges frames alike into one and makes a single frame a still picture; both must
  // still play for as long as the frames they stand for.
  const struct {
    const char *name;
    int entities;
    // The counts lie around a part's length of 64 frames: 128 fills two parts exactly, 129 leaves
    // a single frame for the third and 130 leaves two. With no entities the pictures are all
    // black.
    long kept;
  } cases[] = {
      {"a single frame", 100, 1},
      {"frames all alike, over three parts", 0, 130},
      {"two whole parts and one frame", 100, 129},
      {"exactly two parts", 100, 128},
  };
  for (const auto &c : cases) {
    SetUp();
    ARESX = 80;
    ARESY = 60;
    // Repeats what SetUp did for its larger window, since the bitmaps must fit the new size. Small
    // pictures keep 130 frames quick to encode and decode.
    MakeBitmaps(80, 60);
    NUME = c.entities;
    Scratch scratch;
    const std::string path = scratch.dir + "/clip.webp";
    std::string error;
    ASSERT_TRUE(OpenOutput(path, 24, "", &error)) << error;
    Captured captured;
    // The button goes down again in frame 70, so that the second part holds movement of its own.
    // In the run of one frame the later events are simply not reached.
    ASSERT_EQ(RecordFrames(Script({"0 pointer 40 30", "0 button left down", "9 button left up", "70 button left down"}),
                           c.kept, 1, KeepAndCopy, &captured),
              c.kept)
        << captured.error;
    long bytes = 0;
    ASSERT_TRUE(FinishOutput(&bytes, &error)) << error;
    EXPECT_EQ(FilesIn(scratch.dir), std::set<std::string>{"clip.webp"}) << c.name;
    const Animation anim = ReadWebP(path);
    ASSERT_TRUE(anim.ok) << c.name;
    EXPECT_EQ(anim.width, 80);
    ASSERT_FALSE(anim.frames.empty());
    // The whole length must survive merging and joining: 130 frames at 24 a second end at 5416 ms,
    // and a single one at 41 ms. The number of decoded frames is not checked, as merging may lower
    // it.
    EXPECT_EQ(anim.endTimes.back(), c.kept * 1000 / 24) << c.name;
    for (long i = 0; i < c.kept; i++) {
      // Looks up each kept frame by the time it should start and not by its index, which merged
      // frames would shift. Frame 25 is looked up at 1041 ms.
      const Pixels *shown = PictureAt(anim, i * 1000 / 24);
      ASSERT_NE(shown, nullptr) << c.name << ", frame " << i;
      EXPECT_TRUE(*shown == captured.pictures[i]) << c.name << ", frame " << i;
    }
  }
}

namespace {

// Each kept frame's picture, as a bitmap of its own.
bool CopyBitmap(BITMAP *picture, void *context) {
  BITMAP *copy = create_bitmap(picture->w, picture->h);
  blit(picture, copy, 0, 0, 0, 0, picture->w, picture->h);
  static_cast<std::vector<BITMAP *> *>(context)->push_back(copy);
  return true;
}

}  // namespace

TEST_F(RecordFrame, AWebPsPartsEncodedAtOnceOnEveryCoreMakeTheSameFileAsOneAtATime) {
  ARESX = 80;
  ARESY = 60;
  MakeBitmaps(80, 60);
  std::vector<BITMAP *> frames;
  // Five parts, the last one short.
  ASSERT_EQ(RecordFrames(Script({"0 pointer 40 30", "0 button left down", "150 button right down"}), 300, 1, CopyBitmap,
                         &frames),
            300);
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  Scratch scratch;
  const std::string path = scratch.dir + "/clip.webp";
  for (int quality : {-1, 60}) {
    std::vector<std::string> files;
    for (cpu_set_t *cores : {&one, &all}) {
      ASSERT_EQ(sched_setaffinity(0, sizeof(*cores), cores), 0);
      std::string error;
      ClipStyle style;
      style.quality = quality;
      bool ok = OpenOutput(path, 30, "", &error, style);
      for (BITMAP *frame : frames) ok = ok && AddFrame(frame, &error);
      long bytes = 0;
      ok = ok && FinishOutput(&bytes, &error);
      sched_setaffinity(0, sizeof(all), &all);
      ASSERT_TRUE(ok) << error;
      files.push_back(ReadFile(path));
    }
    EXPECT_TRUE(files[0] == files[1]) << "quality " << quality << ": the cores change the bytes";
    if (quality < 0) {
      const Animation anim = ReadWebP(path);
      ASSERT_EQ(anim.frames.size(), frames.size());
      for (size_t k = 0; k < frames.size(); k++) EXPECT_TRUE(anim.frames[k] == PixelsOf(frames[k])) << "frame " << k;
    }
  }
  for (BITMAP *frame : frames) destroy_bitmap(frame);
}

// One palette for the whole clip, chosen from the colours of all its frames.
TEST_F(RecordFrame, GifHoldsEveryKeptFrameInTheClipsPalette) {
  Scratch scratch;
  const std::string path = scratch.dir + "/clip.gif";
  std::string error;
  ASSERT_TRUE(OpenOutput(path, 30, "", &error)) << error;
  Captured captured;
  // Key 6 is held from frame 3 to frame 8. Every second frame of 24 is kept, which gives the 12
  // pictures checked below.
  ASSERT_EQ(RecordFrames(Script({"0 pointer 100 100", "0 button left down", "3 key 6 down", "8 key 6 up"}), 24, 2,
                         KeepAndCopy, &captured),
            24)
      << captured.error;
  long bytes = 0;
  ASSERT_TRUE(FinishOutput(&bytes, &error)) << error;
  EXPECT_EQ(FilesIn(scratch.dir), std::set<std::string>{"clip.gif"});
  EXPECT_EQ(bytes, static_cast<long>(ReadFile(path).size()));
  bool loops = false;
  const Animation anim = ReadGif(path, &loops);
  ASSERT_TRUE(anim.ok);
  EXPECT_TRUE(loops);
  EXPECT_EQ(anim.width, 320);
  EXPECT_EQ(anim.height, 240);
  ASSERT_EQ(anim.frames.size(), 12u);
  // With no map of its own, a frame can only take its colours from the map shared by the file.
  EXPECT_EQ(anim.localPalettes, 0) << "a frame with colours of its own";
  for (size_t i = 0; i < anim.frames.size(); i++) {
    // Delays are hundredths of a second: 3, 3, 4, ... keep 30 frames a second on average.
    EXPECT_EQ(anim.endTimes[i], static_cast<int>((i + 1) * 100 / 30 * 10));
    // 256 colours chosen for the clip (in 5 bits a channel) stay close to every picture.
    EXPECT_LT(MeanDifference(anim.frames[i], captured.pictures[i]), 2.0) << "frame " << i;
    // The counterpart of the limit above: a picture from another moment must differ by more than
    // 2.0, or the limit would accept frames in the wrong order. Frame 0 is held against picture 1,
    // the others against picture 0.
    EXPECT_GT(MeanDifference(anim.frames[i], captured.pictures[i == 0 ? 1 : 0]), 2.0) << "frame " << i;
  }
}

TEST_F(RecordFrame, PngHoldsTheLastKeptFrameAndNumberedPngsEachOne) {
  Scratch scratch;
  // Names as long as a file name may be (255 bytes) have temporary names too.
  const std::string n(251, 'n'), m(248, 'm');
  // The long names reach the limit exactly: 251 letters and ".png" make 255 bytes, and so do 248
  // letters, three digits and ".png". A temporary name made by adding to them would be too long.
  const struct {
    std::string name;
    std::set<std::string> files;
  } cases[] = {
      {"last.png", {"last.png"}},
      {"f%03d.png", {"f000.png", "f001.png", "f002.png", "f003.png"}},
      {"g%d.PNG", {"g0.PNG", "g1.PNG", "g2.PNG", "g3.PNG"}},
      {n + ".png", {n + ".png"}},
      {m + "%03d.png", {m + "000.png", m + "001.png", m + "002.png", m + "003.png"}},
  };
  for (const auto &c : cases) {
    SetUp();
    // Removes the files of the case before, since the whole listing is compared. The star stands
    // outside the quotes, so the shell expands it.
    system(("rm -f '" + scratch.dir + "'/*").c_str());
    std::string error;
    ASSERT_TRUE(OpenOutput(scratch.dir + "/" + c.name, 30, "", &error)) << error;
    Captured captured;
    // Eight frames with every second one kept make four pictures, which is why the numbered names
    // end at 3.
    ASSERT_EQ(RecordFrames(Script({"0 pointer 10 10", "0 button right down"}), 8, 2, KeepAndCopy, &captured), 8);
    long bytes = 0;
    ASSERT_TRUE(FinishOutput(&bytes, &error)) << error;
    EXPECT_EQ(FilesIn(scratch.dir), c.files);
    long total = 0;
    // A plain name holds only the last picture, so the comparison starts at index 3. Numbered
    // files start at 0, and the set lists them in the order of their numbers because all the
    // numbers of a case have the same count of digits.
    size_t index = c.files.size() == 1 ? captured.pictures.size() - 1 : 0;
    for (const std::string &name : c.files) {
      int width = 0, height = 0;
      Pixels rgb;
      ASSERT_TRUE(ReadPng(scratch.dir + "/" + name, &width, &height, &rgb)) << name;
      EXPECT_EQ(width, 320);
      EXPECT_EQ(height, 240);
      EXPECT_TRUE(rgb == captured.pictures[index++]) << name;
      total += static_cast<long>(ReadFile(scratch.dir + "/" + name).size());
    }
    // The size reported is the sum over all the files written, not the size of the last one.
    EXPECT_EQ(bytes, total);
  }
}

TEST_F(RecordFrame, AFailedRecordingLeavesNoFile) {
  Scratch scratch;
  for (const char *name : {"clip.webp", "clip.gif", "last.png", "f%04d.png"}) {
    std::string error;
    ASSERT_TRUE(OpenOutput(scratch.dir + "/" + name, 30, "", &error)) << error;
    Captured captured;
    ASSERT_EQ(RecordFrames(Script({}), 4, 1, KeepAndCopy, &captured), 4);
    // Given up after four frames were written, when temporary data exists for each kind of output.
    // Nothing may be left, neither under the final name nor under a temporary one.
    AbandonOutput();
    EXPECT_TRUE(FilesIn(scratch.dir).empty()) << name;
    // Opening the same name again shows that giving up left the recorder ready for another output.
    ASSERT_TRUE(OpenOutput(scratch.dir + "/" + name, 30, "", &error)) << error;
    long bytes = 0;
    // An output without frames cannot be finished, and the failed call does not clean up for the
    // caller: AbandonOutput still follows, as after the other failures here.
    EXPECT_FALSE(FinishOutput(&bytes, &error)) << "no frame kept";
    AbandonOutput();
    EXPECT_TRUE(FilesIn(scratch.dir).empty()) << name;
  }
}

TEST_F(RecordFrame, AStopSignalEndsAnAnimationFrameBeingWritten) {
  Scratch scratch;
  for (const char *name : {"clip.webp", "clip.gif"}) {
    std::string error;
    ASSERT_TRUE(OpenOutput(scratch.dir + "/" + name, 30, "", &error)) << error;
    clear_bitmap(screen);
    ASSERT_TRUE(AddFrame(screen, &error)) << error;
    // A frame unlike the one before, which the encoder must code.
    clear_to_color(screen, makecol(200, 30, 30));
    // Set directly instead of raising a signal, so that it is certain to be there when the second
    // frame is encoded. The first frame went in without it, which shows that the signal is what
    // makes the second fail.
    stopSignal = SIGINT;
    EXPECT_FALSE(AddFrame(screen, &error)) << name;
    // The variable is global, and left set it would stop the outputs opened after it.
    stopSignal = 0;
    AbandonOutput();
    EXPECT_TRUE(FilesIn(scratch.dir).empty()) << name;
  }
}

namespace {

// From its `raiseAt`-th call on (never when 0), rename raises SIGINT and notes the stop signal the
// recorder has seen by then.
int raiseAt = 0;
// Counts calls only while `raiseAt` is above 0. The test sets it back to 0 before each case.
int renames = 0;
// One entry for each call from the `raiseAt`-th on: with 2 and four files, the calls 2, 3 and 4
// give three entries.
std::vector<int> stopSeenByRename;

}  // namespace

// The C library's rename, wrapped for the test of a stop signal that comes while the files take their
// names; without `raiseAt` it only renames.
extern "C" int rename(const char *from, const char *to) noexcept {
  if (raiseAt > 0 && ++renames >= raiseAt) {
    // Raised in one call only, while the later calls go on noting. raise runs a handler before it
    // returns unless the signal is blocked, so a 0 noted right after it means that the signal is
    // still being held back.
    if (renames == raiseAt) raise(SIGINT);
    stopSeenByRename.push_back(static_cast<int>(stopSignal));
  }
  // renameat with the working directory does what rename does. Calling rename here would call this
  // function again without end.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

TEST_F(RecordFrame, AStopSignalBeforeTheFilesTakeTheirNamesKeepsTheOldOnesAndOneDuringWaitsForAll) {
  Scratch scratch;
  struct sigaction previous[std::size(STOP_SIGNALS)];
  // Keeps the test program's own handling of these signals, since CatchStopSignals replaces it for
  // the whole process. It is put back at the end of the test.
  for (size_t i = 0; i < std::size(STOP_SIGNALS); i++) sigaction(STOP_SIGNALS[i], nullptr, &previous[i]);
  CatchStopSignals();
  const struct {
    const char *when;
    bool beforeTheNames;  // the signal came while the last frame was written
    int raiseAt;          // or it came in this rename
    bool written;
  } cases[] = {
      // when                      before  rename  written
      {"before the first rename", true, 0, false},
      {"during the second rename", false, 2, true},
  };
  for (const auto &c : cases) {
    SetUp();
    std::set<std::string> names;
    for (int i = 0; i < 4; i++) {
      names.insert("f" + std::to_string(i) + ".png");
      // Files under the very names the recording will use. Their text tells afterwards whether a
      // file was replaced or left alone.
      WriteFile(scratch.dir + "/f" + std::to_string(i) + ".png", "an earlier recording's frame " + std::to_string(i));
    }
    std::string error;
    ASSERT_TRUE(OpenOutput(scratch.dir + "/f%d.png", 30, "", &error)) << error;
    Captured captured;
    ASSERT_EQ(RecordFrames(Script({"0 pointer 10 10", "0 button left down"}), 4, 1, KeepAndCopy, &captured), 4);
    // Set after the last frame is in, so that only FinishOutput can notice it. In the other case
    // it must be 0 here for the signal raised during the second rename to be the first one seen.
    stopSignal = c.beforeTheNames ? SIGINT : 0;
    raiseAt = c.raiseAt;
    renames = 0;
    stopSeenByRename.clear();
    long bytes = 0;
    // A signal that comes before the first rename makes this fail with the old files untouched.
    // Once renaming has begun it is carried through, so there is never a mix of old and new
    // frames.
    EXPECT_EQ(FinishOutput(&bytes, &error), c.written) << c.when << ": " << error;
    raiseAt = 0;
    if (!c.written) AbandonOutput();
    // True in both cases: the signal held back during the renames is delivered after the last one
    // and not lost.
    EXPECT_EQ(stopSignal, SIGINT) << c.when;
    EXPECT_EQ(FilesIn(scratch.dir), names) << c.when << ": no temporary file is left";
    for (int i = 0; i < 4; i++) {
      const std::string name = scratch.dir + "/f" + std::to_string(i) + ".png";
      int width = 0, height = 0;
      Pixels rgb;
      if (c.written) {
        EXPECT_TRUE(ReadPng(name, &width, &height, &rgb) && rgb == captured.pictures[i]) << c.when << ", frame " << i;
      } else {
        EXPECT_EQ(ReadFile(name), "an earlier recording's frame " + std::to_string(i)) << c.when;
      }
    }
    if (c.raiseAt) {
      EXPECT_EQ(stopSeenByRename, std::vector<int>(3, 0)) << "the signal waited for the last rename";
    }
    stopSignal = 0;
  }
  for (size_t i = 0; i < std::size(STOP_SIGNALS); i++) sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
}

//---------------------------------------------------------------- The command line

namespace {

// The stop signals at their defaults and not blocked, then those in `ignored` ignored, as a shell or
// nohup leaves them for the program it starts.
void SetStartSignals(const std::vector<int> &ignored) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : STOP_SIGNALS) {
    // Ignored signals stay ignored and blocked ones stay blocked across exec. A test program
    // started by nohup would hand its own state on to the recorder, so both are reset before the
    // wanted ones are ignored.
    signal(stop, SIG_DFL);
    sigaddset(&stops, stop);
  }
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  for (int stop : ignored) signal(stop, SIG_IGN);
}

// Runs kivra-record in `dir`; its standard output and error land beside `dir`, not in it. `peakKb`
// is the most memory it held, in KiB.
int Record(const std::string &dir, const std::string &args, std::string *out = nullptr, std::string *err = nullptr,
           long *peakKb = nullptr) {
  // `args` goes to the shell unquoted, so a case can hold several options or a quoted empty name.
  // The output files get names next to `dir`, which keeps them out of the listings that the tests
  // compare.
  const std::string command = "cd '" + dir + "' && '" KIVRA_RECORD "' " + args + " >'" + dir + ".out' 2>'" + dir + ".err'";
  const pid_t pid = fork();
  if (pid == 0) {
    SetStartSignals({});
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    // Reached only if exec fails. _exit leaves out the exit handlers and buffered output copied
    // from the test program, which are its own to run and write.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 and not waitpid, because it also reports the resources used by this one child. On Linux
  // its peak memory is counted in KiB.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (out) *out = ReadFile(dir + ".out");
  if (err) *err = ReadFile(dir + ".err");
  if (peakKb) *peakKb = usage.ru_maxrss;
  remove((dir + ".out").c_str());
  remove((dir + ".err").c_str());
  // An ordinary exit gives 0 to 255, so -1 stands apart for a child that was ended by a signal or
  // could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file of `dir` with its bytes.
std::map<std::string, std::string> Contents(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : FilesIn(dir)) files[name] = ReadFile(dir + "/" + name);
  return files;
}

// A working directory with a small window in kivra.cfg and two scripts.
class RecordCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // One level below the scratch directory, so that the ".out" and ".err" files made beside it
    // are removed along with the rest.
    dir = scratch.dir + "/work";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/kivra.cfg", "[Screen]\nRESX = 160\nRESY = 120\nmaxFPS = 60\n");
    WriteFile(dir + "/moves.txt", "# frame event\n0 pointer 80 60\n2 button left down\n6 key 2 down\n8 key 2 up\n");
    // Taken last, so that it holds the files a test starts with. A command that should leave
    // nothing behind must bring the listing back to this.
    baseline = FilesIn(dir);
  }
  Scratch scratch;
  std::string dir;
  std::set<std::string> baseline;
};

}  // namespace

TEST_F(RecordCommand, SameSeedAndScriptGiveTheSameFileAnotherSeedAnother) {
  const char *args = "--frames 12 --every 2 --script moves.txt";
  std::string out, err;
  ASSERT_EQ(Record(dir, std::string("--seed 1 ") + args + " a.webp", &out, &err), 0) << err;
  const long size = static_cast<long>(ReadFile(dir + "/a.webp").size());
  EXPECT_EQ(out, "kivra-record: 12 frames run, 6 kept, a.webp, " + std::to_string(size) + " bytes, seed 1\n");
  // Standard error is no terminal here: a line at each tenth of the run, for a log; --quiet, none.
  std::istringstream lines(err);
  std::string line;
  std::vector<long> frames, percents;
  for (long frame, of, percent, left; std::getline(lines, line);) {
    ASSERT_EQ(sscanf(line.c_str(), "kivra-record: frame %ld of %ld, %ld %%, %ld s left", &frame, &of, &percent, &left), 4)
        << line;
    EXPECT_EQ(of, 12);
    frames.push_back(frame);
    percents.push_back(percent);
  }
  EXPECT_EQ(frames, (std::vector<long>{2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  EXPECT_EQ(percents, (std::vector<long>{16, 25, 33, 41, 50, 66, 75, 83, 91, 100}));
  EXPECT_NE(err.find("frame 12 of 12, 100 %, 0 s left\n"), std::string::npos) << err;
  ASSERT_EQ(Record(dir, std::string("--quiet --seed 1 ") + args + " q.webp", &out, &err), 0);
  EXPECT_EQ(err, "");
  ASSERT_EQ(Record(dir, std::string("--seed 1 ") + args + " b.webp"), 0);
  ASSERT_EQ(Record(dir, std::string("--seed=2 ") + args + " c.webp"), 0);
  const std::string a = ReadFile(dir + "/a.webp");
  EXPECT_GT(a.size(), 100u);
  EXPECT_TRUE(a == ReadFile(dir + "/b.webp"));
  EXPECT_FALSE(a == ReadFile(dir + "/c.webp"));
  const Animation anim = ReadWebP(dir + "/a.webp");
  ASSERT_TRUE(anim.ok);
  EXPECT_EQ(anim.frames.size(), 6u);
  EXPECT_EQ(anim.width, 160);
  EXPECT_EQ(anim.height, 120);
  EXPECT_EQ(anim.endTimes.back(), 200);
  // The same run as a PNG of the last frame: the animation's last frame, pixel for pixel.
  ASSERT_EQ(Record(dir, std::string("--seed 1 ") + args + " last.png"), 0);
  int width = 0, height = 0;
  Pixels last;
  ASSERT_TRUE(ReadPng(dir + "/last.png", &width, &height, &last));
  EXPECT_TRUE(last == anim.frames.back());
}

TEST_F(RecordCommand, SizeOptionAndEscapeInTheScript) {
  // The pointer lies outside the 160x120 window of kivra.cfg, so this script is accepted only if
  // the size option takes effect before the script is checked.
  WriteFile(dir + "/escape.txt", "0 pointer 500 300\n5 key escape down\n");
  std::string out, err;
  ASSERT_EQ(Record(dir, "--seed 3 --size 640x360 --script escape.txt --rate 10 out.webp", &out, &err), 0) << err;
  // Escape in frame 5 lets frames 0 to 4 run. At 10 a second these five last 500 ms.
  EXPECT_EQ(out.find("kivra-record: 5 frames run, 5 kept, out.webp"), 0u) << out;
  const Animation anim = ReadWebP(dir + "/out.webp");
  ASSERT_TRUE(anim.ok);
  EXPECT_EQ(anim.width, 640);
  EXPECT_EQ(anim.height, 360);
  EXPECT_EQ(anim.frames.size(), 5u);
  EXPECT_EQ(anim.endTimes.back(), 500);
  // Escape before the first kept frame ends the recording as asked, with nothing to write.
  WriteFile(dir + "/at-once.txt", "0 key escape down\n");
  // With every fourth frame kept, the three frames before this Escape do not complete a group. The
  // run then has frames but no picture, unlike the script above, which has neither.
  WriteFile(dir + "/soon.txt", "3 key escape down\n");
  // Includes the out.webp recorded above. Both runs below name the same output, so a file that was
  // emptied or removed would show up.
  const std::map<std::string, std::string> before = Contents(dir);
  const struct {
    const char *args;
    const char *said;
  } early[] = {
      {"--seed 3 --script at-once.txt out.webp", "kivra-record: 0 frames run, 0 kept, nothing written\n"},
      {"--seed 3 --every 4 --script soon.txt out.webp", "kivra-record: 3 frames run, 0 kept, nothing written\n"},
  };
  for (const auto &c : early) {
    ASSERT_EQ(Record(dir, c.args, &out, &err), 0) << c.args << ": " << err;
    EXPECT_EQ(out, c.said);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(Contents(dir) == before) << c.args << ": the earlier out.webp is kept";
  }
}

TEST(RecordOptions, EachFormatHoldsTheClipItIsAskedFor) {
  const struct {
    long frames, every;
    int rate;
    const char *output;
    const char *refusal;  // empty: accepted
  } cases[] = {
      // frames     every rate  output       refusal
      {5, 5, 30, "f%d.png", ""},
      {5, 6, 30, "f%d.png", "--every 6 keeps no frame of the 5 frames"},
      {300, 1, 50, "a.gif", ""},
      {300, 1, 51, "a.gif", "--rate 51: a GIF plays at most 50 frames a second"},
      {300, 1, 1000, "a.png", ""},
      // 64424509 frames end at 2147483633 ms at 30 a second, one more at 2147483666.
      {64424509, 1, 30, "a.webp", ""},
      {64424510, 1, 30, "a.webp",
       "--frames 64424510: a WebP animation plays at most 2147483647 milliseconds (about 24 days), 64424509 frames "
       "at --every 1 and --rate 30"},
      {64424510, 1, 30, "a.gif", ""},
      {1000000000, 1, 1000, "a.webp", ""},
      {1000000000, 16, 30, "a.webp", ""},
      {1000000000, 15, 30, "a.webp", "966367649 frames at --every 15 and --rate 30"},
  };
  for (const auto &c : cases) {
    RecordOptions options;
    options.frames = c.frames;
    options.every = c.every;
    options.rate = c.rate;
    OutputKind kind;
    std::string error;
    ASSERT_TRUE(OutputKindOf(c.output, &kind, &error));
    EXPECT_EQ(CheckOptions(options, kind, &error), !*c.refusal) << c.frames << " " << c.every << " " << c.output;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
  }
}

TEST_F(RecordCommand, ErrorsSayWhatAndWhereAndLeaveNoFile) {
  WriteFile(dir + "/bad.txt", "0 pointer 10 10\n\n3 wiggle\n");
  WriteFile(dir + "/outside.txt", "0 pointer 160 10\n");
  WriteFile(dir + "/back.txt", "5 key v down\n4 key v up\n");
  WriteFile(dir + "/long.txt", std::string(15 << 20, '#'));
  WriteFile(dir + "/huge.txt", "");
  ASSERT_EQ(truncate((dir + "/huge.txt").c_str(), 100L << 20), 0);
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/taken.webp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/taken.webm").c_str(), 0755), 0);
  WriteFile(dir + "/old.mp4", "an earlier clip");
  // Wider than H.264 codes; larger than this machine's memory holds for a VP9 encoder.
  WriteFile(dir + "/wide.journal", "kivra-journal 3\nseed 1\nsize 16386x2\n0 pointer 1 1 1 1\nend 3\n");
  WriteFile(dir + "/huge.journal", "kivra-journal 3\nseed 1\nsize 32767x16383\n0 pointer 1 1 1 1\nend 3\n");
  baseline = FilesIn(dir);
  const struct {
    const char *args;
    int status;
    const char *message;
    bool commandLine = false;  // the command line's own fault: the Try line follows
  } cases[] = {
      {"--frames 4 missing/a.mp4", 1, "missing/a.mp4: cannot write here"},
      {"--script wide.journal wide.mp4", 1, "wide.mp4: cannot start the H.264 encoder: "},
      {"--script huge.journal huge.webm", 1, "a 32767x16383 window's recording needs about "},
      {"--frames 4 --out-size 1x1 old.mp4", 2, "a 1x1 clip: an MP4 is at least 2 pixels a side"},
      {"--frames 4 --quality 101 a.webm", 2, "bad value \"101\" for --quality (0 to 100)", true},
      {"--frames 4 --quality 50 a.gif", 2, "--quality is for a .webp, .mp4 or .webm clip"},
      {"--frames 4 a.mkv", 2, "a.mkv: unknown output type (use .webp, .gif, .mp4, .webm, .png"},
      {"--frames 4 --max-size 0 a.webm", 2, "bad value \"0\" for --max-size (1 to 1000000000000 bytes, or with k, M or G)",
       true},
      {"--frames 4 --max-size 10MB a.webm", 2, "bad value \"10MB\" for --max-size", true},
      {"--frames 4 --max-size 1.5M a.webm", 2, "bad value \"1.5M\" for --max-size", true},
      {"--frames 4 --max-size 10m a.webm", 2, "bad value \"10m\" for --max-size", true},
      {"--frames 4 --max-size 1001G a.webm", 2, "bad value \"1001G\" for --max-size", true},
      {"--frames 4 --max-size k a.webm", 2, "bad value \"k\" for --max-size", true},
      {"--frames 4 --script moves.txt taken.webm", 2, "taken.webm: is a directory"},
      {"--frobnicate out.webp", 2, "unknown option \"--frobnicate\"", true},
      {"-x out.webp", 2, "unknown option \"-x\"", true},
      {"--frames", 2, "--frames needs a value", true},
      {"", 2, "no output file given", true},
      {"a.webp b.webp", 2, "more than one output file", true},
      {"out.jpg", 2, "out.jpg: unknown output type"},
      {"out", 2, "out: unknown output type"},
      {"f%04x.png", 2, "f%04x.png: a numbered name holds one %d"},
      {"missing/out.webp", 1, "missing/out.webp: cannot write here"},
      {"taken.webp", 2, "taken.webp: is a directory"},
      {"--frames 0 out.webp", 2, "bad value \"0\" for --frames (1 to 1000000000)", true},
      {"--frames -3 out.webp", 2, "bad value \"-3\" for --frames", true},
      {"--frames 9999999999 out.webp", 2, "bad value \"9999999999\" for --frames (1 to 1000000000)", true},
      {"--every x out.webp", 2, "bad value \"x\" for --every", true},
      {"--rate 0 out.webp", 2, "bad value \"0\" for --rate", true},
      {"--seed 4294967296 out.webp", 2, "bad value \"4294967296\" for --seed", true},
      {"--size 0x100 out.webp", 2, "bad value \"0x100\" for --size", true},
      {"--size 8193x600 out.webp", 2, "bad value \"8193x600\" for --size", true},
      {"--size 800 out.webp", 2, "bad value \"800\" for --size", true},
      {"--size 4294967297x600 out.webp", 2, "bad value", true},
      {"--frames 5 --every 6 f%04d.png", 2, "--every 6 keeps no frame of --frames 5"},
      {"--rate 60 out.gif", 2, "--rate 60: a GIF plays at most 50 frames a second"},
      {"--frames 100000000 out.webp", 2, "--frames 100000000: a WebP animation plays at most 2147483647 milliseconds"},
      {"--script bad.txt out.webp", 2, "bad.txt:3: unknown event \"wiggle\""},
      {"--script outside.txt out.webp", 2, "outside.txt:1: pointer 160 10 is outside the 160x120 window"},
      {"--script back.txt out.webp", 2, "back.txt:2: frame 4 goes back before frame 5"},
      {"--script none.txt out.webp", 2, "none.txt: cannot read the script"},
      {"--script '' out.webp", 2, "the script's file name is empty"},
      {"--script= out.webp", 2, "the script's file name is empty"},
      {"--script folder out.webp", 2, "folder: cannot read the script: it is a directory"},
      {"--script=folder/ out.webp", 2, "folder/: cannot read the script: it is a directory"},
      {"--script pipe out.webp", 2, "pipe: cannot read the script: not a regular file"},
      {"--script /dev/zero out.webp", 2, "/dev/zero: cannot read the script: not a regular file"},
      {"--script huge.txt out.webp", 2, "huge.txt: cannot read the script: larger than 16 MiB"},
      {"--script long.txt out.webp", 2, "long.txt:1: line longer than 4096 bytes"},
  };
  for (const auto &c : cases) {
    std::string out, err;
    long peakKb = 0;
    EXPECT_EQ(Record(dir, c.args, &out, &err, &peakKb), c.status) << c.args;
    EXPECT_NE(err.find(std::string("kivra-record: ") + c.message), std::string::npos) << c.args << " said: " << err;
    EXPECT_EQ(FilesIn(dir), baseline) << c.args;
    ExpectOneLine(err, c.commandLine, c.args);
    // A 160x120 window takes some 40 MB, with the sanitizers; what matters is that no script, however
    // long, is held whole. A forked child's peak starts at this process's own.
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    EXPECT_LE(peakKb, std::max(self.ru_maxrss, 100L << 10)) << c.args;
  }
  EXPECT_EQ(ReadFile(dir + "/old.mp4"), "an earlier clip");
}

TEST_F(RecordCommand, AFailedRecordingLeavesEveryEarlierFileAsItWas) {
  const struct {
    const char *prepare;  // shell commands in the working directory after the first recording
    const char *args;
    int status;           // 2: refused before the run; 1: when the files were to take their names
    const char *message;
  } cases[] = {
      {"rm f3.png && mkdir f3.png", "--seed 2 --frames 8 f%d.png", 2, "f3.png: is a directory"},
      {"cp moves.txt f5.png", "--seed 2 --frames 8 --script f5.png f%d.png", 1, "f5.png: is the script"},
      {"cp moves.txt clip.webp", "--script clip.webp clip.webp", 1, "clip.webp: is the script"},
      {"cp moves.txt moves.gif && ln -s moves.gif link.txt", "--script link.txt moves.gif", 1, "moves.gif: is the script"},
  };
  int number = 0;
  for (const auto &c : cases) {
    const std::string work = scratch.dir + "/case" + std::to_string(++number);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/kivra.cfg", ReadFile(dir + "/kivra.cfg"));
    WriteFile(work + "/moves.txt", ReadFile(dir + "/moves.txt"));
    ASSERT_EQ(Record(work, "--seed 1 --frames 6 f%d.png"), 0);
    ASSERT_EQ(system(("cd '" + work + "' && " + c.prepare).c_str()), 0) << c.prepare;
    const std::map<std::string, std::string> before = Contents(work);
    std::string out, err;
    EXPECT_EQ(Record(work, c.args, &out, &err), c.status) << c.args;
    EXPECT_NE(err.find(std::string("kivra-record: ") + c.message), std::string::npos) << c.args << " said: " << err;
    EXPECT_TRUE(Contents(work) == before) << c.args << ": every file byte for byte, and no new one";
  }
}

namespace {

// Starts a recording in `dir` too long to end by itself, with the signals in `ignored` ignored from the
// start and cores of any size allowed; its standard error goes to `dir`.err. Returns once its
// temporary file shows its signal handlers in place.
// With `limited`, under a --max-size it stays within: its try runs in a child of the recorder's.
pid_t StartLongRecording(const std::string &dir, const std::vector<int> &ignored, bool limited = false) {
  const size_t files = FilesIn(dir).size();
  const std::string err = dir + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    SetStartSignals(ignored);
    const struct rlimit cores = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &cores);
    const int out = open("/dev/null", O_WRONLY);
    const int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || dup2(out, 1) < 0 || dup2(log, 2) < 0) _exit(127);
    if (limited) {
      execl(KIVRA_RECORD, KIVRA_RECORD, "--seed", "1", "--frames", "50000000", "--size", "64x48", "--max-size", "1G",
            "long.webp", nullptr);
    }
    execl(KIVRA_RECORD, KIVRA_RECORD, "--seed", "1", "--frames", "50000000", "--size", "64x48", "long.webp", nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FilesIn(dir).size() == files && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_EQ(FilesIn(dir).size(), files + 1) << "the temporary file";
  return pid;
}

}  // namespace

// Every stop signal ends the recording in order, its files removed and its line said, and then the
// process by that signal, as a shell's loop or a session manager expects; no core of it is left.
TEST_F(RecordCommand, AStopSignalRemovesTheUnfinishedFileUnlessIgnoredFromTheStart) {
  const struct {
    std::vector<int> ignored;  // as nohup, or a shell starting a job in the background, leaves them
    std::vector<int> sent;
    int stopper;  // the signal the recording reports, and dies by
    bool limited = false;  // within a --max-size, the signal passed on to its try
  } cases[] = {
      // ignored   sent                 stopper
      {{}, {SIGTERM}, SIGTERM},
      {{}, {SIGTERM}, SIGTERM, true},
      {{}, {SIGQUIT}, SIGQUIT, true},
      {{SIGHUP}, {SIGHUP, SIGTERM}, SIGTERM, true},
      {{}, {SIGINT}, SIGINT},
      {{}, {SIGHUP}, SIGHUP},
      {{}, {SIGQUIT}, SIGQUIT},
      {{}, {SIGHUP, SIGTERM}, SIGHUP},
      {{}, {SIGQUIT, SIGTERM}, SIGQUIT},
      {{SIGHUP}, {SIGHUP, SIGTERM}, SIGTERM},
      {{SIGINT}, {SIGINT, SIGTERM}, SIGTERM},
      {{SIGQUIT}, {SIGQUIT, SIGHUP}, SIGHUP},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.stopper));
    SCOPED_TRACE(c.limited ? "within --max-size" : "");
    const pid_t pid = StartLongRecording(dir, c.ignored, c.limited);
    for (int signal : c.sent) kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.stopper) << "status " << status;
    EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "a core was dumped";
    EXPECT_EQ(ReadFile(dir + ".err"),
              "kivra-record: stopped by signal " + std::to_string(c.stopper) + "; nothing written\n");
    EXPECT_EQ(FilesIn(dir), baseline);
  }
  remove((dir + ".err").c_str());
}

// What kivra --journal refuses at its file's name the recorder refuses at its output's, and at every
// name a numbered output's frames would take, before the run (status 2, one line): the recording
// would put a regular file in the place of a named pipe, a device or a link itself (leaving what the
// link names as it was).
TEST_F(RecordCommand, TheOutputsNameIsNeverAPipeADeviceOrALink) {
  WriteFile(dir + "/named.gif", "what the link names");
  const struct {
    const char *output;
    const char *held;  // the name held: the output's, or one of a numbered output's
    std::function<bool(const std::string &)> make;
    const char *message;
  } cases[] = {
      {"pipe.webp", "pipe.webp", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, "is a named pipe"},
      // The device /dev/null is, made here (root only), so that a fault can never replace the real one.
      {"null.mp4", "null.mp4", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "is a device"},
      {"link.gif", "link.gif", [](const std::string &p) { return symlink("named.gif", p.c_str()) == 0; },
       "is a symbolic link (give the name of the file it points to)"},
      {"folder.png", "folder.png", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, "is a directory"},
      {"f%03d.png", "f002.png", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, "is a named pipe"},
      {"g%d.png", "g1.png", [](const std::string &p) { return symlink("named.gif", p.c_str()) == 0; },
       "is a symbolic link (give the name of the file it points to)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const std::string path = dir + "/" + c.held;
    if (!c.make(path)) {
      printf("skipped %s: it cannot be made here (%s)\n", c.output, strerror(errno));
      continue;
    }
    const std::set<std::string> before = FilesIn(dir);
    struct stat made = {};
    ASSERT_EQ(lstat(path.c_str(), &made), 0);
    std::string out, err;
    EXPECT_EQ(Record(dir, std::string("--frames 3 ") + c.output, &out, &err), 2);
    EXPECT_EQ(err, std::string("kivra-record: ") + c.held + ": " + c.message + "\n");
    struct stat after = {};
    EXPECT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_EQ(after.st_mode, made.st_mode);
    EXPECT_EQ(FilesIn(dir), before) << "a file was left";
    EXPECT_EQ(ReadFile(dir + "/named.gif"), "what the link names");
  }
}

// A size whose buffers would not fit in what the process may have is refused before the run with
// one line that says what fits: here under a limit of its address space (which a sanitizer's shadow
// memory alone exceeds), and, in the table of errors, beyond this machine's memory.
TEST_F(RecordCommand, ARecordingThatWouldNotFitInMemoryIsRefusedBeforeTheRun) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitizer build cannot run under a limit of its address space";
#endif
  for (const char *output : {"big.png", "big.gif", "big.webp", "big.mp4", "big.webm"}) {
    SCOPED_TRACE(output);
    const std::string command = "cd '" + dir + "' && exec /usr/bin/prlimit --as=700000000 '" KIVRA_RECORD
                                "' --size 8192x8192 --frames 3 " + output + " 2>'" + dir + ".err'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = ReadFile(dir + ".err");
    EXPECT_EQ(err.rfind("kivra-record: a 8192x8192 window's recording needs about ", 0), 0u) << err;
    EXPECT_NE(err.find(" is available: a window of at most about "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(FilesIn(dir), baseline);
  }
  remove((dir + ".err").c_str());
}

// Standard output that cannot be written is told, as GNU tools tell it: one line, status 1.
TEST_F(RecordCommand, AWriteErrorOnStandardOutputIsTold) {
  for (const char *args : {"--help", "--version", "--quiet --seed 1 --frames 3 out.png"}) {
    SCOPED_TRACE(args);
    const std::string command = "cd '" + dir + "' && exec '" KIVRA_RECORD "' " + args + " >/dev/full 2>'" + dir + ".err'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadFile(dir + ".err"), "kivra-record: write error: No space left on device\n");
  }
  remove((dir + ".err").c_str());
}

//---------------------------------------------------------------- Journals, spans and smaller clips

TEST(RecordJournal, HeaderLinesAreReadOrRefusedWithFileAndLine) {
  ARESX = 800;
  ARESY = 600;
  Scratch scratch;
  const std::string path = scratch.dir + "/j.txt";
  const std::string head = "kivra-journal 1\nversion 0.1.0\nseed 123\nsize 320x240\n";
  const struct {
    std::string text;
    std::string error;  // empty: read
    bool journal;
    long end;  // frames the journal ran
    size_t events;
  } cases[] = {
      // Good: ended in order, cut off by a kill, no event at all, comments first, an old script.
      {head + "setting displayFPS 1\nsetting maxFPS -1\nsetting fullscreen 0\nsetting smooth 1\nsetting aspect 2\n"
              "setting resolution 400\n0 pointer 10 10\n5 key v down\nend 40\n",
       "", true, 40, 2},
      {head + "0 pointer 319 239\n3 button left down\n7 key v down\n", "", true, 8, 3},
      {head + "end 25\n", "", true, 25, 0},
      {"# a comment\n\n" + head + "2 key escape down\nend 2\n", "", true, 2, 1},
      {"0 pointer 700 500\n", "", false, 0, 1},
      // Missing fields.
      {"kivra-journal 1\nsize 320x240\n0 pointer 1 1\n", "j.txt:3: the journal names no seed before its first event", false, 0, 0},
      {"kivra-journal 1\nseed 1\n\n0 key v down\n", "j.txt:4: the journal names no window size before its first", false, 0, 0},
      {"kivra-journal 1\nseed 1\nend 5\n", "j.txt:3: the journal names no window size", false, 0, 0},
      {head, "j.txt:4: the journal holds no frame (no event and no end line)", false, 0, 0},
      {head + "end 0\n", "j.txt:5: the journal holds no frame (end 0)", false, 0, 0},
      // A newer format, and first lines that are no format at all.
      {"kivra-journal 5\nseed 1\n", "j.txt:1: journal format 5 is newer than this kivra-record reads (4)", false, 0, 0},
      {"kivra-journal 99999999999\n", "j.txt:1: the journal's first line is kivra-journal and a format number", false, 0, 0},
      {"kivra-journal\n", "j.txt:1: the journal's first line is kivra-journal and a format number", false, 0, 0},
      {"kivra-journal 0\n", "j.txt:1: the journal's first line is kivra-journal and a format number", false, 0, 0},
      // Garbage.
      {head + "wobble 3\n", "j.txt:5: unknown journal line \"wobble\" (version, seed, size, setting or end)", false, 0, 0},
      {head + "\x01\x7f\n", "j.txt:5: unknown journal line \"\\x01\\x7F\"", false, 0, 0},
      {head + "seed 5\n", "j.txt:5: a second seed line", false, 0, 0},
      {head + "size 10x10\n", "j.txt:5: a second size line", false, 0, 0},
      {"kivra-journal 1\nseed -1\n", "j.txt:2: bad seed \"-1\" (0 to 4294967295)", false, 0, 0},
      {"kivra-journal 1\nsize 800\n", "j.txt:2: bad size \"800\"", false, 0, 0},
      {"kivra-journal 1\nsize 0x600\n", "j.txt:2: bad size \"0x600\"", false, 0, 0},
      {"kivra-journal 1\nseed 1 2\n", "j.txt:2: seed takes one value", false, 0, 0},
      {head + "setting RESX 10\n", "j.txt:5: unknown setting \"RESX\" (displayFPS, maxFPS, fullscreen, smooth", false, 0, 0},
      {head + "setting NUME 10001\n", "j.txt:5: bad value \"10001\" for NUME", false, 0, 0},
      {head + "setting filterInverse -1\n", "j.txt:5: bad value \"-1\" for filterInverse", false, 0, 0},
      // A look's lines come with format 4.
      {head + "look name = Embers\n", "j.txt:5: unknown journal line \"look\" (version, seed, size, setting or end)", false, 0, 0},
      {head + "setting maxFPS fast\n", "j.txt:5: bad value \"fast\" for maxFPS", false, 0, 0},
      {head + "setting aspect 3\n", "j.txt:5: bad value \"3\" for aspect", false, 0, 0},
      {head + "setting resolution 410\n", "j.txt:5: bad value \"410\" for resolution", false, 0, 0},
      {head + "setting maxFPS\n", "j.txt:5: setting takes a name and a value", false, 0, 0},
      {head + "end -4\n", "j.txt:5: bad frame count \"-4\"", false, 0, 0},
      {head + "kivra-journal 1\n", "j.txt:5: kivra-journal must be the first line", false, 0, 0},
      {"0 pointer 1 1\nkivra-journal 1\n", "j.txt:2: bad frame number \"kivra-journal\"", false, 0, 0},
      // Header lines after the first event, lines after the end, events past it, outside the window.
      {head + "0 pointer 1 1\nseed 5\n", "j.txt:6: \"seed\" must come before the first event", false, 0, 0},
      {head + "0 pointer 1 1\nsetting displayFPS 1\n", "j.txt:6: \"setting\" must come before the first event", false, 0, 0},
      {head + "end 5\n4 key v down\n", "j.txt:6: nothing may follow the end line", false, 0, 0},
      {head + "end 5\nend 6\n", "j.txt:6: nothing may follow the end line", false, 0, 0},
      {head + "9 key v down\nend 5\n", "j.txt:6: an event at frame 9 lies past the end, 5 frames", false, 0, 0},
      {head + "0 pointer 320 10\n", "j.txt:5: pointer 320 10 is outside the 320x240 window", false, 0, 0},
  };
  // From format 3 on a journal's pointer gives the virtual pixel too, which may lie off the picture.
  const std::string third = "kivra-journal 3\nseed 123\nsize 320x240\n";
  const struct {
    std::string text;
    std::string error;  // empty: read, the pointer at (x, y) and virtual (vx, vy)
    int x, y, vx, vy;
  } pointers[] = {
      {third + "0 pointer 319 239 199 149\nend 3\n", "", 319, 239, 199, 149},
      {third + "0 pointer 0 5 -3 1000000000\nend 3\n", "", 0, 5, -3, 1000000000},
      {third + "0 pointer 10 10\n", "j.txt:4: a journal's pointer takes four numbers: pointer X Y VX VY", 0, 0, 0, 0},
      {third + "0 pointer 10 10 5 x\n", "j.txt:4: bad number \"x\"", 0, 0, 0, 0},
      {third + "0 pointer 10 10 -5- 1\n", "j.txt:4: bad number \"-5-\"", 0, 0, 0, 0},
      {third + "0 pointer 320 10 5 5\n", "j.txt:4: pointer 320 10 is outside the 320x240 window", 0, 0, 0, 0},
      {head + "0 pointer 10 10 5 5\n", "j.txt:5: pointer takes two numbers: pointer X Y", 0, 0, 0, 0},
  };
  // Whether `text` is read, as `expected` says: an error that starts so, or none.
  const auto readAs = [&](const std::string &text, const std::string &expected, std::vector<ScriptEvent> *events,
                          ScriptHeader *header) {
    WriteFile(path, text);
    std::string error;
    const bool read = ReadScript(path.c_str(), events, header, &error);
    EXPECT_EQ(read, expected.empty()) << text;
    if (!expected.empty()) {
      EXPECT_EQ(error.find(scratch.dir + "/" + expected), 0u) << error;
    }
    return read && expected.empty();
  };
  // From format 4 on a frame's sound: an onset count and nine numbers, none negative or infinite.
  const std::string fourth = "kivra-journal 4\nseed 123\nsize 320x240\n";
  const struct {
    std::string text;
    std::string error;  // empty: read, with that many onsets and that tempo
    int onsets;
    float tempo;
  } sounds[] = {
      {fourth + "2 sound 1 2.5 0.1 0.2 0.3 0.4 0.5 0.6 120.25 0.5\nend 3\n", "", 1, 120.25f},
      {fourth + "0 sound 0 0 0 0 0 0 0 0 0 0\n", "", 0, 0},
      {fourth + "0 sound 1 2.5 0.1 0.2 0.3 0.4 0.5 0.6 120\n", "j.txt:4: sound takes an onset count and nine numbers", 0, 0},
      {fourth + "0 sound -1 2.5 0.1 0.2 0.3 0.4 0.5 0.6 120 0\n", "j.txt:4: bad onset count \"-1\"", 0, 0},
      {fourth + "0 sound 1 2.5 0.1 -0.2 0.3 0.4 0.5 0.6 120 0\n", "j.txt:4: bad sound number \"-0.2\"", 0, 0},
      {fourth + "0 sound 1 2.5 0.1 0.2 0.3 0.4 inf 0.6 120 0\n", "j.txt:4: bad sound number \"inf\"", 0, 0},
      {fourth + "0 sound 1 2.5 0.1 0.2 0.3 0.4 0.5x 0.6 120 0\n", "j.txt:4: bad sound number \"0.5x\"", 0, 0},
      {fourth + "0 sound 1 2.5 0.1 0.2 0.3 0.4 0.5 0.6 1e39 0\n", "j.txt:4: bad sound number \"1e39\"", 0, 0},
      {third + "0 sound 1 2.5 0.1 0.2 0.3 0.4 0.5 0.6 120 0\n", "j.txt:4: unknown event \"sound\"", 0, 0},
  };
  for (const auto &c : sounds) {
    std::vector<ScriptEvent> events;
    ScriptHeader header;
    if (!readAs(c.text, c.error, &events, &header)) continue;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EVENT_SOUND);
    EXPECT_EQ(events[0].sound.onsets, c.onsets);
    EXPECT_EQ(events[0].sound.tempo, c.tempo);
  }
  for (const auto &c : pointers) {
    std::vector<ScriptEvent> events;
    ScriptHeader header;
    if (!readAs(c.text, c.error, &events, &header)) continue;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].replayed);
    EXPECT_EQ(std::make_tuple(events[0].x, events[0].y, events[0].virtualX, events[0].virtualY),
              std::make_tuple(c.x, c.y, c.vx, c.vy));
  }
  for (const auto &c : cases) {
    std::vector<ScriptEvent> events;
    ScriptHeader header;
    if (!readAs(c.text, c.error, &events, &header)) continue;
    EXPECT_EQ(header.journal, c.journal) << c.text;
    EXPECT_EQ(header.end, c.end) << c.text;
    EXPECT_EQ(events.size(), c.events) << c.text;
    if (c.journal) {
      EXPECT_EQ(header.seed, 123u);
      EXPECT_EQ(std::make_pair(header.width, header.height), std::make_pair(320, 240));
    }
  }
  // The first good journal, field by field.
  WriteFile(path, cases[0].text);
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  ASSERT_TRUE(ReadScript(path.c_str(), &events, &header, &error)) << error;
  EXPECT_EQ(header.version, "0.1.0");
  const SettingLayer named = {{&displayFPS, 1}, {&maxFPS, -1}, {&fullscreen, 0}, {&smooth, 1}, {&aspect, ASPECT_FIT},
                               {&RESX, 400}};
  EXPECT_EQ(header.settings, named);
  EXPECT_TRUE(header.ended);
  EXPECT_EQ(events[1].line, 12);
  EXPECT_EQ(events[1].code, KEY_V);
}

// What the program may leave for the recorder: nothing at all, a header alone, a journal cut by a kill
// or a full disk, one an editor saved with a byte-order mark, one of a screen wider than a window.
TEST(RecordJournal, EmptyCutMarkedAndWideJournalsAreReadAsTheProgramWroteThem) {
  ARESX = 800;
  ARESY = 600;
  Scratch scratch;
  const std::string path = scratch.dir + "/j.txt";
  const std::string head = "kivra-journal 1\nseed 9\nsize 320x240\n";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    std::string error;  // empty: read
    long end;           // frames the journal ran
    size_t events;
    int width;          // the window's width it names
  } cases[] = {
      // text, error, end, events, width
      {"", "j.txt: holds no event (an empty script, or a journal without its header)", 0, 0, 0},
      {"# A session of kivra, replayed frame for frame by kivra-record --script\n\n",
       "j.txt: holds no event (an empty script, or a journal without its header)", 0, 0, 0},
      {head, "j.txt:3: the journal holds no frame (no event and no end line)", 0, 0, 0},
      // Cut anywhere in its last line: that line is passed over, even where what is left would read.
      {head + "0 pointer 10 10\n4 key v down\n12 poi", "", 5, 2, 320},
      {head + "0 pointer 10 10\n4 key v down\n12 pointer 100 2", "", 5, 2, 320},
      {head + "0 pointer 10 10\n4 key v down\nend 1", "", 5, 2, 320},
      {head + "0 pointer 10 10\n4 key v down\n12 pointer 100 20\n", "", 13, 3, 320},
      {head + "kivra", "j.txt:3: the journal holds no frame (no event and no end line)", 0, 0, 0},
      // Cut in the middle of the file is no cut line: the program never writes one.
      {head + "0 pointer 10 10\n4 key v do\n5 key v up\n", "j.txt:5: expected down or up, not \"do\"", 0, 0, 0},
      // A script's last line without its end is read: an editor may leave it so.
      {"0 pointer 10 10\n4 key v down", "", 0, 2, 0},
      {"0 pointer 10 10\n4 key v dow", "j.txt:2: expected down or up, not \"dow\"", 0, 0, 0},
      // A byte-order mark, before a journal or a script; only at the very start.
      {bom + head + "0 pointer 1 1\nend 3\n", "", 3, 1, 320},
      {bom + "0 pointer 1 1\n", "", 0, 1, 0},
      {bom, "j.txt: holds no event (an empty script, or a journal without its header)", 0, 0, 0},
      {"\xEF\xBB" + head, "j.txt:1: bad frame number \"\\xEF\\xBBkivra-journal\"", 0, 0, 0},
      {head + bom + "0 pointer 1 1\n", "j.txt:4: unknown journal line \"\\xEF\\xBB\\xBF0\"", 0, 0, 0},
      // A full screen wider and taller than any window, up to what a screen and a bitmap may be.
      {"kivra-journal 1\nseed 9\nsize 10240x1440\n0 pointer 10239 1439\nend 2\n", "", 2, 1, 10240},
      {"kivra-journal 1\nseed 9\nsize 32767x16383\nend 2\n", "", 2, 0, 32767},
      {"kivra-journal 1\nseed 9\nsize 32768x10\n", "j.txt:3: bad size \"32768x10\" (WIDTHxHEIGHT, each 1 to 32767", 0, 0, 0},
      {"kivra-journal 1\nseed 9\nsize 32767x32767\n", "j.txt:3: bad size \"32767x32767\"", 0, 0, 0},
      {"kivra-journal 1\nseed 9\nsize 10240x1440\n0 pointer 10240 0\n", "j.txt:4: pointer 10240 0 is outside the 10240x1440 window", 0, 0, 0},
  };
  for (const auto &c : cases) {
    WriteFile(path, c.text);
    std::vector<ScriptEvent> events;
    ScriptHeader header;
    std::string error;
    ASSERT_EQ(ReadScript(path.c_str(), &events, &header, &error), c.error.empty()) << c.text << "\n" << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error.find(scratch.dir + "/" + c.error), 0u) << error;
      continue;
    }
    EXPECT_EQ(header.end, c.end) << c.text;
    EXPECT_EQ(events.size(), c.events) << c.text;
    EXPECT_EQ(header.width, c.width) << c.text;
  }
}

// Format 2: when frames were shown, and the frame-rate line's figures.
TEST(RecordJournal, TimesAndFiguresAreReadAndCountedOn) {
  ARESX = 800;
  ARESY = 600;
  Scratch scratch;
  const std::string path = scratch.dir + "/j.txt";
  const std::string head = "kivra-journal 2\nseed 9\nsize 320x240\nsetting displayFPS 1\n";
  const struct {
    std::string text;
    std::string error;  // empty: read
    size_t events;      // fps lines are events; time lines are not
    size_t times;
  } cases[] = {
      // text, error, events, times
      {head + "0 pointer 1 1\n0 time 0 16667\n0 fps 61\n100 time 2000 20000\n100 fps 50\nend 120\n", "", 3, 2},
      {head + "0 time 0 0\n1 time 3 3000\n2 time 3 3000\n", "", 0, 3},
      {head + "1 time 10 16667\n", "j.txt:5: the first time line is frame 0's, at 0 ms", 0, 0},
      {head + "0 time 5 16667\n", "j.txt:5: the first time line is frame 0's, at 0 ms", 0, 0},
      {head + "0 time 0 16667\n5 time 80 16667\n5 time 90 16667\n", "j.txt:7: a second time line for frame 5", 0, 0},
      {head + "0 time 0 16667\n5 time 80 16667\n6 time 79 16667\n", "j.txt:7: time 79 goes back before frame 5's, 80 ms", 0, 0},
      {head + "0 time 0 16667\n41 time 666 16667\n", "j.txt:6: time 666 goes back before frame 40's, 667 ms", 0, 0},
      {head + "0 time 0 16667\n41 time 667 16667\n", "", 0, 2},
      {head + "0 time 0 16667\n5 time 80\n", "j.txt:6: time takes two numbers: FRAME time MILLISECONDS PERIOD", 0, 0},
      {head + "0 time 0 -1\n", "j.txt:5: bad period \"-1\"", 0, 0},
      {head + "0 time x 1\n", "j.txt:5: bad time \"x\"", 0, 0},
      {head + "0 fps\n", "j.txt:5: fps takes one number: FRAME fps FIGURE", 0, 0},
      {head + "0 fps 12.5\n", "j.txt:5: bad figure \"12.5\"", 0, 0},
      {head + "4 fps 60\n3 pointer 1 1\n", "j.txt:6: frame 3 goes back before frame 4", 0, 0},
      {head + "0 time 0 1\nend 3\n4 fps 6\n", "j.txt:7: nothing may follow the end line", 0, 0},
      {head + "0 time 0 1\n9 fps 6\nend 5\n", "j.txt:7: an event at frame 9 lies past the end, 5 frames", 0, 0},
      // Before format 2, and in a script, neither is a line at all.
      {"kivra-journal 1\nseed 9\nsize 320x240\n0 time 0 16667\n", "j.txt:4: unknown event \"time\" (pointer, button or key)", 0, 0},
      {"0 fps 60\n", "j.txt:1: unknown event \"fps\"", 0, 0},
  };
  for (const auto &c : cases) {
    WriteFile(path, c.text);
    std::vector<ScriptEvent> events;
    ScriptHeader header;
    std::string error;
    ASSERT_EQ(ReadScript(path.c_str(), &events, &header, &error), c.error.empty()) << c.text << "\n" << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error.find(scratch.dir + "/" + c.error), 0u) << error;
      continue;
    }
    EXPECT_EQ(events.size(), c.events) << c.text;
    EXPECT_EQ(header.times.size(), c.times) << c.text;
    EXPECT_EQ(header.format, 2);
  }
  // The first journal: a figure is an event of its frame; times count on at their line's period.
  WriteFile(path, cases[0].text);
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  ASSERT_TRUE(ReadScript(path.c_str(), &events, &header, &error)) << error;
  EXPECT_EQ(events[1].kind, EVENT_FPS);
  EXPECT_EQ(events[1].code, 61);
  EXPECT_EQ(events[2].frame, 100);
  const struct {
    long frame;
    double ms;
  } times[] = {{0, 0}, {1, 16.667}, {60, 1000.02}, {99, 1650.033}, {100, 2000}, {101, 2020}, {130, 2600}};
  for (const auto &t : times) EXPECT_NEAR(SessionTime(header, t.frame), t.ms, 1e-6) << t.frame;
}

// A journal's times become each kept frame's duration, unless a rate is asked for; frames too short
// for a player are held longer and the ones after catch up, and a session too fast for that is refused.
TEST(RecordJournal, AClipKeepsTheSessionsPace) {
  ScriptHeader header;
  header.journal = true;
  header.end = 200;
  // 50 frames a second, a stall of a second after frame 100, then 80 frames a second.
  header.times = {{0, 0, 20000}, {101, 3000, 12500}};
  const struct {
    const char *what;
    OutputKind kind;
    long from, every, frames;
    bool rateGiven;
    std::string error;  // empty: made
    std::vector<long long> some;  // the first few times, then the clip's end
  } cases[] = {
      // what, kind, from, every, frames, rateGiven, error, first times and end
      {"every frame", OUTPUT_WEBP, 0, 1, 200, false, "", {0, 20, 40, 60, 4238}},
      {"the stall", OUTPUT_WEBP, 99, 1, 103, false, "", {0, 20, 1020, 1033, 1045}},
      {"every other frame", OUTPUT_WEBP, 0, 2, 200, false, "", {0, 40, 80, 120, 4218}},
      {"a rate instead", OUTPUT_WEBP, 0, 1, 200, true, "", {}},
      {"numbered PNGs", OUTPUT_PNG_SEQUENCE, 0, 1, 200, false, "", {}},
      {"a GIF at 50 frames a second", OUTPUT_GIF, 0, 1, 100, false, "", {0, 20, 40, 60, 2000}},
      {"a GIF of a faster session", OUTPUT_GIF, 101, 1, 200, false,
       "the session showed its frames faster than a GIF plays them (20 ms at least); keep fewer with --every 2, or give --rate",
       {}},
      {"a GIF of its every other frame", OUTPUT_GIF, 101, 2, 200, false, "", {0, 25, 50, 75, 1225}},
  };
  for (const auto &c : cases) {
    RecordOptions options;
    options.from = c.from;
    options.every = c.every;
    options.frames = c.frames;
    options.rateGiven = c.rateGiven;
    std::vector<long long> times;
    std::string error;
    ASSERT_EQ(ClipTimesOf(header, options, c.kind, &times, &error), c.error.empty()) << c.what << ": " << error;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.some.empty()) {
      EXPECT_TRUE(times.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(times.size(), static_cast<size_t>(KeptOf(c.frames, c.from, c.every) + 1)) << c.what;
    for (size_t i = 0; i + 1 < c.some.size(); i++) EXPECT_EQ(times[i], c.some[i]) << c.what << " frame " << i;
    EXPECT_EQ(times.back(), c.some.back()) << c.what << ": the end";
  }
}

TEST(RecordJournal, AJournalTooFastForItsFormatKeepsTheNearestRateItPlays) {
  ScriptHeader header;
  header.journal = true;
  header.end = 240;
  // 60 frames a second, then 120 from frame 120 on.
  header.times = {{0, 0, 16667}, {120, 2000, 8333}};
  const struct {
    const char *what;
    OutputKind kind;
    long from, every, frames;
    bool rateGiven;
    long kept;  // one frame in this many
  } cases[] = {
      // what, kind, from, every, frames, rateGiven, kept
      {"a GIF at 60", OUTPUT_GIF, 0, 1, 120, false, 2},
      {"a GIF at 120", OUTPUT_GIF, 120, 1, 240, false, 3},
      {"a GIF at 120, asked for every other frame", OUTPUT_GIF, 120, 2, 240, false, 4},
      {"a GIF asked for every third frame", OUTPUT_GIF, 0, 3, 120, false, 3},
      {"a GIF at a rate instead", OUTPUT_GIF, 0, 1, 120, true, 1},
      {"a WebP at 60", OUTPUT_WEBP, 0, 1, 120, false, 1},
      {"a WebP at 120", OUTPUT_WEBP, 120, 1, 240, false, 2},
      {"a video at 120", OUTPUT_MP4, 120, 1, 240, false, 1},
      {"PNG files at 120", OUTPUT_PNG_SEQUENCE, 120, 1, 240, false, 1},
  };
  for (const auto &c : cases) {
    RecordOptions options;
    options.from = c.from;
    options.every = c.every;
    options.frames = c.frames;
    options.rateGiven = c.rateGiven;
    std::string note, error;
    FitSessionPace(header, &options, c.kind, &note);
    EXPECT_EQ(options.every, c.kept) << c.what;
    EXPECT_EQ(note.empty(), c.kept == c.every) << c.what << ": " << note;
    std::vector<long long> times;
    EXPECT_TRUE(ClipTimesOf(header, options, c.kind, &times, &error)) << c.what << ": " << error;
  }
}

TEST(RecordJournal, KeyNamesGoBothWays) {
  std::set<int> codes;
  for (int code : NamedKeys()) {
    const char *name = KeyNameOf(code);
    ASSERT_NE(name, nullptr) << code;
    // The two lookups must undo each other, so that a name written for a key is read back as the
    // same key.
    EXPECT_EQ(KeyCodeOf(name), code) << name;
    // insert reports false for a code already present, which would mean that one key stands twice
    // in the list.
    EXPECT_TRUE(codes.insert(code).second) << name << " listed twice";
  }
  EXPECT_EQ(codes.size(), 26u + 17u);
  // A key without a name gives null in one direction and -1 in the other.
  EXPECT_EQ(KeyNameOf(KEY_ENTER), nullptr);
  EXPECT_EQ(KeyCodeOf("enter"), -1);
}

namespace {

// A journal of a 64x48 session of 12 frames, and the same input as an old script.
const char *const JOURNAL_EVENTS = "0 pointer 30 20\n2 button left down\n5 pointer 40 30\n6 key 2 down\n8 key 2 up\n";

class RecordJournalCommand : public RecordCommand {
 protected:
  void SetUp() override {
    RecordCommand::SetUp();
    WriteFile(dir + "/session.journal",
              std::string("kivra-journal 1\nversion 0.1.0\nseed 5\nsize 64x48\nsetting displayFPS 0\nsetting smooth 0\n"
                          "setting resolution 200\n") + JOURNAL_EVENTS +
                  "end 12\n");
    WriteFile(dir + "/killed.journal", std::string("kivra-journal 1\nseed 5\nsize 64x48\n") + JOURNAL_EVENTS);
    WriteFile(dir + "/plain.txt", JOURNAL_EVENTS);
    WriteFile(dir + "/future.journal", "kivra-journal 5\nseed 5\nsize 64x48\nend 12\n");
    baseline = FilesIn(dir);
  }
};

}  // namespace

TEST_F(RecordJournalCommand, AJournalGivesSeedSizeAndLengthAndTheSameBytesEveryTime) {
  std::string out, err;
  ASSERT_EQ(Record(dir, "--quiet --script session.journal a.webp", &out, &err), 0) << err;
  EXPECT_EQ(err, "") << "the journal's seed is no chosen one";
  const long size = static_cast<long>(ReadFile(dir + "/a.webp").size());
  EXPECT_EQ(out, "kivra-record: 12 frames run, 12 kept, a.webp, " + std::to_string(size) + " bytes, seed 5\n");
  ASSERT_EQ(Record(dir, "--script session.journal b.webp"), 0);
  ASSERT_EQ(Record(dir, "--seed 5 --size 64x48 --frames 12 --script plain.txt c.webp"), 0);
  const std::string a = ReadFile(dir + "/a.webp");
  EXPECT_TRUE(a == ReadFile(dir + "/b.webp")) << "same journal, same bytes";
  EXPECT_TRUE(a == ReadFile(dir + "/c.webp")) << "the journal says what the options say";
  const Animation anim = ReadWebP(dir + "/a.webp");
  ASSERT_TRUE(anim.ok);
  EXPECT_EQ(std::make_pair(anim.width, anim.height), std::make_pair(64, 48));
  // Cut off by a kill: no end line, so the replay ends one frame after the last event.
  ASSERT_EQ(Record(dir, "--script killed.journal k.webp", &out, &err), 0) << err;
  EXPECT_EQ(out.find("kivra-record: 9 frames run, 9 kept, k.webp"), 0u) << out;
  // Options given win, with a warning each when they change the replay.
  const struct {
    const char *args;
    const char *warning;  // empty: none
    bool same;            // the clip is a.webp's
  } cases[] = {
      {"--seed 5 --size 64x48 --frames 12", "", true},
      {"--seed 6", "--seed 6 replaces the journal's seed 5: the replay differs from the session", false},
      {"--size 80x60", "--size 80x60 replaces the journal's 64x48: the replay differs from the session", false},
      {"--frames 10", "--frames 10 replaces the journal's 12 frames: the replay differs from the session", false},
      {"--resolution 400x300", "--resolution 400x300 replaces the journal's 200x150: the replay differs from the session",
       false},
      // The same session, only presented otherwise.
      {"--smooth", "", false},
      {"--aspect fill --resolution 200x150 --no-smooth", "", true},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(Record(dir, std::string(c.args) + " --quiet --script session.journal w.webp", &out, &err), 0) << c.args << err;
    EXPECT_EQ(err, *c.warning ? std::string("kivra-record: warning: ") + c.warning + "\n" : "") << c.args;
    EXPECT_EQ(ReadFile(dir + "/w.webp") == a, c.same) << c.args;
  }
}

TEST_F(RecordJournalCommand, FromAndToKeepTheirSpanOfTheWholeRun) {
  // The whole run, one file a frame from all0.png to all11.png, to hold the spans against.
  ASSERT_EQ(Record(dir, "--script session.journal all%d.png"), 0);
  const struct {
    const char *args;
    // The end of a span is not part of it: 4 to 10 keeps frames 4 to 9, six files. From 2 to 9
    // with every third kept, groups are counted from frame 2, so frames 4 and 7 are kept and the
    // first file shows frame 4.
    long first;  // the frame of the whole run the span's first file shows
    size_t files;
  } cases[] = {
      {"--script session.journal --from 4 --to 10", 4, 6},
      {"--script session.journal --from=11", 11, 1},
      {"--script session.journal --to 3", 0, 3},
      {"--script session.journal --from 2 --to 9 --every 3", 4, 2},
      {"--seed 5 --size 64x48 --frames 12 --script plain.txt --skip 4", 4, 8},
  };
  for (const auto &c : cases) {
    system(("rm -f '" + dir + "'/span*.png").c_str());
    std::string out, err;
    ASSERT_EQ(Record(dir, std::string(c.args) + " span%d.png", &out, &err), 0) << c.args << ": " << err;
    size_t files = 0;
    for (const std::string &name : FilesIn(dir)) files += name.compare(0, 4, "span") == 0;
    EXPECT_EQ(files, c.files) << c.args;
    // A span must show the same picture as the whole run at that frame, so the frames before it
    // have to be simulated as well, although none of them is kept.
    EXPECT_TRUE(ReadFile(dir + "/span0.png") == ReadFile(dir + "/all" + std::to_string(c.first) + ".png")) << c.args;
  }
}

TEST_F(RecordJournalCommand, AJournalAt60FramesASecondMakesAGifOfEveryOtherFrameAndSaysSo) {
  WriteFile(dir + "/fast.journal",
            "kivra-journal 3\nseed 5\nsize 64x48\nsetting displayFPS 0\n0 time 0 16667\n0 pointer 30 20 93 62\n"
            "2 button left down\nend 120\n");
  std::string out, err;
  ASSERT_EQ(Record(dir, "--quiet --script fast.journal clip.gif", &out, &err), 0) << err;
  EXPECT_EQ(err, "kivra-record: the session showed its frames faster than a GIF plays them (20 ms at least): "
                 "keeping one frame in 2, as --every 2 would\n");
  bool loops = false;
  const Animation gif = ReadGif(dir + "/clip.gif", &loops);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.frames.size(), 60u);
  ASSERT_FALSE(gif.endTimes.empty());
  EXPECT_NEAR(gif.endTimes.back(), 2000 - 17, 10) << "the session's two seconds from its first kept frame";
  ASSERT_EQ(Record(dir, "--quiet --script fast.journal --every 2 again.gif", &out, &err), 0) << err;
  EXPECT_EQ(err, "") << "nothing to say when --every fits";
  EXPECT_TRUE(ReadFile(dir + "/clip.gif") == ReadFile(dir + "/again.gif"));
}

TEST_F(RecordJournalCommand, BadSpansAndClipOptionsExitTwoInOneLineAndLeaveNoFile) {
  const struct {
    const char *args;
    const char *message;
    bool commandLine = false;  // the command line's own fault: the Try line follows
  } cases[] = {
      {"--quality 101 out.webp", "bad value \"101\" for --quality (0 to 100)", true},
      {"--quality -1 out.webp", "bad value \"-1\" for --quality", true},
      {"--quality 50 out.png", "--quality is for a .webp, .mp4 or .webm clip"},
      {"--quality 50 out.gif", "--quality is for a .webp, .mp4 or .webm clip"},
      {"--scale 0 out.webp", "bad value \"0\" for --scale (0.05 to 1, at most 3 decimals)", true},
      {"--scale 0.049 out.webp", "bad value \"0.049\" for --scale", true},
      {"--scale 1.001 out.webp", "bad value \"1.001\" for --scale", true},
      {"--scale 2 out.webp", "bad value \"2\" for --scale", true},
      {"--scale 0.5x out.webp", "bad value \"0.5x\" for --scale", true},
      {"--scale 0.5000 out.webp", "bad value \"0.5000\" for --scale", true},
      {"--scale . out.webp", "bad value \".\" for --scale", true},
      {"--scale 0.5 --out-size 10x10 out.webp", "give --scale or --out-size, not both", true},
      {"--out-size 200x100 out.webp", "--out-size 200x100 is larger than the 160x120 window"},
      {"--out-size 0x5 out.webp", "bad value \"0x5\" for --out-size", true},
      {"--from 10 --to 5 out.webp", "--from 10 is not before --to 5"},
      {"--from 5 --to 5 out.webp", "--from 5 is not before --to 5"},
      {"--skip 300 out.webp", "--skip 300 leaves no frame of --frames 300"},
      {"--from 3 --skip 3 out.webp", "give --from or --skip, not both", true},
      {"--to 5 --frames 5 out.webp", "--to and --frames both end the run; give one", true},
      {"--to 0 out.webp", "bad value \"0\" for --to", true},
      {"--from 2 --frames 5 --every 4 out.webp", "--every 4 keeps no frame of frames 2 to 4"},
      {"--script session.journal --every 20 out.webp", "--every 20 keeps no frame of the 12 frames"},
      {"--script session.journal --to 13 out.webp", "--to 13 is past the journal's end (12 frames)"},
      {"--script session.journal --from 12 out.webp", "--from 12 is past the journal's end (12 frames)"},
      {"--script session.journal --size 32x24 out.webp", "--size 32x24: the journal's pointer at frame 5 (line 10) lies outside it"},
      {"--script future.journal out.webp", "future.journal:1: journal format 5 is newer than this kivra-record reads (4)"},
      {"--version --frobnicate", "unknown option \"--frobnicate\"", true},
  };
  for (const auto &c : cases) {
    std::string out, err;
    EXPECT_EQ(Record(dir, c.args, &out, &err), 2) << c.args;
    EXPECT_EQ(err.find(std::string("kivra-record: ") + c.message), 0u) << c.args << " said: " << err;
    ExpectOneLine(err, c.commandLine, c.args);
    EXPECT_EQ(out, "") << c.args;
    EXPECT_EQ(FilesIn(dir), baseline) << c.args;
  }
}

// A full screen wider than a window replays; a clip too wide for a WebP is refused before the run
// and made smaller; a file with no journal in it is refused.
TEST_F(RecordJournalCommand, AWideScreensJournalReplaysAndAnEmptyOneIsRefused) {
  WriteFile(dir + "/wide.journal", "kivra-journal 1\nseed 5\nsize 17000x20\n0 pointer 16999 19\n1 button left down\nend 2\n");
  WriteFile(dir + "/empty.journal", "");
  baseline = FilesIn(dir);
  const struct {
    const char *args;
    int status;
    const char *message;  // standard error; for status 0, the file's name
    int width, height;    // status 0: the PNG's size
  } cases[] = {
      // args, status, message, width, height
      {"--script wide.journal w.png", 0, "w.png", 17000, 20},
      {"--script wide.journal --scale 0.5 w.webp", 0, "w.webp", 8500, 10},
      {"--script wide.journal w.webp", 2, "a 17000x20 clip: a WebP is at most 16383 pixels a side; make it smaller with --scale or --out-size", 0, 0},
      {"--script empty.journal w.png", 2, "empty.journal: holds no event (an empty script, or a journal without its header)", 0, 0},
  };
  for (const auto &c : cases) {
    std::string out, err;
    ASSERT_EQ(Record(dir, c.args, &out, &err), c.status) << c.args << ": " << err;
    if (c.status != 0) {
      EXPECT_EQ(err, std::string("kivra-record: ") + c.message + "\n") << c.args;
      EXPECT_EQ(FilesIn(dir), baseline) << c.args;
      continue;
    }
    EXPECT_EQ(out.find("kivra-record: 2 frames run, 2 kept, "), 0u) << out;
    int width = 0, height = 0;
    Pixels rgb;
    if (std::string(c.message).find(".png") != std::string::npos) {
      ASSERT_TRUE(ReadPng(dir + "/" + c.message, &width, &height, &rgb)) << c.args;
    } else {
      const Animation anim = ReadWebP(dir + "/" + c.message);
      ASSERT_TRUE(anim.ok) << c.args;
      width = anim.width;
      height = anim.height;
    }
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.width, c.height)) << c.args;
    remove((dir + "/" + c.message).c_str());
  }
}

TEST_F(RecordJournalCommand, SmallerAndLossyClipsVersionAndAChosenSeed) {
  std::string out, err;
  ASSERT_EQ(Record(dir, "--version", &out, &err), 0);
  EXPECT_EQ(out, "kivra-record " KIVRA_VERSION "\n");
  const struct {
    const char *args;
    int width, height;
  } cases[] = {
      {"--script session.journal --scale 0.5 s.png", 32, 24},
      {"--script session.journal --scale 0.05 s.png", 3, 2},
      {"--script session.journal --out-size 64x12 s.png", 64, 12},
      {"--script session.journal --out-size 1x1 s.png", 1, 1},
      {"--script session.journal --out-size 48x36 s.png", 48, 36},
  };
  Pixels whole;
  int width = 0, height = 0;
  ASSERT_EQ(Record(dir, "--script session.journal whole.png"), 0);
  ASSERT_TRUE(ReadPng(dir + "/whole.png", &width, &height, &whole));
  for (const auto &c : cases) {
    ASSERT_EQ(Record(dir, c.args, &out, &err), 0) << c.args << ": " << err;
    Pixels small;
    ASSERT_TRUE(ReadPng(dir + "/s.png", &width, &height, &small)) << c.args;
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.width, c.height)) << c.args;
    // At a whole ratio each clip pixel is the first window pixel of its block, else the rounded mean
    // of the window pixels of its box.
    const bool wholeRatio = 64 % width == 0 && 48 % height == 0;
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        for (int k = 0; k < 3; k++) {
          long sum = 0, count = 0;
          for (int wy = y * 48 / height; wy < (y + 1) * 48 / height; wy++) {
            for (int wx = x * 64 / width; wx < (x + 1) * 64 / width; wx++, count++) sum += whole[(wy * 64 + wx) * 3 + k];
          }
          const long first = whole[(y * 48 / height * 64 + x * 64 / width) * 3 + k];
          ASSERT_EQ(small[(y * width + x) * 3 + k], wholeRatio ? first : (sum + count / 2) / count)
              << c.args << " at " << x << "," << y;
        }
      }
    }
  }
  // Lossy: a valid animation close to the lossless one.
  ASSERT_EQ(Record(dir, "--script session.journal lossless.webp"), 0);
  ASSERT_EQ(Record(dir, "--script session.journal --quality 90 lossy.webp", &out, &err), 0) << err;
  const Animation lossless = ReadWebP(dir + "/lossless.webp"), lossy = ReadWebP(dir + "/lossy.webp");
  ASSERT_TRUE(lossy.ok);
  ASSERT_EQ(lossy.frames.size(), 12u);
  EXPECT_FALSE(lossy.frames.back() == lossless.frames.back()) << "lossy coding is not exact";
  EXPECT_LT(MeanDifference(lossy.frames.back(), lossless.frames.back()), 8.0);
  // No seed given: the one chosen is told, and gives the same clip again.
  ASSERT_EQ(Record(dir, "--quiet --frames 6 --script plain.txt chosen.webp", &out, &err), 0) << err;
  unsigned seed = 0;
  ASSERT_EQ(sscanf(err.c_str(), "kivra-record: seed %u (--seed", &seed), 1) << err;
  EXPECT_EQ(err, "kivra-record: seed " + std::to_string(seed) + " (--seed " + std::to_string(seed) +
                     " records this again)\n");
  EXPECT_NE(out.find(", seed " + std::to_string(seed) + "\n"), std::string::npos) << out;
  ASSERT_EQ(Record(dir, "--seed " + std::to_string(seed) + " --frames 6 --script plain.txt again.webp"), 0);
  EXPECT_TRUE(ReadFile(dir + "/chosen.webp") == ReadFile(dir + "/again.webp"));
}

// The bytes a recording's summary line gives for `name`.
long BytesWritten(const std::string &out, const std::string &name) {
  const size_t at = out.find(", " + name + ", ");
  return at == std::string::npos ? -1 : strtol(out.c_str() + at + name.size() + 4, nullptr, 10);
}

// The default scene in the shipped settings' window: every format's clip, lossy or lossless, is
// smaller at half size than at full size.
TEST_F(RecordCommand, EveryOutputIsSmallerAtHalfSize) {
  WriteFile(dir + "/kivra.cfg", ReadFile(KIVRA_DATA "/kivra.cfg"));
  for (const OutputFormat &format : OUTPUT_FORMATS) {
    const std::string name = std::string(format.numbered ? "f%03d" : "clip") + format.extension;
    for (const std::string quality : {"", "--quality 80 "}) {
      if (!quality.empty() && !format.lossy) continue;
      long bytes[2] = {};
      for (int half = 0; half < 2; half++) {
        std::string out, err;
        const std::string args = "--seed 12345 --frames 60 " + quality + (half ? "--scale 0.5 " : "") + name;
        ASSERT_EQ(Record(dir, "--quiet " + args, &out, &err), 0) << args << ": " << err;
        bytes[half] = BytesWritten(out, name);
        ASSERT_GT(bytes[half], 0) << args << ": " << out;
      }
      EXPECT_LT(bytes[1], bytes[0]) << name << " " << quality;
    }
  }
}

// The GIF of the default scene and of the README session's busiest part, in the shipped settings'
// window: the palette keeps pure black, the picture's background, and the frames are close to the
// exact ones.
TEST_F(RecordCommand, AGifKeepsPureBlackAndIsCloseToTheExactFrames) {
  WriteFile(dir + "/kivra.cfg", ReadFile(KIVRA_DATA "/kivra.cfg"));
  const struct {
    std::string scene;
    double blackShare;  // of the exact frames' pixels, at least
    double psnr;        // dB
  } cases[] = {
      {"--seed 12345 --frames 60", 0.5, 32},
      {"--script " KIVRA_CLIPS "/session.journal --from 400 --to 460", 0.01, 30},
  };
  for (const auto &c : cases) {
    const std::string args = "--quiet " + c.scene + " --every 3 ";
    ASSERT_EQ(Record(dir, args + "exact%02d.png"), 0) << c.scene;
    ASSERT_EQ(Record(dir, args + "clip.gif"), 0) << c.scene;
    bool loops = false;
    const Animation gif = ReadGif(dir + "/clip.gif", &loops);
    ASSERT_TRUE(gif.ok) << c.scene;
    ASSERT_EQ(gif.frames.size(), 20u) << c.scene;
    Pixels exact, shown;
    for (size_t k = 0; k < gif.frames.size(); k++) {
      char name[32];
      snprintf(name, sizeof(name), "/exact%02d.png", static_cast<int>(k));
      int width = 0, height = 0;
      Pixels frame;
      ASSERT_TRUE(ReadPng(dir + name, &width, &height, &frame)) << c.scene;
      exact.insert(exact.end(), frame.begin(), frame.end());
      shown.insert(shown.end(), gif.frames[k].begin(), gif.frames[k].end());
    }
    ASSERT_EQ(exact.size(), shown.size()) << c.scene;
    long black = 0, kept = 0;
    for (size_t i = 0; i < exact.size(); i += 3) {
      if (exact[i] || exact[i + 1] || exact[i + 2]) continue;
      black++;
      kept += !shown[i] && !shown[i + 1] && !shown[i + 2];
    }
    EXPECT_GE(black, static_cast<long>(exact.size() / 3 * c.blackShare)) << c.scene;
    EXPECT_EQ(kept, black) << c.scene << ": pure black is kept";
    EXPECT_GE(Psnr(exact, shown), c.psnr) << c.scene;
  }
}

//---------------------------------------------------------------- Every output, read back as a player reads it

namespace {

// What a file read back holds, whatever its format.
struct Clip {
  bool ok = false;
  std::string codec;
  int width = 0;
  int height = 0;
  std::vector<Pixels> frames;
  double seconds = 0;  // how long it plays; 0 for PNG files
  bool steady = false;  // a video's frames are stamped at its one rate (SteadyAt)
};

// `rate`: a video's frames a second, for `steady`.
Clip ReadClip(const std::string &dir, const std::string &name, long kept, int rate = 0) {
  Clip clip;
  const std::string path = dir + "/" + name;
  const std::string ext = name.substr(name.rfind('.') + 1);
  if (ext == "mp4" || ext == "webm") {
    const Video video = ReadVideo(path);
    clip = {video.ok && video.pixels == "yuv420p", video.codec, video.width, video.height, video.frames, video.seconds,
            rate > 0 && SteadyAt(video, rate)};
  } else if (ext == "webp" || ext == "gif") {
    bool loops = false;
    const Animation anim = ext == "webp" ? ReadWebP(path) : ReadGif(path, &loops);
    clip = {anim.ok, ext, anim.width, anim.height, anim.frames, anim.endTimes.empty() ? 0 : anim.endTimes.back() / 1000.0};
  } else {
    clip.codec = "png";
    clip.ok = true;
    for (long k = name.find('%') == std::string::npos ? kept - 1 : 0; clip.ok && k < kept; k++) {
      Pixels rgb;
      char numbered[64];
      snprintf(numbered, sizeof(numbered), name.c_str(), static_cast<int>(k));
      clip.ok = ReadPng(dir + "/" + numbered, &clip.width, &clip.height, &rgb);
      clip.frames.push_back(rgb);
    }
  }
  return clip;
}

}  // namespace

TEST_F(RecordJournalCommand, EveryOutputHoldsItsCodecSizeFramesLengthAndPictures) {
  // A session of 12 frames at 25 frames a second, its pointer in virtual pixels too: its clips last
  // 480 ms at any size; the script's plays at --rate 20.
  // Its session showed the frame-rate line; kivra.cfg's asks for one the recorder never draws.
  const std::string session = "seed 5\nsize 64x48\n0 time 0 40000\n0 fps 25\n0 pointer 30 20 93 62\n"
                              "2 button left down\n5 pointer 40 30 125 93\n6 key 2 down\n8 key 2 up\nend 12\n";
  WriteFile(dir + "/paced.journal", "kivra-journal 3\nsetting displayFPS 1\n" + session);
  WriteFile(dir + "/unlined.journal", "kivra-journal 3\nsetting displayFPS 0\n" + session);
  WriteFile(dir + "/kivra.cfg", "[Screen]\nRESX = 160\nRESY = 120\nmaxFPS = 60\ndisplayFPS = 1\n");
  const struct {
    const char *output;
    const char *codec;
    double psnr;  // each decoded frame at least this close to the exact one, in dB; 99: exact
  } outputs[] = {
      {"clip.webp", "webp", 99}, {"clip.gif", "gif", 25},  {"last.png", "png", 99},
      {"f%d.png", "png", 99},    {"clip.mp4", "h264", 28}, {"clip.webm", "vp9", 28},
  };
  const struct {
    const char *input;
    const char *unlined;  // the same with displayFPS 0
    int width, height;  // the window's own
    double seconds;
    int rate;  // a video's
  } inputs[] = {
      {"--frames 12 --rate 20 --seed 5 --script plain.txt", "--frames 12 --rate 20 --seed 5 --script plain.txt", 160,
       120, 0.6, 20},
      {"--script paced.journal", "--script unlined.journal", 64, 48, 0.48, 25},
  };
  // The frame-rate line's corner, where "25 FPS" is drawn.
  const auto corner = [](const Pixels &p, int width) {
    Pixels c;
    for (int y = 0; y < 10; y++) c.insert(c.end(), p.begin() + 3 * y * width, p.begin() + 3 * (y * width + std::min(width, 40)));
    return c;
  };
  const struct {
    const char *args;
    int times, halves;  // the clip's sides are the window's times `times`, halved `halves` times
  } sizes[] = {{"", 1, 0}, {"--size ", 2, 0}, {"--scale 0.5", 1, 1}};
  for (const auto &input : inputs) {
    for (const auto &size : sizes) {
      const int width = (input.width * size.times) >> size.halves, height = (input.height * size.times) >> size.halves;
      std::string sized = std::string(" ") + size.args;
      if (size.times > 1) sized += std::to_string(width) + "x" + std::to_string(height);
      const std::string args = input.input + sized;
      // The exact frames, as the window showed them.
      ASSERT_EQ(Record(dir, args + " exact%d.png"), 0) << args;
      const Clip exact = ReadClip(dir, "exact%d.png", 12);
      ASSERT_TRUE(exact.ok) << args;
      ASSERT_EQ(Record(dir, input.unlined + sized + " unlined%d.png"), 0) << args;
      const Clip unlined = ReadClip(dir, "unlined%d.png", 12);
      ASSERT_TRUE(unlined.ok) << args;
      const bool lined = strstr(input.input, "journal") != nullptr;
      EXPECT_EQ(corner(exact.frames[5], width) != corner(unlined.frames[5], width), lined) << args;
      for (const auto &output : outputs) {
        const std::string what = args + " " + output.output;
        std::string out, err;
        ASSERT_EQ(Record(dir, "--quiet " + args + " " + output.output, &out, &err), 0) << what << ": " << err;
        EXPECT_EQ(err, "") << what << ": a journal of format 3 is its session at any size, with no warning";
        const bool last = strcmp(output.output, "last.png") == 0;
        const Clip clip = ReadClip(dir, output.output, 12, input.rate);
        ASSERT_TRUE(clip.ok) << what;
        EXPECT_EQ(clip.codec, output.codec) << what;
        EXPECT_EQ(std::make_pair(clip.width, clip.height), std::make_pair(width, height)) << what;
        ASSERT_EQ(clip.frames.size(), last ? 1u : 12u) << what;
        if (clip.codec != "png") {
          EXPECT_NEAR(clip.seconds, input.seconds, 0.0015) << what;
        }
        for (size_t k = 0; k < clip.frames.size(); k++) {
          const Pixels &expected = exact.frames[last ? 11 : k];
          ASSERT_EQ(clip.frames[k].size(), expected.size()) << what;
          EXPECT_GE(Psnr(expected, clip.frames[k]), output.psnr) << what << ", frame " << k;
        }
        if (clip.codec == "h264") {
          EXPECT_TRUE(IndexFirst(ReadFile(dir + "/clip.mp4"))) << what << ": plays while it loads";
        }
        if (clip.codec == "h264" || clip.codec == "vp9") {
          EXPECT_TRUE(clip.steady) << what << ": one frame duration throughout";
        }
        // Without its frame-rate line, the corner is the one of a session that never drew it.
        if (size.times > 1 || last) continue;
        ASSERT_EQ(Record(dir, "--quiet --no-fps-line " + args + " " + output.output, &out, &err), 0) << what << ": " << err;
        const Clip clean = ReadClip(dir, output.output, 12);
        ASSERT_TRUE(clean.ok && clean.frames.size() == 12u) << what;
        for (size_t k = 0; k < clean.frames.size(); k++) {
          EXPECT_GE(Psnr(corner(unlined.frames[k], width), corner(clean.frames[k], width)), output.psnr) << what << ", frame " << k;
        }
      }
      system(("rm -f '" + dir + "'/exact*.png '" + dir + "'/unlined*.png '" + dir + "'/clip.* '" + dir + "'/last.png '" + dir +
              "'/f*.png").c_str());
    }
  }
}

TEST_F(RecordCommand, AReaderOfTheProgressThatGoesAwayDoesNotEndTheRecording) {
  // The recorder's standard output and error are a pipe that `true` never reads.
  ASSERT_EQ(Record(dir, "--seed 1 --frames 30 --script moves.txt a.webm 2>&1 | true"), 0);
  std::set<std::string> expected = baseline;
  expected.insert("a.webm");
  EXPECT_EQ(FilesIn(dir), expected);
  const Video video = ReadVideo(dir + "/a.webm");
  EXPECT_EQ(video.frames.size(), 30u);
}

TEST_F(RecordCommand, AVideoStoppedWhileEncodingLeavesNoFileAndTheEarlierOneAsItWas) {
  WriteFile(dir + "/old.mp4", "an earlier clip");
  baseline = FilesIn(dir);
  // Stopped by a signal while encoding: the earlier clip stays as it was and nothing else is left.
  const std::string command = "cd '" + dir + "' && exec '" KIVRA_RECORD "' --frames 1000000 old.mp4 2>/dev/null";
  const pid_t pid = fork();
  if (pid == 0) {
    SetStartSignals({});
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  // Polled: the temporary file is there once the encoder has started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FilesIn(dir).size() == baseline.size() && std::chrono::steady_clock::now() < deadline) usleep(10000);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(FilesIn(dir), baseline);
  EXPECT_EQ(ReadFile(dir + "/old.mp4"), "an earlier clip");
}

TEST_F(RecordCommand, AnMp4OfOddSidesLeavesOutItsLastColumnAndRowAndAWebmKeepsThem) {
  ASSERT_EQ(Record(dir, "--quiet --seed 2 --frames 6 --script moves.txt --out-size 63x47 exact%d.png"), 0);
  const Clip exact = ReadClip(dir, "exact%d.png", 6);
  ASSERT_TRUE(exact.ok);
  for (const char *name : {"odd.mp4", "odd.webm"}) {
    std::string err;
    ASSERT_EQ(Record(dir, std::string("--quiet --seed 2 --frames 6 --script moves.txt --out-size 63x47 ") + name, nullptr, &err), 0)
        << err;
    const Clip clip = ReadClip(dir, name, 6);
    ASSERT_TRUE(clip.ok) << name;
    const bool even = std::string(name) == "odd.mp4";
    ASSERT_EQ(std::make_pair(clip.width, clip.height), even ? std::make_pair(62, 46) : std::make_pair(63, 47)) << name;
    ASSERT_EQ(clip.frames.size(), 6u) << name;
    for (size_t k = 0; k < clip.frames.size(); k++) {
      Pixels kept;
      for (int y = 0; y < clip.height; y++) {
        const auto row = exact.frames[k].begin() + 3 * y * 63;
        kept.insert(kept.end(), row, row + 3 * clip.width);
      }
      EXPECT_GE(Psnr(kept, clip.frames[k]), 28) << name << ", frame " << k;
    }
    // The same recording on the same machine gives the same bytes.
    const std::string again = std::string("again") + strchr(name, '.');
    ASSERT_EQ(Record(dir, std::string("--quiet --seed 2 --frames 6 --script moves.txt --out-size 63x47 ") + again), 0);
    EXPECT_TRUE(ReadFile(dir + "/" + name) == ReadFile(dir + "/" + again)) << name;
  }
}

TEST_F(RecordJournalCommand, ALiveSessionsJournalIsTheSameSessionInAWindowOfAnySize) {
  // A session in a 400x300 window, written by the program's own frame and journal writer: a virtual
  // pixel is 2x2 window pixels here, 6x6 in the replay at three times the size.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  RecordOptions options;
  options.seed = 7;
  options.seedGiven = true;
  options.settings = {{&ARESX, 400}, {&ARESY, 300}};
  std::string error;
  ASSERT_TRUE(StartRecorder(options, &error)) << error;
  ASSERT_EQ(RESX, 200);
  ASSERT_EQ(OpenJournal(dir + "/live.journal", &error), 0) << error;
  WriteJournalHeader(7);
  // Bursts along a path, painting with the right button; then the work size grows (F6) while the
  // pointer rests, which changes the virtual pixel under it.
  std::vector<Pixels> live;
  const long frames = 12;
  ASSERT_EQ(RecordFrames(Script({"0 pointer 101 81", "1 button left down", "2 pointer 250 140", "3 button left up",
                                 "4 button right down", "4 pointer 333 222", "6 pointer 17 290", "7 button right up",
                                 "9 key f6 down", "10 key f6 up"}),
                         frames, 1, CopyPicture, &live),
            frames);
  ASSERT_TRUE(CloseJournal(&error)) << error;
  ASSERT_EQ(chdir(previous), 0);
  const std::string text = ReadFile(dir + "/live.journal");
  EXPECT_NE(text.find("\nkivra-journal " + std::to_string(JOURNAL_FORMAT) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0 pointer 101 81 50 40\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" pointer 17 290 8 145\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" pointer 17 290 9 159\n"), std::string::npos) << "F6 moved the virtual pixel: " << text;

  std::string out, err;
  ASSERT_EQ(Record(dir, "--quiet --script live.journal own%d.png", &out, &err), 0) << err;
  ASSERT_EQ(Record(dir, "--quiet --script live.journal --size 1200x900 big%d.png", &out, &err), 0) << err;
  EXPECT_EQ(err, "") << "no warning: the replay is the session";
  const Clip own = ReadClip(dir, "own%d.png", frames), big = ReadClip(dir, "big%d.png", frames);
  ASSERT_TRUE(own.ok && big.ok);
  ASSERT_EQ(big.width, 1200);
  // Before F6, at the centre of each virtual pixel; the work size's status line is drawn at the
  // window's scale, and after it the virtual pixels are no whole blocks of window pixels.
  for (long k = 0; k < 9; k++) {
    EXPECT_TRUE(own.frames[k] == live[k]) << "the replay at its own size is the session, frame " << k;
    long differ = 0;
    for (int vy = 0; vy < 150; vy++) {
      for (int vx = 0; vx < 200; vx++) {
        const size_t a = 3 * ((2 * vy + 1) * 400 + 2 * vx + 1), b = 3 * ((6 * vy + 3) * 1200 + 6 * vx + 3);
        differ += !std::equal(&own.frames[k][a], &own.frames[k][a + 3], &big.frames[k][b]);
      }
    }
    EXPECT_EQ(differ, 0) << "virtual pixels that differ at three times the size, frame " << k;
  }
  // A journal of format 2 still replays in window pixels, mapped as its own window did.
  std::string old = text;
  old.replace(old.find("kivra-journal " + std::to_string(JOURNAL_FORMAT)), 15, "kivra-journal 2");
  for (size_t at = old.find(" pointer "); at != std::string::npos; at = old.find(" pointer ", at + 1)) {
    const size_t end = old.find('\n', at);
    const std::string words = old.substr(at, end - at);
    int x, y, vx, vy;
    ASSERT_EQ(sscanf(words.c_str(), " pointer %d %d %d %d", &x, &y, &vx, &vy), 4) << words;
    old.replace(at, end - at, " pointer " + std::to_string(x) + " " + std::to_string(y));
  }
  WriteFile(dir + "/old.journal", old);
  ASSERT_EQ(Record(dir, "--quiet --script old.journal old%d.png", &out, &err), 0) << err;
  const Clip replayed = ReadClip(dir, "old%d.png", frames);
  ASSERT_TRUE(replayed.ok);
  for (long k = 0; k < frames; k++) EXPECT_TRUE(replayed.frames[k] == own.frames[k]) << "frame " << k;
}

namespace {

// Where each virtual pixel lies in the window the recorder has now: a window pixel the program's own
// presentation shows it at, or -1 for one no window pixel shows (the stretch takes all but the
// picture's last column and row). Found by presenting a picture whose every pixel names itself.
std::vector<long> VirtualPixelsInWindow() {
  std::vector<uint32_t> saved(static_cast<size_t>(RESX) * RESY);
  for (int y = 0; y < RESY; y++) memcpy(&saved[static_cast<size_t>(y) * RESX], buffer->line[y], 4 * RESX);
  const int mode = antiAliasMode;
  antiAliasMode = FILTER_OFF;
  for (int y = 0; y < RESY; y++) {
    for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, makecol(x & 255, y & 255, 128 | x >> 8 | (y >> 8) << 4));
  }
  ComposePicture();
  std::vector<long> at(saved.size(), -1);
  for (long k = static_cast<long>(ARESX) * ARESY - 1; k >= 0; k--) {
    const int c = getpixel(canvas, static_cast<int>(k % ARESX), static_cast<int>(k / ARESX));
    if (!(getb(c) & 128)) continue;  // a bar
    at[static_cast<size_t>(getg(c) | (getb(c) >> 4 & 7) << 8) * RESX + (getr(c) | (getb(c) & 15) << 8)] = k;
  }
  for (int y = 0; y < RESY; y++) memcpy(buffer->line[y], &saved[static_cast<size_t>(y) * RESX], 4 * RESX);
  antiAliasMode = mode;
  return at;
}

// A replay as its virtual pictures: the work picture after each frame, and each virtual pixel as the
// window shows it (0 where none does).
struct VirtualReplay {
  std::vector<long> at;
  std::vector<std::vector<uint32_t>> work, shown;
};

bool CopyVirtualPictures(BITMAP *picture, void *context) {
  VirtualReplay *replay = static_cast<VirtualReplay *>(context);
  std::vector<uint32_t> work, shown(replay->at.size(), 0);
  for (int y = 0; y < RESY; y++) {
    for (int x = 0; x < RESX; x++) work.push_back(static_cast<uint32_t>(getpixel(buffer, x, y)));
  }
  for (size_t k = 0; k < shown.size(); k++) {
    const long at = replay->at[k];
    if (at >= 0) shown[k] = static_cast<uint32_t>(getpixel(picture, static_cast<int>(at % picture->w), static_cast<int>(at / picture->w)));
  }
  replay->work.push_back(work);
  replay->shown.push_back(shown);
  return true;
}

}  // namespace

// Sizes as upload limits count them: decimal thousands, millions and billions.
TEST(RecordOptions, AMaxSizeCountsDecimalBytes) {
  const struct {
    const char *value;
    long long bytes;
  } cases[] = {{"1", 1}, {"5000", 5000}, {"1k", 1000}, {"10M", 10000000}, {"2G", 2000000000}, {"1000G", 1000000000000}};
  for (const auto &c : cases) {
    std::vector<std::string> words = {"kivra-record", "--max-size", c.value, "a.mp4"};
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(&word[0]);
    RecordOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << c.value << ": " << error;
    EXPECT_EQ(options.maxBytes, c.bytes) << c.value;
  }
}

namespace {

// A busy session in an 800x600 window at 60 frames a second, `seconds` long: Control and R held
// throughout, the pointer circling with its button pressed half of every second, the water filter
// from 5 s on.
std::string BusySession(int seconds) {
  std::string script = "0 key ctrl_l down\n0 key r down\n";
  for (int frame = 0; frame < seconds * 60; frame += 6) {
    script += std::to_string(frame) + " pointer " + std::to_string(400 + static_cast<int>(300 * cos(frame / 40.0))) + " " +
              std::to_string(300 + static_cast<int>(200 * sin(frame / 29.0))) + "\n";
    if (frame % 60 == 0) script += std::to_string(frame) + " button left down\n";
    if (frame % 60 == 30) script += std::to_string(frame) + " button left up\n";
    if (frame == 300) script += "300 key 7 down\n";
    if (frame == 306) script += "306 key 7 up\n";
  }
  return script;
}

}  // namespace

// A session in a 640x480 window, where a virtual pixel is 3.2 window pixels: with its bursts, brush,
// mirrors and filter modes it replays at sizes its picture does not divide, in any aspect, as the
// same picture at every virtual pixel, the overlay left out (its text is drawn at the window's scale).
TEST_F(RecordJournalCommand, ALiveSessionIsTheSamePictureAtEverySizeAndAspect) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  remove("kivra.cfg");
  RecordOptions live;
  live.seed = 3;
  live.seedGiven = true;
  live.settings = {{&ARESX, 640}, {&ARESY, 480}};
  std::string error;
  ASSERT_TRUE(StartRecorder(live, &error)) << error;
  ASSERT_EQ(OpenJournal(dir + "/live.journal", &error), 0) << error;
  WriteJournalHeader(3);
  const long frames = 40;
  std::vector<Pixels> shown;
  ASSERT_EQ(RecordFrames(Script({"0 pointer 101 81", "1 button left down", "3 pointer 250 143", "5 pointer 637 479",
                                 "6 button left up", "7 pointer 3 2", "8 button right down", "9 pointer 333 222",
                                 "11 pointer 17 290", "12 key ctrl_r down", "14 pointer 511 97", "16 key ctrl_r up",
                                 "17 key shift_r down", "19 pointer 320 240", "21 key shift_r up", "22 button right up",
                                 "23 key 4 down", "27 key 4 up", "28 button left down", "29 pointer 160 400",
                                 "31 button left up", "32 key 7 down", "36 key 7 up", "37 button right down"}),
                         frames, 1, CopyPicture, &shown),
            frames);
  ASSERT_TRUE(CloseJournal(&error)) << error;
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  ASSERT_TRUE(ReadScript("live.journal", &events, &header, &error)) << error;
  const struct {
    int width, height, aspect;
  } windows[] = {{640, 480, ASPECT_STRETCH}, {960, 720, ASPECT_STRETCH},  {1280, 960, ASPECT_STRETCH},
                 {1920, 1440, ASPECT_STRETCH}, {1000, 750, ASPECT_STRETCH}, {1920, 1080, ASPECT_FILL},
                 {1000, 1000, ASPECT_FIT}};
  std::vector<VirtualReplay> replays;
  for (const auto &w : windows) {
    RecordOptions options;
    options.settings = {{&ARESX, w.width}, {&ARESY, w.height}, {&aspect, w.aspect}, {&displayFPS, 0}};
    options.statusLines = false;
    std::vector<std::string> warnings;
    ASSERT_TRUE(TakeJournal(header, events, &options, &warnings, &error)) << error;
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(StartRecorder(options, &error)) << error;
    replays.emplace_back();
    replays.back().at = VirtualPixelsInWindow();
    ASSERT_EQ(RecordFrames(events, options.frames, 1, CopyVirtualPictures, &replays.back()), frames);
  }
  ASSERT_EQ(chdir(previous), 0);
  const VirtualReplay &own = replays[0];
  for (size_t r = 1; r < replays.size(); r++) {
    const VirtualReplay &replay = replays[r];
    long compared = 0;
    for (size_t v = 0; v < own.at.size(); v++) compared += own.at[v] >= 0 && replay.at[v] >= 0;
    EXPECT_GT(compared, static_cast<long>(own.at.size()) / 2) << windows[r].width << "x" << windows[r].height;
    for (long k = 0; k < frames; k++) {
      long differ = 0;
      for (size_t v = 0; v < own.at.size(); v++) {
        differ += own.at[v] >= 0 && replay.at[v] >= 0 && own.shown[k][v] != replay.shown[k][v];
      }
      EXPECT_EQ(differ, 0) << windows[r].width << "x" << windows[r].height << ", frame " << k << ": shown virtual pixels";
      EXPECT_TRUE(own.work[k] == replay.work[k]) << windows[r].width << "x" << windows[r].height << ", frame " << k;
    }
  }
}

// A journal's video plays at the session's steady rate: each clip frame is the session frame shown
// at its time, so a stall fills several and a frame replaced within a clip frame fills none; --every
// divides the rate; --rate, --exact-times and the animations keep their own times.
TEST_F(RecordJournalCommand, AJournalsVideoPlaysAtTheSessionsSteadyRate) {
  // At 50 frames a second, frame 4 shown for 50 ms instead of 20 and frame 7 for 10.
  WriteFile(dir + "/stalled.journal",
            "kivra-journal 3\nseed 5\nsize 64x48\nsetting displayFPS 0\n0 time 0 20000\n0 pointer 30 20 93 62\n"
            "2 button left down\n5 time 130 20000\n8 time 180 20000\nend 10\n");
  std::vector<ScriptEvent> events;
  ScriptHeader header;
  std::string error;
  ASSERT_TRUE(ReadScript((dir + "/stalled.journal").c_str(), &events, &header, &error)) << error;
  const struct {
    const char *args;
    OutputKind kind;
    int rate;
    std::vector<int> showings;
  } cases[] = {
      {"", OUTPUT_MP4, 50, {1, 1, 1, 1, 3, 1, 1, 0, 1, 1}},
      {"", OUTPUT_WEBM, 50, {1, 1, 1, 1, 3, 1, 1, 0, 1, 1}},
      {"--every 2", OUTPUT_MP4, 25, {1, 2, 1, 1, 0}},
      {"--from 5", OUTPUT_MP4, 50, {1, 1, 1, 1, 1}},
      {"--rate 30", OUTPUT_MP4, 30, {}},
      {"--exact-times", OUTPUT_WEBM, 30, {}},
      {"", OUTPUT_WEBP, 30, {}},
      {"", OUTPUT_GIF, 30, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    RecordOptions options;
    std::vector<std::string> words = {"kivra-record"};
    std::istringstream in(c.args);
    for (std::string word; in >> word;) words.push_back(word);
    words.push_back("out.mp4");
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    ASSERT_TRUE(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(TakeJournal(header, events, &options, &warnings, &error) && SettleSpan(header, &options, &error)) << error;
    ChooseSteadyRate(header, c.kind, &options);
    EXPECT_EQ(options.rate, c.rate);
    EXPECT_EQ(options.showings, c.showings);
  }
  // Read back: one duration throughout, 12 frames of 20 ms, the stalled frame shown three times.
  ASSERT_EQ(Record(dir, "--quiet --script stalled.journal exact%d.png"), 0);
  const Clip exact = ReadClip(dir, "exact%d.png", 10);
  ASSERT_TRUE(exact.ok);
  const std::vector<int> shown = {0, 1, 2, 3, 4, 4, 4, 5, 6, 8, 9};
  for (const char *name : {"steady.mp4", "steady.webm"}) {
    std::string out, err;
    ASSERT_EQ(Record(dir, std::string("--quiet --script stalled.journal ") + name, &out, &err), 0) << err;
    const Video video = ReadVideo(dir + "/" + name);
    ASSERT_TRUE(video.ok) << name;
    EXPECT_TRUE(SteadyAt(video, 50)) << name;
    ASSERT_EQ(video.frames.size(), shown.size()) << name;
    for (size_t n = 0; n < shown.size(); n++) {
      EXPECT_GE(Psnr(exact.frames[static_cast<size_t>(shown[n])], video.frames[n]), 28) << name << ", clip frame " << n;
    }
    ASSERT_EQ(Record(dir, std::string("--quiet --exact-times --script stalled.journal ") + name, &out, &err), 0) << err;
    const Video exactTimes = ReadVideo(dir + "/" + name);
    EXPECT_EQ(exactTimes.frames.size(), 10u) << name;
    EXPECT_FALSE(SteadyAt(exactTimes, 50)) << name << ": the session's own times";
  }
  // At 60 frames a second too, which a WebM's milliseconds hold only rounded.
  WriteFile(dir + "/sixty.journal", "kivra-journal 3\nseed 5\nsize 64x48\nsetting displayFPS 0\n0 time 0 16666\nend 30\n");
  for (const char *name : {"sixty.mp4", "sixty.webm"}) {
    ASSERT_EQ(Record(dir, std::string("--quiet --script sixty.journal ") + name), 0) << name;
    const Video video = ReadVideo(dir + "/" + name);
    EXPECT_EQ(video.frames.size(), 30u) << name;
    EXPECT_TRUE(SteadyAt(video, 60)) << name;
  }
}

// A 1920x1080 wallpaper from a 640x480 session: smooth and filling the screen, the brush's disc is
// round and its rings shade into each other; stretched in blocks it is an oval of runs of equal pixels.
TEST_F(RecordJournalCommand, ASmoothFilledWallpaperHasNoBlocksAndRoundDiscs) {
  WriteFile(dir + "/disc.journal", "kivra-journal 3\nseed 5\nsize 640x480\nsetting displayFPS 0\nsetting smooth 0\n"
                                   "setting aspect 0\n0 time 0 16666\n0 pointer 320 240 100 75\n0 button right down\nend 2\n");
  const struct {
    const char *args;
    bool smoothed;
    double shape;  // the disc's width over its height
  } cases[] = {{"--smooth --aspect fill", true, 1.0}, {"", false, 9.6 / 7.2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    std::string out, err;
    ASSERT_EQ(Record(dir, std::string("--quiet --script disc.journal --size 1920x1080 ") + c.args + " last.png", &out, &err), 0)
        << err;
    const Clip clip = ReadClip(dir, "last.png", 2);
    ASSERT_TRUE(clip.ok);
    ASSERT_EQ(clip.width, 1920);
    const Pixels &p = clip.frames[0];
    const auto blue = [&](int x, int y) { return p[3 * (static_cast<size_t>(y) * 1920 + x) + 2]; };
    // The disc around the centre of the screen, the brush's at the centre of the picture.
    int left = 960, right = 960, top = 540, bottom = 540;
    while (left > 0 && blue(left - 1, 540) > 40) left--;
    while (right < 1919 && blue(right + 1, 540) > 40) right++;
    while (top > 0 && blue(960, top - 1) > 40) top--;
    while (bottom < 1079 && blue(960, bottom + 1) > 40) bottom++;
    ASSERT_GT(right - left, 100);
    EXPECT_NEAR(static_cast<double>(right - left + 1) / (bottom - top + 1), c.shape, 0.05);
    int repeated = 0;
    for (int x = left; x < right; x++) repeated += std::equal(&p[3 * (540 * 1920 + x)], &p[3 * (540 * 1920 + x) + 3], &p[3 * (540 * 1920 + x + 1)]);
    const double share = static_cast<double>(repeated) / (right - left);
    if (c.smoothed) {
      EXPECT_LT(share, 0.3) << "neighbours in the disc's row that repeat each other";
    } else {
      EXPECT_GT(share, 0.8) << "blocks of about 10 pixels";
    }
  }
}

// A session played to a sound: each frame's sound, as the live program hears it, goes into the
// journal, and the journal replays to the same pictures with no sound device; the [Audio] settings
// come with it. The sounds are scripted: onsets of several strengths (one below the sensitivity),
// levels that steer, a frame that hears nothing new, and floats no short decimal gives.
TEST_F(RecordJournalCommand, ASessionPlayedToASoundReplaysToTheSamePictures) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  RecordOptions options;
  options.seed = 9;
  options.seedGiven = true;
  options.settings = {{&ARESX, 320}, {&ARESY, 240}, {&audioSensitivity, 40}, {&audioTrebleFade, 80}};
  std::string error;
  ASSERT_TRUE(StartRecorder(options, &error)) << error;
  ASSERT_EQ(OpenJournal(dir + "/sound.journal", &error), 0) << error;
  WriteJournalHeader(9);
  struct Heard {
    long frame;
    FrameSound sound;
  };
  const float third = 1.0f / 3.0f;
  const Heard heard[] = {
      {1, {1, 3.5f, {0.9f, third, 0.1f}, {1.1f, 0.4f, 0.2f}, 0, 0, 10}},
      {2, {0, 0, {0.7f, third, 0.6f}, {0.8f, 0.4f, 0.7f}, 0, 0, 12}},
      {4, {2, 2.6f, {0.2f, 0.5f, 0.95f}, {0.3f, 0.6f, 1.1f}, 121.5f, 0.25f, 17}},
      {5, {1, 2.4f, {0.2f, 0.5f, 0.95f}, {0.3f, 0.6f, 1.1f}, 121.5f, third, 18}},  // below 100 / 40
      {7, {1, 9.0f, {1.0f, 0.0f, 0.0f}, {1.2f, 0.0f, 0.0f}, 119.0f, 0.9f, 25}},
  };
  std::vector<ScriptEvent> events = Script({"0 pointer 10 10"});
  for (const Heard &h : heard) {
    ScriptEvent e = {};
    e.frame = h.frame;
    e.kind = EVENT_SOUND;
    e.sound = h.sound;
    events.push_back(e);
  }
  std::vector<Pixels> live;
  const long frames = 10;
  ASSERT_EQ(RecordFrames(events, frames, 1, CopyPicture, &live), frames);
  ASSERT_TRUE(CloseJournal(&error)) << error;
  ASSERT_EQ(chdir(previous), 0);
  const std::string text = ReadFile(dir + "/sound.journal");
  EXPECT_NE(text.find("\nsetting sensitivity 40\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsetting treble_fade 80\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n1 sound 1 3.5 "), std::string::npos) << text;
  EXPECT_EQ(text.find("\n3 sound"), std::string::npos) << "a frame that heard nothing new has no line: " << text;
  EXPECT_NE(text.find("\n5 sound 1 "), std::string::npos) << "an onset is a line of its own: " << text;
  // The scripted sound played: the steered fade and the bursts show in the pictures.
  ASSERT_TRUE(StartRecorder(options, &error)) << error;
  std::vector<Pixels> silent;
  ASSERT_EQ(RecordFrames(Script({"0 pointer 10 10"}), frames, 1, CopyPicture, &silent), frames);
  EXPECT_FALSE(silent.back() == live.back()) << "the sound changed nothing";

  std::string out, err;
  ASSERT_EQ(Record(dir, "--quiet --script sound.journal replay%d.png", &out, &err), 0) << err;
  const Clip replay = ReadClip(dir, "replay%d.png", frames);
  ASSERT_TRUE(replay.ok);
  for (long k = 0; k < frames; k++) EXPECT_TRUE(replay.frames[k] == live[k]) << "frame " << k;
  // Each float reads back as the one written.
  std::vector<ScriptEvent> read;
  ScriptHeader header;
  ASSERT_TRUE(ReadScript((dir + "/sound.journal").c_str(), &read, &header, &error)) << error;
  size_t next = 0;
  for (const ScriptEvent &e : read) {
    if (e.kind != EVENT_SOUND) continue;
    ASSERT_LT(next, std::size(heard));
    while (heard[next].frame < e.frame) next++;
    const FrameSound &a = e.sound, &b = heard[next].sound;
    EXPECT_EQ(a.onsets, b.onsets);
    EXPECT_EQ(a.onsetStrength, b.onsetStrength);
    for (int band = 0; band < SOUND_BAND_COUNT; band++) {
      EXPECT_EQ(a.level[band], b.level[band]);
      EXPECT_EQ(a.amplitude[band], b.amplitude[band]);
    }
    EXPECT_EQ(a.tempo, b.tempo);
    EXPECT_EQ(a.beatPhase, b.beatPhase);
    next++;
  }
  EXPECT_EQ(next, std::size(heard));
  // An older journal has no sound: its line is an unknown event there.
  std::string old = text;
  old.replace(old.find("kivra-journal " + std::to_string(JOURNAL_FORMAT)), 15, "kivra-journal 3");
  WriteFile(dir + "/old.journal", old);
  EXPECT_EQ(Record(dir, "--quiet --script old.journal old%d.png", &out, &err), 2);
  EXPECT_NE(err.find("unknown event \"sound\""), std::string::npos) << err;
}

// --max-size keeps every clip within it by its writer's own means, told in one line, on busy
// sessions larger than the limit without it: a short one under a proportionally smaller limit and
// one of 15 s under 10 MB, which chat services take. The clip read back plays the whole session.
TEST_F(RecordCommand, AClipWithinItsMaxSizeAndTheSameBytesEveryTime) {
  WriteFile(dir + "/kivra.cfg", "[Screen]\nRESX = 800\nRESY = 600\ndisplayFPS = 0\n");
  WriteFile(dir + "/busy3.txt", BusySession(3));
  WriteFile(dir + "/busy15.txt", BusySession(15));
  const struct {
    const char *args;
    const char *output;
    const char *limit;
    long long bytes;
    const char *chosen;  // the start of what the writer tells it chose
    double seconds;
  } cases[] = {
      {"--frames 180 --rate 60 --script busy3.txt", "clip.mp4", "1M", 1000000, "H.264 capped at ", 3},
      {"--frames 180 --rate 60 --script busy3.txt", "clip.webm", "1500k", 1500000, "VP9 of constant quality, crf ", 3},
      {"--frames 180 --rate 60 --script busy3.txt", "clip.webp", "2M", 2000000, "lossy WebP of quality ", 3},
      {"--frames 180 --every 2 --rate 30 --script busy3.txt", "clip.gif", "2M", 2000000, "a GIF of one frame in ", 3},
      {"--frames 900 --rate 60 --script busy15.txt", "clip.mp4", "10M", 10000000, "H.264 capped at ", 15},
      {"--frames 900 --rate 60 --script busy15.txt", "clip.webm", "10M", 10000000, "VP9 capped at ", 15},
      {"--frames 900 --rate 60 --script busy15.txt", "clip.webp", "10M", 10000000, "lossy WebP of quality ", 15},
      {"--frames 900 --every 2 --rate 30 --script busy15.txt", "clip.gif", "10M", 10000000, "a GIF of one frame in ", 15},
  };
  for (const auto &c : cases) {
    const std::string args = std::string("--quiet --seed 7 ") + c.args + " ";
    std::string out, err;
    if (c.seconds < 15) {
      // Without the limit the clip is larger, so that the limit is what made it smaller.
      ASSERT_EQ(Record(dir, args + c.output, &out, &err), 0) << args << c.output << ": " << err;
      EXPECT_GT(BytesWritten(out, c.output), c.bytes) << args << c.output;
    }
    const std::string limited = args + "--max-size " + c.limit + " " + c.output;
    ASSERT_EQ(Record(dir, limited, &out, &err), 0) << limited << ": " << err;
    const long bytes = BytesWritten(out, c.output);
    EXPECT_GT(bytes, 0) << limited << ": " << out;
    EXPECT_LE(bytes, c.bytes) << limited;
    EXPECT_EQ(static_cast<long long>(ReadFile(dir + "/" + c.output).size()), bytes) << limited;
    EXPECT_EQ(err.rfind("kivra-record: --max-size " + std::to_string(c.bytes) + " bytes: " + c.chosen, 0), 0u)
        << limited << " said: " << err;
    ExpectOneLine(err, false, limited);
    const Clip clip = ReadClip(dir, c.output, 0);
    ASSERT_TRUE(clip.ok) << limited;
    EXPECT_EQ(std::make_pair(clip.width, clip.height), std::make_pair(800, 600)) << limited;
    EXPECT_FALSE(clip.frames.empty()) << limited;
    EXPECT_NEAR(clip.seconds, c.seconds, 0.02) << limited;
    if (c.seconds < 15) {
      // Tried again as often as it took, the same run makes the same bytes.
      const std::string first = ReadFile(dir + "/" + c.output);
      ASSERT_EQ(Record(dir, limited), 0) << limited;
      EXPECT_TRUE(ReadFile(dir + "/" + c.output) == first) << limited << ": the same run, the same bytes";
    }
    remove((dir + "/" + c.output).c_str());
  }
}

// A 1920x1080 clip at 60 frames a second is coded in H.264's High profile, as players expect of
// HD video, also where x264 takes a faster preset.
TEST_F(RecordCommand, AnMp4AtHighDefinitionIsHighProfile) {
  for (const char *size : {"800x600", "1920x1080"}) {
    const std::string args = std::string("--quiet --seed 7 --frames 30 --rate 60 --script moves.txt --size ") + size + " hd.mp4";
    ASSERT_EQ(Record(dir, args), 0) << args;
    const Video video = ReadVideo(dir + "/hd.mp4");
    ASSERT_TRUE(video.ok) << args;
    EXPECT_EQ(video.profile, FF_PROFILE_H264_HIGH) << args;
  }
}

// No clip of these frames is that small, however coded: the recording fails in one line telling
// the writer's last choice, and leaves no file; an earlier file of the name stays as it was.
TEST_F(RecordCommand, AMaxSizeNoClipFitsFailsInOneLineAndLeavesNoFile) {
  WriteFile(dir + "/old.mp4", "an earlier clip");
  baseline = FilesIn(dir);
  const struct {
    const char *args;
    int status;
    const char *message;
  } cases[] = {
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 1k old.mp4", 1,
       "old.mp4: cannot keep within --max-size 1000 bytes: H.264 capped at 1 kbit/s"},
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 1k a.webm", 1,
       "a.webm: cannot keep within --max-size 1000 bytes: VP9 capped at 1 kbit/s"},
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 100 a.webp", 1,
       "a.webp: cannot keep within --max-size 100 bytes: lossy WebP of quality 25"},
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 1k a.gif", 1,
       "a.gif: cannot keep within --max-size 1000 bytes: a GIF of one frame in 6 (5.0 frames a second) in 15 colours"},
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 1k last.png", 1, "last.png: cannot keep within --max-size 1000 bytes: it comes to "},
      {"--quiet --seed 1 --frames 30 --script moves.txt --max-size 1k f%d.png", 1, "f%d.png: cannot keep within --max-size 1000 bytes: it comes to "},
  };
  for (const auto &c : cases) {
    std::string out, err;
    EXPECT_EQ(Record(dir, c.args, &out, &err), c.status) << c.args;
    EXPECT_EQ(err.rfind(std::string("kivra-record: ") + c.message, 0), 0u) << c.args << " said: " << err;
    EXPECT_EQ(FilesIn(dir), baseline) << c.args;
    ExpectOneLine(err, false, c.args);
  }
  EXPECT_EQ(ReadFile(dir + "/old.mp4"), "an earlier clip");
}
