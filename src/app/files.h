// Opening the start-up files without ever blocking on what their names turn out to be.
#pragma once

#include <cstdio>

// The file at `path` opened for reading when it is a regular file (a symbolic link to one counts);
// nullptr for anything else: missing, a directory, a named pipe, a socket or a device.
FILE *OpenRegularFile(const char *path);
