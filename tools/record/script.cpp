// The recorder's script: one input event per line, frames counted from 0 and never going back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/app.h"
#include "app/files.h"
#include "app/options.h"
#include "controls/playing.h"
#include "program/program.h"
#include "record.h"

namespace {

// Frames and coordinates are plain decimal digits; a billion frames is beyond any recording.
const long MAX_NUMBER = 1000000000L;

// A script is read whole before the first frame, so a wrong file (a log, a disk image, /dev/zero)
// must not fill memory: 16 MiB is about a million events, far beyond any written by hand.
const long MAX_SCRIPT_BYTES = 16L << 20;
const size_t MAX_LINE_BYTES = 4096;

bool ReadScriptNumber(const std::string &word, long *value) { return ReadDecimal(word, 0, MAX_NUMBER, value); }

bool ReadState(const std::string &word, bool *down, std::string *error) {
  if (word != "down" && word != "up") return Fail(error, "expected down or up, not " + Quoted(word));
  *down = word == "down";
  return true;
}

// A virtual pixel may lie off the picture, before it as well as after it.
bool ReadSigned(const std::string &word, long *value) {
  const bool negative = !word.empty() && word[0] == '-';
  if (!ReadScriptNumber(negative ? word.substr(1) : word, value)) return false;
  if (negative) *value = -*value;
  return true;
}

// "pointer X Y", and in a journal of format 3 on "pointer X Y VX VY": the virtual pixel too.
bool ParsePointer(const std::vector<std::string> &words, int width, int height, bool replayed, ScriptEvent *event,
                  std::string *error) {
  if (!replayed && words.size() != 4) return Fail(error, "pointer takes two numbers: pointer X Y");
  if (replayed && words.size() != 6) return Fail(error, "a journal's pointer takes four numbers: pointer X Y VX VY");
  long x, y, virtualX = 0, virtualY = 0;
  if (!ReadScriptNumber(words[2], &x)) return Fail(error, "bad number " + Quoted(words[2]));
  if (!ReadScriptNumber(words[3], &y)) return Fail(error, "bad number " + Quoted(words[3]));
  if (replayed && !ReadSigned(words[4], &virtualX)) return Fail(error, "bad number " + Quoted(words[4]));
  if (replayed && !ReadSigned(words[5], &virtualY)) return Fail(error, "bad number " + Quoted(words[5]));
  if (x >= width || y >= height) {
    return Fail(error, "pointer " + words[2] + " " + words[3] + " is outside the " + std::to_string(width) + "x" +
                           std::to_string(height) + " window");
  }
  event->kind = EVENT_POINTER;
  event->x = static_cast<int>(x);
  event->y = static_cast<int>(y);
  event->replayed = replayed;
  event->virtualX = static_cast<int>(virtualX);
  event->virtualY = static_cast<int>(virtualY);
  return true;
}

bool ParseButton(const std::vector<std::string> &words, ScriptEvent *event, std::string *error) {
  if (words.size() != 4) return Fail(error, "button takes a button and a state: button left|right down|up");
  if (words[2] != "left" && words[2] != "right") {
    return Fail(error, "unknown button " + Quoted(words[2]) + " (left or right)");
  }
  event->kind = EVENT_BUTTON;
  event->code = words[2] == "left" ? 1 : 2;
  return ReadState(words[3], &event->down, error);
}

bool ParseKey(const std::vector<std::string> &words, ScriptEvent *event, std::string *error) {
  if (words.size() != 4) return Fail(error, "key takes a name and a state: key NAME down|up");
  event->kind = EVENT_KEY;
  event->code = KeyCodeOf(words[2]);
  if (event->code < 0) return Fail(error, "unknown key " + Quoted(words[2]));
  return ReadState(words[3], &event->down, error);
}

// The words of a line, without its comment.
std::vector<std::string> WordsOf(const std::string &text) {
  std::istringstream in(text.substr(0, text.find('#')));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A journal's "FRAME fps FIGURE": the frame-rate line's figure from that frame on.
bool ParseFigure(const std::vector<std::string> &words, ScriptEvent *event, std::string *error) {
  long figure = 0;
  if (words.size() != 3) return Fail(error, "fps takes one number: FRAME fps FIGURE");
  if (!ReadScriptNumber(words[2], &figure)) return Fail(error, "bad figure " + Quoted(words[2]));
  event->kind = EVENT_FPS;
  event->code = static_cast<int>(figure);
  return true;
}

// A float as the journal writes it (%.9g, which reads back as the same float): finite, at least 0.
bool ReadSoundNumber(const std::string &word, float *value) {
  char *end = nullptr;
  errno = 0;
  *value = strtof(word.c_str(), &end);
  return !word.empty() && *end == '\0' && errno == 0 && std::isfinite(*value) && *value >= 0;
}

// A journal's "FRAME sound ONSETS STRENGTH BASS MIDDLE TREBLE BASS MIDDLE TREBLE TEMPO PHASE": the
// sound the frame played to, its bands' levels and then their amplitudes before the automatic gain.
bool ParseSound(const std::vector<std::string> &words, ScriptEvent *event, std::string *error) {
  constexpr size_t FLOATS = 3 + 2 * SOUND_BAND_COUNT;
  if (words.size() != 3 + FLOATS) {
    return Fail(error, "sound takes an onset count and nine numbers: FRAME sound ONSETS STRENGTH LEVELS(3) AMPLITUDES(3) "
                       "TEMPO PHASE");
  }
  long onsets = 0;
  if (!ReadScriptNumber(words[2], &onsets)) return Fail(error, "bad onset count " + Quoted(words[2]));
  FrameSound &sound = event->sound;
  sound.onsets = static_cast<int>(onsets);
  float *const fields[FLOATS] = {&sound.onsetStrength, &sound.level[0],     &sound.level[1],
                                 &sound.level[2],      &sound.amplitude[0], &sound.amplitude[1],
                                 &sound.amplitude[2],  &sound.tempo,        &sound.beatPhase};
  for (size_t k = 0; k < FLOATS; k++) {
    if (!ReadSoundNumber(words[3 + k], fields[k])) return Fail(error, "bad sound number " + Quoted(words[3 + k]));
  }
  event->kind = EVENT_SOUND;
  return true;
}

// A journal's "FRAME time MS PERIOD", after the time lines before it: the first is frame 0's, at 0 ms;
// no later one goes back in time or names a frame already timed.
bool ParseTime(const std::vector<std::string> &words, long frame, ScriptHeader *header, std::string *error) {
  FrameTime time = {frame, 0, 0};
  if (words.size() != 4) return Fail(error, "time takes two numbers: FRAME time MILLISECONDS PERIOD");
  if (!ReadScriptNumber(words[2], &time.ms)) return Fail(error, "bad time " + Quoted(words[2]));
  if (!ReadScriptNumber(words[3], &time.periodUs)) return Fail(error, "bad period " + Quoted(words[3]));
  const std::vector<FrameTime> &times = header->times;
  if (times.empty() && (frame != 0 || time.ms != 0)) return Fail(error, "the first time line is frame 0's, at 0 ms");
  if (!times.empty() && frame <= times.back().frame) {
    return Fail(error, "a second time line for frame " + std::to_string(times.back().frame));
  }
  // The frame before it, counted on from the last time line, was shown no later.
  if (!times.empty()) {
    const FrameTime &last = times.back();
    const long long before = last.ms * 1000LL + (frame - 1 - last.frame) * static_cast<long long>(last.periodUs);
    if (time.ms * 1000LL < before) {
      return Fail(error, "time " + words[2] + " goes back before frame " + std::to_string(frame - 1) + "'s, " +
                             std::to_string((before + 999) / 1000) + " ms");
    }
  }
  header->times.push_back(time);
  return true;
}

// One numbered line: an input event, or in a journal of format 2 on a time or a frame-rate figure, and
// from format 4 on a sound. Its pointer lies inside the journal's window (an old-style script's is
// ARESX x ARESY), and from format 3 on gives the virtual pixel too.
bool ParseEvent(const std::vector<std::string> &words, int line, long lastFrame, ScriptHeader *header,
                ScriptEvent *event, std::string *error) {
  *event = ScriptEvent{};
  event->line = line;
  if (!ReadScriptNumber(words[0], &event->frame)) return Fail(error, "bad frame number " + Quoted(words[0]));
  if (event->frame < lastFrame) {
    return Fail(error, "frame " + words[0] + " goes back before frame " + std::to_string(lastFrame));
  }
  if (words.size() < 2) return Fail(error, "frame " + words[0] + " has no event");
  const int width = header->journal ? header->width : ARESX;
  const int height = header->journal ? header->height : ARESY;
  if (words[1] == "pointer") return ParsePointer(words, width, height, header->format >= 3, event, error);
  if (words[1] == "button") return ParseButton(words, event, error);
  if (words[1] == "key") return ParseKey(words, event, error);
  if (header->format >= 2 && words[1] == "fps") return ParseFigure(words, event, error);
  if (header->format >= 2 && words[1] == "time") return ParseTime(words, event->frame, header, error);
  if (header->format >= 4 && words[1] == "sound") return ParseSound(words, event, error);
  return Fail(error, "unknown event " + Quoted(words[1]) + " (pointer, button or key)");
}

// A journal's window size: a full screen has the screen's, which may be wider than a window may be.
bool ReadScreenSize(const std::string &text, int *width, int *height) {
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ReadDecimal(text.substr(0, x), 1, MAX_SCREEN_SIDE, &w) ||
      !ReadDecimal(text.substr(x + 1), 1, MAX_SCREEN_SIDE, &h) || w * h > MAX_SCREEN_PIXELS) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The setting a journal's "setting" line names, or nullptr.
const Setting *JournaledSetting(const std::string &name) {
  for (const Setting &setting : SETTINGS) {
    if (setting.journaled && name == setting.key) return &setting;
  }
  return nullptr;
}

// "displayFPS, maxFPS, ... or resolution"
std::string JournaledNames() {
  std::vector<std::string> names;
  for (const Setting &setting : SETTINGS) {
    if (setting.journaled) names.push_back(setting.key);
  }
  std::string list;
  for (size_t k = 0; k < names.size(); k++) list += (k == 0 ? "" : k + 1 < names.size() ? ", " : " or ") + names[k];
  return list;
}

// A header line of a journal: everything before its first event, and its closing "end".
bool ParseHeader(const std::vector<std::string> &words, bool afterEvents, ScriptHeader *header, std::string *error) {
  const std::string &word = words[0];
  const std::string shown = Quoted(word);
  if (word == "kivra-journal") return Fail(error, "kivra-journal must be the first line");
  const bool look = word == "look" && header->format >= 4;
  if (word != "version" && word != "seed" && word != "size" && word != "setting" && word != "end" && !look) {
    return Fail(error, "unknown journal line " + shown + " (version, seed, size, setting" +
                           (header->format >= 4 ? ", look" : "") + " or end)");
  }
  if (header->ended) return Fail(error, "nothing may follow the end line");
  if (afterEvents && word != "end") return Fail(error, shown + " must come before the first event");
  if (look) {
    // A line of the look's text, its words as written.
    for (size_t k = 1; k < words.size(); k++) header->lookText += (k > 1 ? " " : "") + words[k];
    header->lookText += "\n";
    return true;
  }
  const size_t wanted = word == "setting" ? 3 : 2;
  if (words.size() != wanted) {
    return Fail(error, word + (wanted == 3 ? " takes a name and a value" : " takes one value"));
  }
  const std::string &value = words[1];
  long n = 0;
  if (word == "version") {
    header->version = value;
  } else if (word == "seed") {
    if (header->seedGiven) return Fail(error, "a second seed line");
    if (!ReadDecimal(value, 0, 4294967295L, &n)) return Fail(error, "bad seed " + Quoted(value) + " (0 to 4294967295)");
    header->seed = static_cast<unsigned>(n);
    header->seedGiven = true;
  } else if (word == "size") {
    if (header->width > 0) return Fail(error, "a second size line");
    if (!ReadScreenSize(value, &header->width, &header->height)) {
      return Fail(error, "bad size " + Quoted(value) + " (WIDTHxHEIGHT, each 1 to " + std::to_string(MAX_SCREEN_SIDE) +
                             " pixels, at most " + std::to_string(MAX_SCREEN_PIXELS) + " pixels in all)");
    }
  } else if (word == "setting") {
    const Setting *setting = JournaledSetting(value);
    if (!setting) return Fail(error, "unknown setting " + Quoted(value) + " (" + JournaledNames() + ")");
    int given = 0;
    if (!ReadJournalSetting(*setting, words[2], &given)) return Fail(error, "bad value " + Quoted(words[2]) + " for " + value);
    header->settings[setting->variable] = given;
  } else {
    if (!ReadDecimal(value, 0, MAX_NUMBER, &n)) return Fail(error, "bad frame count " + Quoted(value));
    header->end = n;
    header->ended = true;
  }
  return true;
}

// The first line of a journal: "kivra-journal FORMAT".
bool ParseJournalStart(const std::vector<std::string> &words, ScriptHeader *header, std::string *error) {
  long format = 0;
  if (words.size() != 2 || !ReadDecimal(words[1], 1, MAX_NUMBER, &format)) {
    return Fail(error, "the journal's first line is kivra-journal and a format number");
  }
  if (format > JOURNAL_FORMAT) {
    return Fail(error, "journal format " + words[1] + " is newer than this kivra-record reads (" +
                           std::to_string(JOURNAL_FORMAT) + ")");
  }
  header->journal = true;
  header->format = static_cast<int>(format);
  return true;
}

// What a journal must name before its first event.
bool CheckHeaderDone(const ScriptHeader &header, std::string *error) {
  if (!header.seedGiven) return Fail(error, "the journal names no seed before its first event");
  if (header.width == 0) return Fail(error, "the journal names no window size before its first event");
  return true;
}

// One line of a script or journal, read in the order of the file.
struct LineReader {
  std::vector<ScriptEvent> *events;
  ScriptHeader *header;
  long lastFrame = 0;
  bool anyLine = false;  // a line other than blanks and comments was read
  int lastLine = 0;      // the number of the last such line
  bool numbered = false;  // a line starting with a frame number was read; lastFrame is its frame
};

bool ReadLine(const std::string &text, int line, LineReader *reader, std::string *error) {
  const std::vector<std::string> words = WordsOf(text);
  if (words.empty()) return true;
  ScriptHeader *header = reader->header;
  const bool first = !reader->anyLine;
  reader->anyLine = true;
  reader->lastLine = line;
  if (first && words[0] == "kivra-journal") return ParseJournalStart(words, header, error);
  const bool isNumber = !words[0].empty() && words[0][0] >= '0' && words[0][0] <= '9';
  if (header->journal && !isNumber) return ParseHeader(words, reader->numbered, header, error);
  if (header->ended) return Fail(error, "nothing may follow the end line");
  if (header->journal && !reader->numbered && !CheckHeaderDone(*header, error)) return false;
  ScriptEvent event;
  if (!ParseEvent(words, line, reader->lastFrame, header, &event, error)) return false;
  // A time line goes into the header; every other numbered line is an event.
  if (words[1] != "time") reader->events->push_back(event);
  reader->lastFrame = event.frame;
  reader->numbered = true;
  return true;
}

// A journal's length once all of it is read: its end line, or one past its last numbered line when
// cut off.
bool CheckJournalEnd(const LineReader &reader, std::string *error) {
  ScriptHeader *header = reader.header;
  if (!header->journal) return true;
  if (!reader.numbered && !CheckHeaderDone(*header, error)) return false;
  if (!header->ended) {
    if (!reader.numbered) return Fail(error, "the journal holds no frame (no event and no end line)");
    header->end = reader.lastFrame + 1;
  }
  if (reader.numbered && reader.lastFrame > header->end) {
    return Fail(error, "an event at frame " + std::to_string(reader.lastFrame) + " lies past the end, " +
                           std::to_string(header->end) + " frames");
  }
  if (header->end == 0) return Fail(error, "the journal holds no frame (end 0)");
  return true;
}

}  // namespace

bool ParseScriptLine(const std::string &text, int line, long lastFrame, ScriptEvent *event, bool *isEvent,
                     std::string *error) {
  const std::vector<std::string> words = WordsOf(text);
  ScriptHeader script;  // none: an old-style script's
  *isEvent = !words.empty();
  return !*isEvent || ParseEvent(words, line, lastFrame, &script, event, error);
}

bool ReadScript(const char *path, std::vector<ScriptEvent> *events, ScriptHeader *header, std::string *error) {
  events->clear();
  *header = ScriptHeader{};
  if (!*path) return Fail(error, "the script's file name is empty");
  const std::string cannot = std::string(path) + ": cannot read the script: ";
  // Opened without waiting, so that a named pipe nobody writes to is refused instead of blocking.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(error, cannot + strerror(errno));
  struct stat file = {};
  const bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
  FILE *f = regular && file.st_size <= MAX_SCRIPT_BYTES ? fdopen(fd, "r") : nullptr;
  const std::string tooLarge = "larger than " + std::to_string(MAX_SCRIPT_BYTES >> 20) + " MiB";
  if (!f) {
    close(fd);
    if (!regular) return Fail(error, cannot + (S_ISDIR(file.st_mode) ? "it is a directory" : "not a regular file"));
    return Fail(error, cannot + tooLarge);
  }
  LineReader reader{events, header};
  char start[3];
  const size_t got = fread(start, 1, sizeof start, f);
  if (got < sizeof start || memcmp(start, UTF8_BOM, sizeof start) != 0) rewind(f);
  long bytes = 0;
  int line = 0;
  bool ok = true;
  std::string text;
  for (int c = 0; ok && c != EOF;) {
    c = getc(f);
    // A file growing while it is read is held to the same bound.
    if (c != EOF && ++bytes > MAX_SCRIPT_BYTES) {
      ok = Fail(error, cannot + tooLarge);
    } else if (c == '\r') {
      // Dropped, so that a line may end in CR LF.
    } else if (c != '\n' && c != EOF) {
      if (text.size() >= MAX_LINE_BYTES) {
        ok = Fail(error, std::string(path) + ":" + std::to_string(line + 1) + ": line longer than " +
                             std::to_string(MAX_LINE_BYTES) + " bytes");
      }
      text += static_cast<char>(c);
    } else if (c == EOF && header->journal) {
      // The program writes whole lines: a journal's last line without its end is one cut off by a
      // kill or a full disk, its numbers perhaps cut too, and is passed over.
    } else {
      std::string reason;
      ok = ReadLine(text, ++line, &reader, &reason);
      if (!ok) *error = std::string(path) + ":" + std::to_string(line) + ": " + reason;
      text.clear();
    }
  }
  fclose(f);
  if (ok && !reader.anyLine) {
    return Fail(error, std::string(path) + ": holds no event (an empty script, or a journal without its header)");
  }
  std::string reason;
  if (ok && !CheckJournalEnd(reader, &reason)) {
    return Fail(error, std::string(path) + ":" + std::to_string(reader.lastLine) + ": " + reason);
  }
  return ok;
}

void ApplyEvent(const ScriptEvent &event) {
  switch (event.kind) {
    case EVENT_POINTER:
      mouse_x = event.x;
      mouse_y = event.y;
      pointerReplayed = event.replayed;
      replayedX = event.virtualX;
      replayedY = event.virtualY;
      break;
    case EVENT_BUTTON:
      mouse_b = event.down ? (mouse_b | event.code) : (mouse_b & ~event.code);
      break;
    case EVENT_KEY:
      // A real keyboard driver stores -1 for a held key.
      key[event.code] = event.down ? -1 : 0;
      break;
    case EVENT_FPS:
      if (frameRateReplayed) fps = event.code;
      break;
    case EVENT_SOUND:
      frameSound = event.sound;
      soundPlaying = true;
      break;
  }
}

double SessionTime(const ScriptHeader &header, long frame) {
  const std::vector<FrameTime> &times = header.times;
  if (times.empty()) return 0;
  auto after = std::upper_bound(times.begin(), times.end(), frame,
                                [](long f, const FrameTime &time) { return f < time.frame; });
  const FrameTime &last = after == times.begin() ? times.front() : *(after - 1);
  return last.ms + static_cast<double>(frame - last.frame) * last.periodUs / 1000.0;
}
