// A PulseAudio server of a test's own, and the sound tools run against it: the listening tests, the
// end-to-end tests of kivra --audio and the click-to-shown benchmark.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `args` with its output appended to `log` ("" for none); it dies with the test. Everything
// the child needs is made before the fork: libpulse's thread may hold the allocator's lock then.
pid_t SpawnLogged(const std::vector<std::string> &args, const std::string &log);
// Runs `args` to its end: its exit status, -1 when a signal ended it.
int RunLogged(const std::vector<std::string> &args, const std::string &log);

// A sound server of the test's own: its runtime directory, socket and log in a scratch directory,
// one null sink "test" at 48 kHz, no daemonising.
struct PulseServer {
  std::string dir, socket, log;
  pid_t pid = 0;
};
// The server's scratch directory, and this process's libpulse (PULSE_SERVER, PULSE_COOKIE) pointed at
// its socket; an empty `dir` when none could be made (or its socket's path would be too long).
// PulseEnvironment() is the same for a program the test starts.
PulseServer MakePulseDir();
std::vector<std::string> PulseEnvironment(const PulseServer &server);
// Starts the server and waits up to `seconds` for its socket to answer; whether it did.
bool StartPulseServer(PulseServer *server, double seconds = 30);
void StopPulseServer(PulseServer *server);
// pactl against the server: its exit status.
int Pactl(const PulseServer &server, const std::vector<std::string> &args);
// paplay playing `samples` (mono floats at `rate`) into the sink "test", started and not waited for.
pid_t PlayIntoSink(const PulseServer &server, const std::vector<float> &samples, int rate);
