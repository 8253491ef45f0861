// Hearing: what a sound's mono samples say to the picture, hop by hop (app/hearing.cpp).
#pragma once

#include <kiss_fftr.h>

#include <vector>

//---------------------------------------------------------------- Bands
// The three bands whose levels the picture follows, rows the analysis and its users loop over.
struct SoundBand {
  const char *name;
  float lowHz, highHz;  // the band's bins lie from lowHz up to, not including, highHz
};
constexpr int SOUND_BAND_COUNT = 3;
constexpr SoundBand SOUND_BANDS[SOUND_BAND_COUNT] = {
    {"bass", 20, 250},
    {"middle", 250, 4000},
    {"treble", 4000, 20000},
};

//---------------------------------------------------------------- Features
// What one hop of sound was heard as. Only the samples decide it: the same sound, fed in pieces of
// any size, gives the same features bit for bit.
struct SoundFeatures {
  double seconds;                    // the time of the hop's last sample from the sound's start
  bool onset;                        // an onset was heard: a note, a drum or a click began, found
                                     //   one hop after the flux peaked
  float onsetStrength;               // the peak's flux over its threshold, 1 and up; 0 without onset
  float level[SOUND_BAND_COUNT];     // each band's level, 0..1 after the automatic gain
  float amplitude[SOUND_BAND_COUNT]; // and before it: a full-scale sine's is about 1.2
  float tempo;                       // beats a minute, 60..200; 0 while no beat is heard
  float beatPhase;                   // the part of a beat gone since the last one, 0..1; 0 while no beat
};

//---------------------------------------------------------------- A frame's sound
// What one frame plays to: the hops heard since the frame before, gathered. A frame that no hop
// reached keeps the levels, tempo and beat of the one before, without its onsets.
struct FrameSound {
  int onsets;                         // onsets among the hops
  float onsetStrength;                // the strongest of them, 0 without onset
  float level[SOUND_BAND_COUNT];      // the latest hop's band levels, 0..1
  float amplitude[SOUND_BAND_COUNT];  // and their amplitudes before the automatic gain
  float tempo;                        // beats a minute, 0 while no beat is heard
  float beatPhase;                    // the part of a beat gone at the latest hop, 0..1
  long hops;                          // hops heard in all, up to this frame
};

// How far behind its last sample a hop tells of the sound: an onset is told 2 to 3 hops after it
// began (measured on clicks), the levels are of a window that ends with the hop. A recording, which
// has the whole sound, hears each frame this much ahead, so that a click's burst is on its frame.
double HearingDelaySeconds(int rate);
// The sound as a frame that no hop reached plays it: the levels, tempo and beat kept, no onset.
FrameSound WithoutOnsets(FrameSound sound);
// One more hop into a frame's sound.
void GatherHop(const SoundFeatures &hop, FrameSound *frame);
// The next frame's sound from the hops of `heard` from *next on that the sound has reached by
// `seconds`: *next moves past them. A recording's frame n hears up to n / rate seconds, moved by
// the offset between picture and sound and by HearingDelaySeconds.
FrameSound GatherFrame(const std::vector<SoundFeatures> &heard, size_t *next, double seconds, const FrameSound &before);

//---------------------------------------------------------------- Analysis
// One analysis in progress: a spectrum per hop, its flux against an adaptive threshold, the bands'
// gains, and the flux's recent past for the tempo. Owned by one thread at a time.
struct Hearing {
  int rate;                         // samples a second
  int fftSize;                      // samples in one analysed window, a power of two (about 21 ms)
  int hop;                          // samples between two windows, a quarter of a window
  kiss_fftr_cfg fft;                // nullptr until StartHearing
  std::vector<float> window;        // the Hann window
  std::vector<float> recent;        // the last fftSize samples, oldest first
  int pending;                      // samples taken since the last hop
  long hops;                        // hops analysed
  std::vector<float> frame;         // scratch: the windowed samples
  std::vector<kiss_fft_cpx> bins;   // scratch: their spectrum
  std::vector<float> energy;        // scratch: each bin's energy
  std::vector<float> bandEnergy;    // scratch: each flux band's energy
  std::vector<int> fluxBands;       // the first bin of each of the flux's bands, and one past the last
  std::vector<float> compressed;    // the previous hop's compressed band energies
  float loudest;                    // the flux's automatic gain: the slowly falling peak band energy
  int bandLow[SOUND_BAND_COUNT], bandHigh[SOUND_BAND_COUNT];  // each band's bins, from low up to high
  float bandPeak[SOUND_BAND_COUNT];  // each band's automatic gain: its slowly falling peak
  std::vector<float> fluxes;         // the flux over the threshold's moment (60 ms), a ring
  std::vector<float> sorted;         // scratch for the threshold's median
  float fluxBefore, fluxLast;        // the flux of the two hops before this one
  long lastOnset;                    // the hop of the last onset, far back at the start
  std::vector<float> novelty;        // the flux above its median over the last few seconds, a ring
  std::vector<double> correlations;  // scratch: the novelty's autocorrelation at each beat period
  float period;                      // hops a beat, 0 while no beat is heard
  float phase;                       // the part of a beat gone, 0..1
  int sinceTempo;                    // hops since the tempo was last found
};

// Sets up an analysis of sound at `rate` samples a second (8000 to 192000), forgetting any before; a
// Hearing starts value-initialised (Hearing h{}) and ends with StopHearing.
void StartHearing(Hearing *hearing, int rate);
// Analyses `count` more samples, adding the features of every hop they complete to `heard`.
void HearSamples(Hearing *hearing, const float *samples, long count, std::vector<SoundFeatures> *heard);
void StopHearing(Hearing *hearing);
