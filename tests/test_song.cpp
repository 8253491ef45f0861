// The recorder's songs: sound files written here through FFmpeg's libraries and read back whole,
// and every way a song can fail to be read.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/hearing.h"
#include "scratch.h"
#include "song.h"
#include "sound.h"

namespace {

constexpr int HEARING_RATE = 48000;

// `mono` written to `path` by `encoder` at `rate` in `channels` equal channels; the container is
// the one the file's name ends in.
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

void WriteText(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

// Bytes in the middle of a file overwritten with a pattern no encoder writes.
void Damage(const std::string &path) {
  const auto size = std::filesystem::file_size(path);
  FILE *file = fopen(path.c_str(), "r+b");
  fseek(file, static_cast<long>(size / 2), SEEK_SET);
  for (int i = 0; i < 4096; i++) fputc(i % 7 == 0 ? 0xFF : 0x5A, file);
  fclose(file);
}

struct SongCase {
  const char *name;
  const char *file;                               // in the scratch directory
  std::function<void(const std::string &)> make;  // writes the file, or leaves it missing
  const char *failure;                            // in the one line, nullptr when the song is read
  bool exact;                                     // read back bit for bit: mono float at the hearing's rate
};

class Songs : public testing::Test {
 protected:
  void SetUp() override { dir = MakeScratchDirectory("kivra-song"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(Songs, ASongIsReadWholeAndEveryUnreadableOneSaysWhyInOneLine) {
  const ClickTrack track = MakeClickTrack(44100, 120, 6, 0.5f, 13);
  const ClickTrack exact = MakeClickTrack(HEARING_RATE, 120, 6, 0.5f, 13);
  const SongCase cases[] = {
      {"float WAV, mono, at the hearing's rate", "song.wav",
       [&](const std::string &p) { ASSERT_TRUE(WriteSong(p, "pcm_f32le", AV_SAMPLE_FMT_FLT, HEARING_RATE, 1, exact.samples)); }, nullptr,
       true},
      {"FLAC, stereo, 44.1 kHz", "song.flac",
       [&](const std::string &p) { ASSERT_TRUE(WriteSong(p, "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples)); }, nullptr, false},
      {"a missing file", "missing.ogg", [](const std::string &) {}, "cannot be read", false},
      {"a text file", "notes.ogg", [](const std::string &p) { WriteText(p, std::string(5000, 'x')); }, "cannot be read", false},
      {"a picture", "font.pcx", [](const std::string &p) { std::filesystem::copy_file(KIVRA_DATA "/bfont.pcx", p); }, "holds no sound",
       false},
      {"FLAC damaged mid-file", "damaged.flac",
       [&](const std::string &p) {
         ASSERT_TRUE(WriteSong(p, "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples));
         Damage(p);
       },
       "is corrupt", false},
  };
  for (const SongCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.file;
    c.make(path);
    Song song;
    std::string error;
    testing::internal::CaptureStderr();
    const bool read = ReadSong(path, HEARING_RATE, &song, &error);
    // The one line is the recorder's to write: the libraries write none of their own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.failure) {
      EXPECT_FALSE(read);
      EXPECT_TRUE(song.samples.empty());
      EXPECT_NE(error.find(c.failure), std::string::npos) << error;
      EXPECT_NE(error.find(c.file), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(song.rate, HEARING_RATE);
    if (c.exact) {
      ASSERT_EQ(song.samples.size(), exact.samples.size());
      EXPECT_EQ(std::memcmp(song.samples.data(), exact.samples.data(), exact.samples.size() * sizeof(float)), 0);
      continue;
    }
    // Made mono at another rate: as long as the song within a millisecond, its clicks all heard.
    const double seconds = static_cast<double>(track.samples.size()) / track.rate;
    EXPECT_NEAR(static_cast<double>(song.samples.size()) / HEARING_RATE, seconds, 0.001);
    Hearing hearing{};
    StartHearing(&hearing, HEARING_RATE);
    std::vector<SoundFeatures> heard;
    HearSamples(&hearing, song.samples.data(), static_cast<long>(song.samples.size()), &heard);
    StopHearing(&hearing);
    std::vector<double> onsets;
    for (const SoundFeatures &f : heard) {
      if (f.onset) onsets.push_back(f.seconds);
    }
    EXPECT_GE(OnsetFMeasure(track.clicks, onsets, 0.05), 0.95) << onsets.size() << " onsets, " << track.clicks.size() << " clicks";
  }
}

TEST_F(Songs, TheSameSongReadTwiceGivesTheSameSamples) {
  const ClickTrack track = MakeClickTrack(44100, 97, 4, 0.5f, 2);
  const std::string path = dir + "/song.flac";
  ASSERT_TRUE(WriteSong(path, "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples));
  Song first, second;
  std::string error;
  ASSERT_TRUE(ReadSong(path, HEARING_RATE, &first, &error)) << error;
  ASSERT_TRUE(ReadSong(path, HEARING_RATE, &second, &error)) << error;
  ASSERT_EQ(first.samples.size(), second.samples.size());
  EXPECT_EQ(std::memcmp(first.samples.data(), second.samples.data(), first.samples.size() * sizeof(float)), 0);
}

}  // namespace
