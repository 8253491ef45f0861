// The overlay font: the glyph sheet bfont.pcx, or the built-in font when the sheet is unusable.
#include <cstdio>

#include "app/app.h"
#include "app/files.h"
// After allegro.h, which app.h brings in.
#include <allegro/internal/aintern.h>

// The overlay draws printable ASCII, and the first glyph box of a sheet is character 32.
static const int OVERLAY_GLYPHS = 126 - 32 + 1;
// Text lower than this cannot be read; taller than the cap is not a font meant for an overlay.
static const int MIN_GLYPH_HEIGHT = 3;
static const int MAX_GLYPH_HEIGHT = 256;
// The library grabs every box a sheet holds, at about a microsecond and some fifty bytes each: a
// 4096 x 4096 sheet of 1 x 1 boxes took 3.8 s and 189 MB. This many (every code from 32 to 0xFFFF)
// load in under a tenth of a second and about 10 MB.
static const int MAX_GLYPHS = 0x10000 - 32;

// The colour of glyph box borders, as the library decides it when it grabs a font.
static int BorderColour(BITMAP *image) {
  const int depth = bitmap_color_depth(image);
  if (_bitmap_has_alpha(image)) return getpixel(image, 0, 0);
  return depth == 8 ? 255 : makecol_depth(depth, 255, 255, 0);
}

// The next glyph box at or after (x, y) in reading order, found the way the library finds it: a
// border pixel with border to its right and below and none diagonally inside. Its inside is w x h.
static bool NextGlyphBox(BITMAP *image, int border, int *x, int *y, int *w, int *h) {
  const auto isBorder = [&](int px, int py) { return getpixel(image, px, py) == border; };
  while (!isBorder(*x, *y) || !isBorder(*x + 1, *y) || !isBorder(*x, *y + 1) || isBorder(*x + 1, *y + 1)) {
    if (++*x < image->w) continue;
    *x = 0;
    if (++*y >= image->h) return false;
  }
  *w = 0;
  while (isBorder(*x + *w + 1, *y) && !isBorder(*x + *w + 1, *y + 1)) ++*w;
  *h = 0;
  while (isBorder(*x, *y + *h + 1) && !isBorder(*x + 1, *y + *h + 1)) ++*h;
  return true;
}

// Walks the boxes before the library grabs them: a sheet must hold a glyph of a readable height for
// every character the overlay draws, and few enough glyphs to load quickly. Without a single box the
// library would even make a font with an empty glyph table and a height read from it.
static bool GlyphSheetUsable(BITMAP *image) {
  const int border = BorderColour(image);
  int x = 0, y = 0, w = 0, h = 0, boxes = 0;
  while (NextGlyphBox(image, border, &x, &y, &w, &h)) {
    if (boxes < OVERLAY_GLYPHS && (h < MIN_GLYPH_HEIGHT || h > MAX_GLYPH_HEIGHT)) return false;
    if (++boxes > MAX_GLYPHS) return false;
    x += w;
  }
  return boxes >= OVERLAY_GLYPHS;
}

// The library's PCX reader neither rejects a header claiming a huge image nor notices a file that
// ends early (the missing rows come out as garbage glyphs), so both are checked first: a glyph sheet
// is small, its rows are as wide as the image, and its run-length coded rows must all be there.
static bool PcxComplete(const char *path) {
  FILE *f = OpenRegularFile(path);
  if (!f) return false;
  unsigned char header[128] = {};
  bool complete = fread(header, 1, sizeof(header), f) == sizeof(header);
  const long width = (header[8] | header[9] << 8) - (header[4] | header[5] << 8) + 1;
  const long height = (header[10] | header[11] << 8) - (header[6] | header[7] << 8) + 1;
  const long bytesPerLine = header[66] | header[67] << 8;
  // Rows shorter than the image leave its right-hand pixels unset (uninitialised memory).
  complete = complete && width >= 1 && height >= 1 && width <= 4096 && height <= 4096 && bytesPerLine >= width;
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
  return height >= MIN_GLYPH_HEIGHT && height <= MAX_GLYPH_HEIGHT && get_font_range_begin(f, -1) <= 32 &&
         get_font_range_end(f, -1) >= 126;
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
  FONT *grabbed = GlyphSheetUsable(image) ? grab_font_from_bitmap(image) : nullptr;
  destroy_bitmap(image);
  if (FontUsable(grabbed)) return grabbed;
  if (grabbed) destroy_font(grabbed);
  return font;
}
