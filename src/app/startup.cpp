// Start-up and shutdown: library, configuration, window, font, bitmaps and the entity table.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/app.h"
#include "app/random.h"
#include "render/render.h"
#include "sim/sim.h"

// Larger windows end in an X error or an unbounded canvas instead of the library's error path.
static const int MAX_WINDOW_SIDE = 8192;

static int ReadWindowSide(const char *keyName, int fallback) {
  const int value = get_config_int("Screen", keyName, fallback);
  return (value > 0 && value <= MAX_WINDOW_SIDE) ? value : fallback;
}

void ReadConfig() {
  set_config_file("kivra.cfg");
  ARESX = ReadWindowSide("RESX", 800);
  ARESY = ReadWindowSide("RESY", 600);
  displayFPS = get_config_int("Screen", "displayFPS", 1);
  maxFPS = get_config_int("Screen", "maxFPS", 0);
}

static void FailStartUp() {
  if (system_driver) {
    allegro_message("%s\n", allegro_error);
  } else {
    printf("%s\n", allegro_error);
  }
  exit(-1);
}

void init() {
  if (allegro_init() != 0) FailStartUp();
  int depth = desktop_color_depth();
  if (depth == 0) depth = 32;
  set_color_depth(depth);
  ReadConfig();
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, ARESX, ARESY, 0, 0) != 0) FailStartUp();
  install_timer();
  install_keyboard();
  install_mouse();
  enable_hardware_cursor();
  select_mouse_cursor(MOUSE_CURSOR_ARROW);
  SeedRandom(static_cast<unsigned>(time(nullptr)));
}

// A missing file gives NULL and an image without a glyph grid a corrupt font; both fall back.
static bool FontUsable(FONT *f) {
  if (!f || get_font_ranges(f) < 1) return false;
  const int height = text_height(f);
  if (height < 1 || height > 256) return false;
  const int first = get_font_range_begin(f, -1);
  const int last = get_font_range_end(f, -1);
  return first >= 0 && last >= first;
}

FONT *LoadOverlayFont(const char *path) {
  FONT *loaded = load_font(path, nullptr, nullptr);
  return FontUsable(loaded) ? loaded : font;
}

bool CreateWorkBitmaps(int width, int height) {
  BITMAP *work = create_bitmap(width, height);
  BITMAP *filtered = create_bitmap(width, height);
  if (!work || !filtered) {
    if (work) destroy_bitmap(work);
    if (filtered) destroy_bitmap(filtered);
    return false;
  }
  if (buffer) destroy_bitmap(buffer);
  if (temp) destroy_bitmap(temp);
  buffer = work;
  temp = filtered;
  clear_bitmap(buffer);
  clear_bitmap(temp);
  return true;
}

bool CreateCanvas() {
  canvas = create_bitmap(ARESX, ARESY);
  if (canvas) clear_bitmap(canvas);
  return canvas != nullptr;
}

void StartUp() {
  bfont = LoadOverlayFont("bfont.pcx");
  frameCount = 0;
  InitBrush();
  if (!CreateWorkBitmaps(RESX, RESY) || !CreateCanvas()) {
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "Not enough memory for the picture");
    FailStartUp();
  }
  PopulateEntities();
  lastClock = 0;
  fps = 0;
}

void ShutDown() {
  destroy_bitmap(buffer);
  destroy_bitmap(temp);
  destroy_bitmap(canvas);
  buffer = temp = canvas = nullptr;
}
