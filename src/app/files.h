// Opening the start-up files without ever blocking on what their names turn out to be, and the names
// the user gives for files the programs write.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// The byte-order mark editors on Windows start a UTF-8 file with: the settings file and a script skip it.
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
// The file at `path` opened for reading when it is a regular file (a symbolic link to one counts);
// nullptr for anything else: missing, a directory, a named pipe, a socket or a device.
FILE *OpenRegularFile(const char *path);
// Where a start-up file is read from: the working directory when it holds a regular file of that
// name, which always wins; else the user's settings directory ($XDG_CONFIG_HOME/kivra, by default
// ~/.config/kivra); else the samples installed with the program (share/kivra beside its bin
// directory). Where none is a regular file, the name itself, which then reads as missing.
std::string FindStartUpFile(const char *name);
// What a file the programs write (a journal, a clip) may take the place of: nothing, or a regular
// file. A rename would put a regular file in the place of a device, a named pipe or a directory's
// name, and in the place of a symbolic link rather than the file it names. "" when `path` may be
// taken, else why not, as words that follow the name ("is a named pipe").
std::string WhyNotReplaceable(const std::string &path);
// The mode open(2) gives a file made at 0666 under the process's umask: what a file the programs
// make under a temporary name (mkstemp's 0600) is given, so that it is the user's file like any other.
mode_t UmaskedMode();

// A settings file's text as the library's configuration reader may be given it: at most `limit` bytes
// of the file (`*whole`, unless nullptr, false when it held more or could not be read), a UTF-8
// byte-order mark dropped, every byte other than printable ASCII, tab, CR and LF as '?', and each
// line cut at 200 characters (app/config.cpp).
std::string ReadConfigText(const char *path, size_t limit, bool *whole);
// Where looks are looked for, first to last: `given` (--looks; none when empty), "looks" in the
// working directory, the user's ($XDG_DATA_HOME/kivra/looks, by default ~/.local/share/kivra/looks)
// and the installed ones (share/kivra/looks beside the binary's bin directory).
std::vector<std::string> LookDirectories(const std::string &given);
