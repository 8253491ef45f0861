// Worker threads: the rows of a stage whose result does not depend on their order, shared out.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/internal.h"

void WithSignalsHeld(const std::function<void()> &start) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  start();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Past eight threads a frame's rows, a few milliseconds of work that mostly waits on memory, gain
// less than the wake-ups cost.
static constexpr int MOST_RENDER_THREADS = 8;

int RenderThreadsFor(int allowed, const std::vector<std::string> &quotas) {
  long threads = std::max(allowed, 1);
  for (const std::string &quota : quotas) {
    long long runtime = 0, period = 0;
    // "max PERIOD" sets no limit; a period of 0 or a line that does not parse is no limit either.
    if (sscanf(quota.c_str(), "%lld %lld", &runtime, &period) == 2 && runtime > 0 && period > 0) {
      threads = std::min<long long>(threads, (runtime + period - 1) / period);
    }
  }
  return static_cast<int>(std::min<long>(threads, MOST_RENDER_THREADS));
}

// The cpu.max of this process's cgroup (v2) and of every cgroup above it: each caps the time its
// processes share.
static std::vector<std::string> CgroupQuotas() {
  std::vector<std::string> quotas;
  std::ifstream lines("/proc/self/cgroup");
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "0::") != 0) continue;
    for (std::string dir = line.substr(3); !dir.empty(); dir.erase(dir.rfind('/'))) {
      std::ifstream file("/sys/fs/cgroup" + dir + "/cpu.max");
      if (std::string quota; std::getline(file, quota)) quotas.push_back(quota);
      if (dir == "/") break;
    }
  }
  return quotas;
}

int DefaultRenderThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors =
      sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : static_cast<int>(std::thread::hardware_concurrency());
  return RenderThreadsFor(processors, CgroupQuotas());
}

int renderThreads = DefaultRenderThreads();

void SetRenderThreads(int count) { renderThreads = count > 0 ? count : DefaultRenderThreads(); }

static int Threads() { return std::max(renderThreads, 1); }

// A job is shared out from about this many pixels per thread: below it waking a worker (tens of
// microseconds on a virtual machine's idle processor) gains nothing.
static constexpr long SHARE_PIXELS = 262144;
// Runs of rows per thread: enough that a worker woken late finds runs left, and that the caller need
// not wait long for the last one.
static constexpr int RUNS_PER_THREAD = 4;

// The threads besides the caller's, asleep between jobs. A job is open from when the caller hands it
// out until the caller has taken its last run; a worker joins it only while it is open, and the
// caller then waits for those that joined. A worker woken late leaves the job alone.
static struct {
  std::mutex lock;
  std::condition_variable start, finished;
  std::vector<std::thread> threads;
  const std::function<void(int)> *work = nullptr;  // the open job, run as work(thread)
  long job = 0;          // counts jobs, so that a worker looks at each only once
  bool open = false;
  int joined = 0;        // workers in the job and not done
  bool stopping = false;
} pool;

// Worker `index`, started after job `seen`.
static void Work(int index, long seen) {
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    pool.start.wait(hold, [&] { return pool.stopping || pool.job != seen; });
    if (pool.stopping) return;
    seen = pool.job;
    if (!pool.open) continue;
    const std::function<void(int)> &work = *pool.work;
    pool.joined++;
    hold.unlock();
    work(index);
    hold.lock();
    if (--pool.joined == 0) pool.finished.notify_one();
  }
}

void StopRenderWorkers() {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
  }
  pool.start.notify_all();
  for (std::thread &t : pool.threads) t.join();
  pool.threads.clear();
  pool.stopping = false;
}

// renderThreads - 1 workers, anew when a test changed the count. Joined at exit at the latest: a
// thread still joinable when its object is destroyed ends the process.
static void StartWorkers() {
  [[maybe_unused]] static const int stopAtExit = atexit(StopRenderWorkers);
  StopRenderWorkers();
  WithSignalsHeld([] {
    for (int k = 1; k < Threads(); k++) pool.threads.emplace_back(Work, k, pool.job);
  });
}

// work(thread) on the caller's thread (0) and on every worker that wakes while the job is open.
static void RunOnAll(const std::function<void(int)> &work) {
  assert(!pool.open);
  if (static_cast<int>(pool.threads.size()) != Threads() - 1) StartWorkers();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.work = &work;
    pool.job++;
    pool.open = true;
  }
  pool.start.notify_all();
  work(0);
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.open = false;
  pool.finished.wait(hold, [] { return pool.joined == 0; });
}

// The rows go in a few runs per thread, each taken by whichever thread is free.
void ShareRows(int count, int width, const std::function<void(int share, int first, int end)> &work) {
  const long pixels = static_cast<long>(count) * std::max(width, 1);
  const long threads = std::min(static_cast<long>(Threads()), pixels / SHARE_PIXELS);
  if (threads <= 1 || count <= 1) {
    if (count > 0) work(0, 0, count);
    return;
  }
  const int runs = static_cast<int>(std::min(static_cast<long>(count), RUNS_PER_THREAD * threads));
  std::atomic<int> next{0};
  RunOnAll([&](int share) {
    for (int run = next++; run < runs; run = next++) {
      work(share, static_cast<int>(static_cast<long>(count) * run / runs),
           static_cast<int>(static_cast<long>(count) * (run + 1) / runs));
    }
  });
}
