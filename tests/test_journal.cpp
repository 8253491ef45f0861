// The session journal's writer: only whole lines reach its file, however a write fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "program/program.h"
#include "scratch.h"

namespace {

const std::string FIRST = "kivra-journal 2\nseed 1\n";
const std::string SECOND = std::string(3000, '#') + "\n0 pointer 1 1\n1 key v down\n";

// Where the second text goes: a file held to fewer bytes than both texts take (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails instead), /dev/full, a pipe nobody reads any more.
enum Sink { SIZE_LIMITED_FILE, DEV_FULL, CLOSED_PIPE };

// In a child, so that the limit and the ignored signals stay there: appends FIRST, then SECOND.
// The child's status: the errno of the second append, 0 when it succeeded, 99 when the size it
// reports is wrong.
int AppendBothIn(Sink sink, const std::string &path) {
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  int fd = -1;
  if (sink == SIZE_LIMITED_FILE) {
    const rlimit limit = {2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (sink == DEV_FULL) {
    fd = open("/dev/full", O_WRONLY);
  } else {
    int ends[2];
    if (pipe(ends) != 0) _exit(98);
    close(ends[0]);
    fd = ends[1];
  }
  if (fd < 0) _exit(98);
  off_t size = 0;
  int error = 0;
  // Only a file keeps the first text: /dev/full and a pipe nobody reads refuse every write.
  const bool first = AppendWholeLines(fd, FIRST, &size, &error);
  if (first != (sink == SIZE_LIMITED_FILE) || size != (first ? static_cast<off_t>(FIRST.size()) : 0)) _exit(99);
  const off_t kept = size;
  error = 0;
  if (AppendWholeLines(fd, SECOND, &size, &error)) _exit(size == kept + static_cast<off_t>(SECOND.size()) ? 0 : 99);
  _exit(size == kept && error != 0 ? error : 99);
}

}  // namespace

TEST(JournalWriter, AFailedOrShortWriteLeavesOnlyTheWholeLinesBeforeIt) {
  const std::string dir = MakeScratchDirectory("kivra-journal-test");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/journal";
  const struct {
    Sink sink;
    int error;
  } cases[] = {
      // sink, errno of the failed append
      {SIZE_LIMITED_FILE, EFBIG},  // takes part of the text, then refuses the rest
      {DEV_FULL, ENOSPC},
      {CLOSED_PIPE, EPIPE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sink);
    EXPECT_EQ(AppendBothIn(c.sink, path), c.error);
  }
  // The limited file was cut back to the first text, not left with the part of the second it took.
  std::string text;
  char buffer[4096];
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(text, FIRST);
}
