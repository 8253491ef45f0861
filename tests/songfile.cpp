// Songs written to files inside the tests through FFmpeg's libraries, and files damaged mid-way.
#include "songfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

// Encodes a mono signal into an audio file, and overwrites the middle of a file that already
// exists. WriteSong opens encoder and container, fills one frame at a time, and hands it to a
// lambda that moves the finished packets into the muxer. The flag ok carries a failure forward, so
// later encoding and writing is skipped while the freeing at the end still runs.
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
  // Such containers keep the codec's setup data in their own header, so the encoder has to know
  // before it is opened.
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
      // Writing the header may have changed the stream's time base: at 44100 Hz, pts 1024 becomes
      // 23 in a container that counts milliseconds.
      av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ok = av_interleaved_write_frame(muxer, packet) >= 0;
    }
  };
  // Encoders that take frames of any length report a size of 0.
  const long step = context->frame_size > 0 ? context->frame_size : 1024;
  for (long at = 0; ok && at < static_cast<long>(mono.size()); at += step) {
    // The last frame holds the remainder: 2500 samples in steps of 1024 give 1024, 1024 and 452.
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
  // A null frame makes the encoder give up the packets it still holds, which must reach the file
  // before the trailer.
  send(nullptr);
  ok = ok && av_write_trailer(muxer) >= 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
  return ok;
}

// Starts at half the size and changes 4096 bytes in place: in a file of 100000 bytes, 50000 to
// 54095. A file shorter than 8192 bytes grows.
void Damage(const std::string &path) {
  const auto size = std::filesystem::file_size(path);
  FILE *file = fopen(path.c_str(), "r+b");
  fseek(file, static_cast<long>(size / 2), SEEK_SET);
  for (int i = 0; i < 4096; i++) fputc(i % 7 == 0 ? 0xFF : 0x5A, file);
  fclose(file);
}

