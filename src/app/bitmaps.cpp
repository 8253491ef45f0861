// The work and filter bitmaps of the shared state: made at start-up, replaced by the resolution keys;
// and the library started without a display for the programs that draw headless.
#include <cerrno>
#include <cstdlib>

#include "app/app.h"

bool StartHeadlessLibrary() {
  // A second start crashes in the library's settings reader.
  if (!system_driver && install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
  // Colours are packed by these shifts from the first one made.
  set_color_depth(32);
  _rgb_r_shift_32 = 16;
  _rgb_g_shift_32 = 8;
  _rgb_b_shift_32 = 0;
  return true;
}

bool CreateWorkBitmaps(int width, int height) {
  BITMAP *work = create_bitmap(width, height);
  BITMAP *filtered = create_bitmap(width, height);
  if (!work || !filtered) {
    destroy_bitmap(work);
    destroy_bitmap(filtered);
    return false;
  }
  destroy_bitmap(buffer);
  destroy_bitmap(temp);
  buffer = work;
  temp = filtered;
  clear_bitmap(buffer);
  clear_bitmap(temp);
  return true;
}
