// The one place that decides which form, reference or fast, each stage of the picture takes.
#include <array>
#include <cstdint>

#include "app/app.h"
#include "render/render.h"

// Rows of a 32-bit memory bitmap of the current depth, with its channels in bytes 0, 1 and 2 as the
// fast forms pack them, may be read and written directly.
static bool DirectPixels(BITMAP *bmp) {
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

// Smooth, the fast form needs the rows of the work and the filter bitmaps and of the canvas. So does
// the learned stretch, at the sizes its plan was learned for; the filter's rows straight into it
// need the mode's samples known.
static Presentation ChoosePresentation(const Forms &f) {
  if (smooth == 1) {
    return f.workRows && DirectPixels(temp) && DirectPixels(canvas) ? PRESENT_SMOOTH : PRESENT_SMOOTH_REFERENCE;
  }
  if (!f.workRows || !DirectPixels(temp) || !DirectPixels(canvas) || canvas->w != ARESX || canvas->h != ARESY ||
      RESX < 2 || RESY < 2) {
    return PRESENT_LIBRARY;
  }
  const StretchView v = PlainStretchView();
  if (!LearnedStretch(v.sw, v.sh, v.dw, v.dh)) return PRESENT_LIBRARY;
  const SampleShape draws = FILTER_MODES[antiAliasMode].draws;
  if (draws == SAMPLE_PIXEL || (draws != SAMPLE_NOTHING && FilterShapesKnown())) return PRESENT_FILTERED_ROWS;
  return PRESENT_LEARNED;
}

static Forms Choose() {
  Forms f;
  if (!useFastPaths) {
    f.presentation = smooth == 1 ? PRESENT_SMOOTH_REFERENCE : PRESENT_LIBRARY;
    return f;
  }
  f.workRows = DirectPixels(buffer);
  f.shapeSpans = f.workRows && ShapeSpansKnown();
  f.brushDiscs = f.workRows && BrushDiscsKnown();
  f.fadeMultiplier = f.workRows ? FadeMultiplier() : 0;
  f.filterShapes = f.workRows && DirectPixels(temp) && FilterShapesKnown();
  f.presentation = ChoosePresentation(f);
  return f;
}

// Everything the choice depends on; a change of any of it chooses anew.
static constexpr size_t FORMS_KEY_SIZE = 22;
static std::array<intptr_t, FORMS_KEY_SIZE> FormsKey() {
  const auto w = [](const BITMAP *b) { return static_cast<intptr_t>(b ? b->w : 0); };
  const auto h = [](const BITMAP *b) { return static_cast<intptr_t>(b ? b->h : 0); };
  return {useFastPaths,
          reinterpret_cast<intptr_t>(buffer), w(buffer), h(buffer),
          reinterpret_cast<intptr_t>(temp), w(temp), h(temp),
          reinterpret_cast<intptr_t>(canvas), w(canvas), h(canvas),
          ARESX, ARESY, RESX, RESY, entityType, lineSize, blurFade, antiAliasMode, smooth, aspect, get_color_depth(),
          _rgb_r_shift_32 | _rgb_g_shift_32 << 8 | _rgb_b_shift_32 << 16};
}

const Forms &CurrentForms() {
  static Forms chosen;
  static std::array<intptr_t, FORMS_KEY_SIZE> chosenFor;
  static bool known = false;
  const std::array<intptr_t, FORMS_KEY_SIZE> key = FormsKey();
  if (!known || key != chosenFor) {
    chosen = Choose();
    chosenFor = key;
    known = true;
  }
  return chosen;
}
