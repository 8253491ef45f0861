// The recorder's video clips: H.264 in MP4 and VP9 in WebM, with a song's sound as AAC or Opus,
// through FFmpeg's libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "record.h"
#include "render/render.h"

namespace {

// What each container holds and how its encoder is driven: the encoder's options, then the
// muxer's. The settings are the fastest that keep the default quality's picture
// (docs/recording.md): an 800x600 clip is written faster than it plays on two cores, busy or not.
struct VideoCodec {
  OutputKind kind;
  const char *container;  // the muxer's name
  const char *encoder;    // the encoder's name in libavcodec
  const char *what;       // for messages
  int worstCrf;           // the encoder's constant-quality scale runs from 0 (best) to this
  int crfPerHalving;      // within --max-size a try after one too large raises the figure by this
                          //   for each halving of the bytes it needs
  bool laterUncapped;     // and codes at that figure alone, rather than also under a lower cap
  bool evenSides;         // 4:2:0 in this encoder needs even sides
  const char *options;    // "name=value:...", for the encoder (and its context)
  const char *fastOptions;  // instead, above FAST_PIXEL_RATE
  // The encoder's rate control for an average of at most %1$lld bits a second over the clip, its
  // quantizer at least %2$d (CAP_QUANTIZER_ABOVE_CRF), so that a calm clip stays about as small as
  // at its constant quality.
  const char *capOptions;
  const char *muxerOptions;
};
// VP9 at constant quality needs no bit rate; rows coded in parallel use the threads within a frame.
// Under a cap VP9 keeps its constant quality as the best it may reach; x264 takes its average bit
// rate with the figure as its smallest quantizer, since a cap on its buffer (VBV) gives other bytes
// each time on several threads, frame or sliced.
// An MP4's index comes before the pictures, so that a clip plays while it downloads.
const VideoCodec VIDEO_CODECS[] = {
    {OUTPUT_MP4, "mp4", "libx264", "H.264", 51, 6, false, true, "preset=veryfast", "preset=ultrafast:x264-params=cabac=1:8x8dct=1",
     "crf=-1:b=%1$lld:qmin=%2$d", "movflags=+faststart"},
    {OUTPUT_WEBM, "webm", "libvpx-vp9", "VP9", 63, 8, true, false, "b=0:deadline=realtime:cpu-used=6:row-mt=1",
     "b=0:deadline=realtime:cpu-used=6:row-mt=1", "b=%1$lld", ""},
};

// Under --max-size the smallest quantizer is the constant-quality figure and this much: x264's quantizers
// at a crf lie above it, and with the figure itself the default picture's capped clip came to 1.5
// times its size at that crf, with 6 more 1.04 times (busy, the cap holds either way).
const int CAP_QUANTIZER_ABOVE_CRF = 6;
// What a clip's container adds to its pictures at most: the header and index, and each frame's
// entries in it.
const long long CONTAINER_BYTES = 8192;
const long long CONTAINER_FRAME_BYTES = 48;
// Without --max-size and --quality a clip's bits a second are capped at this many a pixel shown:
// 4.3 Mbit/s at 800x600 and 60 frames a second, so that a busy session of 15 s comes to less than
// 10 MB, which chat services take (docs/recording.md); a calm picture stays below it at its quality.
const double DEFAULT_CAP_BITS_PER_PIXEL = 0.15;
// The default cap is at least this many bits a second: a small clip's pixels are each more of the
// picture, and 0.15 bits of them took a 160x120 clip at 20 frames a second below 28 dB.
const double DEFAULT_CAP_LEAST = 1e6;

// Above this many pixels a second (800x600 at 66 frames a second) x264 takes its fastest preset
// with CABAC and the 8x8 transform, which make it High profile, as players expect of HD video: on
// two cores of a machine loaded 15 on 15 processors a busy 1920x1080 clip at 60 frames a second was
// written at 64 frames a second, where superfast gave 37 and veryfast less (docs/recording.md).
// The plain fastest preset is Constrained Baseline.
const double FAST_PIXEL_RATE = 32e6;

// An encoder and its stream in the file, with a frame on its way in and a packet on its way out.
struct CodedStream {
  const char *what = nullptr;  // the codec, for messages
  AVCodecContext *encoder = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
};

// Everything the writer holds for its clip.
struct VideoWriter {
  const VideoCodec *codec = nullptr;
  AVFormatContext *muxer = nullptr;
  // Its frame: the last kept picture in the encoder's pixels, sent once its duration is known.
  CodedStream pictures;
  SwsContext *converter = nullptr;  // for a picture WindowToYuv does not convert
  bool pending = false;      // `pictures.frame` holds a picture not yet sent
  // Each sent frame's duration by its time stamp, for the packets that come out later and reordered.
  std::map<int64_t, int64_t> durations;
  long written = 0;  // pictures in the file so far
} video;

// The sound each container carries: the first row of its kind whose encoder this FFmpeg has. Both
// encoders take the song at the hearing's rate, which is Opus's own. The bit rates, 192 kb/s of AAC
// and 128 kb/s of Opus for a stereo song, are the usual choices for music in each.
struct SoundCodec {
  OutputKind kind;
  const char *encoder;     // the encoder's name in libavcodec
  const char *what;        // for messages
  long bitsPerChannel;     // bits a second for each channel
  const char *options;     // "name=value:...", for the encoder
};
const SoundCodec SOUND_CODECS[] = {
    {OUTPUT_MP4, "aac", "AAC", 96000, ""},
    // FFmpeg's own Opus encoder, where it was built without libopus, is called experimental.
    {OUTPUT_WEBM, "libopus", "Opus", 64000, ""},
    {OUTPUT_WEBM, "opus", "Opus", 64000, "strict=experimental"},
};

// Everything the writer holds for the clip's sound track.
struct SoundWriter {
  const SoundCodec *codec = nullptr;
  CodedStream track;
  int64_t sent = 0;  // the track's samples handed to the encoder, from the clip's start
} soundTrack;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  return av_make_error_string(text, sizeof(text), code);
}

// A kept frame's time stamp: the session's milliseconds, or its number at the rate.
int64_t VideoTime(const OutputClip &clip, long frame) {
  return clip.style.times.empty() ? frame : clip.style.times[static_cast<size_t>(frame)];
}

// `frame` into the stream's encoder (nullptr: the clip's end), then every packet it has ready into
// the file: a picture's with its frame's duration, and only while the file keeps within --max-size.
bool EncodeStream(const CodedStream &coded, const AVFrame *frame, const OutputClip &clip, std::string *error) {
  const std::string failed = clip.path + ": " + coded.what + " encoder: ";
  AVPacket *packet = coded.packet;
  const int sent = avcodec_send_frame(coded.encoder, frame);
  if (sent < 0) return Fail(error, failed + AvError(sent));
  const bool pictures = &coded == &video.pictures;
  for (;;) {
    const int code = avcodec_receive_packet(coded.encoder, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) return Fail(error, failed + AvError(code));
    const auto duration = pictures ? video.durations.find(packet->pts) : video.durations.end();
    if (duration != video.durations.end()) {
      packet->duration = duration->second;
      video.durations.erase(duration);
    }
    av_packet_rescale_ts(packet, coded.encoder->time_base, coded.stream->time_base);
    packet->stream_index = coded.stream->index;
    const int written = av_interleaved_write_frame(video.muxer, packet);
    if (written < 0) return Fail(error, clip.path + ": cannot write: " + AvError(written));
    if (!pictures) continue;
    video.written++;
    if (!WithinMaxSize(clip, avio_tell(video.muxer->pb), video.written, clip.style.frames, error)) return false;
  }
}

bool SendPending(int64_t end, const OutputClip &clip, std::string *error) {
  if (!video.pending) return true;
  video.pending = false;
  video.durations[video.pictures.frame->pts] = end - video.pictures.frame->pts;
  return EncodeStream(video.pictures, video.pictures.frame, clip, error);
}

// The encoder of `found`, called `what`, with its stream in the file, its frame and its packet. No
// library versions in its headers: the same recording, the same bytes.
bool AddStream(CodedStream *coded, const AVCodec *found, const char *what, const std::string &failed,
               std::string *error) {
  coded->what = what;
  coded->encoder = avcodec_alloc_context3(found);
  coded->frame = av_frame_alloc();
  coded->packet = av_packet_alloc();
  coded->stream = avformat_new_stream(video.muxer, nullptr);
  if (!coded->encoder || !coded->frame || !coded->packet || !coded->stream) return Fail(error, failed + "not enough memory");
  if (video.muxer->oformat->flags & AVFMT_GLOBALHEADER) coded->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  coded->encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  return true;
}

// Opens the encoder with `settings`, which it takes, and gives its stream what it opened with; an
// option it does not know is a fault here, not a setting silently lost. An encoder starts its
// threads as it opens.
bool OpenStream(CodedStream *coded, const AVCodec *found, AVDictionary *settings, const std::string &failed,
                std::string *error) {
  int code = 0;
  WithSignalsHeld([&] { code = avcodec_open2(coded->encoder, found, &settings); });
  const AVDictionaryEntry *unknown = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string name = unknown ? unknown->key : "";
  av_dict_free(&settings);
  if (code < 0) return Fail(error, failed + AvError(code));
  if (!name.empty()) return Fail(error, failed + "no option " + name);
  code = avcodec_parameters_from_context(coded->stream->codecpar, coded->encoder);
  if (code < 0) return Fail(error, failed + AvError(code));
  coded->stream->time_base = coded->encoder->time_base;
  return true;
}

// The encoder opened with the quality's constant-quality figure and the codec's options.
bool OpenEncoder(const AVCodec *found, int crf, const char *options, long long cap, int floor,
                 const std::string &failed, std::string *error) {
  AVDictionary *settings = nullptr;
  av_dict_set(&settings, "crf", std::to_string(crf).c_str(), 0);
  av_dict_parse_string(&settings, options, "=", ":", 0);
  if (cap > 0) {
    char capped[256];
    snprintf(capped, sizeof(capped), video.codec->capOptions, cap, floor);
    av_dict_parse_string(&settings, capped, "=", ":", 0);
  }
  return OpenStream(&video.pictures, found, settings, failed, error);
}

// The muxer's options, then the file's header.
bool WriteVideoHeader(const std::string &shown, std::string *error) {
  AVDictionary *options = nullptr;
  av_dict_parse_string(&options, video.codec->muxerOptions, "=", ":", 0);
  const int code = avformat_write_header(video.muxer, &options);
  av_dict_free(&options);
  return code >= 0 || Fail(error, shown + ": cannot write: " + AvError(code));
}

// The row for a clip of `kind` and the encoder it names, or nullptr.
const SoundCodec *SoundCodecOf(OutputKind kind, const AVCodec **found) {
  for (const SoundCodec &codec : SOUND_CODECS) {
    if (codec.kind == kind && (*found = avcodec_find_encoder_by_name(codec.encoder))) return &codec;
  }
  return nullptr;
}

// Float samples, interleaved where the encoder takes them so, else a plane a channel.
AVSampleFormat SoundFormatOf(const AVCodec *found) {
  for (const AVSampleFormat *format = found->sample_fmts; format && *format != AV_SAMPLE_FMT_NONE; format++) {
    if (*format == AV_SAMPLE_FMT_FLT) return AV_SAMPLE_FMT_FLT;
  }
  return AV_SAMPLE_FMT_FLTP;
}

// The sound encoder and its stream, before the file's header is written.
bool BeginSound(const OutputClip &clip, std::string *error) {
  const AVCodec *found = nullptr;
  soundTrack.codec = SoundCodecOf(clip.format->kind, &found);
  if (!soundTrack.codec) return Fail(error, clip.path + ": this FFmpeg has no encoder for its sound");
  const std::string cannot = clip.path + ": cannot start the " + soundTrack.codec->what + " encoder: ";
  if (!AddStream(&soundTrack.track, found, soundTrack.codec->what, cannot, error)) return false;
  AVCodecContext *encoder = soundTrack.track.encoder;
  encoder->sample_fmt = SoundFormatOf(found);
  encoder->sample_rate = SONG_RATE;
  av_channel_layout_default(&encoder->ch_layout, clip.style.song->channels);
  encoder->bit_rate = soundTrack.codec->bitsPerChannel * clip.style.song->channels;
  encoder->time_base = {1, SONG_RATE};
  AVDictionary *settings = nullptr;
  av_dict_parse_string(&settings, soundTrack.codec->options, "=", ":", 0);
  return OpenStream(&soundTrack.track, found, settings, cannot, error);
}

// The track up to `end` samples from the clip's start, in the encoder's frames: the song, then
// silence once it has ended. `last` sends what is left as a shorter frame.
bool SendSound(int64_t end, bool last, const OutputClip &clip, std::string *error) {
  AVCodecContext *encoder = soundTrack.track.encoder;
  AVFrame *frame = soundTrack.track.frame;
  if (!encoder) return true;
  const Song &song = *clip.style.song;
  const int channels = song.channels;
  const int64_t songLength = static_cast<int64_t>(song.track.size() / channels);
  const int64_t first = std::llround(clip.style.songStart * SONG_RATE);  // the song's sample at the clip's start
  const int size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
  const bool shortLast = encoder->codec->capabilities &
                         (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  while (soundTrack.sent + size <= end || (last && soundTrack.sent < end)) {
    const int count = static_cast<int>(std::min<int64_t>(size, end - soundTrack.sent));
    av_frame_unref(frame);
    frame->format = encoder->sample_fmt;
    frame->sample_rate = SONG_RATE;
    frame->nb_samples = shortLast ? count : size;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) return Fail(error, clip.path + ": not enough memory for the sound");
    const bool planar = encoder->sample_fmt == AV_SAMPLE_FMT_FLTP;
    for (int i = 0; i < frame->nb_samples; i++) {
      const int64_t at = first + soundTrack.sent + i;
      for (int c = 0; c < channels; c++) {
        const float sample = i < count && at < songLength ? song.track[static_cast<size_t>(at * channels + c)] : 0.0f;
        if (planar) {
          reinterpret_cast<float *>(frame->extended_data[c])[i] = sample;
        } else {
          reinterpret_cast<float *>(frame->data[0])[i * channels + c] = sample;
        }
      }
    }
    frame->pts = soundTrack.sent;
    soundTrack.sent += count;
    if (!EncodeStream(soundTrack.track, frame, clip, error)) return false;
  }
  return true;
}

// The track to the clip's end, and what the encoder still holds.
bool EndSound(int64_t end, const OutputClip &clip, std::string *error) {
  if (!soundTrack.track.encoder) return true;
  return SendSound(end, true, clip, error) && EncodeStream(soundTrack.track, nullptr, clip, error);
}

// A video time stamp as the track's samples from the clip's start.
int64_t SoundSamplesAt(int64_t time) { return av_rescale_q(time, video.pictures.encoder->time_base, {1, SONG_RATE}); }

// The cap on the clip's bits a second: the default's, or the one that keeps it within --max-size,
// the pictures' share of the bytes aimed at over the clip's length; 0 without one. Says what it
// chose.
long long RateCap(const OutputClip &clip, int width, int height, double framesPerSecond) {
  const ClipStyle &style = clip.style;
  if (style.maxBytes <= 0 && style.quality < 0) {
    return static_cast<long long>(std::max(DEFAULT_CAP_BITS_PER_PIXEL * width * height * framesPerSecond, DEFAULT_CAP_LEAST));
  }
  if (style.maxBytes <= 0) return 0;
  // A later try of a codec that fits by its figure alone is of constant quality.
  if (style.tries > 0 && video.codec->laterUncapped) {
    sizeFit.chosen = std::string(video.codec->what) + " of constant quality";
    return 0;
  }
  const long long aimed = AimedBytes(style);
  const long long pictures = aimed - CONTAINER_BYTES - CONTAINER_FRAME_BYTES * style.frames;
  const double seconds = std::max<double>(style.lengthMs, 1000.0 / std::max(framesPerSecond, 1.0)) / 1000.0;
  // The encoders take no cap below a kilobit a second.
  const long long cap = std::max(static_cast<long long>(pictures * 8 / seconds), 1000LL);
  sizeFit.aimed = aimed;
  sizeFit.impossible = pictures <= 0;
  char chosen[160];
  snprintf(chosen, sizeof(chosen), "%s capped at %.0f kbit/s over %.2f s, aiming at %lld bytes", video.codec->what,
           cap / 1000.0, seconds, aimed);
  sizeFit.chosen = chosen;
  return cap;
}

// The constant-quality figure of this try: the quality's (--quality 100 the scale's best, 0 its
// worst), or within --max-size after a try that came out larger, the last try's raised by as many
// halvings as it was over, at least 2 (x264's halves the bytes every 6, libvpx's about every 8).
// Neither rate control follows its target on a short busy clip: over 3 s x264's average rate made
// 1.7 MB aiming at 0.95, and VP9 made more under a lower cap, a third more than at its worst figure
// without one. x264 then takes the figure as its smallest quantizer under its lower cap, VP9 the
// figure alone.
int FitCrf(const OutputClip &clip) {
  const ClipStyle &style = clip.style;
  int crf = static_cast<int>(std::lround(video.codec->worstCrf * (100 - clip.quality) / 100.0));
  const int step = video.codec->crfPerHalving;
  if (style.maxBytes > 0 && style.tries > 0 && step > 0 && style.lastQuality >= 0) {
    const double over = static_cast<double>(style.lastBytes) / (style.maxBytes * SIZE_AIM);
    crf = std::min(video.codec->worstCrf, style.lastQuality + std::max(2, static_cast<int>(std::ceil(std::log2(over) * step))));
    sizeFit.impossible = sizeFit.impossible || style.lastQuality >= video.codec->worstCrf;
  }
  if (style.maxBytes > 0 && step > 0) {
    sizeFit.quality = crf;
    sizeFit.chosen += ", crf " + std::to_string(crf);
  }
  return crf;
}

}  // namespace

bool CarriesSound(OutputKind kind) {
  const AVCodec *found = nullptr;
  return SoundCodecOf(kind, &found) != nullptr;
}

// The fourth byte is left alone, and the converter gives the same picture as from the channels
// taken out as red, green, blue.
AVPixelFormat WindowPixelFormat() {
  struct Layout {
    int red, green, blue;
    AVPixelFormat format;
  };
  const Layout layouts[] = {
      {2, 1, 0, AV_PIX_FMT_BGR0},
      {0, 1, 2, AV_PIX_FMT_RGB0},
      {3, 2, 1, AV_PIX_FMT_0BGR},
      {1, 2, 3, AV_PIX_FMT_0RGB},
  };
  const WindowBytes bytes = WindowBytesOf();
  for (const Layout &layout : layouts) {
    if (layout.red == bytes.red && layout.green == bytes.green && layout.blue == bytes.blue) return layout.format;
  }
  return AV_PIX_FMT_NONE;
}

bool BeginVideo(OutputClip *clip, std::string *error) {
  const std::string &name = clip->temporaryNames[0];
  const std::string &shown = clip->path;
  // Timed by the session in milliseconds, or in whole frames at the rate.
  const std::vector<long long> &times = clip->style.times;
  const AVRational timeBase = {1, times.empty() ? clip->rate : 1000};
  // The pace the encoders' rate control assumes: the rate, or a journal's frames over its length.
  const double framesPerSecond = times.empty() ? clip->rate : (times.size() - 1) * 1000.0 / std::max(times.back(), 1LL);
  av_log_set_level(AV_LOG_QUIET);
  for (const VideoCodec &codec : VIDEO_CODECS) {
    if (codec.kind == clip->format->kind) video.codec = &codec;
  }
  const VideoCodec *codec = video.codec;
  const AVCodec *found = avcodec_find_encoder_by_name(codec->encoder);
  if (!found) {
    return Fail(error, shown + ": this FFmpeg has no " + codec->what + " encoder (" + codec->encoder + ")");
  }
  const std::string failed = shown + ": cannot start the " + codec->what + " encoder: ";
  if (avformat_alloc_output_context2(&video.muxer, nullptr, codec->container, name.c_str()) < 0) {
    return Fail(error, failed + "no " + codec->container + " muxer");
  }
  if (!AddStream(&video.pictures, found, codec->what, failed, error)) return false;
  AVCodecContext *encoder = video.pictures.encoder;
  AVFrame *frame = video.pictures.frame;
  encoder->width = codec->evenSides ? clip->width & ~1 : clip->width;
  encoder->height = codec->evenSides ? clip->height & ~1 : clip->height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = timeBase;
  encoder->framerate = av_d2q(framesPerSecond, 1000000);
  // The picture is sRGB; the clip says so as HD video does, which browsers honour.
  encoder->colorspace = AVCOL_SPC_BT709;
  encoder->color_primaries = AVCOL_PRI_BT709;
  encoder->color_trc = AVCOL_TRC_BT709;
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->thread_count = av_cpu_count();
  // No random identifier and no library versions in the file: the same recording, the same bytes.
  video.muxer->flags |= AVFMT_FLAG_BITEXACT;
  const bool fast = static_cast<double>(encoder->width) * encoder->height * framesPerSecond > FAST_PIXEL_RATE;
  const long long cap = RateCap(*clip, encoder->width, encoder->height, framesPerSecond);
  const int crf = FitCrf(*clip);
  // The default cap keeps the figure itself as the floor: a small clip, well within its cap, keeps
  // its quality (at 400x300, 6 more took a paced journal's clip below 28 dB).
  const int floor = crf + (clip->style.maxBytes > 0 ? CAP_QUANTIZER_ABOVE_CRF : 0);
  if (!OpenEncoder(found, crf, fast ? codec->fastOptions : codec->options, cap, floor, failed, error)) return false;
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  if (av_frame_get_buffer(frame, 0) < 0) return Fail(error, failed + "not enough memory");
  if (!WindowYuvFits(encoder->height)) {
    const AVPixelFormat window = WindowPixelFormat();
    if (window == AV_PIX_FMT_NONE) return Fail(error, failed + "the window's pixels have no FFmpeg format");
    video.converter = sws_getContext(encoder->width, encoder->height, window, encoder->width, encoder->height,
                                     AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!video.converter) return Fail(error, failed + "no RGB to YUV converter");
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(video.converter, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  if (clip->style.song && !BeginSound(*clip, error)) return false;
  const int code = avio_open(&video.muxer->pb, name.c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return Fail(error, shown + ": cannot write: " + AvError(code));
  return WriteVideoHeader(shown, error);
}

bool AddVideoFrame(OutputClip *clip, std::string *error) {
  const int64_t time = VideoTime(*clip, clip->kept);
  if (!SendPending(time, *clip, error) || !SendSound(SoundSamplesAt(time), false, *clip, error)) return false;
  AVFrame *frame = video.pictures.frame;
  if (av_frame_make_writable(frame) < 0) return Fail(error, clip->path + ": not enough memory for a frame");
  if (video.converter) {
    const uint8_t *planes[1] = {clip->pixels};
    const int strides[1] = {clip->stride};
    sws_scale(video.converter, planes, strides, 0, frame->height, frame->data, frame->linesize);
  } else {
    WindowToYuv(clip->pixels, clip->stride, frame->width, frame->height, frame->data, frame->linesize);
  }
  frame->pts = time;
  video.pending = true;
  return true;
}

bool EndVideo(OutputClip *clip, std::string *error) {
  const std::string &shown = clip->path;
  const int64_t end = VideoTime(*clip, clip->kept);
  if (!SendPending(end, *clip, error) || !EncodeStream(video.pictures, nullptr, *clip, error)) return false;
  if (!EndSound(SoundSamplesAt(end), *clip, error)) return false;
  const int trailer = av_write_trailer(video.muxer);
  const int closed = avio_closep(&video.muxer->pb);
  if (trailer < 0 || closed < 0) return Fail(error, shown + ": cannot write: " + AvError(trailer < 0 ? trailer : closed));
  ReleaseVideo();
  return true;
}

void ReleaseVideo() {
  if (video.muxer && video.muxer->pb) avio_closep(&video.muxer->pb);
  avformat_free_context(video.muxer);
  sws_freeContext(video.converter);
  for (CodedStream *coded : {&video.pictures, &soundTrack.track}) {
    avcodec_free_context(&coded->encoder);
    av_frame_free(&coded->frame);
    av_packet_free(&coded->packet);
  }
  video = VideoWriter();
  soundTrack = SoundWriter();
}
