// kivra-record --audio: music videos from a click track written here, read back with FFmpeg's
// libraries: their streams and lengths, their sound against the song, bursts on the clicks' frames.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "song.h"
#include "songfile.h"
#include "sound.h"

namespace {

constexpr int SOUND_RATE = 48000;
// The picture's work size, the window's but in one case.
constexpr int VIRTUAL_WIDTH = 160, VIRTUAL_HEIGHT = 120;
// Seconds of silence before the music, by which the start's own bursts have died away.
constexpr double QUIET_LEAD = 4;
// A script's lines that make the picture dark without bursts.
const char *const DARK_LOOK = "0 key z down\n1 key z up\n2 key t down\n60 key t up\n";
// Luma above this is lit: far above what an encoder leaves of black.
constexpr int LIT_LUMA = 80;

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Runs kivra-record in `dir` with its output and error beside it; its exit status.
int RecordIn(const std::string &dir, const std::string &args, std::string *out = nullptr, std::string *err = nullptr) {
  const std::string command = "cd '" + dir + "' && '" KIVRA_RECORD "' " + args + " >'" + dir + ".out' 2>'" + dir + ".err'";
  const int status = system(command.c_str());
  if (out) *out = ReadText(dir + ".out");
  if (err) *err = ReadText(dir + ".err");
  std::filesystem::remove(dir + ".out");
  std::filesystem::remove(dir + ".err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A clip as a player reads it: each stream's kind and codec, the pictures' luma, the sound decoded.
struct MusicVideo {
  bool ok = false;
  int videoStreams = 0, soundStreams = 0;
  std::string videoCodec, soundCodec;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> luma;  // each frame's, row by row
  int channels = 0, rate = 0;
  std::vector<float> sound;                // interleaved
};

void TakeFrames(AVCodecContext *decoder, AVFrame *frame, MusicVideo *clip, bool video) {
  while (avcodec_receive_frame(decoder, frame) == 0) {
    if (video) {
      std::vector<uint8_t> rows(static_cast<size_t>(frame->width) * frame->height);
      for (int y = 0; y < frame->height; y++) {
        std::copy_n(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], frame->width, rows.begin() + y * frame->width);
      }
      clip->luma.push_back(rows);
      continue;
    }
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
    clip->ok = clip->ok && (planar || frame->format == AV_SAMPLE_FMT_FLT);
    for (int i = 0; clip->ok && i < frame->nb_samples; i++) {
      for (int c = 0; c < channels; c++) {
        clip->sound.push_back(planar ? reinterpret_cast<const float *>(frame->extended_data[c])[i]
                                     : reinterpret_cast<const float *>(frame->data[0])[i * channels + c]);
      }
    }
  }
}

MusicVideo ReadMusicVideo(const std::string &path) {
  MusicVideo clip;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return clip;
  std::vector<AVCodecContext *> decoders(format->nb_streams, nullptr);
  clip.ok = avformat_find_stream_info(format, nullptr) >= 0;
  for (unsigned i = 0; clip.ok && i < format->nb_streams; i++) {
    const AVCodecParameters *stream = format->streams[i]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(stream->codec_id);
    decoders[i] = codec ? avcodec_alloc_context3(codec) : nullptr;
    clip.ok = decoders[i] && avcodec_parameters_to_context(decoders[i], stream) >= 0 &&
              avcodec_open2(decoders[i], codec, nullptr) >= 0;
    if (stream->codec_type == AVMEDIA_TYPE_VIDEO) {
      clip.videoStreams++;
      clip.videoCodec = avcodec_get_name(stream->codec_id);
      clip.width = stream->width;
      clip.height = stream->height;
    } else if (stream->codec_type == AVMEDIA_TYPE_AUDIO) {
      clip.soundStreams++;
      clip.soundCodec = avcodec_get_name(stream->codec_id);
      clip.channels = stream->ch_layout.nb_channels;
      clip.rate = stream->sample_rate;
    }
  }
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  while (clip.ok && av_read_frame(format, packet) >= 0) {
    const int i = packet->stream_index;
    clip.ok = avcodec_send_packet(decoders[i], packet) >= 0;
    av_packet_unref(packet);
    TakeFrames(decoders[i], frame, &clip, format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  }
  for (unsigned i = 0; clip.ok && i < format->nb_streams; i++) {
    avcodec_send_packet(decoders[i], nullptr);
    TakeFrames(decoders[i], frame, &clip, format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  for (AVCodecContext *&decoder : decoders) avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return clip;
}

// Lit pixels of a frame within `reach` of a window pixel.
int LitNear(const std::vector<uint8_t> &luma, int width, int height, int cx, int cy, int reach) {
  int lit = 0;
  for (int y = std::max(0, cy - reach); y <= std::min(height - 1, cy + reach); y++) {
    for (int x = std::max(0, cx - reach); x <= std::min(width - 1, cx + reach); x++) {
      lit += luma[static_cast<size_t>(y) * width + x] > LIT_LUMA;
    }
  }
  return lit;
}

// The frames on which light comes back to a picture that was black for at least two frames.
std::vector<long> BurstFrames(const MusicVideo &clip) {
  std::vector<long> frames;
  long dark = 0;
  for (size_t k = 0; k < clip.luma.size(); k++) {
    const bool lit = LitNear(clip.luma[k], clip.width, clip.height, 0, 0, 1 << 20) > 0;
    if (lit && dark >= 2) frames.push_back(static_cast<long>(k));
    dark = lit ? 0 : dark + 1;
  }
  return frames;
}

// Each channel's loudness in blocks of 10 ms, in decibels, where the song is louder than -40 dB:
// the largest difference between clip and song, and their signal-to-noise ratio sample by sample at
// the best of the lags within `reach` samples (that lag in *lag).
void CompareSound(const std::vector<float> &song, const std::vector<float> &clip, int channels, int reach,
                  double *loudness, double *snr, int *lag) {
  const size_t frames = std::min(song.size(), clip.size()) / channels;
  const size_t block = SOUND_RATE / 100;
  *loudness = 0;
  for (size_t at = 0; at + block <= frames; at += block) {
    for (int c = 0; c < channels; c++) {
      double a = 0, b = 0;
      for (size_t i = at; i < at + block; i++) {
        a += song[i * channels + c] * song[i * channels + c];
        b += clip[i * channels + c] * clip[i * channels + c];
      }
      const double songDb = 10 * std::log10(a / block + 1e-12), clipDb = 10 * std::log10(b / block + 1e-12);
      if (songDb > -40) *loudness = std::max(*loudness, std::fabs(songDb - clipDb));
    }
  }
  *snr = -1e9;
  for (int shift = -reach; shift <= reach; shift++) {
    double signal = 0, noise = 0;
    for (size_t i = static_cast<size_t>(reach); i + reach < frames; i++) {
      for (int c = 0; c < channels; c++) {
        const float s = song[i * channels + c], d = clip[(i + shift) * channels + c] - s;
        signal += s * s;
        noise += d * d;
      }
    }
    const double ratio = 10 * std::log10(signal / (noise + 1e-12));
    if (ratio > *snr) *snr = ratio, *lag = shift;
  }
}

class RecordSong : public testing::Test {
 protected:
  void SetUp() override {
    dir = MakeScratchDirectory("kivra-record-song");
    ASSERT_FALSE(dir.empty());
    WriteText(dir + "/kivra.cfg", "[Screen]\nRESX = 160\nRESY = 120\nresolution = 160x120\n");
    // Progression off and the colours ripening fast: once the start's bursts are gone the picture
    // is black but for the song's, and each of those dies before the next click.
    WriteText(dir + "/dark.txt", DARK_LOOK);
    // A click track at 80 beats a minute, in stereo at 44.1 kHz, after a quiet lead: each burst
    // dies before the next click.
    track = MakeClickTrack(44100, 80, 5, 0.5f, 7);
    const double extra = QUIET_LEAD - track.musicStart;
    track.samples.insert(track.samples.begin(), static_cast<size_t>(extra * track.rate), 0.0f);
    for (double &click : track.clicks) click += extra;
    ASSERT_TRUE(WriteSong(dir + "/song.flac", "flac", AV_SAMPLE_FMT_S16, track.rate, 2, track.samples));
    std::string error;
    ASSERT_TRUE(ReadSong(dir + "/song.flac", SOUND_RATE, &song, &error, true)) << error;
    baseline = FilesIn(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
  ClickTrack track;
  Song song;  // the song as the recorder decodes it
  std::set<std::string> baseline;
};

}  // namespace

TEST_F(RecordSong, AVideoCarriesTheSongAsLongAsItsPicturesWhichBurstOnTheClicks) {
  WriteText(dir + "/session.journal",
            std::string("kivra-journal 3\nseed 9\nsize 160x120\nsetting displayFPS 0\n0 time 0 40000\n") + DARK_LOOK +
                "end 1000\n");
  const struct {
    const char *name;
    const char *args;
    const char *output;
    const char *videoCodec, *soundCodec;
    double runPerSecond;  // the run's frames a second in the song
    long from, every;     // the span kept
    int scale;            // the window's sides over the picture's
    double loudness;      // dB: the clip's loudness at most this far from the song's in any 10 ms
    double snr;           // dB: the clip's sound at least this close to the song's, sample by sample
  } cases[] = {
      {"an MP4 at 30 frames a second", "--seed 3 --script dark.txt", "clip.mp4", "h264", "aac", 30, 0, 1, 1, 1.5, 20},
      {"a WebM at 30 frames a second", "--seed 3 --script dark.txt", "clip.webm", "vp9", "opus", 30, 0, 1, 1, 1.5, 12},
      {"an MP4 of every second frame from frame 61 on at 15 a second",
       "--seed 3 --script dark.txt --from 60 --every 2 --rate 15", "span.mp4", "h264", "aac", 30, 60, 2, 1, 1.5, 20},
      {"a journal's session at 25 frames a second in a window twice its size", "--script session.journal --size 320x240",
       "replay.webm", "vp9", "opus", 25, 0, 1, 2, 1.5, 12},
  };
  const double songSeconds = static_cast<double>(song.track.size() / 2) / SOUND_RATE;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string args = std::string("--quiet --audio song.flac ") + c.args + " ";
    std::string out, err;
    ASSERT_EQ(RecordIn(dir, args + c.output, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    // As long as the song, the journal's session being longer.
    const long frames = static_cast<long>(std::ceil(songSeconds * c.runPerSecond));
    const long kept = (frames - c.from) / c.every;
    EXPECT_EQ(out.find("kivra-record: " + std::to_string(frames) + " frames run, " + std::to_string(kept) + " kept"), 0u)
        << out;
    const MusicVideo clip = ReadMusicVideo(dir + "/" + c.output);
    ASSERT_TRUE(clip.ok);
    EXPECT_EQ(clip.videoStreams, 1);
    EXPECT_EQ(clip.soundStreams, 1);
    EXPECT_EQ(clip.videoCodec, c.videoCodec);
    EXPECT_EQ(clip.soundCodec, c.soundCodec);
    EXPECT_EQ(clip.width, VIRTUAL_WIDTH * c.scale);
    EXPECT_EQ(clip.channels, 2) << "a stereo song stays stereo";
    EXPECT_EQ(clip.rate, SOUND_RATE);
    ASSERT_EQ(static_cast<long>(clip.luma.size()), kept);
    // The clip's frame k is the run's frame first + k * every, which it shows at k / rate seconds.
    const long first = c.from + c.every - 1;
    const double clipPerSecond = c.runPerSecond / c.every;
    const double pictures = kept / clipPerSecond;
    const double sound = static_cast<double>(clip.sound.size() / 2) / SOUND_RATE;
    EXPECT_NEAR(sound, pictures, 1 / clipPerSecond) << "the sound and the pictures are as long";
    // The song from where the first kept frame is.
    const size_t start = 2 * static_cast<size_t>(std::lround(first / c.runPerSecond * SOUND_RATE));
    double loudness, snr;
    int lag = 0;
    CompareSound(std::vector<float>(song.track.begin() + static_cast<long>(start), song.track.end()), clip.sound, 2, 48,
                 &loudness, &snr, &lag);
    EXPECT_LE(loudness, c.loudness);
    EXPECT_GE(snr, c.snr);
    EXPECT_LE(std::abs(lag), 1) << "the sound starts with the pictures";
    // Black before the music and between the clicks, each click's burst beginning on its frame or
    // the one either side, and black after the music.
    const auto clipFrameOf = [&](double seconds) { return (seconds * c.runPerSecond - first) / c.every; };
    const long music = std::lround(clipFrameOf(track.clicks[0]));
    for (long k = music - 10 / c.every; k < music - 1; k++) {
      EXPECT_EQ(LitNear(clip.luma[static_cast<size_t>(k)], clip.width, clip.height, 0, 0, 1 << 20), 0) << "frame " << k;
    }
    const std::vector<long> bursts = BurstFrames(clip);
    ASSERT_EQ(bursts.size(), track.clicks.size());
    for (size_t j = 0; j < track.clicks.size(); j++) {
      EXPECT_NEAR(bursts[j], clipFrameOf(track.clicks[j]), 1.0) << "click " << j << " at " << track.clicks[j] << " s";
    }
    EXPECT_EQ(LitNear(clip.luma.back(), clip.width, clip.height, 0, 0, 1 << 20), 0);
    // The same song, seed and options: the same bytes.
    ASSERT_EQ(RecordIn(dir, args + "again-" + c.output), 0);
    EXPECT_TRUE(ReadText(dir + "/" + c.output) == ReadText(dir + "/again-" + c.output));
  }
}

TEST_F(RecordSong, FramesOrToEndTheClipAndAnAnimationPlaysToTheSongWithoutIt) {
  std::string out, err;
  ASSERT_EQ(RecordIn(dir, "--quiet --audio song.flac --frames 60 short.mp4", &out, &err), 0) << err;
  const MusicVideo clip = ReadMusicVideo(dir + "/short.mp4");
  ASSERT_TRUE(clip.ok);
  EXPECT_EQ(clip.luma.size(), 60u);
  EXPECT_NEAR(static_cast<double>(clip.sound.size() / 2) / SOUND_RATE, 2.0, 1 / 30.0);
  ASSERT_EQ(RecordIn(dir, "--quiet --audio song.flac --to 45 short.webm", &out, &err), 0) << err;
  const MusicVideo cut = ReadMusicVideo(dir + "/short.webm");
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.luma.size(), 45u);
  EXPECT_NEAR(static_cast<double>(cut.sound.size() / 2) / SOUND_RATE, 1.5, 1 / 30.0);
  // The song's length is the run's: a span past it is a bad command line.
  EXPECT_EQ(RecordIn(dir, "--audio song.flac --from 400 late.mp4", &out, &err), 2);
  EXPECT_EQ(err, "kivra-record: --from 400 is past the song's end (330 frames)\n");
  ASSERT_EQ(RecordIn(dir, "--quiet --seed 1 --audio song.flac --frames 30 clip.webp", &out, &err), 0) << err;
  EXPECT_EQ(err, "kivra-record: a WebP holds no sound: the picture plays to the song without it\n");
}

TEST_F(RecordSong, ASongThatCannotBeReadFailsInOneLineAndLeavesNoFile) {
  WriteText(dir + "/notes.ogg", std::string(5000, 'x'));
  ASSERT_EQ(RecordIn(dir, "--quiet --frames 10 silent.mp4"), 0);
  ASSERT_TRUE(WriteSong(dir + "/damaged.flac", "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples));
  Damage(dir + "/damaged.flac");
  baseline = FilesIn(dir);
  const struct {
    const char *file;
    const char *reason;
  } cases[] = {
      {"missing.ogg", "cannot be read"},
      {"notes.ogg", "cannot be read"},
      {"silent.mp4", "holds no sound"},
      {"damaged.flac", "is corrupt"},
  };
  for (const auto &c : cases) {
    for (const char *output : {"clip.mp4", "clip.webm", "clip.webp"}) {
      SCOPED_TRACE(std::string(c.file) + " into " + output);
      std::string out, err;
      EXPECT_EQ(RecordIn(dir, std::string("--audio ") + c.file + " " + output, &out, &err), 1);
      EXPECT_EQ(out, "");
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.find("kivra-record: the song \"" + std::string(c.file) + "\" " + c.reason), 0u) << err;
      EXPECT_EQ(FilesIn(dir), baseline);
    }
  }
}
