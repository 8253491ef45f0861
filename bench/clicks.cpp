// The click-to-shown benchmark: clicks played into a PulseAudio server of the benchmark's own reach
// the program's frame as kivra --audio hears them, and their bursts the window; how long from the
// click leaving the player to its burst on the X server, and what the hearing costs its thread.
// Run under an X server (scripts/bench --clicks starts one): kivra_bench_clicks [CLICKS [BUSY]],
// BUSY processes spinning beside it on the processors it may run on (taskset chooses them).
#include <allegro.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "controls/playing.h"
#include "program/listening.h"
#include "program/program.h"
#include "pulse.h"
// After allegro.h: the library's window, read back from a connection of the benchmark's own.
#include <xalleg.h>

namespace {

using Clock = std::chrono::steady_clock;

// A click as the hearing's tests play them: a 2500 Hz tone dying away within a few milliseconds.
std::vector<float> Click() {
  std::vector<float> samples(LISTENING_RATE * 30 / 1000);
  for (size_t i = 0; i < samples.size(); i++) {
    const double t = static_cast<double>(i) / LISTENING_RATE;
    samples[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 2500 * t) * std::exp(-t / 0.006));
  }
  return samples;
}

// The player: silence, and a click when asked, written into the null sink in 5 ms pieces, as a
// desktop's player writes; when the click leaves it (written, plus the stream's latency then), noted.
struct Player {
  pa_simple *stream = nullptr;
  std::atomic<bool> clickAsked{false}, stop{false};
  std::atomic<long long> playedUs{0};  // since the clock's epoch; 0 until the asked click played
  std::thread thread;
};

void Play(Player *player) {
  const std::vector<float> click = Click();
  const size_t piece = LISTENING_RATE / 200;
  std::vector<float> silence(piece, 0.0f);
  int error = 0;
  while (!player->stop) {
    if (player->clickAsked.exchange(false)) {
      const pa_usec_t latency = pa_simple_get_latency(player->stream, &error);
      const auto now = Clock::now().time_since_epoch();
      player->playedUs = std::chrono::duration_cast<std::chrono::microseconds>(now).count() + static_cast<long long>(latency);
      pa_simple_write(player->stream, click.data(), click.size() * sizeof(float), &error);
    } else {
      pa_simple_write(player->stream, silence.data(), silence.size() * sizeof(float), &error);
    }
  }
}

bool StartPlayer(Player *player) {
  const pa_sample_spec sampleFormat = {PA_SAMPLE_FLOAT32NE, LISTENING_RATE, 1};
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat));
  attributes.prebuf = attributes.minreq = attributes.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  player->stream = pa_simple_new(nullptr, "kivra-bench", PA_STREAM_PLAYBACK, "test", "clicks", &sampleFormat, nullptr, &attributes, &error);
  if (!player->stream) {
    fprintf(stderr, "kivra_bench_clicks: no player: %s\n", pa_strerror(error));
    return false;
  }
  player->thread = std::thread(Play, player);
  return true;
}

void StopPlayer(Player *player) {
  player->stop = true;
  if (player->thread.joinable()) player->thread.join();
  if (player->stream) pa_simple_free(player->stream);
}

// libpulse's thread, where the hearing runs: its processor time so far, in seconds; -1 when not found.
double HearingThreadSeconds() {
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "threaded-ml") continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the name's closing parenthesis: state is the 3rd, utime the 14th, stime the 15th.
    std::vector<std::string> fields;
    size_t at = text.rfind(')') + 2;
    for (size_t end; (end = text.find(' ', at)) != std::string::npos; at = end + 1) fields.push_back(text.substr(at, end - at));
    if (fields.size() < 13) return -1;
    return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// Whether the window shows anything lit around window pixel (x, y), read from the X server.
bool LitAround(Display *display, int x, int y) {
  const int r = 24;
  const int x0 = std::clamp(x - r, 0, ARESX - 1), y0 = std::clamp(y - r, 0, ARESY - 1);
  const int w = std::min(2 * r, ARESX - x0), h = std::min(2 * r, ARESY - y0);
  XImage *image = XGetImage(display, _xwin.window, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return false;
  bool lit = false;
  for (int j = 0; j < h && !lit; j++) {
    for (int i = 0; i < w && !lit; i++) lit = (XGetPixel(image, i, j) & 0xFFFFFF) != 0;
  }
  XDestroyImage(image);
  return lit;
}

bool PictureBlack() {
  for (int y = 0; y < buffer->h; y++) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(buffer->line[y]);
    for (int x = 0; x < buffer->w; x++) {
      if (row[x] & 0xFFFFFF) return false;
    }
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

int MeasureClicks(int clicks, Display *display) {
  Player player;
  if (!StartPlayer(&player)) return 1;
  std::vector<double> delays;
  int missed = 0;
  const double hearingBefore = HearingThreadSeconds();
  const Clock::time_point began = Clock::now();
  long frames = 0;
  for (int click = 0; click <= clicks; click++) {
    // The picture dark again, and nothing heard waiting, before the next click.
    while (!PictureBlack()) {
      RunFrame();
      frames++;
    }
    int vx, vy;
    OnsetPlace(soundBursts, RESX, RESY, &vx, &vy);
    const int x = (2 * vx + 1) * ARESX / (2 * RESX), y = (2 * vy + 1) * ARESY / (2 * RESY);
    player.playedUs = 0;
    player.clickAsked = true;
    const Clock::time_point asked = Clock::now();
    bool shown = false;
    while (!shown && Clock::now() - asked < std::chrono::seconds(2)) {
      RunFrame();
      frames++;
      shown = LitAround(display, x, y);
    }
    const long long playedUs = player.playedUs;
    if (!shown || playedUs == 0) {
      missed++;
      continue;
    }
    const long long nowUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    // The first click after the player's stream started comes about two seconds late, whatever
    // the listener: the null sink settles its latency then. It is left out.
    if (click > 0) delays.push_back((nowUs - playedUs) / 1000.0);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double hearing = HearingThreadSeconds() - hearingBefore;
  StopPlayer(&player);
  if (delays.empty()) {
    printf("click to shown: no click shown of %d\n", clicks);
    return 1;
  }
  printf("click to shown, %zu clicks (%d missed), %d frames a second: median %.1f ms, 95th percentile %.1f ms, "
         "longest %.1f ms\n",
         delays.size(), missed, maxFPS, Percentile(delays, 0.5), Percentile(delays, 0.95),
         *std::max_element(delays.begin(), delays.end()));
  if (hearingBefore >= 0) {
    printf("hearing thread: %.2f %% of a core (%.3f ms of processor time a frame of %.2f ms)\n", 100 * hearing / seconds,
           1000 * hearing / static_cast<double>(frames), 1000 * seconds / static_cast<double>(frames));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const int clicks = argc > 1 ? atoi(argv[1]) : 40;
  const int busy = argc > 2 ? atoi(argv[2]) : 0;
  PulseServer server = MakePulseDir();
  if (server.dir.empty() || !StartPulseServer(&server)) {
    fprintf(stderr, "kivra_bench_clicks: no pulseaudio server started; see scripts/install-deps\n");
    return 1;
  }
  std::vector<pid_t> spinners;
  for (int i = 0; i < busy; i++) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (volatile unsigned long n = 0;; n++) {
      }
    }
    spinners.push_back(pid);
  }
  init();
  StartUp();
  automaticProgression = 0;
  displayFPS = 0;
  if (maxFPS <= 0) maxFPS = 60;
  Display *display = XOpenDisplay(nullptr);
  int status = 1;
  if (display && StartListening("")) {
    while (ListeningConnections() == 0) RunFrame();
    status = MeasureClicks(clicks, display);
  }
  if (display) XCloseDisplay(display);
  ShutDown();
  for (pid_t pid : spinners) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  StopPulseServer(&server);
  std::filesystem::remove_all(server.dir);
  return status;
}
END_OF_MAIN()
