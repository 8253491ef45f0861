// Keyboard commands: at most one per frame, read from the held keys.
#pragma once

void CheckKeystrokes();
// A switch key (the inversion, Z) flips its switch once per press; a run starts with no press seen.
void ForgetSwitchPresses();
