// The session journal: what every frame of a live run saw, written as a script kivra-record replays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/options.h"
#include "controls/playing.h"
#include "program/program.h"

using Clock = std::chrono::steady_clock;

// Frame times are written only where a replay, counting on from the last written one at its period,
// would be further than this off.
static const long TIME_TOLERANCE_US = 4000;
// The period written with a time is the median of this many latest frame durations.
static const size_t DURATIONS_KEPT = 9;

// The journal being written: whole lines go to a temporary file beside the journal's name, each
// frame's lines in one write as the frame is shown, so that a killed run leaves every frame before
// it replayable; renamed into place when the run ends.
static struct {
  int fd = -1;
  std::string path, temporary;
  bool headed = false;             // the header is in the file: the file is a journal
  off_t size = 0;                  // bytes in the file, all of them whole lines
  int failure = 0;                 // the errno of the write that stopped journaling; 0 while it goes on
  long failedAt = 0;               //   the frame whose lines it could not write
  long frames = 0;                 // frames journaled so far
  Pointer last = {};               // the pointer and buttons the last journaled frame saw
  std::vector<char> keysDown;      // per named key, whether the last journaled frame saw it held
  std::string pending;             // the lines of the frame being run, written once it is shown
  Clock::time_point firstShown;    // when frame 0 was shown: the journal's times count from there
  long long lastShownUs = 0;       // when the last frame was shown, in microseconds from frame 0
  std::vector<long long> durations;  // the latest frame durations, microseconds, oldest first
  long timedFrame = 0;             // the last time line: its frame, its time in microseconds (whole
  long long timedUs = 0;           //   milliseconds, as written), and the period written with it
  long long periodUs = 0;
  int fpsWritten = 0;              // the frame-rate figure the last fps line gave (the line starts at 0)
  FrameSound soundWritten = {};    // the sound the last sound line gave (before any, silence)
} journal;

// The X connection's loss finishes the journal on whichever thread met it, while the main thread
// may be writing a frame: each holds this while it touches the journal, and the loss never lets go.
static std::mutex journalLock;

// A file's name in a message, whole however long.
static std::string Named(const std::string &path) { return Quoted(path, path.size()); }

static std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The lines every journal opens with, written as the file is made: a disk that cannot take them
// is refused before the window opens rather than told at the end.
static const char *const OPENING_LINES =
    "# A session of kivra, replayed frame for frame by kivra-record --script\n"
    "kivra-journal 4\nversion " KIVRA_VERSION "\n";

int OpenJournal(const std::string &path, std::string *error) {
  const std::string taken = WhyNotReplaceable(path);
  if (!taken.empty()) {
    *error = "--journal: " + Named(path) + " " + taken;
    return 2;
  }
  const std::string directory = DirectoryOf(path);
  std::string name = directory + "/.kivra-journal-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  int failure = fd < 0 ? errno : 0;
  off_t size = 0;
  if (!failure && fchmod(fd, UmaskedMode()) != 0) failure = errno;
  if (!failure) AppendWholeLines(fd, OPENING_LINES, &size, &failure);
  if (failure) {
    if (fd >= 0) {
      close(fd);
      unlink(name.c_str());
    }
    *error = "--journal: cannot write in " + Named(directory) + ": " + strerror(failure);
    // A full disk is the machine's state, not a wrong name.
    return failure == ENOSPC || failure == EDQUOT || failure == EFBIG || failure == EIO ? 1 : 2;
  }
  // Afresh, also after an earlier journal of the same process (the tests write several).
  journal = decltype(journal){};
  journal.fd = fd;
  journal.path = path;
  journal.temporary = name;
  journal.size = size;
  return 0;
}

bool AppendWholeLines(int fd, const std::string &text, off_t *size, int *error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A full disk may take part of the text before it refuses the rest; no write takes none
      // without an error, but should one, it is a full disk too.
      *error = n < 0 ? errno : ENOSPC;
      if (done > 0 && ftruncate(fd, *size) == 0) lseek(fd, *size, SEEK_SET);
      return false;
    }
  }
  *size += static_cast<off_t>(done);
  return true;
}

// Writes frame `frame`'s lines whole unless an earlier write failed; the first failure stops journaling.
static void WriteLines(const std::string &text, long frame) {
  if (journal.failure || text.empty()) return;
  if (!AppendWholeLines(journal.fd, text, &journal.size, &journal.failure)) journal.failedAt = frame;
}

void WriteJournalHeader(unsigned seed) {
  std::lock_guard<std::mutex> hold(journalLock);
  if (journal.fd < 0) return;
  std::string lines = "seed " + std::to_string(seed) + "\n";
  lines += "size " + std::to_string(ARESX) + "x" + std::to_string(ARESY) + "\n";
  for (const Setting &setting : SETTINGS) {
    if (setting.journaled) lines += std::string("setting ") + setting.key + " " + std::to_string(*setting.variable) + "\n";
  }
  // The look's own text, line by line, so that the session needs no look file to be known again.
  const std::string look = chosenLook.name.empty() ? "" : LookText(chosenLook);
  for (size_t start = look.find('\n') + 1; start < look.size();) {
    const size_t end = look.find('\n', start);
    lines += "look " + look.substr(start, end - start) + "\n";
    start = end + 1;
  }
  journal.keysDown.assign(NamedKeys().size(), 0);
  WriteLines(lines, 0);
  journal.headed = journal.failure == 0;
}

// The line of a key or a button (`what`) that went down or up in `frame`.
static std::string HeldLine(long frame, const std::string &what, bool down) {
  return std::to_string(frame) + " " + what + (down ? " down\n" : " up\n");
}

// Escape only ends the run: the frame that sees it still runs, and a replay must too.
static void JournalKeys(long frame, std::string *lines) {
  const std::vector<int> &codes = NamedKeys();
  for (size_t k = 0; k < codes.size(); k++) {
    const char down = key[codes[k]] != 0;
    if (codes[k] == KEY_ESC || down == journal.keysDown[k]) continue;
    *lines += HeldLine(frame, std::string("key ") + KeyNameOf(codes[k]), down);
    journal.keysDown[k] = down;
  }
}

// Whether two frames' sounds play alike: everything the frame reads, but not the count of hops.
static bool SameSound(const FrameSound &a, const FrameSound &b) {
  bool same = a.onsets == b.onsets && a.onsetStrength == b.onsetStrength && a.tempo == b.tempo && a.beatPhase == b.beatPhase;
  for (int band = 0; band < SOUND_BAND_COUNT; band++) {
    same = same && a.level[band] == b.level[band] && a.amplitude[band] == b.amplitude[band];
  }
  return same;
}

// The frame's sound where it differs from the last line's: a frame without one keeps the levels
// and has no onset, as a frame no sound reached. %.9g reads back as the same float.
static_assert(SOUND_BAND_COUNT == 3, "a sound line gives three bands");
static void JournalSound(long frame, const FrameSound &sound, std::string *lines) {
  if (SameSound(sound, journal.soundWritten)) return;
  char line[256];
  snprintf(line, sizeof line, "%ld sound %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", frame, sound.onsets,
           sound.onsetStrength, sound.level[0], sound.level[1], sound.level[2], sound.amplitude[0], sound.amplitude[1],
           sound.amplitude[2], sound.tempo, sound.beatPhase);
  *lines += line;
  journal.soundWritten = WithoutOnsets(sound);
}

void JournalFrame() {
  std::lock_guard<std::mutex> hold(journalLock);
  if (!journal.headed || journal.failure) return;
  const long frame = journal.frames++;
  const Pointer now = ReadPointer();
  std::string lines;
  char line[64];
  // The virtual pixel as this frame found it, which a replay in a window of any size takes as it is;
  // it changes with the work size too while the pointer rests.
  if (frame == 0 || now.windowX != journal.last.windowX || now.windowY != journal.last.windowY ||
      now.x != journal.last.x || now.y != journal.last.y) {
    snprintf(line, sizeof line, "%ld pointer %d %d %d %d\n", frame, now.windowX, now.windowY, now.x, now.y);
    lines += line;
  }
  if (now.left != journal.last.left) lines += HeldLine(frame, "button left", now.left);
  if (now.right != journal.last.right) lines += HeldLine(frame, "button right", now.right);
  JournalKeys(frame, &lines);
  if (soundPlaying) JournalSound(frame, frameSound, &lines);
  journal.last = now;
  journal.pending = lines;
}

// The period a replay counts on with after a time line: the middle of the latest frame durations,
// or the pace maxFPS asks for when that is near it, so that a steady run writes hardly a time.
static long long PeriodNow() {
  const long long paced = maxFPS > 0 ? 1000000 / maxFPS : 0;
  if (journal.durations.empty()) return paced;
  std::vector<long long> sorted = journal.durations;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const long long middle = sorted[sorted.size() / 2];
  return paced > 0 && std::llabs(middle - paced) <= paced / 10 ? paced : middle;
}

// A time line for `frame`, shown `us` microseconds after frame 0, when a replay counting on from the
// last one would be more than the tolerance off (and always for frame 0).
static void JournalTime(long frame, long long us, std::string *lines) {
  const long long counted = journal.timedUs + (frame - journal.timedFrame) * journal.periodUs;
  if (frame > 0 && std::llabs(us - counted) <= TIME_TOLERANCE_US) return;
  // Never before the frame ahead of it as counted on, which may be up to the tolerance late: a
  // replay's frames keep their order in time.
  const long long before = frame > 0 ? counted - journal.periodUs : 0;
  const long long ms = std::max((us + 500) / 1000, (before + 999) / 1000);
  journal.timedFrame = frame;
  journal.timedUs = ms * 1000;
  journal.periodUs = PeriodNow();
  *lines += std::to_string(frame) + " time " + std::to_string(ms) + " " + std::to_string(journal.periodUs) + "\n";
}

void JournalShown() {
  std::lock_guard<std::mutex> hold(journalLock);
  if (!journal.headed || journal.failure || journal.frames == 0) return;
  const long frame = journal.frames - 1;
  const Clock::time_point now = Clock::now();
  if (frame == 0) journal.firstShown = now;
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now - journal.firstShown).count();
  if (frame > 0) {
    if (journal.durations.size() == DURATIONS_KEPT) journal.durations.erase(journal.durations.begin());
    journal.durations.push_back(us - journal.lastShownUs);
  }
  journal.lastShownUs = us;
  JournalTime(frame, us, &journal.pending);
  // The figure drawn in this frame, which a replay draws instead of measuring its own.
  if (displayFPS == 1 && fps != journal.fpsWritten) {
    journal.pending += std::to_string(frame) + " fps " + std::to_string(fps) + "\n";
    journal.fpsWritten = fps;
  }
  WriteLines(journal.pending, frame);
  journal.pending.clear();
}

// Gives the finished file the journal's name, unless that name now stands for anything but a
// regular file (it may have changed while the session ran). A name nothing holds is taken only if
// still free at the rename.
static bool PutInPlace(std::string *why) {
  *why = WhyNotReplaceable(journal.path);
  if (!why->empty()) return false;
  const char *from = journal.temporary.c_str(), *to = journal.path.c_str();
  struct stat s;
  const bool free = lstat(to, &s) != 0;
  if (free && renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // The file system cannot rename without replacing: the check above is all there is.
  if (!free || errno == EINVAL || errno == ENOSYS) {
    if (rename(from, to) == 0) return true;
  }
  *why = strerror(errno);
  return false;
}

// A journal written over an earlier one keeps that file's mode, as a file rewritten in place would.
static void KeepModeOfEarlierFile() {
  struct stat s;
  if (lstat(journal.path.c_str(), &s) == 0 && S_ISREG(s.st_mode)) fchmod(journal.fd, s.st_mode & 07777);
}

// Ends the journal: the end line when every frame was written, the file closed and renamed into
// place. False when anything was lost; the outcome in one line for the user in `report`, also when
// a session that ended before its first frame keeps no journal (which would replay nothing).
static bool FinishJournalFile(std::string *report) {
  if (journal.fd < 0) return true;
  // A frame cut short by the X connection's loss still has its input written. The end is timed as
  // the moment the last frame went: it lasted until then.
  std::string lines = journal.pending;
  if (journal.firstShown != Clock::time_point()) {
    JournalTime(journal.frames,
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - journal.firstShown).count(), &lines);
  }
  // What the recorder replays: a journal without a frame is none, and is not kept.
  const long written = journal.failure ? journal.failedAt : journal.frames;
  if (written > 0) WriteLines(lines + "end " + std::to_string(journal.frames) + "\n", journal.frames);
  KeepModeOfEarlierFile();
  const int synced = written == 0 || fsync(journal.fd) == 0 ? 0 : errno;
  close(journal.fd);
  journal.fd = -1;
  const std::string failure = journal.failure ? strerror(journal.failure) : "";
  if (!journal.headed || written == 0) {
    unlink(journal.temporary.c_str());
    if (!journal.failure) {
      *report = journal.headed ? "the session ended before its first frame; no journal was kept"
                               : "nothing was kept of the session (it had not begun)";
      return journal.headed;
    }
    *report = "nothing was kept of the session (" + failure + ")";
    return false;
  }
  std::string why;
  if (!PutInPlace(&why)) {
    struct stat s;
    if (lstat(journal.temporary.c_str(), &s) != 0) {
      *report = "nothing was kept of the session (" + Named(DirectoryOf(journal.path)) + " was removed while it ran)";
    } else {
      *report = Named(journal.path) + " " + why + "; the session is in " + Named(journal.temporary);
    }
    return false;
  }
  if (journal.failure) {
    *report = "writing stopped at frame " + std::to_string(journal.failedAt) + " (" + failure + "); " +
              Named(journal.path) + " holds the frames before it";
    return false;
  }
  if (synced) {
    *report = Named(journal.path) + " may be incomplete: " + strerror(synced);
    return false;
  }
  return true;
}

bool CloseJournal(std::string *error) {
  std::lock_guard<std::mutex> hold(journalLock);
  return FinishJournalFile(error);
}

void DiscardJournal() {
  std::lock_guard<std::mutex> hold(journalLock);
  if (journal.fd < 0) return;
  close(journal.fd);
  journal.fd = -1;
  unlink(journal.temporary.c_str());
}

std::string FinishJournalAtLoss() {
  journalLock.lock();
  if (journal.fd < 0) return "";
  std::string report;
  if (FinishJournalFile(&report) && report.empty()) report = "the session until then is in " + Named(journal.path);
  return "; --journal: " + report;
}
