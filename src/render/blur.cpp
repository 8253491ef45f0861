// Motion blur: fade the work bitmap in place and, with a radius of 3 or more, scatter its pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

// The offset a draw gives along one axis, dropped when it would leave the bitmap.
static int DisplacedOffset(int offset, int position, int size) {
  const int target = position + offset;
  return (target < 0 || target >= size) ? 0 : offset;
}

void MotionBlurReference() {
  const int black = makecol(0, 0, 0);
  const bool leftToRight = (Random() & 1) != 0;
  for (int i = 0; i < RESX; i++) {
    const int c = leftToRight ? i : RESX - 1 - i;
    for (int r = 0; r < RESY; r++) {
      if (Random() % 100 >= blurProbability) continue;
      const int p = getpixel(buffer, c, r);
      if (p == black) continue;
      const int fr = getr(p) * 100 / blurFade;
      const int fg = getg(p) * 100 / blurFade;
      const int fb = getb(p) * 100 / blurFade;
      int dx = 0, dy = 0;
      if (blurRadius > 2) {
        dx = DisplacedOffset(Random() % blurRadius - blurRadius / 2, c, RESX);
        dy = DisplacedOffset(Random() % blurRadius - blurRadius / 2, r, RESY);
      }
      putpixel(buffer, c + dx, r + dy, makecol(fr, fg, fb));
    }
  }
}

// The faded value of a channel byte, placed at byte 0, 1 and 2 as makecol32 packs it: unclamped, so
// a value above 255 spills into the next byte exactly as it does there.
struct FadeTable {
  uint32_t byte[3][256];  // byte[k][v]: channel value v faded, at byte k
};

// The pass's working memory, renewed every pass: the fade table for this blurFade, and for a fade of
// only some pixels, whether each pixel is picked (one per pixel) and a column's draws (one per row).
static struct {
  FadeTable table;
  std::vector<uint8_t> picked;
  std::vector<int> draws;
} scratch;

static void BuildFadeTable(FadeTable &t) {
  for (uint32_t v = 0; v < 256; v++) {
    const uint32_t faded = v * 100 / static_cast<uint32_t>(blurFade);
    for (int k = 0; k < 3; k++) t.byte[k][v] = faded << (8 * k);
  }
}

static uint32_t Fade(const FadeTable &t, uint32_t p) {
  return t.byte[0][p & 0xFF] | t.byte[1][(p >> 8) & 0xFF] | t.byte[2][(p >> 16) & 0xFF];
}

// Row r through the table: every lit pixel, or those `pick` marks.
static void FadeRow(const FadeTable &t, int r, const uint8_t *pick) {
  uint32_t *row = reinterpret_cast<uint32_t *>(buffer->line[r]);
  for (int c = 0; c < RESX; c++) {
    // Trails leave most of the picture black: step over four black pixels at once.
    if (c % 4 == 0 && c + 4 <= RESX) {
      uint64_t first, second;
      memcpy(&first, row + c, sizeof(first));
      memcpy(&second, row + c + 2, sizeof(second));
      if ((first | second) == 0) {
        c += 3;
        continue;
      }
    }
    if (row[c] != 0 && (!pick || pick[c])) row[c] = Fade(t, row[c]);
  }
}

// Without displacement a pixel only ever touches itself, so the scan may run row by row once each
// pixel knows whether the draw the column order gives it picked it.
static void FadeInPlace(const FadeTable &t, bool leftToRight) {
  const bool all = blurProbability >= 100;
  const uint16_t multiplier = all ? CurrentForms().fadeMultiplier : 0;
  std::vector<uint8_t> &picked = scratch.picked;
  if (all) {
    FastSkip(static_cast<long>(RESX) * RESY);
  } else {
    picked.resize(static_cast<size_t>(RESX) * RESY);
    scratch.draws.resize(RESY);
    for (int i = 0; i < RESX; i++) {
      const int c = leftToRight ? i : RESX - 1 - i;
      FastFill(scratch.draws.data(), RESY);
      for (int r = 0; r < RESY; r++) {
        picked[static_cast<size_t>(r) * RESX + c] = scratch.draws[r] % 100 < blurProbability;
      }
    }
  }
  // With the picks made, each row fades on its own: the rows are shared out. Every pixel picked and the
  // fade a multiplication: the SIMD kernel fades whole rows.
  if (multiplier != 0) {
    ShareRows(RESY, RESX, [multiplier](int, int first, int end) {
      for (int r = first; r < end; r++) FadePixels(reinterpret_cast<uint32_t *>(buffer->line[r]), RESX, multiplier);
    });
    return;
  }
  ShareRows(RESY, RESX, [&t, all](int, int first, int end) {
    for (int r = first; r < end; r++) FadeRow(t, r, all ? nullptr : &scratch.picked[static_cast<size_t>(r) * RESX]);
  });
}

// The pixels are visited in the reference's column order: a scattered copy may land on a pixel
// not yet visited and be carried on from there. A pixel takes one draw, or three once it is picked
// and lit, so a stretch of rows with three draws each at hand runs without looking at the generator.
template <bool ALL>
static void ScatterPixels(const FadeTable &t, bool leftToRight) {
  uint32_t **rows = reinterpret_cast<uint32_t **>(buffer->line);
  const Modulus radius = ModulusOf(static_cast<uint32_t>(blurRadius));
  const int half = blurRadius / 2, probability = blurProbability;
  const int width = RESX, height = RESY;
  GeneratorCopy g = CopyGenerator();
  // Kept in registers: the loop's pixel stores could otherwise be the generator's words.
  int next = g.next, end = g.end;
  for (int i = 0; i < width; i++) {
    const int c = leftToRight ? i : width - 1 - i;
    // Offsets can leave the bitmap only near its edges.
    const bool columnInside = c >= half && c < width - half;
    for (int r = 0; r < height;) {
      if (end - next < 3) {
        g.next = next;
        MakeAhead(g);
        next = g.next;
        end = g.end;
      }
      const uint32_t *line = g.line;
      for (const int stop = std::min(height, r + (end - next) / 3); r < stop; r++) {
        const uint32_t *draw = line + next;
        const uint32_t p = rows[r][c];
        if ((!ALL && static_cast<int>(draw[0] >> 1) % 100 >= probability) || p == 0) {
          next++;
          continue;
        }
        int dx = Remainder(draw[1] >> 1, radius) - half;
        int dy = Remainder(draw[2] >> 1, radius) - half;
        if (!columnInside) dx = DisplacedOffset(dx, c, width);
        if (r < half || r >= height - half) dy = DisplacedOffset(dy, r, height);
        next += 3;
        rows[r + dy][c + dx] = Fade(t, p);
      }
    }
  }
  g.next = next;
  PutBack(g);
}

void MotionBlur() {
  if (!CurrentForms().workRows) {
    MotionBlurReference();
    return;
  }
  BuildFadeTable(scratch.table);
  const bool leftToRight = (FastRand() & 1) != 0;
  if (blurRadius <= 2) {
    FadeInPlace(scratch.table, leftToRight);
  } else {
    (blurProbability >= 100 ? ScatterPixels<true> : ScatterPixels<false>)(scratch.table, leftToRight);
  }
}
