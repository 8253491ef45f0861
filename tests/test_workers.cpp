// The render pool's default size: from the processors the process may run on and its cgroup's quota.
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/render.h"

namespace {

TEST(RenderThreads, ComeFromTheAllowedProcessorsAndTheQuota) {
  const struct {
    int allowed;
    std::vector<std::string> quotas;  // cpu.max of the process's cgroup, then of those above it
    int threads;
  } cases[] = {
      {1, {}, 1},
      {2, {}, 2},
      {15, {}, 8},                                  // at most eight
      {0, {}, 1},                                   // an empty set still runs the caller
      {-1, {}, 1},
      {2, {"max 100000\n"}, 2},                     // no limit
      {15, {"max 100000\n", "max 100000\n"}, 8},
      {15, {"200000 100000\n"}, 2},                 // two processors' worth
      {15, {"150000 100000\n"}, 2},                 // one and a half: rounded up
      {15, {"50000 100000\n"}, 1},                  // half of one
      {15, {"100000 100000\n"}, 1},
      {1, {"400000 100000\n"}, 1},                  // the affinity is the smaller
      {15, {"max 100000\n", "300000 100000\n"}, 3}, // a parent's quota binds too
      {15, {"600000 100000\n", "300000 100000\n"}, 3},
      {15, {"300000 100000\n", "600000 100000\n"}, 3},
      {15, {"2000000 100000\n"}, 8},                // twenty processors' worth: still eight
      {4, {""}, 4},                                 // an empty or unreadable file
      {4, {"garbage"}, 4},
      {4, {"100000 0\n"}, 4},                       // a period of zero means nothing
  };
  for (const auto &c : cases) {
    std::string quotas;
    for (const std::string &q : c.quotas) quotas += "[" + q + "]";
    SCOPED_TRACE(std::to_string(c.allowed) + " allowed, quotas " + quotas);
    EXPECT_EQ(RenderThreadsFor(c.allowed, c.quotas), c.threads);
  }
}

// The process's own affinity, narrowed for the test and put back: the default follows it.
TEST(RenderThreads, DefaultFollowsTheAffinity) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  for (size_t count = 1; count <= std::min<size_t>(allowed.size(), 3); count++) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (size_t k = 0; k < count; k++) CPU_SET(allowed[k], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
    const int threads = DefaultRenderThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    // A cgroup quota may allow fewer, never more.
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, static_cast<int>(count));
    if (count == 1) {
      EXPECT_EQ(threads, 1);
    }
  }
  EXPECT_LE(DefaultRenderThreads(), 8);
}

TEST(RenderThreads, SetTakesACountOrTheDefault) {
  const int before = renderThreads;
  SetRenderThreads(3);
  EXPECT_EQ(renderThreads, 3);
  SetRenderThreads(0);
  EXPECT_EQ(renderThreads, DefaultRenderThreads());
  renderThreads = before;
}

}  // namespace
