// The overlay font: the glyph sheet bfont.pcx, or the built-in font when the sheet is unusable.
#include <cstdio>

#include "app/app.h"
// After allegro.h, which app.h brings in.
#include <allegro/internal/aintern.h>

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
// is small, its rows are as wide as the image, and its run-length coded rows must all be there.
static bool PcxComplete(const char *path) {
  FILE *f = fopen(path, "rb");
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
