// Soak driver: the real frame under random held keys and mouse input, checking every invariant after
// every frame. Usage: kivra_soak FRAMES [SEED] [--seconds N]
// A run is decided by FRAMES and SEED alone; --seconds N stops it earlier after N seconds, and the
// last line then says how many frames ran, which with the same seed repeats the run exactly.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <random>
#include <set>
#include <string>

#include "app/app.h"
#include "program/program.h"
#include "render/render.h"
#include "sim/sim.h"

namespace {

const int commandKeys[] = {KEY_SPACE, KEY_TILDE, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_F1,
                           KEY_F2,    KEY_F5,    KEY_F6, KEY_Q, KEY_A, KEY_W, KEY_S, KEY_E, KEY_D, KEY_R,
                           KEY_F,     KEY_T,     KEY_G, KEY_Y, KEY_H, KEY_U, KEY_J, KEY_I, KEY_K, KEY_O,
                           KEY_L,     KEY_Z,     KEY_X, KEY_C, KEY_V, KEY_B, KEY_N};

std::mt19937 input;
int failures = 0;

void Fail(long frame, const char *what, double value) {
  if (failures++ < 20) fprintf(stderr, "frame %ld: %s (%g)\n", frame, what, value);
}

void Check(long frame, bool ok, const char *what, double value) {
  if (!ok) Fail(frame, what, value);
}

// A new random set of held keys and buttons; growing the picture is rarer than shrinking it, so
// that the run spends most frames at sizes where many of them fit in the time given.
void ChangeInput() {
  memset(const_cast<char *>(key), 0, KEY_MAX);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int code : commandKeys) {
    const int chance = code == KEY_F6 ? 2 : code == KEY_F5 ? 8 : 5;
    if (percent(input) < chance) key[code] = -1;
  }
  if (percent(input) < 20) key[KEY_LCONTROL] = -1;
  if (percent(input) < 20) key[KEY_RCONTROL] = -1;
  if (percent(input) < 25) key[KEY_RSHIFT] = -1;
  mouse_b = percent(input) < 40 ? percent(input) % 4 : 0;
  mouse_x = std::uniform_int_distribution<int>(0, ARESX - 1)(input);
  mouse_y = std::uniform_int_distribution<int>(0, ARESY - 1)(input);
}

void CheckParameters(long frame) {
  Check(frame, NUME >= 0 && NUME <= ENTITY_COUNT && NUME % 10 == 0, "NUME", NUME);
  Check(frame, RESX >= 20 && RESX <= 2400 && RESX % 20 == 0 && RESY * 4 == RESX * 3, "RESX/RESY", RESX);
  Check(frame, buffer && temp && buffer->w == RESX && buffer->h == RESY && temp->w == RESX && temp->h == RESY,
        "bitmap sizes", RESX);
  Check(frame, keydelay >= 0 && keydelay <= 10, "keydelay", keydelay);
  Check(frame, strlen(topline) <= 50 && strlen(botline) <= 50, "status length", strlen(topline));
  Check(frame, antiAliasGlow >= 1 && antiAliasGlow <= 8, "antiAliasGlow", antiAliasGlow);
  Check(frame, blurRadius >= 1 && blurRadius % 2 == 1, "blurRadius", blurRadius);
  Check(frame, blurFade >= 1, "blurFade", blurFade);
  Check(frame, blurProbability >= 0 && blurProbability <= 100 && blurProbability % 2 == 0, "blurProbability",
        blurProbability);
  Check(frame, colorInc >= 100 && colorInc <= 200, "colorInc", colorInc);
  Check(frame, colorVar >= 1 && colorVar <= 200, "colorVar", colorVar);
  Check(frame, entitySpeedFactor >= 10 && entitySpeedFactor <= 10000 && entitySpeedFactor % 10 == 0,
        "entitySpeedFactor", entitySpeedFactor);
  Check(frame, entityAccelFactor >= 10 && entityAccelFactor <= 10000 && entityAccelFactor % 10 == 0,
        "entityAccelFactor", entityAccelFactor);
  Check(frame, lineSize >= 1 && lineSize <= 200, "lineSize", lineSize);
  Check(frame, entityType >= 0 && entityType < SHAPE_COUNT, "entityType", entityType);
  Check(frame, antiAliasMode >= 0 && antiAliasMode < FILTER_MODE_COUNT, "antiAliasMode", antiAliasMode);
  Check(frame, automaticProgression == 0 || automaticProgression == 1, "automaticProgression",
        automaticProgression);
}

// Records updated this frame lie inside the resolution of the update, or up to two pixels beyond
// it where a burst placed them afterwards.
void CheckTable(long frame, int updated, int width, int height) {
  for (int i = 0; i < ENTITY_COUNT; i++) {
    const EntityRecord &e = Entity[i];
    Check(frame, e.state == LIVE || e.state == DORMANT, "state", e.state);
    Check(frame, e.r >= 1 && e.r <= 255 && e.g >= 1 && e.g <= 255 && e.b >= 1 && e.b <= 255, "channel", i);
    if (e.state == DORMANT) Check(frame, !e.vx && !e.vy && !e.ax && !e.ay, "dormant record moves", i);
    if (i < updated) {
      Check(frame, e.x >= -2 && e.x <= width + 2 && e.y >= -2 && e.y <= height + 2, "position", i);
    }
  }
}

// What the random input has driven the frame to: its size and the settings that make frames slow.
void PrintProgress(long frame, long frames, double rate) {
  printf("frame %ld of %ld, %.0f frames/s: %dx%d, %d entities, shape %s of size %d, blur radius %d, filter mode %d\n",
         frame, frames, rate, RESX, RESY, NUME, ENTITY_SHAPES[entityType].key.name, lineSize, blurRadius,
         antiAliasMode);
  fflush(stdout);
}

std::string CommandName() {
  std::string name = topline;
  if (strpbrk(botline, "0123456789") == nullptr) name += std::string(" / ") + botline;
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  using Clock = std::chrono::steady_clock;
  long numbers[2] = {2000, 1};
  int given = 0;
  double budget = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      budget = atof(argv[++i]);
    } else if (given < 2) {
      numbers[given++] = atol(argv[i]);
    } else {
      fprintf(stderr, "usage: kivra_soak FRAMES [SEED] [--seconds N]\n");
      return 2;
    }
  }
  const long frames = numbers[0];
  const unsigned seed = static_cast<unsigned>(numbers[1]);
  input.seed(seed);
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 2;
  set_color_depth(32);
  SeedRandom(input());
  bfont = font;
  StartUp();
  BITMAP *window = create_bitmap(ARESX, ARESY);
  screen = window;
  std::set<std::string> commands;
  long spaceFrames = 0;
  int nextChange = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastReport = start;
  long reportedFrame = 0, done = 0;
  bool outOfTime = false;
  for (long frame = 0; frame < frames; frame++) {
    const Clock::time_point now = Clock::now();
    if (now - lastReport >= std::chrono::seconds(5)) {
      PrintProgress(frame, frames, (frame - reportedFrame) / std::chrono::duration<double>(now - lastReport).count());
      lastReport = now;
      reportedFrame = frame;
    }
    outOfTime = budget > 0 && now - start >= std::chrono::duration<double>(budget);
    if (outOfTime) break;
    if (--nextChange <= 0) {
      ChangeInput();
      nextChange = std::uniform_int_distribution<int>(1, 8)(input);
    }
    const int updated = NUME, width = RESX, height = RESY;
    if (!RunFrame()) Fail(frame, "the frame ended without Escape", 0);
    if (keydelay == 9) commands.insert(CommandName());
    if (key[KEY_SPACE] && keydelay <= 6) spaceFrames++;
    CheckParameters(frame);
    CheckTable(frame, updated, width, height);
    done = frame + 1;
    if (failures > 20) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (outOfTime) printf("stopped by the time budget; kivra_soak %ld %u repeats this run\n", done, seed);
  printf("%ld frames (seed %u, %.0f s), %zu distinct commands with a status message, %ld frames with Space held "
         "at an open gate, %d failures\n",
         done, seed, seconds, commands.size(), spaceFrames, failures);
  ShutDown();
  destroy_bitmap(window);
  return failures == 0 ? 0 : 1;
}
