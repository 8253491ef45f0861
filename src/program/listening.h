// Listening: a sound server's source heard live on libpulse's own thread (program/listening.cpp).
#pragma once

#include <string>

#include "app/hearing.h"

// The rate the server is asked for, samples a second.
constexpr int LISTENING_RATE = 48000;

// Starts listening to `source` (the default output's monitor when empty) without waiting for the
// server: false only when no thread could be started. No server, no such source or either going
// away costs one line on standard error per outage; listening tries again until StopListening.
bool StartListening(const char *source);
// What was heard since the frame last asked. Never waits: while the sound's thread is publishing,
// the sound last taken without its onsets, which are kept for the next call.
FrameSound TakeHeardSound();
long ListeningFragmentBytes();  // the record fragment the server settled on, bytes; 0 while unconnected
int ListeningConnections();     // times the source was reached since StartListening
int ListeningAttempts();        // times the server was tried since StartListening
void StopListening();

//---------------------------------------------------------------- The program's listening
// What kivra.cfg's [Audio] "source" names ("" for none), read with the settings.
extern std::string configuredSource;
// Starts listening when asked: to the source --audio names, else to the one kivra.cfg names, else (with
// --audio alone) to the default output's monitor; --no-audio, or neither, listens to nothing.
void ListenAsAsked();
// Before the frame is journaled, while listening: frameSound becomes the sound heard audioOffsetMs
// ago (DelaySound), the clock reading `nowMs`, and soundPlaying is set. Not listening, nothing changes.
void HearFrame(long nowMs);
// The sound to play at the clock's reading `nowMs` once `taken` was just taken: the sounds taken up to
// audioOffsetMs before now, gathered (their onsets added, the latest's levels), or the last played
// without its onsets when none is due. The picture cannot run ahead of what was heard: an offset
// below 0 counts as 0.
FrameSound DelaySound(const FrameSound &taken, long nowMs);
