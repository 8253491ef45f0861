// Looks: the picture's settings in a small file of the settings file's format, named, shipped and shared.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

// A look as read: its [Look] section's name, author and licence, and the picture's settings it names
// (rows of SETTINGS marked `pictured`), which override kivra.cfg's and take the command line's under
// them (SettingLayers::look).
struct Look {
  std::string name;
  std::string author;   // "" when not given
  std::string license;  // "" when not given
  SettingLayer settings;
};

// A look's file is at most this long: a look is a few lines.
constexpr size_t MAX_LOOK_BYTES = 64 * 1024;

// The look in `text`, a look file's text as ReadConfigText gives it, `shown` naming it in messages:
// false with one line in `error` ("shown:LINE: ...") for a value a setting does not allow, or
// without a [Look] section giving a name. A key of no picture setting, a setting that is not the
// picture's (a window size, the frame rate) and anything outside [Look] are passed over, each with
// one line in `warnings`.
bool ReadLookText(const std::string &text, const std::string &shown, Look *look, std::vector<std::string> *warnings,
                  std::string *error);
// The look in the file at `path`, which must be a regular file of at most MAX_LOOK_BYTES.
bool ReadLookFile(const std::string &path, Look *look, std::vector<std::string> *warnings, std::string *error);
// A look's file text: [Look], its name, author and licence where given, then its settings in the
// order of SETTINGS, which ReadLookText reads back as the same look.
std::string LookText(const Look &look);
// The look of the picture as it is now: every picture setting's variable.
Look LookOfNow(const std::string &name, const std::string &author, const std::string &license);

// A look found in LookDirectories: what --look takes (the file's name without ".look"), its file, and
// what it says.
struct FoundLook {
  std::string stem;
  std::string path;
  Look look;
};
// The file --look NAME means: NAME itself when it names a file (it holds a "/" or ends in ".look"),
// else NAME.look in the first of LookDirectories(`given`) that holds one. False with `error` for none.
bool FindLook(const std::string &name, const std::string &given, std::string *path, std::string *error);
// Every look of LookDirectories(`given`) that reads, by stem in byte order, a stem met again in a
// later directory hidden by the first; one line in `warnings` for each file that does not read.
std::vector<FoundLook> ListLooks(const std::string &given, std::vector<std::string> *warnings);
