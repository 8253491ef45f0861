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
#include "songfile.h"
#include "sound.h"

namespace {

constexpr int HEARING_RATE = 48000;

void WriteText(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

struct SongCase {
  const char *name;
  const char *file;                               // in the scratch directory
  std::function<void(const std::string &)> make;  // writes the file, or leaves it missing
  const char *failure;                            // in the one line, nullptr when the song is read
  bool exact;                                     // read back bit for bit: mono float at the hearing's rate
  int channels;                                   // the track's, for a clip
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
       true, 1},
      {"FLAC, stereo, 44.1 kHz", "song.flac",
       [&](const std::string &p) { ASSERT_TRUE(WriteSong(p, "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples)); }, nullptr, false, 2},
      {"a missing file", "missing.ogg", [](const std::string &) {}, "cannot be read", false, 0},
      {"a text file", "notes.ogg", [](const std::string &p) { WriteText(p, std::string(5000, 'x')); }, "cannot be read", false, 0},
      {"a picture", "font.pcx", [](const std::string &p) { std::filesystem::copy_file(KIVRA_DATA "/bfont.pcx", p); }, "holds no sound",
       false, 0},
      {"FLAC damaged mid-file", "damaged.flac",
       [&](const std::string &p) {
         ASSERT_TRUE(WriteSong(p, "flac", AV_SAMPLE_FMT_S16, 44100, 2, track.samples));
         Damage(p);
       },
       "is corrupt", false, 0},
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
    // Kept for a clip besides: in the song's own channels, as long, the mono samples the same.
    Song kept;
    ASSERT_TRUE(ReadSong(path, HEARING_RATE, &kept, &error, true)) << error;
    EXPECT_TRUE(kept.samples == song.samples);
    EXPECT_EQ(kept.channels, c.channels);
    EXPECT_EQ(kept.track.size(), song.samples.size() * c.channels);
    if (c.channels == 1) {
      EXPECT_TRUE(kept.track == song.samples);
    }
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
