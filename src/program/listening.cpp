// Listening: a record stream from a PulseAudio or PipeWire-pulse source, heard as it arrives.
#include "program/listening.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "controls/playing.h"
#include "program/program.h"
#include "render/render.h"

namespace {

// Left to itself the server delivers record fragments of about two seconds, far too late for a picture.
constexpr int LISTENING_FRAGMENT_USEC = 5000;
// Waits between tries while the server or the source is away, doubling from the first to the last.
constexpr int LISTENING_RETRY_FIRST_MS = 100;
constexpr int LISTENING_RETRY_LAST_MS = 2000;
// The source heard without a name: the monitor of the default output, what the desktop plays.
constexpr const char *LISTENING_DEFAULT_SOURCE = "@DEFAULT_MONITOR@";

// Everything below but the snapshot belongs to libpulse's thread, or to a caller holding its lock.
pa_threaded_mainloop *listeningLoop = nullptr;
pa_context *listeningContext = nullptr;
pa_stream *listeningStream = nullptr;
pa_time_event *listeningRetry = nullptr;
std::string listeningSource;  // as the server names it
bool listeningNamed = false;  // a source the user named: it may not be swapped for another
int retryMs = LISTENING_RETRY_FIRST_MS;
bool outageReported = false;  // this outage's line is written
Hearing listeningHearing{};
std::vector<SoundFeatures> heardHops;

std::atomic<long> fragmentBytes{0};
std::atomic<int> connections{0};
std::atomic<int> attempts{0};

// The snapshot the frame takes: written under the lock by libpulse's thread, taken with try_lock.
std::mutex heardMutex;
FrameSound heardSnapshot{};
FrameSound heardTaken{};  // the frame's own copy of the last snapshot it took

const pa_sample_spec LISTENING_SPEC = {PA_SAMPLE_FLOAT32NE, LISTENING_RATE, 1};

void Connect();

void RetryNow(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *) {
  api->time_free(event);
  listeningRetry = nullptr;
  Connect();
}

void Disconnect() {
  if (listeningStream) {
    pa_stream_set_state_callback(listeningStream, nullptr, nullptr);
    pa_stream_set_read_callback(listeningStream, nullptr, nullptr);
    pa_stream_disconnect(listeningStream);
    pa_stream_unref(listeningStream);
    listeningStream = nullptr;
  }
  if (listeningContext) {
    pa_context_set_state_callback(listeningContext, nullptr, nullptr);
    pa_context_disconnect(listeningContext);
    pa_context_unref(listeningContext);
    listeningContext = nullptr;
  }
  fragmentBytes = 0;
}

// Tells the outage (`what`, and libpulse's `error`) once until the source is reached again, drops the
// stream and the connection and tries again after a wait that doubles while it fails. A failure can
// be told twice, by a call's result and by the state callback it made on its way.
void RetryAfterOutage(const std::string &what, int error) {
  if (!outageReported) {
    fprintf(stderr, "kivra: --audio: %s (%s); the picture goes on without sound\n", what.c_str(), pa_strerror(error));
  }
  outageReported = true;
  Disconnect();
  if (listeningRetry) return;
  struct timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(retryMs) * PA_USEC_PER_MSEC);
  pa_mainloop_api *api = pa_threaded_mainloop_get_api(listeningLoop);
  listeningRetry = api->time_new(api, &when, RetryNow, nullptr);
  retryMs = std::min(2 * retryMs, LISTENING_RETRY_LAST_MS);
}

void Publish() {
  std::lock_guard<std::mutex> hold(heardMutex);
  for (const SoundFeatures &hop : heardHops) GatherHop(hop, &heardSnapshot);
}

void ReadSamples(pa_stream *stream, size_t, void *) {
  heardHops.clear();
  const void *data;
  size_t bytes;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // A hole (a length without data, where the server lost samples) is left out of the hearing.
    if (data) HearSamples(&listeningHearing, static_cast<const float *>(data), static_cast<long>(bytes / sizeof(float)), &heardHops);
    pa_stream_drop(stream);
  }
  if (!heardHops.empty()) Publish();
}

void StreamChanged(pa_stream *stream, void *) {
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      fragmentBytes = static_cast<long>(pa_stream_get_buffer_attr(stream)->fragsize);
      connections++;
      outageReported = false;
      retryMs = LISTENING_RETRY_FIRST_MS;
      break;
    case PA_STREAM_FAILED:
      // A stream that was flowing has lost its source; one that never flowed found none.
      RetryAfterOutage((fragmentBytes > 0 ? "lost the source \"" : "no source \"") + listeningSource + "\"",
                       pa_context_errno(listeningContext));
      break;
    default:
      break;
  }
}

void RecordSource() {
  listeningStream = pa_stream_new(listeningContext, "kivra", &LISTENING_SPEC, nullptr);
  if (!listeningStream) {
    RetryAfterOutage("cannot record", pa_context_errno(listeningContext));
    return;
  }
  pa_stream_set_state_callback(listeningStream, StreamChanged, nullptr);
  pa_stream_set_read_callback(listeningStream, ReadSamples, nullptr);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(LISTENING_FRAGMENT_USEC, &LISTENING_SPEC));
  // The default monitor follows the desktop's output when it changes; a named source is that source.
  const pa_stream_flags_t flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (listeningNamed ? PA_STREAM_DONT_MOVE : 0));
  if (pa_stream_connect_record(listeningStream, listeningSource.c_str(), &attributes, flags) < 0) {
    RetryAfterOutage("no source \"" + listeningSource + "\"", pa_context_errno(listeningContext));
  }
}

void ContextChanged(pa_context *context, void *) {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      RecordSource();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      RetryAfterOutage(connections > 0 ? "lost the sound server" : "no sound server", pa_context_errno(context));
      break;
    default:
      break;
  }
}

void Connect() {
  attempts++;
  listeningContext = pa_context_new(pa_threaded_mainloop_get_api(listeningLoop), "kivra");
  if (!listeningContext) {
    RetryAfterOutage("cannot reach a sound server", PA_ERR_INTERNAL);
    return;
  }
  pa_context_set_state_callback(listeningContext, ContextChanged, nullptr);
  // Never start a server of our own: the desktop has one, or there is none to listen to.
  if (pa_context_connect(listeningContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    RetryAfterOutage("no sound server", pa_context_errno(listeningContext));
  }
}

}  // namespace

bool StartListening(const char *source) {
  StopListening();
  listeningNamed = source && *source;
  listeningSource = listeningNamed ? source : LISTENING_DEFAULT_SOURCE;
  retryMs = LISTENING_RETRY_FIRST_MS;
  outageReported = false;
  fragmentBytes = 0;
  connections = 0;
  attempts = 0;
  heardSnapshot = FrameSound{};
  heardTaken = FrameSound{};
  StartHearing(&listeningHearing, LISTENING_RATE);
  listeningLoop = pa_threaded_mainloop_new();
  if (!listeningLoop) return false;
  int started = -1;
  // Only the main thread takes the stop signals.
  WithSignalsHeld([&] { started = pa_threaded_mainloop_start(listeningLoop); });
  if (started < 0) {
    pa_threaded_mainloop_free(listeningLoop);
    listeningLoop = nullptr;
    return false;
  }
  pa_threaded_mainloop_lock(listeningLoop);
  Connect();
  pa_threaded_mainloop_unlock(listeningLoop);
  return true;
}

FrameSound TakeHeardSound() {
  std::unique_lock<std::mutex> hold(heardMutex, std::try_to_lock);
  if (!hold.owns_lock()) return WithoutOnsets(heardTaken);
  heardTaken = heardSnapshot;
  heardSnapshot = WithoutOnsets(heardSnapshot);
  return heardTaken;
}

long ListeningFragmentBytes() { return fragmentBytes; }
int ListeningConnections() { return connections; }
int ListeningAttempts() { return attempts; }

void StopListening() {
  if (!listeningLoop) return;
  pa_threaded_mainloop_lock(listeningLoop);
  if (listeningRetry) {
    pa_threaded_mainloop_get_api(listeningLoop)->time_free(listeningRetry);
    listeningRetry = nullptr;
  }
  Disconnect();
  pa_threaded_mainloop_unlock(listeningLoop);
  pa_threaded_mainloop_stop(listeningLoop);
  pa_threaded_mainloop_free(listeningLoop);
  listeningLoop = nullptr;
  StopHearing(&listeningHearing);
  soundPlaying = false;
}

//---------------------------------------------------------------- The program's listening
std::string configuredSource;

// The sounds taken and not yet played, oldest first, stamped with the clock when taken; a second of
// frames at most, as far as the offset reaches.
struct TakenSound {
  long ms;
  FrameSound sound;
};
static std::deque<TakenSound> takenSounds;
static FrameSound soundPlayed{};

void ListenAsAsked() {
  if (runOptions.audio == 0 || (runOptions.audio < 0 && configuredSource.empty())) return;
  takenSounds.clear();
  soundPlayed = FrameSound{};
  const std::string &source = runOptions.audioSource.empty() ? configuredSource : runOptions.audioSource;
  if (!StartListening(source.c_str())) fputs("kivra: --audio: cannot start listening; the picture goes on without sound\n", stderr);
}

FrameSound DelaySound(const FrameSound &taken, long nowMs) {
  takenSounds.push_back({nowMs, taken});
  const long due = nowMs - std::clamp(audioOffsetMs, 0, 1000);
  FrameSound played = WithoutOnsets(soundPlayed);
  for (; !takenSounds.empty() && takenSounds.front().ms <= due; takenSounds.pop_front()) {
    FrameSound sound = takenSounds.front().sound;
    sound.onsets += played.onsets;
    sound.onsetStrength = std::max(played.onsetStrength, sound.onsetStrength);
    played = sound;
  }
  soundPlayed = played;
  return played;
}

void HearFrame(long nowMs) {
  if (!listeningLoop) return;
  frameSound = DelaySound(TakeHeardSound(), nowMs);
  soundPlaying = true;
}
