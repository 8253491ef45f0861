// Benchmark: per-stage frame cost of the reference and the fast forms, the worst reachable frames,
// the memory floor, the recorder's speed, and the frame rate in a real window.
#include <sys/mman.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "app/app.h"
#include "app/hearing.h"
#include "program/program.h"
#include "record.h"
#include "render/internal.h"  // the shapes stage's passes, timed apart
#include "render/render.h"
#include "scenario.h"
#include "sound.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  const char *name;
  Scenario settings;
  bool allLive;  // every record in use live from the start (WakeAllEntities)
  int warmUp, frames;
};

// Settings columns: width, height, NUME, shape, lineSize, blurRadius, blurFade, blurProbability,
// filter mode, antiAliasGlow, filterInverse.
const Run tableRuns[] = {
    {"default", {200, 150, 100, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_OFF, 8, false}, false, 30, 300},
    {"busy", {800, 600, 10000, SHAPE_SPHERE, 5, 3, 110, 100, FILTER_CIRCULAR, 8, false}, false, 10, 40},
    {"max", {2400, 1800, 10000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_ANTI_ALIAS, 8, false}, false, 5, 20},
};

// The heaviest settings the keys reach: largest picture, every entity, largest size, each shape,
// without filter and with the water filter. Only the fast form: the reference takes many seconds.
constexpr int WORST_FILTERS[] = {FILTER_OFF, FILTER_WATER};
Run WorstRun(int shape, int filter) {
  return {"worst", {2400, 1800, 10000, shape, 200, 1, 110, 100, filter, 8, false}, true, 1, 3};
}

// The filter's pixel modes are made while stretching, so filter and stretch are timed as one stage.
enum Stage { UPDATE, BURSTS, SHAPES, BRUSH, BLUR, PRESENT, STAGES };
const char *stageNames[STAGES] = {"update", "bursts", "shapes", "brush", "blur", "present"};

// Where the stretched picture is shown: a memory bitmap headless, the real screen in a window; none
// where only the frame's own work is measured.
BITMAP *window = nullptr;

// The limit: a picture already made, put on the window the fastest way the program has.
bool PutReadyPicture() {
  acquire_screen();
  ShowCanvas();
  release_screen();
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F>
double Time(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median milliseconds of `times` runs of `f`.
template <typename F>
double MedianTime(int times, F f) {
  std::vector<double> samples;
  for (int i = 0; i < times; i++) samples.push_back(Time(f));
  return Median(samples);
}

// One plain read-and-write pass over the picture, the work bitmap copied into the filter bitmap: a
// frame that touches the picture a few times cannot beat a few of these.
double MemoryFloor() {
  const size_t rowBytes = static_cast<size_t>(buffer->w) * 4;
  return MedianTime(21, [&] {
    for (int y = 0; y < buffer->h; y++) memcpy(temp->line[y], buffer->line[y], rowBytes);
  });
}

void PrepareRun(const Run &run, bool fast) {
  useFastPaths = fast;
  SeedRandom(12345);
  ApplyScenario(run.settings);
  CreateWorkBitmaps(RESX, RESY);
  InitBrush();
  PopulateEntities();
  if (run.allLive) WakeAllEntities();
  // Both buttons held: a burst and a brush spot in every frame.
  mouse_b = 3;
  mouse_x = ARESX / 3;
  mouse_y = ARESY / 3;
}

// The frame of the loop, stage by stage, without input polling or commands: the whole frame's ms.
double Frame(double *ms) {
  PollInput();
  ms[UPDATE] = Time(UpdateEntities);
  ms[BURSTS] = Time(MouseExplosion);
  ms[SHAPES] = Time(DrawEntities);
  ms[BRUSH] = Time(MouseBrush);
  ms[BLUR] = Time(MotionBlur);
  ms[PRESENT] = Time([] {
    ComposePicture();
    DrawOverlay();
    if (!window) return;
    if (window == screen) {
      PutReadyPicture();
    } else {
      blit(canvas, window, 0, 0, 0, 0, ARESX, ARESY);
    }
  });
  return std::accumulate(ms, ms + STAGES, 0.0);
}

struct Figures {
  double median[STAGES];
  double frame;  // median of whole frames
  double worst;  // the slowest frame
};

// Each stage's median, the whole frame's and the slowest of `frames` frames, after `warmUp` untimed.
Figures TimeFrames(int warmUp, int frames) {
  double ms[STAGES];
  for (int i = 0; i < warmUp; i++) Frame(ms);
  std::vector<double> samples[STAGES], totals;
  for (int i = 0; i < frames; i++) {
    totals.push_back(Frame(ms));
    for (int k = 0; k < STAGES; k++) samples[k].push_back(ms[k]);
  }
  Figures f;
  for (int k = 0; k < STAGES; k++) f.median[k] = Median(samples[k]);
  f.frame = Median(totals);
  f.worst = *std::max_element(totals.begin(), totals.end());
  return f;
}

Figures Measure(const Run &run, bool fast) {
  PrepareRun(run, fast);
  return TimeFrames(run.warmUp, run.frames);
}

void Row(const char *label, double reference, double fast, double floor) {
  printf("| %-8s | %12.3f | %9.3f | %8.1fx | %8.2fx |\n", label, reference, fast, fast > 0 ? reference / fast : 0.0,
         fast / floor);
}

void Describe(const Run &run) {
  const Scenario &s = run.settings;
  printf("%s: %dx%d, NUME %d, shape %d, lineSize %d, blurRadius %d, filter mode %d, %d frames%s\n", run.name,
         s.width, s.height, s.entities, s.shape, s.size, s.radius, s.filter, run.frames,
         run.allLive ? ", every entity live" : "");
}

void TableRun(const Run &run) {
  const Figures reference = Measure(run, false);
  const Figures fast = Measure(run, true);
  const double floor = MemoryFloor();
  printf("\n");
  Describe(run);
  printf("memory floor (one copy of the picture): %.3f ms\n", floor);
  printf("| stage    | reference ms | fast ms   | speed-up  | x floor   |\n"
         "|----------|--------------|-----------|-----------|-----------|\n");
  for (int k = 0; k < STAGES; k++) Row(stageNames[k], reference.median[k], fast.median[k], floor);
  Row("frame", reference.frame, fast.frame, floor);
}

void WorstRuns() {
  printf("\nWorst reachable frames: 2400x1800, NUME 10000 (every entity live), lineSize 200, fast form,\n"
         "slowest of %d frames in ms (shapes stage in brackets)\n",
         WorstRun(0, 0).frames);
  printf("| shape | filter 0            | filter 6            |\n"
         "|-------|---------------------|---------------------|\n");
  double worst = 0;
  for (int shape = 0; shape < SHAPE_COUNT; shape++) {
    printf("| %5d |", shape);
    for (int filter : WORST_FILTERS) {
      const Figures f = Measure(WorstRun(shape, filter), true);
      printf(" %8.1f (%8.1f) |", f.worst, f.median[SHAPES]);
      worst = std::max(worst, f.worst);
    }
    printf("\n");
  }
  printf("Worst frame of all: %.1f ms\n", worst);
}

// The shapes stage's times over frames, each way, and the live records' range and latest count.
struct ShapesTimes {
  std::vector<double> inOrder, lastToFirst, chosen;
  int fewest = ENTITY_COUNT, most = 0, live = 0;
};

// The shapes stage of one frame painted both ways on the same picture, its times added to `t`: in
// order, then last to first from the same start; the picture left is the same.
void TimeShapesBothWays(ShapesTimes *t) {
  t->live = 0;
  for (int i = 0; i < NUME; i++) t->live += Entity[i].state == LIVE;
  t->fewest = std::min(t->fewest, t->live);
  t->most = std::max(t->most, t->live);
  BITMAP *start = create_bitmap(buffer->w, buffer->h);
  blit(buffer, start, 0, 0, 0, 0, buffer->w, buffer->h);
  // Each pass from the same start, the picture written by this thread just before.
  const auto from = [start](void (*pass)()) {
    blit(start, buffer, 0, 0, 0, 0, buffer->w, buffer->h);
    return Time(pass);
  };
  t->inOrder.push_back(from(DrawEntitiesInOrder));
  // An outline whose pixels cannot be listed is then painted in order.
  t->lastToFirst.push_back(from([] {
    if (!PaintInBands(ENTITY_SHAPES[entityType])) DrawEntitiesInOrder();
  }));
  t->chosen.push_back(from(DrawEntities));
  destroy_bitmap(start);
}

// The frames of `run` in the fast form with each shape, the shapes stage timed in order, last to
// first and as DrawEntities chooses: medians over the frames, and the live records' range.
void ShapesRow(const Run &run, int shape) {
  Run r = run;
  r.settings.shape = shape;
  PrepareRun(r, true);
  double ms[STAGES];
  for (int i = 0; i < r.warmUp; i++) Frame(ms);
  ShapesTimes t;
  for (int i = 0; i < r.frames; i++) {
    PollInput();
    UpdateEntities();
    MouseExplosion();
    TimeShapesBothWays(&t);
    MouseBrush();
    MotionBlur();
    ComposePicture();
  }
  const double order = Median(t.inOrder), bands = Median(t.lastToFirst), pick = Median(t.chosen);
  printf("| %-7s | %5d | %4d | %5d-%-5d | %9.3f | %9.3f | %9.3f | %6.2fx |\n", run.name, shape, r.settings.size,
         t.fewest, t.most, order, bands, pick, pick / std::min(order, bands));
}

// The shapes stage at the default look with every record in use (bursts add live ones each frame),
// in the busy scenario and in the worst frames, for every shape: in order, last to first and as
// chosen; "chosen / best" is the chosen pass against the faster of the two.
void ShapesTable() {
  const Run looks[] = {
      {"default", {200, 150, 10000, SHAPE_HALF_SQUARE, 5, 1, 110, 100, FILTER_OFF, 8, false}, false, 100, 60},
      tableRuns[1],
      {"worst", {2400, 1800, 10000, SHAPE_HALF_SQUARE, 200, 1, 110, 100, FILTER_OFF, 8, false}, true, 0, 2},
  };
  printf("\nThe shapes stage painted in order, last to first and as chosen, fast form: median ms\n"
         "| look    | shape | size | live        | in order  | last to 1st | chosen | chosen / best |\n"
         "|---------|-------|------|-------------|-----------|-----------|-----------|---------|\n");
  for (const Run &look : looks) {
    for (int shape = 0; shape < SHAPE_COUNT; shape++) ShapesRow(look, shape);
  }
}

// The shapes stage both ways over pictures, sizes and counts of live records (all in mid-flight):
// what the choice of DrawEntities rests on.
void ShapesSweep() {
  printf("\nThe shapes stage in order and last to first, every record in use live: median ms of 5 frames\n"
         "| picture   | shape | size | live  | in order  | last to 1st | ratio  |\n");
  for (const auto &picture : {std::pair{40, 30}, std::pair{80, 60}, std::pair{200, 150}, std::pair{800, 600}, std::pair{2400, 1800}}) {
    for (int shape = 0; shape < SHAPE_COUNT; shape++) {
      for (int size : {1, 2, 3, 5, 10, 20, 30, 50, 100, 200}) {
        for (int live : {300, 1000, 3000, 10000}) {
          const Run run = {"sweep", {picture.first, picture.second, live, shape, size, 1, 110, 100, FILTER_OFF, 8, false},
                           true, 0, 5};
          PrepareRun(run, true);
          mouse_b = 0;
          ShapesTimes t;
          for (int i = 0; i < run.frames; i++) {
            UpdateEntities();
            TimeShapesBothWays(&t);
          }
          const double order = Median(t.inOrder), bands = Median(t.lastToFirst);
          printf("| %4dx%-4d | %5d | %4d | %5d | %9.3f | %9.3f | %6.2f |\n", picture.first, picture.second, shape,
                 size, t.live, order, bands, bands / order);
          fflush(stdout);
        }
      }
    }
  }
}

// The first `count` cores the calling thread may run on.
cpu_set_t FirstCores(int count) {
  cpu_set_t allowed, first;
  CPU_ZERO(&first);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &first), taken++;
  }
  return first;
}

// One run of kivra-record in `dir` on two cores: its wall and processor seconds and the size of `output`.
bool RunRecorder(const std::string &recorder, const std::string &dir, const std::vector<std::string> &args,
                 const std::string &output, double *wall, double *cpu, long *bytes) {
  // The table's lines so far are written once, not again by the child.
  fflush(stdout);
  // The speed a user's machine of two cores gives, whatever this one has.
  const cpu_set_t two = FirstCores(2);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv = {const_cast<char *>(recorder.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(const_cast<char *>(output.c_str()));
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(127);
    sched_setaffinity(0, sizeof two, &two);
    execv(recorder.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *wall = std::chrono::duration<double>(Clock::now() - start).count();
  *cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  struct stat file;
  *bytes = stat((dir + "/" + output).c_str(), &file) == 0 ? static_cast<long>(file.st_size) : 0;
  return true;
}

// A program built beside the benchmark.
std::string Beside(const std::string &name) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  return exe.substr(0, exe.rfind('/') + 1) + name;
}

// The hearing's cost on one processor: a minute of a click track at 48 kHz analysed as it would
// arrive, in 5 ms fragments, timed by the thread's own processor clock; against one frame of the
// default scenario at 60 frames a second.
void HearingTable() {
  cpu_set_t previous;
  sched_getaffinity(0, sizeof previous, &previous);
  const cpu_set_t one = FirstCores(1);
  sched_setaffinity(0, sizeof one, &one);
  constexpr int RATE = 48000, FRAGMENT = RATE / 200;
  constexpr double SECONDS = 60, FRAMES_A_SECOND = 60;
  const ClickTrack track = MakeClickTrack(RATE, 128, SECONDS, 1, 5);
  std::vector<double> runs;
  for (int run = 0; run < 5; run++) {
    Hearing hearing{};
    StartHearing(&hearing, RATE);
    std::vector<SoundFeatures> heard;
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (size_t at = 0; at + FRAGMENT <= track.samples.size(); at += FRAGMENT) {
      heard.clear();
      HearSamples(&hearing, track.samples.data() + at, FRAGMENT, &heard);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    StopHearing(&hearing);
    runs.push_back((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
  }
  const double seconds = static_cast<double>(track.samples.size()) / RATE;
  const double perSecond = Median(runs) / seconds;
  const double frame = Measure(tableRuns[0], true).frame;
  sched_setaffinity(0, sizeof previous, &previous);
  printf("\nHearing, one processor, %.0f s of sound at %d Hz in %d-sample fragments (median of %zu runs)\n", seconds,
         RATE, FRAGMENT, runs.size());
  printf("  %.2f ms a second of sound: %.2f %% of a core; %.3f ms a frame at %.0f FPS = %.3f x the default frame (%.3f ms)\n",
         perSecond, perSecond / 10, perSecond / FRAMES_A_SECOND, FRAMES_A_SECOND, perSecond / FRAMES_A_SECOND / frame, frame);
}

// A video's picture of 1920x1080 made YUV each way the recorder has had: the window's channels taken
// out as red, green, blue for FFmpeg's converter; the converter reading the window's pixels; the
// recorder's own kernel. Median milliseconds a picture; all three give the same planes.
void YuvTable() {
  const int width = 1920, height = 1080;
  // The recorder's window: red in bits 16..23.
  const int shifts[3] = {std::exchange(_rgb_r_shift_32, 16), std::exchange(_rgb_g_shift_32, 8),
                         std::exchange(_rgb_b_shift_32, 0)};
  BITMAP *picture = create_bitmap_ex(32, width, height);
  SeedRandom(12345);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) reinterpret_cast<uint32_t *>(picture->line[y])[x] = Random();
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3), yuv(static_cast<size_t>(width) * height * 2);
  uint8_t *planes[3] = {yuv.data(), yuv.data() + width * height, yuv.data() + width * height * 5 / 4};
  const int strides[3] = {width, width / 2, width / 2};
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  SwsContext *converters[2];
  for (int k = 0; k < 2; k++) {
    converters[k] = sws_getContext(width, height, k == 0 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR0, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(converters[k], bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  const struct {
    const char *label;
    std::function<void()> convert;
  } ways[] = {
      {"red, green, blue, then FFmpeg's converter", [&] {
         uint8_t *out = rgb.data();
         for (int y = 0; y < height; y++) {
           const uint32_t *row = reinterpret_cast<const uint32_t *>(picture->line[y]);
           for (int x = 0; x < width; x++) {
             *out++ = static_cast<uint8_t>(getr32(static_cast<int>(row[x])));
             *out++ = static_cast<uint8_t>(getg32(static_cast<int>(row[x])));
             *out++ = static_cast<uint8_t>(getb32(static_cast<int>(row[x])));
           }
         }
         const uint8_t *in[1] = {rgb.data()};
         const int inStride[1] = {width * 3};
         sws_scale(converters[0], in, inStride, 0, height, planes, strides);
       }},
      {"FFmpeg's converter from the window's pixels", [&] {
         const uint8_t *in[1] = {picture->line[0]};
         const int inStride[1] = {width * 4};
         sws_scale(converters[1], in, inStride, 0, height, planes, strides);
       }},
      {"the recorder's kernel (WindowToYuv)",
       [&] { WindowToYuv(picture->line[0], width * 4, width, height, planes, strides); }},
  };
  printf("\nA video's picture of %dx%d to 4:2:0 YUV (BT.709), one thread: median ms of 30\n"
         "| way                                          | ms     |\n"
         "|----------------------------------------------|--------|\n", width, height);
  for (const auto &way : ways) printf("| %-44s | %6.3f |\n", way.label, MedianTime(30, way.convert));
  for (SwsContext *converter : converters) sws_freeContext(converter);
  destroy_bitmap(picture);
  _rgb_r_shift_32 = shifts[0];
  _rgb_g_shift_32 = shifts[1];
  _rgb_b_shift_32 = shifts[2];
}

// The machine's load over the last minute, which the recorder's times share.
double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The recorder, built beside the benchmark, on two cores: 5-second clips of 300 frames at 60 frames
// a second of the default picture and of a busy one (Control and R held for 200 frames, then the
// water filter), every output from an 800x600 window and from a 1920x1080 one: the frames alone (one
// PNG at the end), WebP lossless and lossy, a GIF (every second frame, as a GIF holds at most 50 a
// second), MP4 and WebM, each at its default settings.
void RecordTable() {
  const std::string recorder = Beside("tools/record/kivra-record");
  char pattern[] = "/tmp/kivra-bench-XXXXXX";
  if (access(recorder.c_str(), X_OK) != 0 || !mkdtemp(pattern)) {
    printf("\nkivra-record is not built beside the benchmark: no recorder table\n");
    return;
  }
  const std::string dir = pattern;
  std::ofstream(dir + "/kivra.cfg") << "[Screen]\nRESX = 800\nRESY = 600\n";
  std::ofstream(dir + "/busy.txt")
      << "0 key ctrl_l down\n0 key r down\n200 key r up\n200 key ctrl_l up\n205 key 7 down\n209 key 7 up\n";
  const struct {
    const char *label;
    std::vector<std::string> args;
    const char *output;
  } rows[] = {
      {"frames only", {"--every", "300", "--rate", "60"}, "last.png"},
      {"WebP lossless", {"--rate", "60"}, "clip.webp"},
      {"WebP lossy 75", {"--rate", "60", "--quality", "75"}, "clip.webp"},
      {"GIF", {"--every", "2", "--rate", "30"}, "clip.gif"},
      {"MP4", {"--rate", "60"}, "clip.mp4"},
      {"WebM", {"--rate", "60"}, "clip.webm"},
  };
  const int frames = 300;
  const double seconds = frames / 60.0;
  printf("\nkivra-record on two cores, 300 frames at 60 frames a second (5 s of clip), seed 12345; busy:\n"
         "Control and R held for 200 frames, then the water filter; load average %.1f on %ld processors\n"
         "| output          | window    | picture | wall s | frames/s | processor s | clip bytes/s |\n"
         "|-----------------|-----------|---------|--------|----------|-------------|--------------|\n",
         LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
  for (const char *size : {"800x600", "1920x1080"}) {
    for (const auto &row : rows) {
      for (const char *picture : {"default", "busy"}) {
        std::vector<std::string> args = {"--quiet", "--seed", "12345", "--frames", std::to_string(frames), "--size", size};
        if (strcmp(picture, "busy") == 0) args.insert(args.end(), {"--script", "busy.txt"});
        args.insert(args.end(), row.args.begin(), row.args.end());
        double wall = 0, cpu = 0;
        long bytes = 0;
        if (!RunRecorder(recorder, dir, args, row.output, &wall, &cpu, &bytes)) {
          printf("| %-15s | %-9s | %-7s | failed |\n", row.label, size, picture);
          continue;
        }
        const bool clip = strcmp(row.output, "last.png") != 0;
        printf("| %-15s | %-9s | %-7s | %6.2f | %8.1f | %11.2f | %12.0f |\n", row.label, size, picture, wall,
               frames / wall, cpu, clip ? bytes / seconds : 0.0);
      }
    }
  }
  printf("load average %.1f at the end\n", LoadAverage());
  std::string remove = "rm -rf '" + dir + "'";
  if (system(remove.c_str()) != 0) printf("could not remove %s\n", dir.c_str());
}

// The thread counts a table gives: one, two and the default, each once.
std::vector<int> ThreadCounts() {
  std::vector<int> counts = {1, 2, DefaultRenderThreads()};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

// The plain and the smooth stretch of a picture full of colour onto full-screen canvases, the fast
// forms on one, two and the default threads: median milliseconds of many stretches in one run.
void StretchTable() {
  const int pictures[][2] = {{200, 150}, {800, 600}};
  const int screens[][2] = {{1920, 1080}, {3840, 2160}};
  const int picture0[2] = {RESX, RESY}, screen0[2] = {ARESX, ARESY};
  useFastPaths = true;
  printf("\nStretches onto the canvas, fast forms: median ms\n");
  printf("| picture  | canvas    | threads | plain   | smooth  | smooth / plain |\n"
         "|----------|-----------|---------|---------|---------|----------------|\n");
  for (const auto &picture : pictures) {
    for (const auto &size : screens) {
      ARESX = size[0];
      ARESY = size[1];
      CreateCanvas();
      RESX = picture[0];
      RESY = picture[1];
      CreateWorkBitmaps(RESX, RESY);
      SeedRandom(12345);
      for (int y = 0; y < RESY; y++) {
        for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, Random() & 0xFFFFFF);
      }
      for (int threads : ThreadCounts()) {
        SetRenderThreads(threads);
        double ms[2];
        for (int way : {0, 1}) {
          smooth = way;
          ms[way] = MedianTime(60, [] { StretchToCanvas(buffer); });
        }
        printf("| %4dx%-4d| %4dx%-4d | %7d | %7.3f | %7.3f | %13.2fx |\n", buffer->w, buffer->h, canvas->w, canvas->h,
               threads, ms[0], ms[1], ms[1] / ms[0]);
      }
    }
  }
  smooth = 0;
  SetRenderThreads(0);
  RESX = picture0[0];
  RESY = picture0[1];
  ARESX = screen0[0];
  ARESY = screen0[1];
  CreateCanvas();
  CreateWorkBitmaps(RESX, RESY);
}

// The glow beside the smooth stretch on full-screen canvases, the fast forms on one thread and on
// all: over a picture full of colour, where every pixel gains a halo, and over the default run's
// picture after 120 frames, mostly dark: median milliseconds.
void GlowTable() {
  const int screens[][2] = {{1920, 1080}, {3840, 2160}};
  const int allThreads = renderThreads, screen0[2] = {ARESX, ARESY};
  useFastPaths = true;
  printf("\nThe glow (%d) beside the smooth stretch, fast forms: median ms\n", GLOW_MAX / 2);
  printf("| canvas    | picture         | threads | smooth  | glow    | glow / smooth |\n"
         "|-----------|-----------------|---------|---------|---------|---------------|\n");
  for (const auto &size : screens) {
    for (bool colourful : {true, false}) {
      PrepareRun(tableRuns[0], true);
      ARESX = size[0];
      ARESY = size[1];
      CreateCanvas();
      if (colourful) {
        for (int y = 0; y < RESY; y++) {
          for (int x = 0; x < RESX; x++) putpixel(buffer, x, y, Random() & 0xFFFFFF);
        }
      } else {
        for (int i = 0; i < 120; i++) {
          UpdateEntities();
          MouseExplosion();
          DrawEntities();
          MouseBrush();
          MotionBlur();
        }
      }
      smooth = 1;
      for (int threads : {1, allThreads}) {
        renderThreads = threads;
        std::vector<double> smoothMs, glowMs;
        for (int i = 0; i < 60; i++) {
          smoothMs.push_back(Time([] { StretchToCanvas(buffer); }));
          glow = GLOW_MAX / 2;
          glowMs.push_back(Time(AddGlow));
          glow = 0;
        }
        printf("| %4dx%-4d | %-15s | %7d | %7.3f | %7.3f | %12.2fx |\n", ARESX, ARESY,
               colourful ? "full of colour" : "default, 120th", threads, Median(smoothMs), Median(glowMs),
               Median(glowMs) / Median(smoothMs));
      }
      smooth = 0;
    }
  }
  mouse_b = 0;
  renderThreads = allThreads;
  // The tables after this one time frames on the window's canvas, not on the last screen's.
  ARESX = screen0[0];
  ARESY = screen0[1];
  CreateCanvas();
}

int Headless(const char *only) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(32);
  bfont = font;
  CreateCanvas();
  window = create_bitmap(ARESX, ARESY);
  printf("Median milliseconds per frame (%dx%d window, 32-bit memory bitmaps, seed 12345)\n", ARESX, ARESY);
  for (const Run &run : tableRuns) {
    if (!only || strcmp(only, run.name) == 0) TableRun(run);
  }
  if (!only || strcmp(only, "worst") == 0) WorstRuns();
  if (!only || strcmp(only, "shapes") == 0) ShapesTable();
  if (only && strcmp(only, "shapes-sweep") == 0) ShapesSweep();
  if (!only || strcmp(only, "stretch") == 0) StretchTable();
  if (!only || strcmp(only, "glow") == 0) GlowTable();
  if (!only || strcmp(only, "record") == 0) YuvTable();
  if (!only || strcmp(only, "record") == 0) RecordTable();
  if (!only || strcmp(only, "hearing") == 0) HearingTable();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("\nPeak memory (resident): %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}

double FramesPerSecond(int frames, bool (*step)()) {
  return frames * 1000 / Time([&] {
    for (int i = 0; i < frames; i++) step();
  });
}

// The busy and max scenarios' frames shown in the real window, against the same frames shown in a
// memory bitmap.
void WindowedScenarios() {
  BITMAP *memoryWindow = create_bitmap(ARESX, ARESY);
  for (const Run &run : {tableRuns[1], tableRuns[2]}) {
    window = memoryWindow;
    const Figures headless = Measure(run, true);
    window = screen;
    const Figures shown = Measure(run, true);
    printf("  %s scenario, fast form, %d frames: in the window %.2f ms a frame (%.0f FPS), headless %.2f ms (%.0f FPS)\n",
           run.name, run.frames, shown.frame, 1000.0 / shown.frame, headless.frame, 1000.0 / headless.frame);
  }
  destroy_bitmap(memoryWindow);
}

// Page-aligned memory for a picture of the window's size, written once so that every page is its
// own (an unwritten one reads as the shared zero page), as the shared images the canvas lies in are.
struct Pages {
  size_t bytes;
  unsigned char *at;
};
Pages MapPicture(unsigned char fill) {
  const size_t bytes = static_cast<size_t>(ARESX) * ARESY * 4;
  void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return {0, nullptr};
  memset(at, fill, bytes);
  return {bytes, static_cast<unsigned char *>(at)};
}

// One plain copy of a picture of the window's size in memory, row by row, both laid out as the
// canvas the program composes into its shared image (page-aligned, rows ARESX pixels apart) and
// the source written: the least a frame that shows it costs.
double ScreenCopy() {
  const Pages from = MapPicture(0x5A), to = MapPicture(0);
  const size_t rowBytes = static_cast<size_t>(ARESX) * 4;
  const double ms = !from.at || !to.at ? 0 : MedianTime(31, [&] {
    for (int y = 0; y < ARESY; y++) memcpy(to.at + y * rowBytes, from.at + y * rowBytes, rowBytes);
  });
  for (const Pages &p : {from, to}) {
    if (p.at) munmap(p.at, p.bytes);
  }
  return ms;
}

// Where the canvas's rows begin within a page of memory.
long PageOffset(const BITMAP *bmp) { return static_cast<long>(reinterpret_cast<uintptr_t>(bmp->line[0]) % 4096); }

// The table runs' fast form on a canvas of another size, such as a full screen's, headless: the
// frame's own work there, stage by stage, without the copy to a window; on one, two and the default
// threads.
int CanvasRuns(const char *size, const char *only) {
  if (sscanf(size, "%dx%d", &ARESX, &ARESY) != 2 || ARESX < 1 || ARESY < 1) {
    fprintf(stderr, "kivra_bench: --canvas takes WIDTHxHEIGHT\n");
    return 2;
  }
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(32);
  bfont = font;
  if (!CreateCanvas()) return 1;
  printf("Fast form, median milliseconds per frame on a %dx%d canvas, not copied out (one copy of it: %.2f ms);\n"
         "32-bit memory bitmaps, seed 12345\n| run      | threads |",
         ARESX, ARESY, ScreenCopy());
  for (const char *name : stageNames) printf(" %-7s |", name);
  printf(" frame   | worst   |\n|----------|");
  for (int k = 0; k <= STAGES + 2; k++) printf("---------|");
  printf("\n");
  for (const Run &run : tableRuns) {
    if (only && strcmp(only, run.name) != 0) continue;
    for (int n : ThreadCounts()) {
      SetRenderThreads(n);
      const Figures f = Measure(run, true);
      printf("| %-8s | %7d |", run.name, n);
      for (double ms : f.median) printf(" %7.3f |", ms);
      printf(" %7.3f | %7.3f |\n", f.frame, f.worst);
    }
  }
  SetRenderThreads(0);
  return 0;
}

// Processor time of a process so far, user and system, in milliseconds.
double ProcessorMs(pid_t pid) {
  FILE *stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  unsigned long user = 0, system = 0;
  const bool read = stat && fscanf(stat, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2;
  if (stat) fclose(stat);
  return read ? 1000.0 * (user + system) / sysconf(_SC_CLK_TCK) : -1;
}

// The screen saver on the display's root window with its defaults, paced at 30 frames a second: the
// processor time per frame over `seconds`, after a second to settle, of the saver and of the X server
// it draws through (`server`, its process; none when 0). Each program named (the one built beside
// the benchmark by default) in turn, in one run; kivra with its saver's look (smooth, filling, a
// quarter of the screen's width) and with the plain window's look beside it.
int SaverRuns(int seconds, pid_t server, const std::vector<std::string> &programs) {
  const int pace = 30;
  const std::vector<std::string> plainLook = {"--no-smooth", "--aspect", "stretch", "--resolution", "200x150"};
  for (const std::string &program : programs) {
    const bool ours = program.size() >= 5 && program.compare(program.size() - 5, 5, "kivra") == 0;
    // The plain look once more with the program's own stretch: the server's is the plain look's.
    for (int look : {0, 1, 2}) {
      const bool plain = look > 0, ownStretch = look == 2;
      if (plain && !ours) continue;
      std::vector<std::string> args = {program, "--root", "--max-fps", "30", "--seed", "12345"};
      if (plain) args.insert(args.end(), plainLook.begin(), plainLook.end());
      const pid_t pid = fork();
      if (pid == 0) {
        if (ownStretch) setenv("KIVRA_SERVER_SCALING", "0", 1);
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
      }
      sleep(1);
      const double before = ProcessorMs(pid), serverBefore = server > 0 ? ProcessorMs(server) : 0;
      sleep(static_cast<unsigned>(seconds));
      const double after = ProcessorMs(pid), serverAfter = server > 0 ? ProcessorMs(server) : 0;
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      // A saver stopped by SIGTERM dies by it, once it ended its run in order.
      const bool ended = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                         (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      if (before < 0 || after < 0 || !ended) {
        printf("  %s: did not run as a saver\n", program.c_str());
        continue;
      }
      const double frames = static_cast<double>(seconds) * pace;
      const double client = (after - before) / frames;
      printf("  saver %s%s at %d frames a second, processor ms a frame: ", program.c_str(),
             !ours ? "" : ownStretch ? " (the plain window's look, the program's own stretch)"
                         : plain ? " (the plain window's look)" : " (its defaults)", pace);
      if (server > 0 && serverBefore >= 0 && serverAfter >= 0) {
        const double x = (serverAfter - serverBefore) / frames;
        printf("%.2f (client %.2f, X server %.2f)\n", client + x, client, x);
      } else {
        printf("client %.2f (the X server's not counted)\n", client);
      }
    }
  }
  return 0;
}

// Three rounds of each, in turn, so that a change in the machine's load reaches all alike: the median.
struct WindowFigures {
  double program, own, put;  // frames a second
};
WindowFigures MeasureWindow(int frames) {
  std::vector<double> program, own, put;
  const bool allowed = serverScalingAllowed;
  for (int round = 0; round < 3; round++) {
    program.push_back(FramesPerSecond(frames, RunFrame));
    serverScalingAllowed = false;
    own.push_back(FramesPerSecond(frames, RunFrame));
    serverScalingAllowed = allowed;
    put.push_back(FramesPerSecond(frames, PutReadyPicture));
  }
  return {Median(program), Median(own), Median(put)};
}

int Windowed(int frames) {
  init();
  StartUp();
  maxFPS = 0;
  for (int i = 0; i < 30; i++) RunFrame();
  const char *way = ShowingWay();
  const auto [program, own, put] = MeasureWindow(frames);
  const double copy = ScreenCopy();
  printf("%s %dx%d, shown %s\n", fullscreen == 1 ? "Full screen" : "Windowed", ARESX, ARESY, way);
  printf("  defaults, %d frames: %.2f ms a frame (%.0f FPS) = %.1f memory copies, %.2fx the ready picture's put\n",
         frames, 1000.0 / program, program, 1000.0 / program / copy, put / program);
  printf("  defaults, the program's own stretch (KIVRA_SERVER_SCALING=0): %.2f ms a frame (%.0f FPS), %.2fx the put\n",
         1000.0 / own, own, put / own);
  printf("  limits: a ready picture put on the window %.2f ms (%.0f FPS); one copy of it in memory %.2f ms\n"
         "  (the canvas's rows begin %ld bytes into a page, %d bytes apart; the copy's rows page-aligned, as\n"
         "  the shared images are, %d bytes apart)\n",
         1000.0 / put, put, copy, PageOffset(canvas), canvas->h > 1 ? static_cast<int>(canvas->line[1] - canvas->line[0]) : 0,
         ARESX * 4);
  WindowedScenarios();
  ShutDown();
  return 0;
}

// One look's frames with nobody at the keys, as a screen shows it, in a `width` x `height` window: the
// median and the slowest of `frames` after a warm-up, in milliseconds.
Figures LookFrames(const SettingLayer &look, int width, int height, int frames) {
  useFastPaths = true;
  SeedRandom(12345);
  SettleSettings({{}, {}, {}, {{&ARESX, width}, {&ARESY, height}}, look});
  displayFPS = 1;
  CreateCanvas();
  if (window) destroy_bitmap(window);
  window = create_bitmap(ARESX, ARESY);
  CreateWorkBitmaps(RESX, RESY);
  InitBrush();
  PopulateEntities();
  mouse_b = 0;
  return TimeFrames(60, frames);
}

// The screen saver's tour of `looks` at 1920x1080, fitted to its picture, one look a second on a clock
// that counts a sixtieth of a second a frame: every change and its easing, timed as frames.
Figures TourFrames(const std::vector<Look> &looks) {
  SettingLayers under;
  under.saver = {{&smooth, 1}, {&aspect, ASPECT_FILL}, {&RESX, 480}};
  under.commandLine = {{&ARESX, 1920}, {&ARESY, 1080}};
  std::vector<Look> fitted = looks;
  for (Look &look : fitted) look.settings = FitLookToPicture(look.settings, 480);
  SettingLayer start = StartLookTour(fitted, under, 7, 1000, 0);
  start[&RESX] = 480;
  const Figures first = LookFrames(start, 1920, 1080, 1);
  std::vector<double> totals = {first.frame};
  double ms[STAGES];
  for (long frame = 0; frame < 60L * static_cast<long>(looks.size()); frame++) {
    const double tour = Time([&] { StepLookTour(frame * 1000 / 60); });
    totals.push_back(tour + Frame(ms));
  }
  StartLookTour({}, {}, 1, 0, 0);
  Figures f = {};
  f.frame = Median(totals);
  f.worst = *std::max_element(totals.begin(), totals.end());
  return f;
}

// --looks DIR: each look's frame time at 800x600 as it is and at 1920x1080 as the saver shows it,
// beside the busy scenario's in the same windows, and the saver's tour of them all.
int LooksRuns(const char *directory) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(32);
  bfont = font;
  std::vector<std::string> warnings;
  const std::vector<FoundLook> found = ListLooks(directory, &warnings);
  for (const std::string &warning : warnings) fprintf(stderr, "%s\n", warning.c_str());
  const Run &busy = tableRuns[1];
  printf("Milliseconds per frame of each look, nobody at the keys (fast forms, seed 12345, 240 frames)\n"
         "| look            | 800x600 median | worst | 1920x1080 saver median | worst |\n"
         "|-----------------|----------------|-------|------------------------|-------|\n");
  std::vector<Look> looks;
  for (const FoundLook &each : found) {
    const Figures small = LookFrames(each.look.settings, 800, 600, 240);
    const Figures large = LookFrames(FitLookToPicture(each.look.settings, 480), 1920, 1080, 240);
    printf("| %-15s | %14.2f | %5.2f | %22.2f | %5.2f |\n", each.stem.c_str(), small.frame, small.worst, large.frame,
           large.worst);
    looks.push_back(each.look);
  }
  for (const auto &[width, height] : {std::pair<int, int>{800, 600}, {1920, 1080}}) {
    ARESX = width;
    ARESY = height;
    CreateCanvas();
    if (window) destroy_bitmap(window);
    window = create_bitmap(ARESX, ARESY);
    const Figures f = Measure(busy, true);
    printf("| busy at %4dx%-4d | %14.2f | %5.2f |\n", width, height, f.frame, f.worst);
  }
  const Figures tour = TourFrames(looks);
  printf("\nThe saver's tour at 1920x1080, a change every second: median %.2f ms, slowest frame %.2f ms "
         "(the cap: %.2f ms)\n",
         tour.frame, tour.worst, 1000.0 / 60);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "--looks") == 0) return LooksRuns(argv[2]);
  if (argc > 1 && strcmp(argv[1], "--window") == 0) return Windowed(argc > 2 ? atoi(argv[2]) : 2000);
  if (argc > 2 && strcmp(argv[1], "--saver") == 0) {
    int first = 3;
    pid_t server = 0;
    if (argc > 4 && strcmp(argv[3], "--server") == 0) {
      server = static_cast<pid_t>(atoi(argv[4]));
      first = 5;
    }
    std::vector<std::string> programs(argv + first, argv + argc);
    if (programs.empty()) programs.push_back(Beside("kivra"));
    return SaverRuns(atoi(argv[2]), server, programs);
  }
  if (argc > 2 && strcmp(argv[1], "--canvas") == 0) return CanvasRuns(argv[2], argc > 3 ? argv[3] : nullptr);
  return Headless(argc > 1 ? argv[1] : nullptr);
}
