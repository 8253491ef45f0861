// Start-up files are read only when they are regular files.
#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe opened for reading blocks until a writer comes, which may be never, and a device may
// block on every read: the name is opened without waiting, and only a regular file is read.
FILE *OpenRegularFile(const char *path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  FILE *file = regular ? fdopen(fd, "rb") : nullptr;
  if (!file) close(fd);
  return file;
}
