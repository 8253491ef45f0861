// Start-up and shutdown: library, configuration, window, font, bitmaps and the entity table.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/app.h"
// After allegro.h, which app.h brings in.
#include <allegro/internal/aintern.h>
#include "render/render.h"
#include "sim/sim.h"

// Larger windows end in an X error or an unbounded canvas instead of the library's error path.
static const int MAX_WINDOW_SIDE = 8192;

static int ReadWindowSide(const char *keyName, int fallback) {
  const int value = get_config_int("Screen", keyName, fallback);
  return (value > 0 && value <= MAX_WINDOW_SIDE) ? value : fallback;
}

// The library's configuration reader is fragile with unusual text: malformed UTF-8 (a 0xFF lead
// byte followed by continuation bytes) makes it loop forever, and some mixes of control bytes make
// it write past a 256-byte buffer. Its keys and numbers are plain ASCII, so it is given only that:
// every other byte becomes '?', and a line is cut at MAX_CONFIG_LINE characters. A settings file is
// small; more than MAX_CONFIG_BYTES is not read.
static const size_t MAX_CONFIG_BYTES = 1 << 20;
static const size_t MAX_CONFIG_LINE = 200;

static std::string ReadConfigText(const char *path) {
  std::string raw(MAX_CONFIG_BYTES, '\0');
  FILE *f = fopen(path, "rb");
  if (!f) return std::string();
  raw.resize(fread(&raw[0], 1, MAX_CONFIG_BYTES, f));
  fclose(f);
  std::string text;
  size_t column = 0;
  for (char c : raw) {
    const bool lineEnd = c == '\n';
    if (!lineEnd && column >= MAX_CONFIG_LINE) continue;
    const bool plain = lineEnd || c == '\t' || c == '\r' || (c >= 0x20 && c < 0x7F);
    text += plain ? c : '?';
    column = lineEnd ? 0 : column + 1;
  }
  return text;
}

void ReadConfig() {
  const std::string text = ReadConfigText("kivra.cfg");
  set_config_data(text.data(), static_cast<int>(text.size()));
  ARESX = ReadWindowSide("RESX", 800);
  ARESY = ReadWindowSide("RESY", 600);
  displayFPS = get_config_int("Screen", "displayFPS", 1);
  maxFPS = get_config_int("Screen", "maxFPS", 0);
}

// The library leaves its error text empty when it cannot start at all (no display).
static void FailStartUp() {
  const char *text = allegro_error[0] ? allegro_error : "Unable to start the Allegro library (no display?)";
  if (system_driver) {
    allegro_message("%s\n", text);
  } else {
    printf("%s\n", text);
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

// The library grabs a font from any image, but one without a single glyph box gives a font whose
// glyph table is empty and whose height is read from it: check for a box before grabbing.
static bool HasGlyphBox(BITMAP *image) {
  const int depth = bitmap_color_depth(image);
  int border = depth == 8 ? 255 : makecol_depth(depth, 255, 255, 0);
  if (_bitmap_has_alpha(image)) border = getpixel(image, 0, 0);
  for (int y = 0; y + 1 < image->h; y++) {
    for (int x = 0; x + 1 < image->w; x++) {
      if (getpixel(image, x, y) == border && getpixel(image, x + 1, y) == border &&
          getpixel(image, x, y + 1) == border && getpixel(image, x + 1, y + 1) != border) {
        return true;
      }
    }
  }
  return false;
}

// The library's PCX reader neither rejects a header claiming a huge image nor notices a file that
// ends early (the missing rows come out as garbage glyphs), so both are checked first: a glyph sheet
// is small, and its run-length coded rows must all be there.
static bool PcxComplete(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  unsigned char header[128] = {};
  bool complete = fread(header, 1, sizeof(header), f) == sizeof(header);
  const long width = (header[8] | header[9] << 8) - (header[4] | header[5] << 8) + 1;
  const long height = (header[10] | header[11] << 8) - (header[6] | header[7] << 8) + 1;
  const long bytesPerLine = header[66] | header[67] << 8;
  complete = complete && width >= 1 && height >= 1 && width <= 4096 && height <= 4096;
  const long rowBytes = bytesPerLine * header[65];
  for (long row = 0; complete && row < height; row++) {
    for (long x = 0; complete && x < rowBytes;) {
      const int code = fgetc(f);
      const bool repeat = code != EOF && (code & 0xC0) == 0xC0;
      complete = code != EOF && (!repeat || fgetc(f) != EOF);
      x += repeat ? (code & 0x3F) : 1;
    }
  }
  fclose(f);
  return complete;
}

static bool FontUsable(FONT *f) {
  if (!f || get_font_ranges(f) < 1) return false;
  const int height = text_height(f);
  return height >= 1 && height <= 256 && get_font_range_end(f, -1) >= get_font_range_begin(f, -1);
}

// Reads the image the way load_font does for a .pcx name; anything unusable falls back to the
// built-in font so the overlay can always be drawn.
FONT *LoadOverlayFont(const char *path) {
  if (!PcxComplete(path)) return font;
  const int conversion = get_color_conversion();
  set_color_conversion(COLORCONV_MOST | COLORCONV_KEEP_TRANS);
  BITMAP *image = load_bitmap(path, nullptr);
  set_color_conversion(conversion);
  if (!image) return font;
  FONT *grabbed = HasGlyphBox(image) ? grab_font_from_bitmap(image) : nullptr;
  destroy_bitmap(image);
  if (FontUsable(grabbed)) return grabbed;
  if (grabbed) destroy_font(grabbed);
  return font;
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
