// Benchmark: per-stage frame cost of the straightforward and the fast forms, and the windowed frame rate.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scenario {
  const char *name;
  int width, height, entities, shape, size, radius, filter, warmUp, frames;
};

const Scenario scenarios[] = {
    {"default", 200, 150, 100, 0, 5, 1, 0, 30, 300},
    {"busy", 800, 600, 10000, 2, 5, 3, 2, 10, 40},
    {"max", 2400, 1800, 10000, 0, 5, 1, 1, 5, 20},
};

enum Stage { UPDATE, BURSTS, SHAPES, BRUSH, BLUR, FILTER, STRETCH, STAGES };
const char *stageNames[STAGES] = {"update", "bursts", "shapes", "brush", "blur", "filter", "stretch"};

BITMAP *window = nullptr;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Prepare(const Scenario &s, bool fast) {
  useFastPaths = fast;
  SeedRandom(12345);
  RESX = s.width;
  RESY = s.height;
  NUME = s.entities;
  entityType = s.shape;
  lineSize = s.size;
  blurRadius = s.radius;
  antiAliasMode = s.filter;
  if (buffer) destroy_bitmap(buffer);
  if (temp) destroy_bitmap(temp);
  buffer = temp = nullptr;
  CreateWorkBitmaps(RESX, RESY);
  InitBrush();
  PopulateEntities();
  // Both buttons held at the centre: a burst and a brush spot in every frame.
  mouse_b = 3;
  mouse_x = ARESX / 3;
  mouse_y = ARESY / 3;
}

template <typename F>
double Time(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The frame of the loop, stage by stage, without input polling or commands.
void Frame(double *ms) {
  ms[UPDATE] = Time(UpdateEntities);
  ms[BURSTS] = Time(MouseExplosion);
  ms[SHAPES] = Time(DrawEntities);
  ms[BRUSH] = Time(MouseBrush);
  ms[BLUR] = Time(MotionBlur);
  ms[FILTER] = Time([] {
    if (antiAliasMode > 0) AntiAlias();
  });
  ms[STRETCH] = Time([] {
    stretch_blit(antiAliasMode > 0 ? temp : buffer, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
    DrawOverlay();
    blit(canvas, window, 0, 0, 0, 0, ARESX, ARESY);
  });
}

void Measure(const Scenario &s, bool fast, double *median, double *total) {
  Prepare(s, fast);
  double ms[STAGES];
  for (int i = 0; i < s.warmUp; i++) Frame(ms);
  std::vector<double> samples[STAGES], totals;
  for (int i = 0; i < s.frames; i++) {
    Frame(ms);
    double sum = 0;
    for (int k = 0; k < STAGES; k++) {
      samples[k].push_back(ms[k]);
      sum += ms[k];
    }
    totals.push_back(sum);
  }
  for (int k = 0; k < STAGES; k++) median[k] = Median(samples[k]);
  *total = Median(totals);
}

void Row(const char *label, double plain, double fast) {
  printf("| %-8s | %10.3f | %9.3f | %7.1fx |\n", label, plain, fast, fast > 0 ? plain / fast : 0.0);
}

int Headless(const char *only) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(32);
  displayFPS = 1;
  bfont = font;
  CreateCanvas();
  window = create_bitmap(ARESX, ARESY);
  printf("Median milliseconds per frame (%dx%d window, 32-bit memory bitmaps, seed 12345)\n", ARESX, ARESY);
  for (const Scenario &s : scenarios) {
    if (only && strcmp(only, s.name) != 0) continue;
    double plain[STAGES], fast[STAGES], plainTotal, fastTotal;
    Measure(s, false, plain, &plainTotal);
    Measure(s, true, fast, &fastTotal);
    printf("\n%s: %dx%d, NUME %d, shape %d, lineSize %d, blurRadius %d, filter mode %d, %d frames\n", s.name,
           s.width, s.height, s.entities, s.shape, s.size, s.radius, s.filter, s.frames);
    printf("| stage    | straight ms | fast ms  | speed-up |\n|----------|------------|-----------|---------|\n");
    for (int k = 0; k < STAGES; k++) Row(stageNames[k], plain[k], fast[k]);
    Row("frame", plainTotal, fastTotal);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("\nPeak memory (resident): %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}

double FramesPerSecond(int frames, bool (*step)()) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; i++) step();
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

bool BarePresentation() {
  acquire_screen();
  stretch_blit(buffer, canvas, 0, 0, RESX - 1, RESY - 1, 0, 0, ARESX, ARESY);
  blit(canvas, screen, 0, 0, 0, 0, ARESX, ARESY);
  release_screen();
  return true;
}

// The bare presentation after a fixed 100 microseconds of busy work: how much any work done before
// presenting costs in the window, whatever it is.
bool BarePresentationAfterWork() {
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::microseconds(100)) {
  }
  return BarePresentation();
}

int Windowed(int frames) {
  init();
  StartUp();
  maxFPS = 0;
  for (int i = 0; i < 30; i++) RunFrame();
  const double program = FramesPerSecond(frames, RunFrame);
  const double bare = FramesPerSecond(frames, BarePresentation);
  const double busy = FramesPerSecond(frames, BarePresentationAfterWork);
  printf("Windowed at the defaults, %d frames: program %.0f FPS, bare presentation %.0f FPS (%.0f %%), "
         "bare presentation after 100 us of busy work %.0f FPS (%.0f %%)\n",
         frames, program, bare, 100.0 * program / bare, busy, 100.0 * busy / bare);
  ShutDown();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--window") == 0) return Windowed(argc > 2 ? atoi(argv[2]) : 2000);
  return Headless(argc > 1 ? argv[1] : nullptr);
}
