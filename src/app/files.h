// Opening the start-up files without ever blocking on what their names turn out to be.
#pragma once

#include <cstdio>
#include <string>

// The file at `path` opened for reading when it is a regular file (a symbolic link to one counts);
// nullptr for anything else: missing, a directory, a named pipe, a socket or a device.
FILE *OpenRegularFile(const char *path);
// Where a start-up file is read from: the working directory when it holds a regular file of that
// name, which always wins; else the user's settings directory ($XDG_CONFIG_HOME/kivra, by default
// ~/.config/kivra); else the samples installed with the program (share/kivra beside its bin
// directory). Where none is a regular file, the name itself, which then reads as missing.
std::string FindStartUpFile(const char *name);
