// The recorder's formats, and what every clip's files go through whatever the format: their names,
// their temporary files, the window's picture at the clip's size, and their renaming all or none.
#include <dirent.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "app/files.h"
#include "record.h"

namespace {

OutputClip clip;

// Whether the name ends in `extension`, in any case.
bool HasExtension(const std::string &path, const char *extension) {
  const size_t n = strlen(extension);
  return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, extension) == 0;
}

// The one "%d" or "%0Nd" of a frame-numbered name: where it starts, how long it is, the digits it asks for.
bool FindNumberField(const std::string &path, size_t *at, size_t *length, int *digits) {
  const size_t start = path.find('%');
  if (start == std::string::npos) return false;
  size_t i = start + 1;
  *digits = 0;
  if (i < path.size() && path[i] == '0') {
    i++;
    if (i >= path.size() || path[i] < '1' || path[i] > '9') return false;
    *digits = path[i++] - '0';
  }
  if (i >= path.size() || path[i] != 'd' || path.find('%', i) != std::string::npos) return false;
  *at = start;
  *length = i + 1 - start;
  return true;
}

// Whether some format numbers its files with this extension, so that a "%" in a name asks for it.
bool NumberedExtension(const char *extension) {
  for (const OutputFormat &format : OUTPUT_FORMATS) {
    if (format.numbered && strcmp(format.extension, extension) == 0) return true;
  }
  return false;
}

// The formats as the refusal of an unknown one lists them: ".webp, .gif or a numbered .png such as frame%04d.png".
std::string FormatList() {
  std::string list;
  for (const OutputFormat &format : OUTPUT_FORMATS) {
    const std::string shown = format.numbered ? std::string("a numbered ") + format.extension + " such as frame%04d" +
                                                    format.extension
                                              : format.extension;
    list += (list.empty() ? "" : &format == &OUTPUT_FORMATS[OUTPUT_KIND_COUNT - 1] ? " or " : ", ") + shown;
  }
  return list;
}

// Each clip pixel at a whole ratio is the first (top left) pixel of its block of window pixels. The
// picture is a low-resolution image stretched in blocks, and its own colours, unmixed, keep a lossless
// clip and a GIF's palette as small as the pixels are few: a mean made new colours at the blocks'
// edges, and a lossless WebP of the default scene at half size 2.3 times as large as at full size.
// Every format takes the same picture, though a video's coder would prefer the mean's softer edges.
void PickPixels(const BITMAP *picture) {
  const int across = picture->w / clip.width, down = picture->h / clip.height;
  uint32_t *out = clip.scaled.data();
  for (int y = 0; y < clip.height; y++) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(picture->line[y * down]);
    for (int x = 0; x < clip.width; x++) *out++ = row[x * across];
  }
}

// Otherwise each clip pixel's bytes are the rounded means of the bytes of the window pixels whose own
// span of columns and rows starts within its share (x * W / w up to (x + 1) * W / w).
void AveragePixels(const BITMAP *picture) {
  std::vector<uint32_t> columns(static_cast<size_t>(picture->w) * 4);
  uint8_t *out = reinterpret_cast<uint8_t *>(clip.scaled.data());
  for (int y = 0; y < clip.height; y++) {
    const long top = static_cast<long>(y) * picture->h / clip.height;
    const long bottom = static_cast<long>(y + 1) * picture->h / clip.height;
    std::fill(columns.begin(), columns.end(), 0);
    for (long row = top; row < bottom; row++) {
      const uint8_t *in = picture->line[row];
      for (size_t i = 0; i < columns.size(); i++) columns[i] += in[i];
    }
    for (int x = 0; x < clip.width; x++) {
      const long left = static_cast<long>(x) * picture->w / clip.width;
      const long right = static_cast<long>(x + 1) * picture->w / clip.width;
      const uint32_t count = static_cast<uint32_t>((right - left) * (bottom - top));
      for (int c = 0; c < 4; c++) {
        uint32_t sum = 0;
        for (long column = left; column < right; column++) sum += columns[4 * column + c];
        *out++ = static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
  }
}

// The window's picture at the clip's size, as the window holds its pixels: the window's own rows at
// its size, read by the writer where they lie; and for a writer that takes them, as red, green, blue.
void TakePicture(BITMAP *picture) {
  clip.width = clip.style.width > 0 ? clip.style.width : picture->w;
  clip.height = clip.style.height > 0 ? clip.style.height : picture->h;
  // FFmpeg's converter reads the pixel after the last of a picture of odd width: a black one, not
  // whatever lay beyond. At the window's size only then is the window copied.
  const bool odd = clip.width % 2 != 0;
  if (clip.width == picture->w && clip.height == picture->h && !odd) {
    clip.pixels = picture->line[0];
    clip.stride = picture->h > 1 ? static_cast<int>(picture->line[1] - picture->line[0]) : picture->w * 4;
  } else {
    clip.scaled.resize(static_cast<size_t>(clip.width) * clip.height + 1);
    clip.scaled.back() = 0;
    if (picture->w % clip.width == 0 && picture->h % clip.height == 0) {
      PickPixels(picture);
    } else {
      AveragePixels(picture);
    }
    clip.pixels = reinterpret_cast<const uint8_t *>(clip.scaled.data());
    clip.stride = clip.width * 4;
  }
  if (clip.format->takesWindowPixels) return;
  clip.picture.resize(static_cast<size_t>(clip.width) * clip.height * 3);
  const WindowBytes bytes = WindowBytesOf();
  uint8_t *out = clip.picture.data();
  for (int y = 0; y < clip.height; y++) {
    const uint8_t *in = clip.pixels + static_cast<size_t>(y) * clip.stride;
    for (int x = 0; x < clip.width; x++, in += 4) {
      *out++ = in[bytes.red];
      *out++ = in[bytes.green];
      *out++ = in[bytes.blue];
    }
  }
}

long FileSize(const std::string &name) {
  struct stat s;
  return stat(name.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : 0;
}

// Whether a finished file may take the name `name`: only a regular file's, and not the script's.
bool CheckTarget(const std::string &name, std::string *error) {
  const std::string taken = WhyNotReplaceable(name);
  if (!taken.empty()) return Fail(error, name + ": " + taken);
  struct stat s;
  if (lstat(name.c_str(), &s) != 0) return true;
  if (clip.protecting && s.st_dev == clip.protectedFile.st_dev && s.st_ino == clip.protectedFile.st_ino) {
    return Fail(error, name + ": is the script; the recording would replace it");
  }
  return true;
}

// Gives every finished file its name. Every name is checked before the first rename, and the stop
// signals wait until the last file has its name: a recording ends with all its files in place, or
// (short of a rename failing after those checks) with none and every earlier file as it was.
bool CommitFiles(long *bytes, std::string *error) {
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signal : STOP_SIGNALS) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  bool ok = !stopSignal || Fail(error, "stopped before the files were put in place");
  for (size_t i = 0; ok && i < clip.finalNames.size(); i++) ok = CheckTarget(clip.finalNames[i], error);
  *bytes = 0;
  for (size_t i = 0; ok && i < clip.temporaryNames.size(); i++) {
    ok = rename(clip.temporaryNames[i].c_str(), clip.finalNames[i].c_str()) == 0;
    if (!ok) {
      Fail(error, clip.finalNames[i] + ": cannot write: " + strerror(errno) +
                      (i > 0 ? " (" + std::to_string(i) + " earlier files were already put in place)" : ""));
    } else {
      clip.temporaryNames[i].clear();
      *bytes += FileSize(clip.finalNames[i]);
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

// Lets go of everything the last clip's writer holds, and of the clip.
void ResetClip() {
  if (clip.format && clip.format->release) clip.format->release();
  clip = OutputClip();
}

}  // namespace

SizeFit sizeFit;

std::string NumberedName(const std::string &path, long number) {
  size_t at, length;
  int digits;
  FindNumberField(path, &at, &length, &digits);
  std::string field = std::to_string(number);
  if (static_cast<int>(field.size()) < digits) field.insert(0, digits - field.size(), '0');
  return std::string(path).replace(at, length, field);
}

WindowBytes WindowBytesOf() {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel's low byte comes first in memory");
  return {_rgb_r_shift_32 / 8, _rgb_g_shift_32 / 8, _rgb_b_shift_32 / 8};
}

bool CheckNumberedNames(const std::string &path, long count, std::string *error) {
  size_t at, length;
  int digits;
  if (!FindNumberField(path, &at, &length, &digits)) return true;
  // A long clip has more names than are worth looking up one by one: its directory's entries are.
  const std::string directory = path.substr(0, path.rfind('/') + 1);  // "" without a slash
  const std::string prefix = path.substr(directory.size(), at - directory.size()), suffix = path.substr(at + length);
  DIR *entries = opendir(directory.empty() ? "." : directory.c_str());
  // A directory that cannot be read is told by the writing that then fails.
  if (!entries) return true;
  bool ok = true;
  for (dirent *entry; ok && (entry = readdir(entries));) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) continue;
    const long frame = std::stol(number);
    if (frame >= count || NumberedName(path, frame) != directory + name) continue;
    const std::string taken = WhyNotReplaceable(directory + name);
    ok = taken.empty() || Fail(error, directory + name + ": " + taken);
  }
  closedir(entries);
  return ok;
}

// Readable as a file made with fopen would be. The name is short whatever the output's, so that an
// output named as long as the system allows has one.
bool CreateTemporary(OutputClip *owner, const std::string &path, std::string *name, std::string *error) {
  std::string pattern = path.substr(0, path.rfind('/') + 1) + ".kivra-record-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return Fail(error, path + ": cannot write here: " + strerror(errno));
  fchmod(fd, UmaskedMode());
  close(fd);
  *name = pattern;
  owner->temporaryNames.push_back(*name);
  return true;
}

// CheckOptions and ClipTimesOf keep a WebP's within an int, as the library's player counts them.
long long PlaybackTime(const OutputClip &timed, long frame) {
  if (!timed.style.times.empty()) return timed.style.times[static_cast<size_t>(frame)];
  return static_cast<long long>(frame) * 1000 / timed.rate;
}

bool WithinMaxSize(const OutputClip &clip, long long made, long done, long frames, std::string *error) {
  if (clip.style.maxBytes <= 0 || made <= clip.style.maxBytes) return true;
  sizeFit.over = done > 0 && frames > done ? made * frames / done : made;
  return Fail(error, clip.path + ": more than --max-size");
}

bool OutputKindOf(const std::string &path, OutputKind *outputKind, std::string *error) {
  const bool percent = path.find('%') != std::string::npos;
  for (const OutputFormat &format : OUTPUT_FORMATS) {
    if (!HasExtension(path, format.extension) || (format.numbered ? !percent : percent && NumberedExtension(format.extension))) {
      continue;
    }
    size_t at, length;
    int digits;
    if (format.numbered && (!FindNumberField(path, &at, &length, &digits) || path.find('/', at) != std::string::npos)) {
      return Fail(error, path + ": a numbered name holds one %d or %0Nd (N from 1 to 9) in its file name");
    }
    *outputKind = format.kind;
    return true;
  }
  return Fail(error, path + ": unknown output type (use " + FormatList() + ")");
}

bool OpenOutput(const std::string &path, int rate, const std::string &script, std::string *error,
                const ClipStyle &style) {
  ResetClip();
  sizeFit = SizeFit();
  clip.style = style;
  clip.path = path;
  clip.rate = rate;
  clip.protecting = !script.empty() && stat(script.c_str(), &clip.protectedFile) == 0;
  OutputKind kind;
  if (!OutputKindOf(path, &kind, error)) return false;
  const OutputFormat &format = OUTPUT_FORMATS[kind];
  clip.format = &format;
  clip.quality = style.quality >= 0 ? style.quality : format.defaultQuality;
  clip.width = style.width > 0 ? style.width : ARESX;
  clip.height = style.height > 0 ? style.height : ARESY;
  if (!format.numbered && !CheckTarget(path, error)) return false;
  std::string name;
  // A numbered name's directory is proven writable with a file it then does not need.
  if (!CreateTemporary(&clip, format.numbered ? NumberedName(path, 0) : path, &name, error)) return false;
  if (format.numbered) {
    unlink(name.c_str());
    clip.temporaryNames.clear();
  } else {
    clip.finalNames.push_back(path);
  }
  return !format.begin || format.begin(&clip, error);
}

bool AddFrame(BITMAP *picture, std::string *error) {
  TakePicture(picture);
  if (clip.format->add && !clip.format->add(&clip, error)) return false;
  clip.kept++;
  return true;
}

bool FinishOutput(long *bytes, std::string *error) {
  if (clip.kept == 0) return Fail(error, "no frame was kept, so nothing was written");
  if (clip.format->end && !clip.format->end(&clip, error)) return false;
  long long made = 0;
  for (const std::string &name : clip.temporaryNames) made += FileSize(name);
  if (clip.style.maxBytes > 0 && made > clip.style.maxBytes) {
    sizeFit.over = made;
    return Fail(error, clip.path + ": " + std::to_string(made) + " bytes, more than --max-size");
  }
  if (!CommitFiles(bytes, error)) return false;
  ResetClip();
  return true;
}

void AbandonOutput() {
  // Open files are closed first, so that their last writes do not land in files already removed.
  if (clip.format && clip.format->release) clip.format->release();
  for (const std::string &name : clip.temporaryNames) {
    if (!name.empty()) unlink(name.c_str());
  }
  ResetClip();
}
