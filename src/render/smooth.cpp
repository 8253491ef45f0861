// The smooth stretch: each canvas pixel the weighted mean of the four picture pixels around its centre,
// across and then down, placed to 256ths of a pixel.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

void LaySmoothAxis(int sourceLength, int offset, int length, int canvasLength, SmoothAxis &axis) {
  axis.from = std::clamp(offset, 0, canvasLength);
  axis.to = std::clamp(offset + length, axis.from, canvasLength);
  axis.first.assign(canvasLength, 0);
  axis.second.assign(canvasLength, 0);
  axis.weights.assign(canvasLength, 0);
  axis.laneWeights.assign(2 * static_cast<size_t>(canvasLength), 0);
  for (int k = axis.from; k < axis.to; k++) {
    const int64_t at = std::max<int64_t>(
        0, ((2 * static_cast<int64_t>(k - offset) + 1) * sourceLength - length) * 256 / (2 * static_cast<int64_t>(length)));
    const int whole = static_cast<int>(at >> 8);
    const bool last = whole >= sourceLength - 1;
    axis.first[k] = last ? sourceLength - 1 : whole;
    axis.second[k] = last ? sourceLength - 1 : whole + 1;
    axis.weights[k] = last ? 0 : static_cast<uint16_t>(at & 255);
    std::fill_n(&axis.laneWeights[2 * k], 2, axis.weights[k]);
  }
}

//---------------------------------------------------------------- The reference form
static int Mean(int depth, int (*channel)(int, int), int c00, int c01, int c10, int c11, int wx, int wy) {
  const int top = MeanChannel(channel(depth, c00), channel(depth, c01), wx);
  const int bottom = MeanChannel(channel(depth, c10), channel(depth, c11), wx);
  return MeanChannel(top, bottom, wy);
}

static void SmoothReference(BITMAP *source, const SmoothAxis &columns, const SmoothAxis &rows) {
  const int depth = bitmap_color_depth(source);
  for (int y = 0; y < canvas->h; y++) {
    for (int x = 0; x < canvas->w; x++) {
      if (y < rows.from || y >= rows.to || x < columns.from || x >= columns.to) {
        putpixel(canvas, x, y, makecol(0, 0, 0));
        continue;
      }
      const int c00 = getpixel(source, columns.first[x], rows.first[y]);
      const int c01 = getpixel(source, columns.second[x], rows.first[y]);
      const int c10 = getpixel(source, columns.first[x], rows.second[y]);
      const int c11 = getpixel(source, columns.second[x], rows.second[y]);
      const int wx = columns.weights[x], wy = rows.weights[y];
      putpixel(canvas, x, y,
               makecol(Mean(depth, getr_depth, c00, c01, c10, c11, wx, wy),
                       Mean(depth, getg_depth, c00, c01, c10, c11, wx, wy),
                       Mean(depth, getb_depth, c00, c01, c10, c11, wx, wy)));
    }
  }
}

//---------------------------------------------------------------- Caches
// The axes for one picture and canvas size and picture area, and per thread the two picture rows last
// stretched across.
static struct {
  std::array<int, 8> sizes = {-1, -1, -1, -1};  // the picture's and canvas's sides, then the area's
  SmoothAxis columns, rows;
  std::vector<std::vector<uint32_t>> across;  // per thread: two rows of the picture's span
} laid;

static void LayOut(BITMAP *source) {
  const PictureArea area = PictureInWindow(canvas->w, canvas->h);
  const std::array<int, 8> sizes = {source->w, source->h, canvas->w, canvas->h,
                                    area.left, area.top, area.width, area.height};
  if (laid.sizes == sizes) return;
  laid.sizes = sizes;
  LaySmoothAxis(source->w, area.left, area.width, canvas->w, laid.columns);
  LaySmoothAxis(source->h, area.top, area.height, canvas->h, laid.rows);
}

//---------------------------------------------------------------- The fast form
// A canvas larger than a large processor's last cache (a 4K one) is written past the cache: kept
// there, its rows would only push each other out before anything reads them. A smaller one stays for
// the copy to the window.
bool CanvasPastCache() { return static_cast<size_t>(canvas->w) * canvas->h * 4 > (16u << 20); }

// Canvas rows first .. end - 1 on thread `share`: each picture row stretched across once per run and
// kept while the rows below still take it.
static void SmoothRun(BITMAP *source, int share, int first, int end) {
  const SmoothAxis &columns = laid.columns, &rows = laid.rows;
  const int left = columns.from, span = columns.to - columns.from;
  std::vector<uint32_t> &across = laid.across[share];
  across.resize(2 * static_cast<size_t>(span));
  uint32_t *lines[2] = {across.data(), across.data() + span};
  int held[2] = {-1, -1};  // the picture row each line holds
  const auto stretchAcross = [&](int k, int r) {
    SmoothPixels(reinterpret_cast<const uint32_t *>(source->line[r]), source->w, columns.first.data() + left,
                 columns.second.data() + left, columns.laneWeights.data() + 2 * left, lines[k], span);
    held[k] = r;
  };
  for (int y = first; y < end; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(canvas->line[y]);
    if (y < rows.from || y >= rows.to) {
      memset(out, 0, sizeof(uint32_t) * canvas->w);
      continue;
    }
    memset(out, 0, sizeof(uint32_t) * left);
    memset(out + columns.to, 0, sizeof(uint32_t) * (canvas->w - columns.to));
    const int r0 = rows.first[y], r1 = rows.second[y];
    // Going down, the lower row of the pair above is the upper one here.
    if (held[0] != r0 && held[1] == r0) {
      std::swap(lines[0], lines[1]);
      std::swap(held[0], held[1]);
    }
    if (held[0] != r0) stretchAcross(0, r0);
    if (rows.weights[y] == 0) {
      memcpy(out + left, lines[0], sizeof(uint32_t) * span);
      continue;
    }
    if (held[1] != r1) stretchAcross(1, r1);
    BlendPixels(lines[0], lines[1], out + left, span, rows.weights[y], CanvasPastCache());
  }
}

void SmoothToCanvas(BITMAP *source, bool direct) {
  LayOut(source);
  if (!direct) {
    SmoothReference(source, laid.columns, laid.rows);
    return;
  }
  laid.across.resize(std::max(renderThreads, 1));
  ShareRows(canvas->h, canvas->w, [source](int share, int first, int end) { SmoothRun(source, share, first, end); });
}
