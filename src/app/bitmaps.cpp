// The work and filter bitmaps of the shared state: made at start-up, replaced by the resolution keys.
#include "app/app.h"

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
