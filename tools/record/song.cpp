// A song read whole: demuxed and decoded by libavformat and libavcodec, made mono (and, for a clip's
// track, kept in one or two channels) at one rate by libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <climits>

#include "song.h"
#include "app/options.h"

namespace {

// What one reading holds, freed however it ends.
struct SongReading {
  AVFormatContext *demuxer = nullptr;
  AVCodecContext *decoder = nullptr;
  SwrContext *mixer = nullptr;   // to mono
  SwrContext *keeper = nullptr;  // to the track's channels; nullptr without a track
  int channels = 1;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  int stream = -1;
  ~SongReading() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&mixer);
    swr_free(&keeper);
    avcodec_free_context(&decoder);
    avformat_close_input(&demuxer);
  }
};

std::string Reason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(code, text, sizeof text);
  return text;
}

// The samples of one decoded frame (or, with none, what the converter still holds) added to `out`
// in `channels` interleaved.
bool Convert(SwrContext *converter, const AVFrame *frame, int channels, std::vector<float> *out) {
  const int in = frame ? frame->nb_samples : 0;
  const int room = swr_get_out_samples(converter, in);
  if (room < 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(room) * channels);
  uint8_t *to = reinterpret_cast<uint8_t *>(out->data() + at);
  const int made = swr_convert(converter, &to, room, frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, in);
  if (made < 0) return false;
  out->resize(at + static_cast<size_t>(made) * channels);
  return true;
}

// The mono samples and the track, from one decoded frame or from what the converters hold.
bool Mix(SongReading *r, const AVFrame *frame, Song *song) {
  return Convert(r->mixer, frame, 1, &song->samples) && (!r->keeper || Convert(r->keeper, frame, r->channels, &song->track));
}

// Every frame the decoder has ready; false on a corrupt one.
bool Drain(SongReading *r, Song *song, int *code) {
  for (;;) {
    *code = avcodec_receive_frame(r->decoder, r->frame);
    if (*code == AVERROR(EAGAIN) || *code == AVERROR_EOF) return true;
    if (*code < 0) return false;
    const bool mixed = Mix(r, r->frame, song);
    av_frame_unref(r->frame);
    if (!mixed) return false;
  }
}

// A converter of the decoder's sound to `layout` as float at `rate`.
bool StartConverter(SongReading *r, SwrContext **converter, AVChannelLayout *layout, int rate) {
  return swr_alloc_set_opts2(converter, layout, AV_SAMPLE_FMT_FLT, rate, &r->decoder->ch_layout, r->decoder->sample_fmt,
                             r->decoder->sample_rate, 0, nullptr) >= 0 &&
         swr_init(*converter) >= 0;
}

bool Open(SongReading *r, const std::string &path, int rate, bool withTrack, std::string *why) {
  int code = avformat_open_input(&r->demuxer, path.c_str(), nullptr, nullptr);
  if (code < 0) return *why = "cannot be read: " + Reason(code), false;
  if ((code = avformat_find_stream_info(r->demuxer, nullptr)) < 0) return *why = "cannot be read: " + Reason(code), false;
  const AVCodec *codec = nullptr;
  r->stream = av_find_best_stream(r->demuxer, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (r->stream < 0) return *why = "holds no sound", false;
  r->decoder = avcodec_alloc_context3(codec);
  if (!r->decoder || avcodec_parameters_to_context(r->decoder, r->demuxer->streams[r->stream]->codecpar) < 0) {
    return *why = "has a sound the recorder cannot decode", false;
  }
  // A damaged frame is an error, not a moment of concealed sound: the clip would not be the song.
  r->decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
  if ((code = avcodec_open2(r->decoder, codec, nullptr)) < 0) return *why = "has a sound the recorder cannot decode: " + Reason(code), false;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO, stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (!StartConverter(r, &r->mixer, &mono, rate)) return *why = "has a sound the recorder cannot mix to mono", false;
  r->channels = r->decoder->ch_layout.nb_channels == 1 ? 1 : 2;
  if (withTrack && !StartConverter(r, &r->keeper, r->channels == 1 ? &mono : &stereo, rate)) {
    return *why = "has a sound the recorder cannot convert", false;
  }
  r->packet = av_packet_alloc();
  r->frame = av_frame_alloc();
  return r->packet && r->frame ? true : (*why = "cannot be read: out of memory", false);
}

}  // namespace

bool ReadSong(const std::string &path, int rate, Song *song, std::string *error, bool withTrack) {
  *song = Song{rate, {}, 1, {}};
  SongReading r;
  std::string why;
  const auto fail = [&](const std::string &reason) {
    // Named whole, as any file the recorder reads: a long directory would hide which song it was.
    *error = "the song " + Quoted(path, PATH_MAX) + " " + reason;
    song->samples.clear();
    song->track.clear();
    return false;
  };
  // The libraries' own complaints would be lines besides the one the recorder writes.
  av_log_set_level(AV_LOG_QUIET);
  if (!Open(&r, path, rate, withTrack, &why)) return fail(why);
  song->channels = r.channels;
  int code;
  while ((code = av_read_frame(r.demuxer, r.packet)) >= 0) {
    const bool sound = r.packet->stream_index == r.stream;
    if (sound) code = avcodec_send_packet(r.decoder, r.packet);
    av_packet_unref(r.packet);
    if (sound && (code < 0 || !Drain(&r, song, &code))) return fail("is corrupt: " + Reason(code));
  }
  if (code != AVERROR_EOF) return fail("breaks off: " + Reason(code));
  if ((code = avcodec_send_packet(r.decoder, nullptr)) < 0 || !Drain(&r, song, &code)) return fail("is corrupt: " + Reason(code));
  if (!Mix(&r, nullptr, song)) return fail("cannot be mixed to mono");
  if (song->samples.empty()) return fail("holds no sound");
  return true;
}
