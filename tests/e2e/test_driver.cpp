// The harness itself: whatever ends a test process, the X server and the program it started end too.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "driver.h"

namespace {

enum TestEnd { ABORTS, KILLED_FROM_OUTSIDE };

// What the doomed test body reports: both process ids, and its scratch directory for the parent to
// remove, since the body never gets to.
struct Report {
  pid_t server, program;
  char directory[256];
};

// A test body in a process of its own: starts the server and the program, reports on `report`, then
// aborts or waits to be killed.
[[noreturn]] void RunDoomedTest(TestEnd ending, int report) {
  Settings settings;
  if (!StartServer() || !StartProgram(settings, nullptr)) _exit(1);
  Report r = {ServerProcess(), ProgramProcess(), {}};
  snprintf(r.directory, sizeof r.directory, "%s", ProgramDirectory().c_str());
  if (write(report, &r, sizeof r) != sizeof r) _exit(1);
  if (ending == ABORTS) abort();
  for (;;) pause();
}

// Waits for a process that is now this one's child (see the subreaper below) to end; true if it did.
bool EndsWithin(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Harness, ChildrenEndWithTheTestProcess) {
  // Orphans come to this process instead of to init, so that they can be waited for here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (TestEnd ending : {ABORTS, KILLED_FROM_OUTSIDE}) {
    SCOPED_TRACE(ending == ABORTS ? "the test aborts" : "the test is killed");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      close(fds[0]);
      RunDoomedTest(ending, fds[1]);
    }
    close(fds[1]);
    Report r = {-1, -1, {}};
    const bool reported = read(fds[0], &r, sizeof r) == sizeof r;
    const pid_t pids[2] = {r.server, r.program};
    close(fds[0]);
    if (ending == KILLED_FROM_OUTSIDE) kill(test, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    ASSERT_TRUE(reported) << "the test body could not start the server and the program";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(EndsWithin(pids[0], DEADLINE)) << "the X server outlived its test";
    EXPECT_TRUE(EndsWithin(pids[1], DEADLINE)) << "the program outlived its test";
    // Whatever outlived the test is not left running after this one.
    for (pid_t pid : pids) {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
    if (reported && r.directory[0]) {
      std::error_code error;
      std::filesystem::remove_all(r.directory, error);
    }
  }
}
