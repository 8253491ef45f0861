// The recorder's run: options, the program's start-up without a window, and its frames under a script.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

#include "app/app.h"
#include "controls/playing.h"
#include "program/program.h"
#include "record.h"
#include "render/render.h"

namespace {

// More frames than a recording could ever run.
const long MAX_FRAMES = 1000000000L;
// A journal too fast for its format keeps one frame in at most this many times --every.
const int MAX_PACE_TRIES = 64;
// The smallest --scale, in thousandths: a twentieth of the window's sides.
const long MIN_SCALE = 50;

// The memory bitmap that stands for the program's window, the library's screen while recording.
BITMAP *recorderWindow = nullptr;

// Silence heard after a song, so that the frames after its end hear it end.
const double SONG_TAIL_SECONDS = 1;

// --scale's fraction of at most three decimals, "0.5" or "1", in thousandths from MIN_SCALE to 1000.
bool ReadScale(const std::string &text, int *milli) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string part = point == std::string::npos ? "" : text.substr(point + 1);
  if (point != std::string::npos && (part.empty() || part.size() > 3)) return false;
  long w = 0, p = 0;
  if (!ReadDecimal(whole, 0, 1000, &w)) return false;
  part.resize(3, '0');
  if (!ReadDecimal(part, 0, 999, &p)) return false;
  if (w * 1000 + p < MIN_SCALE || w * 1000 + p > 1000) return false;
  *milli = static_cast<int>(w * 1000 + p);
  return true;
}

// --status-lines, --no-status-lines and --no-overlay, the later one given winning.
bool TakeOverlay(RecordOptions *options, bool statusLines, bool frameRateLine) {
  options->statusLines = statusLines;
  if (!frameRateLine) options->settings[&displayFPS] = 0;
  return true;
}

// The options that are neither a setting's nor a whole number's: what a refusal says they want, and
// what the value does to the options, false for a value the option does not take.
using OptionText = const std::string &;
struct OwnOption {
  KnownOption known;
  std::string wanted;
  bool (*take)(RecordOptions *options, OptionText value);
};

const OwnOption OWN_OPTIONS[] = {
    {{"--help", false}, "", [](RecordOptions *o, OptionText) { return o->help = true; }},
    {{"-h", false}, "", [](RecordOptions *o, OptionText) { return o->help = true; }},
    {{"--version", false}, "", [](RecordOptions *o, OptionText) { return o->version = true; }},
    {{"--status-lines", false}, "", [](RecordOptions *o, OptionText) { return TakeOverlay(o, true, true); }},
    {{"--no-status-lines", false}, "", [](RecordOptions *o, OptionText) { return TakeOverlay(o, false, true); }},
    {{"--no-overlay", false}, "", [](RecordOptions *o, OptionText) { return TakeOverlay(o, false, false); }},
    {{"--exact-times", false}, "", [](RecordOptions *o, OptionText) { return o->exactTimes = true; }},
    {{"--quiet", false}, "", [](RecordOptions *o, OptionText) { return o->quiet = true; }},
    {{"--script", true}, "", [](RecordOptions *o, OptionText v) { return o->script = v, o->scriptGiven = true; }},
    {{"--scale", true}, "0.05 to 1, at most 3 decimals",
     [](RecordOptions *o, OptionText v) { return ReadScale(v, &o->scaleMilli); }},
    {{"--out-size", true}, "WIDTHxHEIGHT, each 1 to " + std::to_string(MAX_WINDOW_SIDE) + " pixels",
     [](RecordOptions *o, OptionText v) { return ReadWindowSize(v, &o->outWidth, &o->outHeight); }},
    {{"--audio", true}, "", [](RecordOptions *o, OptionText v) { return o->song = v, o->songGiven = true; }},
    {{"--look", true}, "a look's name or file",
     [](RecordOptions *o, OptionText v) { return !(o->lookName = v).empty(); }},
    {{"--looks", true}, "a directory", [](RecordOptions *o, OptionText v) { return !(o->looksDirectory = v).empty(); }},
};

// The whole-number options: each one's range, which a refusal says in its unit, and where its value
// goes; a `metric` one may end in k, M or G, decimal thousands, millions and billions as upload
// limits count them (10M is 10,000,000).
struct NumberOption {
  const char *name;
  long low, high;
  const char *unit;
  void (*take)(RecordOptions *options, long value);
  bool metric = false;
};

// The largest --max-size: a terabyte.
const long MAX_CLIP_BYTES = 1000000000000L;

// A whole number, with a k, M or G after it when `metric`, from `low` to `high`.
bool ReadOptionNumber(const std::string &text, bool metric, long low, long high, long *value) {
  const size_t suffix = metric && !text.empty() ? std::string("kMG").find(text.back()) : std::string::npos;
  if (suffix == std::string::npos) return ReadDecimal(text, low, high, value);
  const long scale = suffix == 0 ? 1000 : suffix == 1 ? 1000000 : 1000000000;
  long n = 0;
  if (!ReadDecimal(text.substr(0, text.size() - 1), 0, high / scale, &n) || n * scale < low) return false;
  *value = n * scale;
  return true;
}

const NumberOption NUMBER_OPTIONS[] = {
    {"--seed", 0, 4294967295L, "",
     [](RecordOptions *o, long n) { o->seed = static_cast<unsigned>(n), o->seedGiven = true; }},
    {"--frames", 1, MAX_FRAMES, "", [](RecordOptions *o, long n) { o->frames = n, o->framesGiven = true; }},
    {"--every", 1, MAX_FRAMES, "", [](RecordOptions *o, long n) { o->every = n; }},
    // An animation stores whole milliseconds per frame.
    {"--rate", 1, 1000, " frames per second",
     [](RecordOptions *o, long n) { o->rate = static_cast<int>(n), o->rateGiven = true; }},
    {"--from", 0, MAX_FRAMES, "", [](RecordOptions *o, long n) { o->from = n, o->fromName = "--from"; }},
    {"--skip", 0, MAX_FRAMES, "", [](RecordOptions *o, long n) { o->from = n, o->fromName = "--skip"; }},
    {"--to", 1, MAX_FRAMES, "", [](RecordOptions *o, long n) { o->to = n; }},
    {"--quality", 0, 100, "", [](RecordOptions *o, long n) { o->quality = static_cast<int>(n); }},
    {"--look-at", 0, MAX_FRAMES - 1, "", [](RecordOptions *o, long n) { o->lookAt = n; }},
    {"--max-size", 1, MAX_CLIP_BYTES, " bytes, or with k, M or G", [](RecordOptions *o, long n) { o->maxBytes = n; }, true},
};

// Every option the recorder knows: the settings', the whole numbers' and its own others.
std::vector<KnownOption> KnownRecordOptions() {
  std::vector<KnownOption> known = SettingOptions(true);
  for (const NumberOption &number : NUMBER_OPTIONS) known.push_back({number.name, true});
  for (const OwnOption &own : OWN_OPTIONS) known.push_back(own.known);
  return known;
}

bool ReadOption(const GivenOption &option, RecordOptions *options, std::string *error) {
  const std::string &name = option.name;
  const std::string bad = "bad value " + Quoted(option.value) + " for " + name + " (";
  if (const Setting *setting = SettingOfOption(name, true)) {
    return ReadSettingOption(*setting, option, &options->settings) || Fail(error, bad + setting->wanted + ")");
  }
  if ((name == "--from" || name == "--skip") && !options->fromName.empty() && options->fromName != name) {
    return Fail(error, "give --from or --skip, not both");
  }
  for (const NumberOption &number : NUMBER_OPTIONS) {
    if (name != number.name) continue;
    long n = 0;
    if (!ReadOptionNumber(option.value, number.metric, number.low, number.high, &n)) {
      return Fail(error, bad + std::to_string(number.low) + " to " + std::to_string(number.high) + number.unit + ")");
    }
    number.take(options, n);
    return true;
  }
  for (const OwnOption &own : OWN_OPTIONS) {
    if (name == own.known.name) return own.take(options, option.value) || Fail(error, bad + own.wanted + ")");
  }
  return true;
}

// The most frames a clip of at most `longest` milliseconds holds at the options' --every and --rate.
long LongestClip(const RecordOptions &options, long long longest) {
  const long long kept = ((longest + 1) * options.rate - 1) / 1000;
  return static_cast<long>(std::min<long long>(kept * options.every + options.every - 1, MAX_FRAMES));
}

using Clock = std::chrono::steady_clock;

// The pace of the latest frames: a few seconds' worth, so that a run slowing down (a busier picture,
// a loaded machine) is told at once rather than averaged away over its start.
struct RecentPace {
  std::deque<std::pair<long, Clock::time_point>> marks;  // frames done and when, oldest first
};
constexpr auto PACE_WINDOW = std::chrono::seconds(5);

// Frames a second of the latest frames, `done` frames done by `now`.
double RecentRate(RecentPace *pace, long done, Clock::time_point now) {
  pace->marks.push_back({done, now});
  while (pace->marks.size() > 2 && now - pace->marks[1].second >= PACE_WINDOW) pace->marks.pop_front();
  const double seconds = std::chrono::duration<double>(now - pace->marks.front().second).count();
  return seconds > 0 ? (done - pace->marks.front().first) / seconds : 0;
}

// Seconds left at `rate` frames a second.
double SecondsLeft(double rate, long done, long total) { return rate > 0 ? (total - done) / rate : 0; }

// The terminal's width in columns: the terminal's own word, else COLUMNS, else 80.
int TerminalColumns() {
  struct winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  long columns = 0;
  const char *given = getenv("COLUMNS");
  return given && ReadDecimal(given, 1, 10000, &columns) ? static_cast<int>(columns) : 80;
}

// A line on standard error redrawn in place, at most ten times a second, one column short of the
// terminal's width so that it never wraps: the bar takes what the words leave.
void ShowProgressBar(long done, long total, RecentPace *pace) {
  static Clock::time_point shown;
  const Clock::time_point now = Clock::now();
  if (done < total && now - shown < std::chrono::milliseconds(100)) return;
  shown = now;
  const double rate = RecentRate(pace, done, now);
  const int room = TerminalColumns() - 1;
  const double left = SecondsLeft(rate, done, total);
  char words[128];
  snprintf(words, sizeof words, " %ld/%ld frames, %.0f frames/s, %.0f s left", done, total, rate, left);
  // A narrow terminal gets the words that matter most.
  if (static_cast<int>(strlen(words)) > room) snprintf(words, sizeof words, " %ld/%ld, %.0f s left", done, total, left);
  const int width = std::min(40, room - static_cast<int>(strlen(words)) - 2);
  std::string line = words;
  if (width >= 5) {
    const int filled = static_cast<int>(width * done / total);
    line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + line;
  }
  line.resize(std::max(room, 0), ' ');
  fprintf(stderr, "\r%s", line.c_str());
}

// A line for a log at the frame that completes each tenth of the run.
void ShowProgressLine(long done, long total, RecentPace *pace) {
  if (done * 10 / total == (done - 1) * 10 / total) return;
  fprintf(stderr, "kivra-record: frame %ld of %ld, %ld %%, %.0f s left\n", done, total,
          static_cast<long>(static_cast<long long>(done) * 100 / total),
          SecondsLeft(RecentRate(pace, done, Clock::now()), done, total));
}

// The run frame that kept frame `k` is: the every-th from --from on; for k the number kept, the
// frame after the span the last one stands for, at most the run's end.
long KeptFrame(const RecordOptions &options, long k) {
  return std::min(options.from + options.every - 1 + k * options.every, options.frames);
}

// How long the kept span of a journal lasted in its session, in milliseconds: from its first kept
// frame to the frame after its last.
double ClipSession(const ScriptHeader &header, const RecordOptions &options) {
  const long kept = KeptOf(options.frames, options.from, options.every);
  return SessionTime(header, KeptFrame(options, kept)) - SessionTime(header, KeptFrame(options, 0));
}

// Each kept frame's start at the session's pace and the clip's end, a frame lasting at least
// `shortest` milliseconds, later ones catching up; false when the frames, so held, add up to a
// clip longer than the session (a frame more and 5 %).
bool SessionPaceFits(const ScriptHeader &header, const RecordOptions &options, long long shortest,
                     std::vector<long long> *times) {
  times->clear();
  const long kept = KeptOf(options.frames, options.from, options.every);
  const double start = SessionTime(header, KeptFrame(options, 0));
  for (long k = 0; k <= kept; k++) {
    const long long at = std::llround(SessionTime(header, KeptFrame(options, k)) - start);
    times->push_back(k == 0 ? 0 : std::max(at, times->back() + shortest));
  }
  return times->back() <= ClipSession(header, options) * 1.05 + shortest;
}

}  // namespace

ProgressStyle progressStyle = PROGRESS_NONE;
RecordingSong recordingSong;

double SongTimeOf(long frame) {
  const RecordingSong &s = recordingSong;
  return s.paced.times.empty() ? frame / s.framesPerSecond : SessionTime(s.paced, frame) / 1000;
}

bool TakeSong(const ScriptHeader &header, RecordOptions *options, std::string *error) {
  RecordingSong &s = recordingSong;
  s = RecordingSong();
  if (!options->songGiven) return true;
  if (!ReadSong(options->song, SONG_RATE, &s.song, error, true)) return false;
  s.given = true;
  s.seconds = static_cast<double>(s.song.samples.size()) / SONG_RATE;
  Hearing hearing{};
  StartHearing(&hearing, SONG_RATE);
  HearSamples(&hearing, s.song.samples.data(), static_cast<long>(s.song.samples.size()), &s.heard);
  const std::vector<float> silence(static_cast<size_t>(SONG_TAIL_SECONDS * SONG_RATE), 0.0f);
  HearSamples(&hearing, silence.data(), static_cast<long>(silence.size()), &s.heard);
  StopHearing(&hearing);
  std::vector<float>().swap(s.song.samples);
  // The frames are where the clip shows them: at the session's times, or at the rate, each kept
  // frame standing for --every run frames.
  if (!options->rateGiven) s.paced.times = header.times;
  s.framesPerSecond = static_cast<double>(options->rate) * options->every;
  if (options->framesGiven || options->to > 0) return true;
  // The first frame at or past the song's end, found by halving: a journal's times only go forward.
  long low = 1, high = header.journal ? options->frames : MAX_FRAMES;
  while (low < high) {
    const long middle = low + (high - low) / 2;
    if (SongTimeOf(middle) < s.seconds) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  options->frames = low;
  return true;
}

bool ParseOptions(int argc, char **argv, RecordOptions *options, std::string *error) {
  *options = RecordOptions{};
  std::vector<GivenOption> given;
  std::vector<std::string> operands;
  if (!SplitCommandLine(argc, argv, KnownRecordOptions(), &given, &operands, error)) return false;
  for (const GivenOption &option : given) {
    if (!ReadOption(option, options, error)) return false;
  }
  if (options->help || options->version) return true;
  if (operands.size() > 1) return Fail(error, "more than one output file: " + operands[0] + " and " + operands[1]);
  if (operands.empty()) return Fail(error, "no output file given");
  options->output = operands[0];
  if (options->scaleMilli > 0 && options->outWidth > 0) return Fail(error, "give --scale or --out-size, not both");
  if (options->to > 0 && options->framesGiven) return Fail(error, "--to and --frames both end the run; give one");
  if (options->lookAt >= 0) {
    if (options->output.size() < 6 || options->output.compare(options->output.size() - 5, 5, ".look") != 0) {
      return Fail(error, "--look-at writes a look: the output is a .look file, not " + Quoted(options->output));
    }
    if (options->framesGiven || options->to > 0 || !options->fromName.empty()) {
      return Fail(error, "--look-at runs the frames up to its own; --frames, --to, --from and --skip are for clips");
    }
  }
  return true;
}

bool TakeLooks(const ScriptHeader &header, RecordOptions *options, std::vector<std::string> *warnings,
               std::string *error) {
  if (!header.lookText.empty()) {
    std::vector<std::string> passed;
    if (!ReadLookText("[Look]\n" + header.lookText, options->script + " (its look)", &options->journalLook, &passed,
                      error)) {
      return false;
    }
  }
  if (options->lookName.empty()) return true;
  std::string path;
  std::vector<std::string> passed;
  if (!FindLook(options->lookName, options->looksDirectory, &path, error) ||
      !ReadLookFile(path, &options->look, &passed, error)) {
    *error = "--look: " + *error;
    return false;
  }
  warnings->insert(warnings->end(), passed.begin(), passed.end());
  if (header.journal) warnings->push_back("--look replaces the journal's settings it names: the replay differs from the session");
  return true;
}

bool WriteLookAt(const RecordOptions &options, std::string *error) {
  const std::string &path = options.output;
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const Look &from = options.journalLook;
  const std::string text = "# Frame " + std::to_string(options.lookAt) + " of " +
                           (options.scriptGiven ? options.script : std::string("a run without a script")) +
                           (from.name.empty() ? "" : ", a session that started with the look " + from.name) + "\n" +
                           LookText(LookOfNow(file.substr(0, file.size() - 5), from.author, from.license));
  FILE *f = fopen(path.c_str(), "w");
  const bool written = f && fputs(text.c_str(), f) >= 0;
  if (f && fclose(f) != 0) return Fail(error, path + ": " + strerror(errno));
  if (!written) return Fail(error, path + ": cannot write it: " + strerror(errno));
  return true;
}

bool TakeJournal(const ScriptHeader &header, const std::vector<ScriptEvent> &events, RecordOptions *options,
                 std::vector<std::string> *warnings, std::string *error) {
  if (!header.journal) return true;
  const auto replaces = [&](const std::string &given, const std::string &journals) {
    warnings->push_back(given + " replaces the journal's " + journals + ": the replay differs from the session");
  };
  if (!options->seedGiven) {
    options->seed = header.seed;
    options->seedGiven = true;
  } else if (options->seed != header.seed) {
    replaces("--seed " + std::to_string(options->seed), "seed " + std::to_string(header.seed));
  }
  const bool sized = options->settings.count(&ARESX) > 0;
  const int width = sized ? options->settings[&ARESX] : header.width;
  const int height = sized ? options->settings[&ARESY] : header.height;
  // The settings the replay takes, the session's window among them.
  options->replayed = {{&ARESX, header.width}, {&ARESY, header.height}};
  for (const Setting &setting : SETTINGS) {
    const auto named = header.settings.find(setting.variable);
    if (setting.replayed && named != header.settings.end()) options->replayed[setting.variable] = named->second;
  }
  if ((width != header.width || height != header.height) && header.format < 3) {
    // Before format 3 a journal's pointer is in window pixels only, mapped anew in another window.
    const std::string given = std::to_string(width) + "x" + std::to_string(height);
    for (const ScriptEvent &e : events) {
      if (e.kind == EVENT_POINTER && (e.x >= width || e.y >= height)) {
        return Fail(error, "--size " + given + ": the journal's pointer at frame " + std::to_string(e.frame) +
                               " (line " + std::to_string(e.line) + ") lies outside it");
      }
    }
    replaces("--size " + given, std::to_string(header.width) + "x" + std::to_string(header.height));
  }
  // The frame-rate line shows the figures the session showed where it has them (format 2 on).
  const auto shown = header.settings.find(&displayFPS);
  options->fpsFigures = header.format >= 2 && shown != header.settings.end() && shown->second == 1;
  const auto resolution = header.settings.find(&RESX);
  const auto asked = options->settings.find(&RESX);
  const auto picture = [](int width) { return std::to_string(width) + "x" + std::to_string(PictureHeight(width)); };
  if (resolution != header.settings.end() && asked != options->settings.end() && asked->second != resolution->second) {
    replaces("--resolution " + picture(asked->second), picture(resolution->second));
  }
  if (!options->framesGiven) {
    options->frames = header.end;
  } else if (options->frames != header.end) {
    replaces("--frames " + std::to_string(options->frames), std::to_string(header.end) + " frames");
  }
  return true;
}

bool SettleSpan(const ScriptHeader &header, RecordOptions *options, std::string *error) {
  const std::string end = header.journal ? "the journal's end (" + std::to_string(header.end) + " frames)" : "";
  if (options->to > 0) {
    if (header.journal && options->to > header.end) {
      return Fail(error, "--to " + std::to_string(options->to) + " is past " + end);
    }
    options->frames = options->to;
  }
  if (options->from < options->frames) return true;
  const std::string from = options->fromName + " " + std::to_string(options->from);
  if (options->to > 0) return Fail(error, from + " is not before --to " + std::to_string(options->to));
  if (header.journal && !options->framesGiven && options->frames == header.end) return Fail(error, from + " is past " + end);
  if (options->songGiven && !options->framesGiven) {
    return Fail(error, from + " is past the song's end (" + std::to_string(options->frames) + " frames)");
  }
  return Fail(error, from + " leaves no frame of --frames " + std::to_string(options->frames));
}

// The lossy formats' extensions as the refusal of --quality lists them: ".webp, .mp4 or .webm".
std::string LossyExtensions() {
  std::vector<std::string> lossy;
  for (const OutputFormat &format : OUTPUT_FORMATS) {
    if (format.lossy) lossy.push_back(format.extension);
  }
  std::string list;
  for (size_t i = 0; i < lossy.size(); i++) list += (i == 0 ? "" : i + 1 == lossy.size() ? " or " : ", ") + lossy[i];
  return list;
}

bool CheckOptions(const RecordOptions &options, OutputKind kind, std::string *error) {
  const OutputFormat &format = OUTPUT_FORMATS[kind];
  const long span = options.frames - options.from;
  if (options.every > span) {
    // The frames named as they were given: by --frames, or by the journal's length.
    const std::string of = options.from != 0 ? "frames " + std::to_string(options.from) + " to " +
                                                   std::to_string(options.frames - 1)
                           : options.framesGiven || options.to > 0 ? "--frames " + std::to_string(options.frames)
                                                                    : "the " + std::to_string(options.frames) + " frames";
    return Fail(error, "--every " + std::to_string(options.every) + " keeps no frame of " + of);
  }
  const std::string rate = std::to_string(options.rate);
  if (format.highestRate > 0 && options.rate > format.highestRate) {
    return Fail(error, "--rate " + rate + ": " + format.player + " plays at most " + std::to_string(format.highestRate) +
                           " frames a second; keep fewer frames with --every");
  }
  if (!format.lossy && options.quality >= 0) {
    return Fail(error, "--quality is for a " + LossyExtensions() + " clip; " + format.whyNoQuality);
  }
  const long longest = format.longest > 0 ? LongestClip(options, format.longest) : 0;
  if (longest > 0 && span > longest) {
    return Fail(error, "--frames " + std::to_string(span) + ": " + format.player + " plays at most " +
                           std::to_string(format.longest) + " milliseconds (about " +
                           std::to_string(format.longest / 86400000) + " days), " + std::to_string(longest) +
                           " frames at --every " + std::to_string(options.every) + " and --rate " + rate);
  }
  return true;
}

bool ClipSizeOf(const RecordOptions &options, int width, int height, int *clipWidth, int *clipHeight,
                std::string *error) {
  *clipWidth = width;
  *clipHeight = height;
  if (options.outWidth > 0) {
    if (options.outWidth > width || options.outHeight > height) {
      return Fail(error, "--out-size " + std::to_string(options.outWidth) + "x" + std::to_string(options.outHeight) +
                             " is larger than the " + std::to_string(width) + "x" + std::to_string(height) +
                             " window; a clip is only made smaller");
    }
    *clipWidth = options.outWidth;
    *clipHeight = options.outHeight;
  } else if (options.scaleMilli > 0) {
    // Rounded to the nearest pixel, and never below one.
    *clipWidth = std::max(1, static_cast<int>((static_cast<long>(width) * options.scaleMilli + 500) / 1000));
    *clipHeight = std::max(1, static_cast<int>((static_cast<long>(height) * options.scaleMilli + 500) / 1000));
  }
  return true;
}

bool ClipTimesOf(const ScriptHeader &header, const RecordOptions &options, OutputKind kind,
                 std::vector<long long> *times, std::string *error) {
  const OutputFormat &format = OUTPUT_FORMATS[kind];
  times->clear();
  if (header.times.empty() || options.rateGiven || !options.showings.empty() || format.shortestFrame == 0) return true;
  const long kept = KeptOf(options.frames, options.from, options.every);
  if (kept <= 0) return true;
  const long long shortest = format.shortestFrame;
  if (!SessionPaceFits(header, options, shortest, times)) {
    times->clear();
    const double session = ClipSession(header, options);
    const double wanted = options.every * std::ceil(shortest * kept / std::max(session, 1.0));
    const long every = static_cast<long>(std::min(wanted, static_cast<double>(MAX_FRAMES)));
    return Fail(error, std::string("the session showed its frames faster than ") + format.player + " plays them (" +
                           std::to_string(shortest) + " ms at least); keep fewer with --every " + std::to_string(every) + ", or give --rate");
  }
  if (format.longest > 0 && times->back() > format.longest) {
    times->clear();
    return Fail(error, std::string("the session's clip would last longer than ") + format.player + " plays, " +
                           std::to_string(format.longest) + " milliseconds");
  }
  return true;
}

// The pace a session kept: frames a second at the middle of its frames' periods, one per frame.
double SessionRate(const ScriptHeader &header) {
  std::vector<std::pair<long, long>> framesAt;  // a period and the frames it held
  for (size_t k = 0; k < header.times.size(); k++) {
    const long until = k + 1 < header.times.size() ? header.times[k + 1].frame : header.end;
    framesAt.push_back({header.times[k].periodUs, std::max(until - header.times[k].frame, 1L)});
  }
  std::sort(framesAt.begin(), framesAt.end());
  long total = 0, counted = 0;
  for (const auto &at : framesAt) total += at.second;
  for (const auto &at : framesAt) {
    counted += at.second;
    if (2 * counted < total) continue;
    // A period of 0 says nothing: the frames over the whole session's time.
    return at.first > 0 ? 1e6 / at.first : header.end * 1000.0 / std::max(SessionTime(header, header.end), 1.0);
  }
  return 0;
}

void ChooseSteadyRate(const ScriptHeader &header, OutputKind kind, RecordOptions *options) {
  options->showings.clear();
  if (!OUTPUT_FORMATS[kind].steadyRate || header.times.empty() || options->rateGiven || options->exactTimes) return;
  const long kept = KeptOf(options->frames, options->from, options->every);
  if (kept <= 0) return;
  options->rate = static_cast<int>(std::clamp<long>(std::lround(SessionRate(header) / options->every), 1, 1000));
  // Clip frame n is shown from n / rate seconds on: a kept frame fills those that begin while it is
  // the session's latest, from its own time to the next kept one's.
  const auto micros = [&](long k) { return std::llround(SessionTime(header, KeptFrame(*options, k)) * 1000); };
  const long long start = micros(0);
  const auto clipFramesBefore = [&](long k) { return ((micros(k) - start) * options->rate + 999999) / 1000000; };
  for (long k = 0; k < kept; k++) {
    options->showings.push_back(static_cast<int>(clipFramesBefore(k + 1) - clipFramesBefore(k)));
  }
  // A session that took no time at all keeps its own times.
  std::vector<int> &showings = options->showings;
  if (std::all_of(showings.begin(), showings.end(), [](int n) { return n == 0; })) showings.clear();
}

void FitSessionPace(const ScriptHeader &header, RecordOptions *options, OutputKind kind, std::string *note) {
  const OutputFormat &format = OUTPUT_FORMATS[kind];
  note->clear();
  if (header.times.empty() || options->rateGiven || format.shortestFrame == 0) return;
  const long asked = options->every;
  std::vector<long long> times;
  // A session that never fits (its frames all in one millisecond, say) is left to ClipTimesOf's refusal.
  bool fits = false;
  for (int tries = 0; !fits && tries < MAX_PACE_TRIES && KeptOf(options->frames, options->from, options->every) > 0;
       tries++) {
    fits = SessionPaceFits(header, *options, format.shortestFrame, &times);
    if (!fits) options->every += asked;
  }
  if (!fits) options->every = asked;
  if (options->every == asked) return;
  *note = std::string("the session showed its frames faster than ") + format.player + " plays them (" +
          std::to_string(format.shortestFrame) + " ms at least): keeping one frame in " + std::to_string(options->every) +
          ", as --every " + std::to_string(options->every) + " would";
}

bool CheckClipSize(OutputKind kind, int clipWidth, int clipHeight, std::string *error) {
  const OutputFormat &format = OUTPUT_FORMATS[kind];
  const std::string clip = "a " + std::to_string(clipWidth) + "x" + std::to_string(clipHeight) + " clip: ";
  if (clipWidth < format.smallestSide || clipHeight < format.smallestSide) {
    return Fail(error, clip + format.called + " is at least " + std::to_string(format.smallestSide) + " pixels a side");
  }
  if (format.largestSide == 0 || (clipWidth <= format.largestSide && clipHeight <= format.largestSide)) return true;
  return Fail(error, clip + format.called + " is at most " + std::to_string(format.largestSide) +
                         " pixels a side; make it smaller with --scale or --out-size");
}

bool ReadSettings(const RecordOptions &options, std::string *error) {
  if (!StartHeadlessLibrary()) return Fail(error, "cannot start the Allegro library");
  // kivra.cfg's frame-rate line would measure the recorder: only a journal or --fps-line draws one.
  SettingLayer file = ReadSettingsFile();
  file[&displayFPS] = 0;
  SettleSettings({{}, file, options.replayed, options.settings, options.look.settings});
  SetRenderThreads(threadCount);
  return true;
}

bool StartRecorder(const RecordOptions &options, std::string *error) {
  if (!ReadSettings(options, error)) return false;
  // A recording runs unpaced, since every rate in the program counts frames, not time.
  frameRateReplayed = displayFPS == 1 && options.fpsFigures;
  statusLinesShown = options.statusLines;
  // Nothing is held and the pointer is at 0, 0, as in a process of its own, whatever ran before.
  memset(const_cast<char *>(key), 0, KEY_MAX);
  mouse_b = mouse_x = mouse_y = 0;
  pointerReplayed = false;
  // A journal's sound plays from its first sound line on, its bursts placed from the first place on.
  soundPlaying = false;
  frameSound = FrameSound{};
  soundBursts = 0;
  maxFPS = 0;
  // Bitmaps made before (by an earlier start: the tests make several) are let go first.
  ShutDown();
  if (recorderWindow) destroy_bitmap(recorderWindow);
  recorderWindow = create_bitmap(ARESX, ARESY);
  if (!recorderWindow) {
    return Fail(error, "not enough memory for a " + std::to_string(ARESX) + "x" + std::to_string(ARESY) + " window");
  }
  clear_bitmap(recorderWindow);
  screen = recorderWindow;
  SeedRandom(options.seedGiven ? options.seed : static_cast<unsigned>(time(nullptr)));
  StartUp();
  return true;
}

long RecordFrames(const std::vector<ScriptEvent> &events, long frames, long every,
                  bool (*keep)(BITMAP *picture, void *context), void *context, long from) {
  RecentPace pace;
  pace.marks.push_back({0, Clock::now()});
  size_t next = 0;
  long frame = 0;
  bool kept = true;
  // The song's hops are gathered ahead by the hearing's delay, so that a click bursts on its frame.
  const double ahead = HearingDelaySeconds(SONG_RATE) - audioOffsetMs / 1000.0;
  size_t nextHop = 0;
  if (recordingSong.given) frameSound = FrameSound();
  for (; frame < frames && kept && !stopSignal; frame++) {
    for (; next < events.size() && events[next].frame <= frame; next++) ApplyEvent(events[next]);
    if (recordingSong.given) {
      frameSound = GatherFrame(recordingSong.heard, &nextHop, SongTimeOf(frame) + ahead, frameSound);
      soundPlaying = true;
    }
    // The script changes nothing while a frame runs, so Escape is always seen before the frame.
    if (!RunFrame()) break;
    if (frame >= from && (frame - from + 1) % every == 0) kept = keep(screen, context);
    if (progressStyle == PROGRESS_BAR) ShowProgressBar(frame + 1, frames, &pace);
    if (progressStyle == PROGRESS_LINES) ShowProgressLine(frame + 1, frames, &pace);
  }
  if (progressStyle == PROGRESS_BAR) fprintf(stderr, "\r%*s\r", std::max(TerminalColumns() - 1, 0), "");
  if (recordingSong.given) soundPlaying = false;
  return kept ? frame : -1;
}
