// The one place that decides which form, reference or fast, each stage of the picture takes: the
// presentation's way is built on these forms where the picture is presented (present.cpp).
#include <array>
#include <cstdint>
#include <optional>

#include "app/app.h"
#include "render/internal.h"

bool DirectPixels(BITMAP *bmp) {
  const int shifts = 1 << _rgb_r_shift_32 | 1 << _rgb_g_shift_32 | 1 << _rgb_b_shift_32;
  return bmp && is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 32 && get_color_depth() == 32 &&
         shifts == (1 << 0 | 1 << 8 | 1 << 16);
}

// The fade as a multiply and a shift, ceil(100 * 65536 / blurFade): exact for every channel when
// blurFade is 101..256, checked rather than trusted; 0 when it is not (faded channels that spill
// over 255 among them).
static uint16_t FadeMultiplier() {
  if (blurFade <= 100 || blurFade > 256) return 0;
  const uint32_t multiplier = (100u * 65536u + static_cast<uint32_t>(blurFade) - 1) / static_cast<uint32_t>(blurFade);
  for (uint32_t v = 0; v < 256; v++) {
    if ((v * multiplier) >> 16 != v * 100 / static_cast<uint32_t>(blurFade)) return 0;
  }
  return static_cast<uint16_t>(multiplier);
}

// The discs and rings of every filter mode.
static bool FilterShapesKnown() {
  for (const FilterMode &mode : FILTER_MODES) {
    if (mode.draws == SAMPLE_RING && !RingPixels(mode.radius)) return false;
    if (mode.draws == SAMPLE_DISC && (!DiscRows(mode.radius) || (mode.larger && !DiscRows(mode.radius + 1)))) {
      return false;
    }
  }
  return true;
}

static bool BrushDiscsKnown() {
  for (int radius = 1; radius <= BRUSH_LARGEST_RADIUS; radius++) {
    if (!DiscRows(radius)) return false;
  }
  return true;
}

// Whether the current shape can be drawn directly: its learned shapes are known.
static bool ShapeSpansKnown() {
  const auto known = ENTITY_SHAPES[entityType].known;
  return !known || known(lineSize);
}

static Forms Choose() {
  Forms f;
  if (!useFastPaths) return f;
  f.workRows = DirectPixels(buffer);
  f.shapeSpans = f.workRows && ShapeSpansKnown();
  f.brushDiscs = f.workRows && BrushDiscsKnown();
  f.fadeMultiplier = f.workRows ? FadeMultiplier() : 0;
  f.filterShapes = f.workRows && DirectPixels(temp) && FilterShapesKnown();
  return f;
}

// Everything the choice depends on; a change of any of it chooses anew.
static constexpr size_t FORMS_KEY_SIZE = 12;
static std::array<intptr_t, FORMS_KEY_SIZE> FormsKey() {
  const auto w = [](const BITMAP *b) { return static_cast<intptr_t>(b ? b->w : 0); };
  const auto h = [](const BITMAP *b) { return static_cast<intptr_t>(b ? b->h : 0); };
  return {useFastPaths,
          reinterpret_cast<intptr_t>(buffer), w(buffer), h(buffer),
          reinterpret_cast<intptr_t>(temp), w(temp), h(temp),
          entityType, lineSize, blurFade, get_color_depth(),
          _rgb_r_shift_32 | _rgb_g_shift_32 << 8 | _rgb_b_shift_32 << 16};
}

const Forms &CurrentForms() {
  static Forms chosen;
  static std::optional<std::array<intptr_t, FORMS_KEY_SIZE>> chosenFor;
  const std::array<intptr_t, FORMS_KEY_SIZE> key = FormsKey();
  if (chosenFor != key) {
    chosen = Choose();
    chosenFor = key;
  }
  return chosen;
}
