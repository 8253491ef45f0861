// A song read whole for the hearing and a clip's sound track: any sound file FFmpeg's libavformat
// reads, decoded and made mono at one rate, and kept in its own channels at that rate
// (tools/record/song.cpp).
#pragma once

#include <string>
#include <vector>

struct Song {
  int rate;                    // samples a second, as asked for
  std::vector<float> samples;  // mono, full scale 1
  int channels;                // the track's: 1 for a mono song, else 2 (more are mixed to two)
  std::vector<float> track;    // with a track asked for: the song in its channels, interleaved
};

// False with `error` (one line naming the file) for a missing or unreadable file, a file with no
// sound, or a sound stream that breaks off or is corrupt mid-file. `withTrack` keeps the track
// besides the mono samples.
bool ReadSong(const std::string &path, int rate, Song *song, std::string *error, bool withTrack = false);
