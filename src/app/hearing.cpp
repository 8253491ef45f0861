// Hearing: onsets by spectral flux, band levels with automatic gain, tempo and beat phase, per hop.
#include "app/hearing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr double WINDOW_SECONDS = 0.02;      // at least this much sound in one spectrum
// The flux sums the rise of log(1 + ENERGY_COMPRESSION * energy) over bands of a quarter octave,
// each band's energy over the loudest band's of late: summed over a band, noise rises and falls far
// less from one hop to the next than in single bins, and a click stands out of it.
constexpr double FLUX_LOWEST_HZ = 30, FLUX_HIGHEST_HZ = 16000;
constexpr double FLUX_BANDS_PER_OCTAVE = 4;
constexpr int FLUX_BAND_LEAST_BINS = 4;  // a single bin's noise would rise by half its energy at random
constexpr float ENERGY_COMPRESSION = 1000;
// Below -100 dB of full scale a bin is silence: a 16-bit file's dither, beginning after digital
// silence, would otherwise rise like the loudest noise.
constexpr float SILENT_BIN_ENERGY = 1e-10f;
// An onset is a flux peak above THRESHOLD_FACTOR times the median flux of the last moment, plus a
// floor that the flux of digital silence (0) and of dither never reaches. The moment is short, so
// that the threshold has risen to a steady noise by the time ONSET_GAP_SECONDS after it began.
constexpr double THRESHOLD_SECONDS = 0.06;
constexpr float THRESHOLD_FACTOR = 3.0f;
constexpr float THRESHOLD_FLOOR = 0.01f;
constexpr double ONSET_GAP_SECONDS = 0.05;   // a click's ringing is not a second onset
// A band's gain follows its peak, which halves in this time when the music gets quieter; below
// the floor (-60 dB of full scale) there is nothing to raise.
constexpr double GAIN_HALF_LIFE_SECONDS = 4;
constexpr float GAIN_FLOOR = 1e-3f;
// Nor is a band raised more than 20 dB above the loudest: a deep bass would show in the middle band
// by the window's leakage alone, 50 dB below it.
constexpr float GAIN_RANGE = 0.1f;
// The tempo: the beat period the flux's autocorrelation over the last seconds likes best, among
// 60 to 200 beats a minute and leaning gently to 120 so that a beat and its half are told apart.
constexpr double NOVELTY_SECONDS = 8;
constexpr double TEMPO_FIRST_SECONDS = 3;    // no tempo from less than this
constexpr double TEMPO_EVERY_SECONDS = 0.25;
constexpr double TEMPO_SLOWEST = 60, TEMPO_FASTEST = 200, TEMPO_LIKED = 120;
constexpr double TEMPO_LEANING_OCTAVES = 1;  // the width of the leaning, in octaves
constexpr double BEAT_LEAST_CORRELATION = 0.1;  // of the flux's own energy: less is no beat
constexpr int PERIOD_MULTIPLES = 4;          // the period is measured over this many beats
constexpr double DELAY_HOPS = 2.5;

// Samples in one analysed window at a rate: a power of two.
int WindowOf(int rate) {
  int size = 256;
  while (size < WINDOW_SECONDS * rate) size *= 2;
  return size;
}

double HopSeconds(const Hearing *h) { return static_cast<double>(h->hop) / h->rate; }
int HopsIn(const Hearing *h, double seconds) { return std::max(1, static_cast<int>(std::lround(seconds / HopSeconds(h)))); }

// The beat periods looked at, in hops.
int ShortestPeriod(const Hearing *h) { return static_cast<int>(std::floor(60 / (TEMPO_FASTEST * HopSeconds(h)))); }
int LongestPeriod(const Hearing *h) { return static_cast<int>(std::ceil(60 / (TEMPO_SLOWEST * HopSeconds(h)))); }

// The novelty of absolute hop j, one of the last novelty.size() hops.
float NoveltyAt(const Hearing *h, long j) { return h->novelty[static_cast<size_t>(j % static_cast<long>(h->novelty.size()))]; }

// The autocorrelation of the novelty over its last `span` hops at `lag`, divided by the span so that
// longer lags, with fewer products, weigh less.
double Correlation(const Hearing *h, long span, int lag) {
  double sum = 0;
  for (long j = h->hops - span + lag; j < h->hops; j++) sum += static_cast<double>(NoveltyAt(h, j)) * NoveltyAt(h, j - lag);
  return sum / static_cast<double>(span);
}

// The beat period in hops and the hop of the last beat from the novelty heard so far; period 0 where
// no beat stands out.
void FindTempo(Hearing *h) {
  const long span = std::min<long>(h->hops, static_cast<long>(h->novelty.size()));
  const double hopSeconds = HopSeconds(h);
  const int shortest = ShortestPeriod(h), longest = LongestPeriod(h);
  h->period = 0;
  h->phase = 0;
  const double energy = Correlation(h, span, 0);
  if (span < HopsIn(h, TEMPO_FIRST_SECONDS) || span < 2 * longest || energy <= 0) return;
  // Each lag's correlation once, the neighbours of the range included.
  const auto correlation = [&](int lag) -> double & { return h->correlations[static_cast<size_t>(lag - shortest + 1)]; };
  for (int lag = shortest - 1; lag <= longest + 1; lag++) correlation(lag) = Correlation(h, span, lag);
  int best = 0;
  double bestScore = 0;
  for (int lag = shortest; lag <= longest; lag++) {
    const double octaves = std::log2(60 / (lag * hopSeconds) / TEMPO_LIKED) / TEMPO_LEANING_OCTAVES;
    // A period between two hops spreads its peak over both: the neighbours count too.
    const double score = (correlation(lag - 1) + correlation(lag) + correlation(lag + 1)) * std::exp(-0.5 * octaves * octaves);
    if (score > bestScore) bestScore = score, best = lag;
  }
  if (best == 0 || correlation(best) < BEAT_LEAST_CORRELATION * energy) return;
  // The peak near the furthest multiple of the period that half the span still covers, between
  // hops by a parabola through its neighbours: a whole-hop period would be a few per cent off.
  int multiple = PERIOD_MULTIPLES;
  while (multiple > 1 && (multiple + 1) * best + 1 > span / 2) multiple--;
  int peak = multiple * best;
  double peakValue = Correlation(h, span, peak);
  for (int lag = multiple * (best - 1); lag <= multiple * (best + 1); lag++) {
    const double value = Correlation(h, span, lag);
    if (value > peakValue) peakValue = value, peak = lag;
  }
  const double before = Correlation(h, span, peak - 1), after = Correlation(h, span, peak + 1);
  const double curvature = before - 2 * peakValue + after;
  const double shift = curvature < 0 ? 0.5 * (before - after) / curvature : 0;
  const double period = (peak + shift) / multiple;
  if (60 / (period * hopSeconds) > TEMPO_FASTEST || 60 / (period * hopSeconds) < TEMPO_SLOWEST) return;
  h->period = static_cast<float>(period);
  // The beats' place: the offset back from this hop whose comb of beats gathers the most novelty.
  int bestOffset = 0;
  double bestSum = -1;
  for (int offset = 0; offset < static_cast<int>(std::ceil(period)); offset++) {
    double sum = 0;
    for (long beat = 0;; beat++) {
      const long back = offset + std::lround(static_cast<double>(beat) * period);
      if (back >= span) break;
      sum += NoveltyAt(h, h->hops - 1 - back);
    }
    if (sum > bestSum) bestSum = sum, bestOffset = offset;
  }
  h->phase = static_cast<float>(bestOffset / period);
}

// The median flux of the threshold's moment.
float FluxMedian(Hearing *h) {
  h->sorted = h->fluxes;
  const auto middle = h->sorted.begin() + static_cast<long>(h->sorted.size() / 2);
  std::nth_element(h->sorted.begin(), middle, h->sorted.end());
  return *middle;
}

// The spectrum of the last window: its flux, and its band levels into `heard`.
float AnalyseWindow(Hearing *h, SoundFeatures *heard) {
  for (int i = 0; i < h->fftSize; i++) h->frame[static_cast<size_t>(i)] = h->recent[static_cast<size_t>(i)] * h->window[static_cast<size_t>(i)];
  kiss_fftr(h->fft, h->frame.data(), h->bins.data());
  // A full-scale sine's peak bin comes out at about 1 whatever the window's size.
  const float scale = 4.0f / static_cast<float>(h->fftSize);
  std::vector<float> &energy = h->energy;
  for (size_t k = 0; k < h->bins.size(); k++) {
    const kiss_fft_cpx c = h->bins[k];
    energy[k] = (c.r * c.r + c.i * c.i) * scale * scale;
  }
  const float decay = static_cast<float>(std::exp2(-HopSeconds(h) / GAIN_HALF_LIFE_SECONDS));
  float amplitude[SOUND_BAND_COUNT], loudestPeak = 0;
  for (int b = 0; b < SOUND_BAND_COUNT; b++) {
    const double sum = std::accumulate(energy.begin() + h->bandLow[b], energy.begin() + h->bandHigh[b], 0.0);
    amplitude[b] = static_cast<float>(std::sqrt(sum));
    h->bandPeak[b] = std::max({amplitude[b], h->bandPeak[b] * decay, GAIN_FLOOR});
    loudestPeak = std::max(loudestPeak, h->bandPeak[b]);
  }
  for (int b = 0; b < SOUND_BAND_COUNT; b++) {
    h->bandPeak[b] = std::max(h->bandPeak[b], GAIN_RANGE * loudestPeak);
    heard->level[b] = amplitude[b] / h->bandPeak[b];
    heard->amplitude[b] = amplitude[b];
  }
  const int fluxBands = static_cast<int>(h->compressed.size());
  float loudest = 0;
  std::vector<float> &bandEnergy = h->bandEnergy;
  for (int b = 0; b < fluxBands; b++) {
    const int first = h->fluxBands[static_cast<size_t>(b)], end = h->fluxBands[static_cast<size_t>(b) + 1];
    double sum = std::accumulate(energy.begin() + first, energy.begin() + end, 0.0);
    sum = std::max(0.0, sum - static_cast<double>(SILENT_BIN_ENERGY) * (end - first));
    bandEnergy[static_cast<size_t>(b)] = static_cast<float>(sum);
    loudest = std::max(loudest, static_cast<float>(sum));
  }
  h->loudest = std::max({loudest, h->loudest * decay * decay, GAIN_FLOOR * GAIN_FLOOR});
  double flux = 0;
  for (int b = 0; b < fluxBands; b++) {
    const float compressed = std::log1p(ENERGY_COMPRESSION * bandEnergy[static_cast<size_t>(b)] / h->loudest);
    flux += std::max(0.0f, compressed - h->compressed[static_cast<size_t>(b)]);
    h->compressed[static_cast<size_t>(b)] = compressed;
  }
  return static_cast<float>(flux / fluxBands);
}

// One hop: the window's spectrum, the onset one hop back, the tempo now and then.
SoundFeatures HearHop(Hearing *h) {
  SoundFeatures heard{};
  heard.seconds = static_cast<double>(h->hops + 1) * h->hop / h->rate;
  const float flux = AnalyseWindow(h, &heard);
  const float median = FluxMedian(h);
  const float threshold = THRESHOLD_FACTOR * median + THRESHOLD_FLOOR;
  if (h->fluxLast > h->fluxBefore && h->fluxLast >= flux && h->fluxLast > threshold &&
      h->hops - 1 - h->lastOnset >= HopsIn(h, ONSET_GAP_SECONDS)) {
    heard.onset = true;
    heard.onsetStrength = h->fluxLast / threshold;
    h->lastOnset = h->hops - 1;
  }
  h->fluxes[static_cast<size_t>(h->hops % static_cast<long>(h->fluxes.size()))] = flux;
  h->novelty[static_cast<size_t>(h->hops % static_cast<long>(h->novelty.size()))] = std::max(0.0f, flux - median);
  h->fluxBefore = h->fluxLast;
  h->fluxLast = flux;
  h->hops++;
  if (h->period > 0) h->phase = std::fmod(h->phase + 1 / h->period, 1.0f);
  if (++h->sinceTempo >= HopsIn(h, TEMPO_EVERY_SECONDS)) {
    h->sinceTempo = 0;
    FindTempo(h);
  }
  if (h->period > 0) {
    heard.tempo = static_cast<float>(60 / (h->period * HopSeconds(h)));
    heard.beatPhase = h->phase;
  }
  return heard;
}

// The first bin at or above a frequency, within the spectrum.
int BinOf(const Hearing *h, double hz) {
  return std::clamp(static_cast<int>(std::ceil(hz * h->fftSize / h->rate)), 0, h->fftSize / 2 + 1);
}

}  // namespace

void StartHearing(Hearing *h, int rate) {
  StopHearing(h);
  *h = Hearing{};
  h->rate = rate;
  h->fftSize = WindowOf(rate);
  h->hop = h->fftSize / 4;
  h->fft = kiss_fftr_alloc(h->fftSize, 0, nullptr, nullptr);
  h->window.resize(static_cast<size_t>(h->fftSize));
  for (int i = 0; i < h->fftSize; i++) h->window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / h->fftSize));
  h->recent.assign(static_cast<size_t>(h->fftSize), 0.0f);
  h->frame.assign(static_cast<size_t>(h->fftSize), 0.0f);
  h->bins.assign(static_cast<size_t>(h->fftSize / 2 + 1), kiss_fft_cpx{0, 0});
  for (double hz = FLUX_LOWEST_HZ; hz < std::min(FLUX_HIGHEST_HZ, rate / 2.0); hz *= std::exp2(1 / FLUX_BANDS_PER_OCTAVE)) {
    const int bin = BinOf(h, hz);
    if (h->fluxBands.empty() || bin >= h->fluxBands.back() + FLUX_BAND_LEAST_BINS) h->fluxBands.push_back(bin);
  }
  const int end = BinOf(h, std::min(FLUX_HIGHEST_HZ, rate / 2.0));
  if (end - h->fluxBands.back() < FLUX_BAND_LEAST_BINS && h->fluxBands.size() > 1) h->fluxBands.pop_back();
  h->fluxBands.push_back(end);
  h->compressed.assign(h->fluxBands.size() - 1, 0.0f);
  h->bandEnergy.assign(h->compressed.size(), 0.0f);
  h->energy.assign(h->bins.size(), 0.0f);
  h->loudest = GAIN_FLOOR * GAIN_FLOOR;
  for (int b = 0; b < SOUND_BAND_COUNT; b++) {
    h->bandLow[b] = BinOf(h, SOUND_BANDS[b].lowHz);
    h->bandHigh[b] = BinOf(h, SOUND_BANDS[b].highHz);
    h->bandPeak[b] = GAIN_FLOOR;
  }
  h->fluxes.assign(static_cast<size_t>(HopsIn(h, THRESHOLD_SECONDS)), 0.0f);
  h->novelty.assign(static_cast<size_t>(HopsIn(h, NOVELTY_SECONDS)), 0.0f);
  h->correlations.assign(static_cast<size_t>(LongestPeriod(h) - ShortestPeriod(h) + 3), 0.0);
  h->lastOnset = -HopsIn(h, ONSET_GAP_SECONDS);
}

void HearSamples(Hearing *h, const float *samples, long count, std::vector<SoundFeatures> *heard) {
  const int kept = h->fftSize - h->hop;
  while (count > 0) {
    const long taken = std::min<long>(count, h->hop - h->pending);
    // A sample that is not a number would stay in the threshold's and the tempo's past for seconds.
    float *into = &h->recent[static_cast<size_t>(kept + h->pending)];
    for (long i = 0; i < taken; i++) into[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    samples += taken;
    count -= taken;
    h->pending += static_cast<int>(taken);
    if (h->pending < h->hop) break;
    heard->push_back(HearHop(h));
    std::memmove(h->recent.data(), h->recent.data() + h->hop, static_cast<size_t>(kept) * sizeof(float));
    h->pending = 0;
  }
}

double HearingDelaySeconds(int rate) { return DELAY_HOPS * (WindowOf(rate) / 4) / rate; }

void GatherHop(const SoundFeatures &hop, FrameSound *frame) {
  if (hop.onset) {
    frame->onsets++;
    frame->onsetStrength = std::max(frame->onsetStrength, hop.onsetStrength);
  }
  std::copy(hop.level, hop.level + SOUND_BAND_COUNT, frame->level);
  std::copy(hop.amplitude, hop.amplitude + SOUND_BAND_COUNT, frame->amplitude);
  frame->tempo = hop.tempo;
  frame->beatPhase = hop.beatPhase;
  frame->hops++;
}

FrameSound WithoutOnsets(FrameSound sound) {
  sound.onsets = 0;
  sound.onsetStrength = 0;
  return sound;
}

FrameSound GatherFrame(const std::vector<SoundFeatures> &heard, size_t *next, double seconds, const FrameSound &before) {
  FrameSound frame = WithoutOnsets(before);
  for (; *next < heard.size() && heard[*next].seconds <= seconds; ++*next) GatherHop(heard[*next], &frame);
  return frame;
}

void StopHearing(Hearing *h) {
  if (h->fft) kiss_fftr_free(h->fft);
  h->fft = nullptr;
}
