// The recorder's script: one input event per line, frames counted from 0 and never going back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "app/app.h"
#include "app/options.h"
#include "record.h"

namespace {

// Frames and coordinates are plain decimal digits; a billion frames is beyond any recording.
const long MAX_NUMBER = 1000000000L;

// A script is read whole before the first frame, so a wrong file (a log, a disk image, /dev/zero)
// must not fill memory: 16 MiB is about a million events, far beyond any written by hand.
const long MAX_SCRIPT_BYTES = 16L << 20;
const size_t MAX_LINE_BYTES = 4096;

bool ReadNumber(const std::string &word, long *value) { return ReadDecimal(word, 0, MAX_NUMBER, value); }

bool ReadState(const std::string &word, bool *down, std::string *error) {
  if (word != "down" && word != "up") return Fail(error, "expected down or up, not " + Quoted(word));
  *down = word == "down";
  return true;
}

bool ParsePointer(const std::vector<std::string> &words, ScriptEvent *event, std::string *error) {
  if (words.size() != 4) return Fail(error, "pointer takes two numbers: pointer X Y");
  long x, y;
  if (!ReadNumber(words[2], &x)) return Fail(error, "bad number " + Quoted(words[2]));
  if (!ReadNumber(words[3], &y)) return Fail(error, "bad number " + Quoted(words[3]));
  if (x >= ARESX || y >= ARESY) {
    return Fail(error, "pointer " + words[2] + " " + words[3] + " is outside the " + std::to_string(ARESX) +
                           "x" + std::to_string(ARESY) + " window");
  }
  event->kind = EVENT_POINTER;
  event->x = static_cast<int>(x);
  event->y = static_cast<int>(y);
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

}  // namespace

bool ParseScriptLine(const std::string &text, int line, long lastFrame, ScriptEvent *event, bool *isEvent,
                     std::string *error) {
  std::istringstream in(text.substr(0, text.find('#')));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  *isEvent = !words.empty();
  if (!*isEvent) return true;
  *event = ScriptEvent{};
  event->line = line;
  if (!ReadNumber(words[0], &event->frame)) return Fail(error, "bad frame number " + Quoted(words[0]));
  if (event->frame < lastFrame) {
    return Fail(error, "frame " + words[0] + " goes back before frame " + std::to_string(lastFrame));
  }
  if (words.size() < 2) return Fail(error, "frame " + words[0] + " has no event");
  if (words[1] == "pointer") return ParsePointer(words, event, error);
  if (words[1] == "button") return ParseButton(words, event, error);
  if (words[1] == "key") return ParseKey(words, event, error);
  return Fail(error, "unknown event " + Quoted(words[1]) + " (pointer, button or key)");
}

bool ReadScript(const char *path, std::vector<ScriptEvent> *events, std::string *error) {
  events->clear();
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
  long lastFrame = 0;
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
    } else {
      ScriptEvent event;
      bool isEvent = false;
      std::string reason;
      ok = ParseScriptLine(text, ++line, lastFrame, &event, &isEvent, &reason);
      if (!ok) *error = std::string(path) + ":" + std::to_string(line) + ": " + reason;
      if (ok && isEvent) {
        events->push_back(event);
        lastFrame = event.frame;
      }
      text.clear();
    }
  }
  fclose(f);
  return ok;
}

void ApplyEvent(const ScriptEvent &event) {
  switch (event.kind) {
    case EVENT_POINTER:
      mouse_x = event.x;
      mouse_y = event.y;
      break;
    case EVENT_BUTTON:
      mouse_b = event.down ? (mouse_b | event.code) : (mouse_b & ~event.code);
      break;
    case EVENT_KEY:
      // A real keyboard driver stores -1 for a held key.
      key[event.code] = event.down ? -1 : 0;
      break;
  }
}
