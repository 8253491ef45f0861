// Builds data/bfont.pcx: the library's built-in 8x8 glyphs 32..126 in the grid that load_font reads.
#include <cstdio>

#include <allegro.h>

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "bfont.pcx";
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  const int first = 32, last = 126, perRow = 16, cell = 9;
  const int glyphs = last - first + 1;
  const int rows = (glyphs + perRow - 1) / perRow;
  // Border 255 around every 8x8 box; a spare border row and column close the grid.
  BITMAP *sheet = create_bitmap_ex(8, perRow * cell + 1, rows * cell + 1);
  PALETTE pal;
  for (int i = 0; i < PAL_SIZE; i++) pal[i].r = pal[i].g = pal[i].b = 0;
  pal[1].r = pal[1].g = pal[1].b = 63;
  pal[255].r = pal[255].g = 63;
  clear_to_color(sheet, 255);
  for (int i = 0; i < glyphs; i++) {
    const int x = (i % perRow) * cell + 1;
    const int y = (i / perRow) * cell + 1;
    rectfill(sheet, x, y, x + 7, y + 7, 0);
    char text[2] = {static_cast<char>(first + i), 0};
    textout_ex(sheet, font, text, x, y, 1, -1);
  }
  const int result = save_pcx(path, sheet, pal);
  destroy_bitmap(sheet);
  if (result != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}
