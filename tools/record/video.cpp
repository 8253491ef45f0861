// The recorder's video clips: H.264 in MP4 and VP9 in WebM, through FFmpeg's libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <map>

#include "record.h"
#include "render/render.h"

namespace {

// What each container holds and how its encoder is driven. The settings are the fastest that keep
// the default quality's picture (docs/recording.md): an 800x600 clip is written faster than it plays
// on two cores, busy or not.
struct VideoCodec {
  const char *container;  // the muxer's name
  const char *encoder;    // the encoder's name in libavcodec
  const char *what;       // for messages
  int worstCrf;           // the encoder's constant-quality scale runs from 0 (best) to this
  int defaultQuality;     // --quality when not given: the knee of the measured table, where each
                          //   step up costs half as many bytes again for a decibel or less
  bool evenSides;         // 4:2:0 in this encoder needs even sides
};
// Both defaults give the default picture about 34 dB against the exact frames.
const VideoCodec MP4 = {"mp4", "libx264", "H.264", 51, 60, true};
const VideoCodec WEBM = {"webm", "libvpx-vp9", "VP9", 63, 50, false};

// Above this many pixels a second (800x600 at 66 frames a second) x264 takes its fastest preset,
// so that a busy 1920x1080 clip at 60 frames a second is written as fast as it plays on two cores;
// its files are some three times as large at the same quality.
const double FAST_PIXEL_RATE = 32e6;

const VideoCodec *codec;
AVFormatContext *muxer;
AVCodecContext *encoder;
AVStream *stream;
SwsContext *converter;
AVFrame *frame;    // the last kept picture in the encoder's pixels, sent once its duration is known
bool pending;      // `frame` holds a picture not yet sent
AVPacket *packet;
// Each sent frame's duration by its time stamp, for the packets that come out later and reordered.
std::map<int64_t, int64_t> durations;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// The constant-quality figure for --quality 0..100: 100 is the scale's best, 0 its worst.
int CrfOf(int quality) { return static_cast<int>(std::lround(codec->worstCrf * (100 - quality) / 100.0)); }

void SetOption(const char *name, const char *value) { av_opt_set(encoder->priv_data, name, value, 0); }

// Every packet the encoder has ready goes to the file, with its frame's duration.
bool DrainPackets(const std::string &name, std::string *error) {
  for (;;) {
    const int code = avcodec_receive_packet(encoder, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) return Fail(error, name + ": " + codec->what + " encoder: " + AvError(code));
    const auto duration = durations.find(packet->pts);
    if (duration != durations.end()) {
      packet->duration = duration->second;
      durations.erase(duration);
    }
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int written = av_interleaved_write_frame(muxer, packet);
    if (written < 0) return Fail(error, name + ": cannot write: " + AvError(written));
  }
}

bool SendPending(int64_t end, const std::string &name, std::string *error) {
  if (!pending) return true;
  pending = false;
  durations[frame->pts] = end - frame->pts;
  const int code = avcodec_send_frame(encoder, frame);
  if (code < 0) return Fail(error, name + ": " + codec->what + " encoder: " + AvError(code));
  return DrainPackets(name, error);
}

}  // namespace

bool VideoKindOf(OutputKind kind) { return kind == OUTPUT_MP4 || kind == OUTPUT_WEBM; }

bool OpenVideo(OutputKind kind, const std::string &name, const std::string &shown, int width, int height,
               int quality, int ticksPerSecond, double framesPerSecond, std::string *error) {
  const AVRational timeBase = {1, ticksPerSecond};
  CloseVideo();
  av_log_set_level(AV_LOG_QUIET);
  codec = kind == OUTPUT_MP4 ? &MP4 : &WEBM;
  const AVCodec *found = avcodec_find_encoder_by_name(codec->encoder);
  if (!found) {
    return Fail(error, shown + ": this FFmpeg has no " + codec->what + " encoder (" + codec->encoder + ")");
  }
  const std::string failed = shown + ": cannot start the " + codec->what + " encoder: ";
  if (avformat_alloc_output_context2(&muxer, nullptr, codec->container, name.c_str()) < 0) {
    return Fail(error, failed + "no " + codec->container + " muxer");
  }
  encoder = avcodec_alloc_context3(found);
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  stream = avformat_new_stream(muxer, nullptr);
  if (!encoder || !frame || !packet || !stream) return Fail(error, failed + "not enough memory");
  encoder->width = codec->evenSides ? width & ~1 : width;
  encoder->height = codec->evenSides ? height & ~1 : height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = timeBase;
  // The pace the encoders' rate control assumes: the rate, or a journal's frames over its length.
  encoder->framerate = av_d2q(framesPerSecond, 1000000);
  // The picture is sRGB; the clip says so as HD video does, which browsers honour.
  encoder->colorspace = AVCOL_SPC_BT709;
  encoder->color_primaries = AVCOL_PRI_BT709;
  encoder->color_trc = AVCOL_TRC_BT709;
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->thread_count = av_cpu_count();
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // No random identifier and no library versions in the file: the same recording, the same bytes.
  muxer->flags |= AVFMT_FLAG_BITEXACT;
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  const std::string crf = std::to_string(CrfOf(quality >= 0 ? quality : codec->defaultQuality));
  SetOption("crf", crf.c_str());
  if (kind == OUTPUT_MP4) {
    SetOption("preset", static_cast<double>(encoder->width) * encoder->height * framesPerSecond > FAST_PIXEL_RATE
                            ? "ultrafast" : "veryfast");
  } else {
    // Constant quality needs no bit rate; rows coded in parallel use the threads within a frame.
    encoder->bit_rate = 0;
    SetOption("deadline", "realtime");
    SetOption("cpu-used", "6");
    SetOption("row-mt", "1");
  }
  // The encoder starts its threads as it opens.
  int code = 0;
  WithSignalsHeld([&] { code = avcodec_open2(encoder, found, nullptr); });
  if (code < 0) return Fail(error, failed + AvError(code));
  code = avcodec_parameters_from_context(stream->codecpar, encoder);
  if (code < 0) return Fail(error, failed + AvError(code));
  stream->time_base = timeBase;
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  if (av_frame_get_buffer(frame, 0) < 0) return Fail(error, failed + "not enough memory");
  converter = sws_getContext(encoder->width, encoder->height, AV_PIX_FMT_RGB24, encoder->width, encoder->height,
                             AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!converter) return Fail(error, failed + "no RGB to YUV converter");
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  code = avio_open(&muxer->pb, name.c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return Fail(error, shown + ": cannot write: " + AvError(code));
  AVDictionary *options = nullptr;
  // The index before the pictures, so that a clip plays while it downloads.
  if (kind == OUTPUT_MP4) av_dict_set(&options, "movflags", "+faststart", 0);
  code = avformat_write_header(muxer, &options);
  av_dict_free(&options);
  if (code < 0) return Fail(error, shown + ": cannot write: " + AvError(code));
  return true;
}

bool EncodeVideoFrame(const uint8_t *rgb, int rgbWidth, int64_t time, const std::string &shown, std::string *error) {
  if (!SendPending(time, shown, error)) return false;
  if (av_frame_make_writable(frame) < 0) return Fail(error, shown + ": not enough memory for a frame");
  const uint8_t *planes[1] = {rgb};
  const int strides[1] = {rgbWidth * 3};
  sws_scale(converter, planes, strides, 0, encoder->height, frame->data, frame->linesize);
  frame->pts = time;
  pending = true;
  return true;
}

bool FinishVideo(int64_t end, const std::string &shown, std::string *error) {
  if (!SendPending(end, shown, error)) return false;
  const int code = avcodec_send_frame(encoder, nullptr);
  if (code < 0) return Fail(error, shown + ": " + codec->what + " encoder: " + AvError(code));
  if (!DrainPackets(shown, error)) return false;
  const int trailer = av_write_trailer(muxer);
  const int closed = avio_closep(&muxer->pb);
  if (trailer < 0 || closed < 0) return Fail(error, shown + ": cannot write: " + AvError(trailer < 0 ? trailer : closed));
  CloseVideo();
  return true;
}

void CloseVideo() {
  if (muxer && muxer->pb) avio_closep(&muxer->pb);
  avformat_free_context(muxer);
  muxer = nullptr;
  stream = nullptr;
  avcodec_free_context(&encoder);
  av_frame_free(&frame);
  av_packet_free(&packet);
  sws_freeContext(converter);
  converter = nullptr;
  pending = false;
  durations.clear();
}
