// A PulseAudio server of a test's own, and paplay and pactl against it.
#include "pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "scratch.h"

// Runs the PulseAudio server and its command-line tools as child processes that append their
// output to one log. MakePulseDir comes first, since its paths feed every later call and it
// changes this process's environment. StartPulseServer then launches the server and polls its
// socket until a connection succeeds. After that Pactl runs to completion, while PlayIntoSink
// returns a pid that the caller must wait for. StopPulseServer ends the server but leaves the
// directory and log in place.
pid_t SpawnLogged(const std::vector<std::string> &args, const std::string &log) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const int out = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Taken before the fork so the child can compare it with getppid(): had the test died before
  // prctl took effect, the death signal would never come.
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A server outlives no test, however the test ends (it never leaves by itself).
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != test) _exit(126);
    if (out >= 0 && (dup2(out, 1) < 0 || dup2(out, 2) < 0)) _exit(126);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers inherited
    // from the test.
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

int RunLogged(const std::vector<std::string> &args, const std::string &log) {
  int status = 0;
  waitpid(SpawnLogged(args, log), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

bool SocketAnswers(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool answers = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

}  // namespace

PulseServer MakePulseDir() {
  PulseServer server;
  server.dir = MakeScratchDirectory("kivra-pulse");
  server.socket = server.dir + "/native";
  // The >= keeps room for the terminating zero: with Linux's 108-byte sun_path, 107 characters
  // still fit.
  if (server.dir.empty() || server.socket.size() >= sizeof(sockaddr_un::sun_path)) {
    if (!server.dir.empty()) std::filesystem::remove_all(server.dir);
    return PulseServer{};
  }
  server.log = server.dir + "/server.log";
  setenv("PULSE_SERVER", ("unix:" + server.socket).c_str(), 1);
  // Our own clients' cookie lookups stay in the scratch directory too.
  setenv("PULSE_COOKIE", (server.dir + "/cookie").c_str(), 1);
  return server;
}

std::vector<std::string> PulseEnvironment(const PulseServer &server) {
  return {"PULSE_SERVER=unix:" + server.socket, "PULSE_COOKIE=" + server.dir + "/cookie"};
}

bool StartPulseServer(PulseServer *server, double seconds) {
  const std::string env = "XDG_RUNTIME_DIR=" + server->dir, runtime = "PULSE_RUNTIME_PATH=" + server->dir, home = "HOME=" + server->dir;
  // env replaces itself with pulseaudio, so this pid is the server's own. It is stored before the
  // wait, so StopPulseServer can still end a server that timed out.
  server->pid = SpawnLogged({"env", env, runtime, home, "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "--load=module-null-sink sink_name=test rate=48000",
                       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + server->socket},
                      server->log);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!SocketAnswers(server->socket)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void StopPulseServer(PulseServer *server) {
  // A pid of 0 or -1 must not reach kill(), which would signal the test's whole process group or
  // every process it may signal.
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  waitpid(server->pid, nullptr, 0);
  server->pid = 0;
  std::filesystem::remove(server->socket);
}

int Pactl(const PulseServer &server, const std::vector<std::string> &args) {
  std::vector<std::string> command = {"pactl", "-s", "unix:" + server.socket};
  command.insert(command.end(), args.begin(), args.end());
  return RunLogged(command, server.log);
}

pid_t PlayIntoSink(const PulseServer &server, const std::vector<float> &samples, int rate) {
  const std::string raw = server.dir + "/played.raw";
  FILE *file = fopen(raw.c_str(), "wb");
  if (!file) return -1;
  const bool written = fwrite(samples.data(), sizeof(float), samples.size(), file) == samples.size();
  // fclose flushes the last samples, so a full disk may show only here.
  if (fclose(file) != 0 || !written) return -1;
  return SpawnLogged({"paplay", "--server=unix:" + server.socket, "--device=test", "--raw", "--format=float32le",
                      "--rate=" + std::to_string(rate), "--channels=1", raw},
                     server.log);
}
