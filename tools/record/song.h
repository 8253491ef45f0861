// A song read whole for the hearing: any sound file FFmpeg's libavformat reads, decoded and made
// mono at one rate (tools/record/song.cpp).
#pragma once

#include <string>
#include <vector>

struct Song {
  int rate;                    // samples a second, as asked for
  std::vector<float> samples;  // mono, full scale 1
};

// False with `error` (one line naming the file) for a missing or unreadable file, a file with no
// sound, or a sound stream that breaks off or is corrupt mid-file.
bool ReadSong(const std::string &path, int rate, Song *song, std::string *error);
