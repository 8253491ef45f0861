// Start-up files: found in the working directory, the user's settings or the installed samples, and
// read only when they are regular files; and the names a written file may take.
#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

static bool RegularFileAt(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where the program's own files were installed: share/kivra beside the binary's bin directory.
static std::string DataDirectory() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  const std::string binary(self, static_cast<size_t>(length));
  const size_t slash = binary.rfind('/');
  return slash == std::string::npos ? "" : binary.substr(0, slash) + "/../share/kivra";
}

// "kivra" in one of the user's directories as desktops define them: the one the environment's
// `variable` names (XDG_CONFIG_HOME, XDG_DATA_HOME), which must be an absolute path to count, else
// `inHome` (.config, .local/share) in the home directory.
static std::string UserDirectory(const char *variable, const char *inHome) {
  const char *given = getenv(variable);
  if (given && given[0] == '/') return std::string(given) + "/kivra";
  const char *home = getenv("HOME");
  return home && home[0] ? std::string(home) + "/" + inHome + "/kivra" : "";
}

std::string FindStartUpFile(const char *name) {
  if (RegularFileAt(name)) return name;
  for (const std::string &directory : {UserDirectory("XDG_CONFIG_HOME", ".config"), DataDirectory()}) {
    if (!directory.empty() && RegularFileAt(directory + "/" + name)) return directory + "/" + name;
  }
  return name;
}

std::string WhyNotReplaceable(const std::string &path) {
  struct stat s;
  // A name that cannot be looked up is told by the writing that then fails.
  if (lstat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode)) return "";
  if (S_ISDIR(s.st_mode)) return "is a directory";
  if (S_ISLNK(s.st_mode)) return "is a symbolic link (give the name of the file it points to)";
  if (S_ISFIFO(s.st_mode)) return "is a named pipe";
  if (S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode)) return "is a device";
  return "is not a regular file";
}

mode_t UmaskedMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::vector<std::string> LookDirectories(const std::string &given) {
  std::vector<std::string> directories;
  if (!given.empty()) directories.push_back(given);
  directories.push_back("looks");
  for (const std::string &directory : {UserDirectory("XDG_DATA_HOME", ".local/share"), DataDirectory()}) {
    if (!directory.empty()) directories.push_back(directory + "/looks");
  }
  return directories;
}
