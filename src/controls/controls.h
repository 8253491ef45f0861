// Keyboard commands: at most one per frame, read from the held keys.
#pragma once

void CheckKeystrokes();
