// When the fast paths may read and write a bitmap's rows directly.
#include "app/app.h"
#include "render/render.h"

bool DirectPixels(BITMAP *bmp) {
  const int shifts = 1 << _rgb_r_shift_32 | 1 << _rgb_g_shift_32 | 1 << _rgb_b_shift_32;
  return useFastPaths && is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 32 && get_color_depth() == 32 &&
         shifts == (1 << 0 | 1 << 8 | 1 << 16);
}
