// The glow: a soft halo around the canvas's lit pixels, added after the stretch and before the
// overlay, so that the picture's light spreads past its blocks as light does.
//
// Its definition, per channel in whole numbers (the reference form below is it, pixel by pixel):
//  1. The canvas in cells of `side` x `side` pixels (a power of two: the halo keeps its size against
//     the window's), each the sum of its pixels times 16 / side^2, 0..4080; pixels past the canvas
//     count as black.
//  2. GLOW_PASSES binomial steps (a + 2b + c + 2) >> 2 across the cells, then as many down; cells past
//     the grid are black.
//  3. Each cell's halo, min(255, (sum * glow) >> GLOW_GAIN_SHIFT).
//  4. The halo laid over the canvas as the smooth stretch lays a picture: each pixel the weighted mean
//     (MeanPixel) of the two cells around its centre across, then of two such means down.
//  5. Inside the picture's area every channel with a halo becomes min(255, channel + halo); pixels
//     without one, and the bars beside the picture, are left as they are.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

//---------------------------------------------------------------- The grid and the axes
// At least this many cells along the canvas's shorter side; the steps each way; the halo's gain is
// glow / 2^GLOW_GAIN_SHIFT of a cell's sum, 16 times its pixels' mean: at glow 8 a wide flat colour
// gains its own value again, while a thin trail, its light spread over the halo, gains far less.
static constexpr int GLOW_CELLS = 128;
static constexpr int GLOW_PASSES = 4;
static constexpr int GLOW_GAIN_SHIFT = 7;
// The cell side for a width x height canvas: the largest power of two up to 16 that leaves at least
// GLOW_CELLS cells along its shorter side.
static int CellShift(int width, int height) {
  const int shorter = std::min(width, height);
  int shift = 0;
  while (shift < 4 && shorter >> (shift + 1) >= GLOW_CELLS) shift++;
  return shift;
}

// One axis of the halo: its cells laid over the whole canvas as the smooth stretch lays a picture, the
// canvas taken as padded to whole cells (pixel k's centre lies (k + 1/2) / side - 1/2 cells in); only
// canvas pixels offset .. offset + length - 1, the picture's, take the halo.
static void LayGlowAxis(int canvasLength, int offset, int length, int shift, SmoothAxis &axis) {
  const int cells = ((canvasLength - 1) >> shift) + 1;
  LaySmoothAxis(cells, 0, cells << shift, canvasLength, axis);
  axis.from = std::clamp(offset, 0, canvasLength);
  axis.to = std::clamp(offset + length, axis.from, canvasLength);
}

// A cell's sum of its pixels' channel scaled to 16 / side^2.
static int ScaledSum(int sum, int shift) { return shift <= 2 ? sum << (4 - 2 * shift) : sum >> (2 * shift - 4); }

static int Gain() { return std::min(glow, GLOW_MAX); }

//---------------------------------------------------------------- The reference form
static void GlowReference(const SmoothAxis &columns, const SmoothAxis &rows, int shift) {
  const int depth = bitmap_color_depth(canvas);
  const int width = ((canvas->w - 1) >> shift) + 1, height = ((canvas->h - 1) >> shift) + 1;
  // Three channels per cell, cell (i, r) at (r * width + i) * 3.
  std::vector<int> cells(static_cast<size_t>(width) * height * 3, 0), step(cells.size());
  for (int y = 0; y < canvas->h; y++) {
    for (int x = 0; x < canvas->w; x++) {
      const int c = getpixel(canvas, x, y);
      int *cell = &cells[((y >> shift) * width + (x >> shift)) * 3];
      cell[0] += getr_depth(depth, c);
      cell[1] += getg_depth(depth, c);
      cell[2] += getb_depth(depth, c);
    }
  }
  for (int &v : cells) v = ScaledSum(v, shift);
  const auto at = [&](int i, int r, int k) {
    return i < 0 || i >= width || r < 0 || r >= height ? 0 : cells[(r * width + i) * 3 + k];
  };
  for (int down = 0; down < 2; down++) {
    const int di = down ? 0 : 1, dr = down ? 1 : 0;
    for (int pass = 0; pass < GLOW_PASSES; pass++) {
      for (int r = 0; r < height; r++) {
        for (int i = 0; i < width; i++) {
          for (int k = 0; k < 3; k++) {
            step[(r * width + i) * 3 + k] = (at(i - di, r - dr, k) + 2 * at(i, r, k) + at(i + di, r + dr, k) + 2) >> 2;
          }
        }
      }
      cells.swap(step);
    }
  }
  const int gain = Gain();
  for (int &v : cells) v = std::min(255, (v * gain) >> GLOW_GAIN_SHIFT);
  for (int y = rows.from; y < rows.to; y++) {
    for (int x = columns.from; x < columns.to; x++) {
      int halo[3];
      for (int k = 0; k < 3; k++) {
        const auto across = [&](int r) {
          return MeanChannel(at(columns.first[x], r, k), at(columns.second[x], r, k), columns.weights[x]);
        };
        halo[k] = MeanChannel(across(rows.first[y]), across(rows.second[y]), rows.weights[y]);
      }
      if (halo[0] == 0 && halo[1] == 0 && halo[2] == 0) continue;
      const int c = getpixel(canvas, x, y);
      putpixel(canvas, x, y,
               makecol_depth(depth, std::min(255, getr_depth(depth, c) + halo[0]),
                             std::min(255, getg_depth(depth, c) + halo[1]),
                             std::min(255, getb_depth(depth, c) + halo[2])));
    }
  }
}

//---------------------------------------------------------------- Caches
// The axes for one canvas size and picture area; the cells' sums in 16-bit lanes, four a cell (the
// fourth 0), a black cell on each side of every row and a black row above and below, twice over for
// the steps down; the halo's cells as pixels and whether each row of them has any; per thread the
// channel sums of a row of cells, two rows of cells for the steps across and the two rows of the
// halo last laid across.
static struct {
  std::array<int, 6> sizes = {-1, -1};  // the canvas's sides, then the picture area's
  int shift = 0, cellsAcross = 0, cellsDown = 0;
  SmoothAxis columns, rows;
  std::vector<uint16_t> sums[2];
  std::vector<uint32_t> halo;
  std::vector<uint8_t> rowLit;
  struct Share {
    std::vector<uint16_t> channels, across[2];
    std::vector<uint32_t> lines;
  };
  std::vector<Share> shares;
} glowScratch;

// The lanes of one row of the sums, its black cells included.
static size_t SumsStride() { return 4 * (static_cast<size_t>(glowScratch.cellsAcross) + 2); }

static void LayOutGlow() {
  auto &s = glowScratch;
  const PictureArea area = PictureInWindow(canvas->w, canvas->h);
  const std::array<int, 6> sizes = {canvas->w, canvas->h, area.left, area.top, area.width, area.height};
  if (s.sizes == sizes) return;
  s.sizes = sizes;
  s.shift = CellShift(canvas->w, canvas->h);
  s.cellsAcross = ((canvas->w - 1) >> s.shift) + 1;
  s.cellsDown = ((canvas->h - 1) >> s.shift) + 1;
  LayGlowAxis(canvas->w, area.left, area.width, s.shift, s.columns);
  LayGlowAxis(canvas->h, area.top, area.height, s.shift, s.rows);
  for (auto &sums : s.sums) sums.assign(SumsStride() * (s.cellsDown + 2), 0);
  s.halo.assign(static_cast<size_t>(s.cellsAcross) * s.cellsDown, 0);
  s.rowLit.assign(s.cellsDown, 0);
}

//---------------------------------------------------------------- The fast form
// Cell rows first .. end - 1 on thread `share`: each summed from its canvas rows and stepped across,
// into the first sums' rows.
static void CellRows(int share, int first, int end) {
  auto &s = glowScratch;
  auto &mine = s.shares[share];
  const int cells = s.cellsAcross;
  mine.channels.resize(4 * (static_cast<size_t>(cells) << s.shift));
  for (auto &row : mine.across) row.assign(SumsStride(), 0);
  for (int r = first; r < end; r++) {
    const uint32_t *rows[16];
    const int top = r << s.shift, count = std::min(canvas->h - top, 1 << s.shift);
    for (int k = 0; k < count; k++) rows[k] = reinterpret_cast<const uint32_t *>(canvas->line[top + k]);
    SumCells(rows, count, canvas->w, s.shift, mine.channels.data(), mine.across[0].data() + 4);
    for (int pass = 0; pass < GLOW_PASSES; pass++) {
      const uint16_t *in = mine.across[pass % 2].data();
      // The last step lands in the grid's own row.
      uint16_t *out = pass + 1 == GLOW_PASSES ? &s.sums[0][SumsStride() * (r + 1) + 4]
                                              : mine.across[(pass + 1) % 2].data() + 4;
      BinomialStep(in, in + 4, in + 8, out, 4 * cells);
    }
  }
}

// The steps down over the whole grid, then each cell's halo as a pixel.
static void StepDown() {
  auto &s = glowScratch;
  const size_t stride = SumsStride();
  for (int pass = 0; pass < GLOW_PASSES; pass++) {
    const uint16_t *in = s.sums[pass % 2].data();
    uint16_t *out = s.sums[(pass + 1) % 2].data();
    for (int r = 1; r <= s.cellsDown; r++) {
      BinomialStep(in + stride * (r - 1), in + stride * r, in + stride * (r + 1), out + stride * r,
                   static_cast<int>(stride));
    }
  }
  const uint16_t *sums = s.sums[GLOW_PASSES % 2].data();
  for (int r = 0; r < s.cellsDown; r++) {
    uint32_t *halo = &s.halo[static_cast<size_t>(r) * s.cellsAcross];
    HaloPixels(sums + stride * (r + 1) + 4, halo, s.cellsAcross, static_cast<uint16_t>(Gain()), GLOW_GAIN_SHIFT);
    s.rowLit[r] = std::any_of(halo, halo + s.cellsAcross, [](uint32_t p) { return p != 0; });
  }
}

// Canvas rows first .. end - 1 of the picture's area on thread `share`: each halo row laid across
// once per run and kept while the rows below still take it.
static void GlowRun(int share, int first, int end) {
  auto &s = glowScratch;
  const SmoothAxis &columns = s.columns, &rows = s.rows;
  const int left = columns.from, span = columns.to - columns.from;
  auto &mine = s.shares[share];
  mine.lines.resize(2 * static_cast<size_t>(span));
  uint32_t *lines[2] = {mine.lines.data(), mine.lines.data() + span};
  int held[2] = {-1, -1};
  const auto layAcross = [&](int k, int r) {
    SmoothPixels(&s.halo[static_cast<size_t>(r) * s.cellsAcross], s.cellsAcross, columns.first.data() + left,
                 columns.second.data() + left, columns.laneWeights.data() + 2 * left, lines[k], span);
    held[k] = r;
  };
  for (int y = first; y < end; y++) {
    const int r0 = rows.first[y], r1 = rows.second[y];
    if (!s.rowLit[r0] && !s.rowLit[r1]) continue;
    if (held[0] != r0 && held[1] == r0) {
      std::swap(lines[0], lines[1]);
      std::swap(held[0], held[1]);
    }
    if (held[0] != r0) layAcross(0, r0);
    if (held[1] != r1) layAcross(1, r1);
    GlowPixels(reinterpret_cast<uint32_t *>(canvas->line[y]) + left, lines[0], lines[1], span, rows.weights[y]);
  }
}

// Both passes over the canvas wait on memory. A canvas within a large processor's last cache (a 1080p
// one) is read back fastest where it lies: shared out, its rows cost as long and twice the processor
// time, read on threads other than the stretch's. One larger (a 4K one) comes from memory, and
// threads side by side bring it three times as fast.
static void GlowFast() {
  auto &s = glowScratch;
  const bool shared = CanvasPastCache();
  s.shares.resize(shared ? std::max(renderThreads, 1) : 1);
  if (shared) {
    ShareRows(s.cellsDown, canvas->w << s.shift, CellRows);
  } else {
    CellRows(0, 0, s.cellsDown);
  }
  StepDown();
  if (std::none_of(s.rowLit.begin(), s.rowLit.end(), [](uint8_t lit) { return lit; })) return;
  if (shared) {
    ShareRows(s.rows.to - s.rows.from, s.columns.to - s.columns.from, [&s](int share, int first, int end) {
      GlowRun(share, s.rows.from + first, s.rows.from + end);
    });
  } else {
    GlowRun(0, s.rows.from, s.rows.to);
  }
}

bool GlowDirect() { return useFastPaths && DirectPixels(canvas); }

void AddGlow() {
  if (glow <= 0 || !canvas) return;
  LayOutGlow();
  if (GlowDirect()) {
    GlowFast();
  } else {
    GlowReference(glowScratch.columns, glowScratch.rows, glowScratch.shift);
  }
}
