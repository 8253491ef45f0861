// Opening the start-up files without ever blocking on what their names turn out to be.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The file at `path` opened for reading when it is a regular file (a symbolic link to one counts);
// nullptr for anything else: missing, a directory, a named pipe, a socket or a device.
FILE *OpenRegularFile(const char *path);
// Where a start-up file is read from: the working directory when it holds a regular file of that
// name, which always wins; else the user's settings directory ($XDG_CONFIG_HOME/kivra, by default
// ~/.config/kivra); else the samples installed with the program (share/kivra beside its bin
// directory). Where none is a regular file, the name itself, which then reads as missing.
std::string FindStartUpFile(const char *name);

// A settings file's text as the library's configuration reader may be given it: at most `limit` bytes
// of the file (`*whole`, unless nullptr, false when it held more or could not be read), a UTF-8
// byte-order mark dropped, every byte other than printable ASCII, tab, CR and LF as '?', and each
// line cut at 200 characters (app/config.cpp).
constexpr size_t MAX_CONFIG_BYTES = 1 << 20;
std::string ReadConfigText(const char *path, size_t limit, bool *whole);
// Where looks are looked for, first to last: `given` (--looks; none when empty), "looks" in the
// working directory, the user's ($XDG_DATA_HOME/kivra/looks, by default ~/.local/share/kivra/looks)
// and the installed ones (share/kivra/looks beside the binary's bin directory).
std::vector<std::string> LookDirectories(const std::string &given);
