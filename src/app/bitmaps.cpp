// The work and filter bitmaps of the shared state: made at start-up, replaced by the resolution keys.
#include "app/app.h"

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
