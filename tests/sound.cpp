// Sounds made inside the tests, written to files through FFmpeg's libraries, and onsets scored
// against where they truly are.
#include "sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdio>
#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double LEAD_SECONDS = 1, TAIL_SECONDS = 2;
constexpr float NOISE_AMPLITUDE = 0.05f;   // -26 dB below the clicks
constexpr float BASS_AMPLITUDE = 0.25f;
constexpr float CLICK_AMPLITUDE = 0.6f;
constexpr double CLICK_HZ = 2500, CLICK_DECAY_SECONDS = 0.006;
constexpr double BASS_NOTES_HZ[] = {55, 73.42, 82.41, 65.41};
constexpr double FADE_SECONDS = 0.02;  // the music's end: cut off, the bass would end in a click

// A generator of our own: the same noise on every machine and library.
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

}  // namespace

ClickTrack MakeClickTrack(int rate, double bpm, double musicSeconds, float gain, unsigned seed) {
  ClickTrack track;
  track.rate = rate;
  track.musicStart = LEAD_SECONDS;
  track.musicEnd = LEAD_SECONDS + musicSeconds;
  const long total = std::lround((track.musicEnd + TAIL_SECONDS) * rate);
  track.samples.assign(static_cast<size_t>(total), 0.0f);
  Noise noise{seed};
  const double beat = 60 / bpm;
  double bassPhase = 0;
  const long first = std::lround(track.musicStart * rate), last = std::lround(track.musicEnd * rate);
  for (long i = first; i < last; i++) {
    const double t = static_cast<double>(i) / rate - track.musicStart;
    const int beatIndex = static_cast<int>(t / beat);
    bassPhase += 2 * M_PI * BASS_NOTES_HZ[beatIndex % 4] / rate;
    const double fade = std::min(1.0, (track.musicEnd - track.musicStart - t) / FADE_SECONDS);
    track.samples[static_cast<size_t>(i)] =
        static_cast<float>(fade) * (NOISE_AMPLITUDE * noise.Next() + BASS_AMPLITUDE * static_cast<float>(std::sin(bassPhase)));
  }
  // Only whole clicks: one cut short by the music's end would be a click in the truth alone.
  const double clickSeconds = 8 * CLICK_DECAY_SECONDS;
  for (int n = 0; track.musicStart + n * beat + clickSeconds < track.musicEnd; n++) {
    const double click = track.musicStart + n * beat;
    track.clicks.push_back(click);
    const long start = std::lround(click * rate);
    const long length = std::lround(clickSeconds * rate);
    for (long j = 0; j < length; j++) {
      const double t = static_cast<double>(j) / rate;
      track.samples[static_cast<size_t>(start + j)] +=
          CLICK_AMPLITUDE * static_cast<float>(std::exp(-t / CLICK_DECAY_SECONDS) * std::sin(2 * M_PI * CLICK_HZ * t));
    }
  }
  for (float &s : track.samples) s *= gain;
  return track;
}

int MatchedOnsets(const std::vector<double> &truth, const std::vector<double> &found, double tolerance) {
  // Both are in time order: walk them together, pairing each found time with the earliest true one
  // still unmatched within reach.
  int matched = 0;
  size_t t = 0;
  for (double f : found) {
    while (t < truth.size() && truth[t] < f - tolerance) t++;
    if (t < truth.size() && std::fabs(truth[t] - f) <= tolerance) matched++, t++;
  }
  return matched;
}

double OnsetFMeasure(const std::vector<double> &truth, const std::vector<double> &found, double tolerance) {
  if (truth.empty() && found.empty()) return 1;
  return 2.0 * MatchedOnsets(truth, found, tolerance) / static_cast<double>(truth.size() + found.size());
}

bool WriteSong(const std::string &path, const char *encoder, AVSampleFormat format, int rate, int channels,
               const std::vector<float> &mono) {
  AVFormatContext *muxer = nullptr;
  if (avformat_alloc_output_context2(&muxer, nullptr, nullptr, path.c_str()) < 0) return false;
  const AVCodec *codec = avcodec_find_encoder_by_name(encoder);
  AVCodecContext *context = avcodec_alloc_context3(codec);
  context->sample_fmt = format;
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, channels);
  context->time_base = {1, rate};
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(context, codec, nullptr) >= 0;
  AVStream *stream = avformat_new_stream(muxer, nullptr);
  ok = ok && avcodec_parameters_from_context(stream->codecpar, context) >= 0;
  stream->time_base = context->time_base;
  ok = ok && avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(muxer, nullptr) >= 0;
  AVFrame *frame = av_frame_alloc();
  AVPacket *packet = av_packet_alloc();
  const auto send = [&](const AVFrame *f) {
    ok = ok && avcodec_send_frame(context, f) >= 0;
    while (ok && avcodec_receive_packet(context, packet) >= 0) {
      av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ok = av_interleaved_write_frame(muxer, packet) >= 0;
    }
  };
  const long step = context->frame_size > 0 ? context->frame_size : 1024;
  for (long at = 0; ok && at < static_cast<long>(mono.size()); at += step) {
    frame->nb_samples = static_cast<int>(std::min<long>(step, static_cast<long>(mono.size()) - at));
    frame->format = format;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    frame->pts = at;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    for (int i = 0; ok && i < frame->nb_samples; i++) {
      const float v = mono[static_cast<size_t>(at + i)];
      for (int c = 0; c < channels; c++) {
        if (format == AV_SAMPLE_FMT_FLT) {
          reinterpret_cast<float *>(frame->data[0])[i * channels + c] = v;
        } else {
          reinterpret_cast<int16_t *>(frame->data[0])[i * channels + c] =
              static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
        }
      }
    }
    send(frame);
    av_frame_unref(frame);
  }
  send(nullptr);
  ok = ok && av_write_trailer(muxer) >= 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
  return ok;
}

void Damage(const std::string &path) {
  const auto size = std::filesystem::file_size(path);
  FILE *file = fopen(path.c_str(), "r+b");
  fseek(file, static_cast<long>(size / 2), SEEK_SET);
  for (int i = 0; i < 4096; i++) fputc(i % 7 == 0 ? 0xFF : 0x5A, file);
  fclose(file);
}

