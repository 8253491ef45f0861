// The session journal: what every frame of a live run saw, written as a script kivra-record replays.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "program/program.h"

using Clock = std::chrono::steady_clock;

// The journal being written: lines go to a temporary file beside the journal's name, flushed at
// least once a second so that a killed run leaves every flushed frame replayable, and renamed into
// place when the run ends in order.
static struct {
  FILE *file = nullptr;
  std::string path, temporary;
  long frames = 0;                 // frames journaled so far
  Pointer last = {};               // the pointer and buttons the last journaled frame saw
  std::vector<char> keysDown;      // per named key, whether the last journaled frame saw it held
  Clock::time_point flushed;
} journal;

static const std::chrono::milliseconds FLUSH_EVERY(500);

static std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool OpenJournal(const std::string &path, std::string *error) {
  const std::string directory = DirectoryOf(path);
  std::string pattern = directory + "/.kivra-journal-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!file) {
    *error = "--journal: cannot write in " + Quoted(directory) + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  journal.file = file;
  journal.path = path;
  journal.temporary = name.data();
  return true;
}

void WriteJournalHeader(unsigned seed) {
  if (!journal.file) return;
  fprintf(journal.file,
          "# A session of kivra, replayed frame for frame by kivra-record --script\n"
          "kivra-journal 1\nversion %s\nseed %u\nsize %dx%d\n"
          "setting displayFPS %d\nsetting maxFPS %d\nsetting fullscreen %d\n",
          KIVRA_VERSION, seed, ARESX, ARESY, displayFPS, maxFPS, fullscreen);
  journal.keysDown.assign(NamedKeys().size(), 0);
  journal.flushed = Clock::now();
  fflush(journal.file);
}

// Escape only ends the run: the frame that sees it still runs, and a replay must too.
static void JournalKeys(long frame) {
  const std::vector<int> &codes = NamedKeys();
  for (size_t k = 0; k < codes.size(); k++) {
    const char down = key[codes[k]] != 0;
    if (codes[k] == KEY_ESC || down == journal.keysDown[k]) continue;
    fprintf(journal.file, "%ld key %s %s\n", frame, KeyNameOf(codes[k]), down ? "down" : "up");
    journal.keysDown[k] = down;
  }
}

void JournalFrame() {
  if (!journal.file) return;
  const long frame = journal.frames++;
  const Pointer now = ReadPointer();
  const bool first = frame == 0;
  if (first || now.windowX != journal.last.windowX || now.windowY != journal.last.windowY) {
    fprintf(journal.file, "%ld pointer %d %d\n", frame, now.windowX, now.windowY);
  }
  if (now.left != journal.last.left) fprintf(journal.file, "%ld button left %s\n", frame, now.left ? "down" : "up");
  if (now.right != journal.last.right) {
    fprintf(journal.file, "%ld button right %s\n", frame, now.right ? "down" : "up");
  }
  JournalKeys(frame);
  journal.last = now;
  if (Clock::now() - journal.flushed >= FLUSH_EVERY) {
    fflush(journal.file);
    journal.flushed = Clock::now();
  }
}

bool CloseJournal(std::string *error) {
  if (!journal.file) return true;
  fprintf(journal.file, "end %ld\n", journal.frames);
  const bool written = fflush(journal.file) == 0 && !ferror(journal.file) && fsync(fileno(journal.file)) == 0;
  const bool closed = fclose(journal.file) == 0;
  journal.file = nullptr;
  if (!written || !closed || rename(journal.temporary.c_str(), journal.path.c_str()) != 0) {
    *error = "--journal: could not finish " + Quoted(journal.path) + " (" + strerror(errno) + "); the frames so far are in " +
             Quoted(journal.temporary);
    return false;
  }
  return true;
}
