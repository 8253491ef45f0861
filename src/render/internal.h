// The rendering room's inside: what its files share with one another, and the tests with them,
// beneath its face to the rest of the program (render/render.h): which form each stage takes, the
// stages' parts, the learned library shapes, the SIMD kernels, painting last to first, the caches.
#pragma once

#include <climits>

#include "render/render.h"

//---------------------------------------------------------------- Forms (render/forms.cpp)
// Every stage has a reference form (the library's primitives, getpixel and putpixel, the standard
// rand) and a fast form that gives the same pixels and draws bit for bit. useFastPaths (app/app.h)
// is the one switch; with it on, CurrentForms() decides each fast form from the bitmaps and settings
// of the moment, deciding anew whenever one of them changes, and the stages only read its answer; the
// way to the canvas is built on it (CurrentPresentation, below).
// Two more fast forms live below this room and follow useFastPaths alone: the generator (Random,
// app/app.h) and the update pass's kept dormancy bits (sim/sim.h).
struct Forms {
  bool workRows = false;        // buffer's rows read and written directly (DirectPixels, below)
  bool shapeSpans = false;      // the current shape drawn as direct lines and spans (shapes.cpp)
  bool brushDiscs = false;      // the brush's discs as direct spans (brush.cpp)
  uint16_t fadeMultiplier = 0;  // the fade as a multiplication, exact for this blurFade; 0: by table
  bool filterShapes = false;    // the filter summed and drawn directly into temp's rows, its discs and
                                //   rings learned (filter.cpp)
};
const Forms &CurrentForms();
// Rows of a 32-bit memory bitmap of the current depth, with its channels in bytes 0, 1 and 2 as the
// fast forms pack them, may be read and written directly.
bool DirectPixels(BITMAP *bmp);

//---------------------------------------------------------------- Workers (render/workers.cpp)
// Rows 0 .. count - 1, each about as much work as a plain pass over `width` pixels, cut into runs of
// consecutive rows, each made by one call work(share, first, end); returns when all are made. A share
// is a thread (the caller's is share 0), numbered below renderThreads, and takes runs one after
// another in no set order; a small job stays one run on the caller's thread. Shares must not share
// out work themselves. The workers start with the first job shared out.
void ShareRows(int count, int width, const std::function<void(int share, int first, int end)> &work);

//---------------------------------------------------------------- Caches, each one block above the code using it
// forms.cpp    the chosen Forms and what they were chosen for: renewed when any of that changes.
// plan.cpp     `keptPlan`: the learned stretch, an entry per canvas column and row (at most 8192
//              each); renewed when the picture's or the canvas's size changes.
// spans.cpp    `learnedShapes`: the library's disc rows and ring pixels, once per radius up to 1024;
//              the sphere of one lineSize (its disc indices hold (2 * lineSize + 1)^2 entries), renewed
//              when lineSize changes; a bitmap the library's clipped lines are drawn into, as large as
//              the largest bounding box of lines learned (at most 4 MiB).
// ribbon.cpp   `base`: a ribbon's base line per row and column and its lines left to the library,
//              as large as the longest base line (at most 4097 entries each way) and most lines.
// smooth.cpp   `laid`: the smooth stretch's source pixels and weights, an entry per canvas column and
//              row, and per thread two rows of the canvas's width; renewed when a size changes.
// glow.cpp     `glowScratch`: the halo's axes (an entry per canvas column and row), its cells' sums
//              twice over and the halo's cells, per thread a row of channel sums of the canvas's
//              width and two rows of the picture's; renewed when the canvas's size or the area changes.
// shapes.cpp   `sphereColours`: a sphere's colours, one per disc.
// filter.cpp   `filterScratch`: the output per 3x3 sum (renewed with the glow and the inversion), per
//              thread column sums and an output row (a pixel per column), a ring of a few rows of
//              sample colours, a row per pixel class, the random radii's choices (one per sample point)
//              and draws (for eight columns of sample points), the candidates per pixel class (renewed
//              with the mode).
// blur.cpp     `scratch`: the fade table (renewed with blurFade every pass) and a partial fade's
//              picks (one per pixel) and a column's draws (one per row).
// cover.cpp    `pass`: the live records of a pass painted last to first, their runs and the records
//              of each band: as large as the largest such pass so far.
//              `cover`: the pixels taken in the band of such a pass, a bit per pixel
//              (COVER_BAND_ROWS rows of the picture's width), and the band's takes down columns;
//              renewed per band.

//---------------------------------------------------------------- Shapes (render/shapes.cpp)
// The rows of buffer a shape is painted into directly: the clip rectangle's, or in a pass painted
// last to first the current band's, whose pixels are then taken as they are painted (covered).
struct Band {
  int top, bottom;
  bool covered;
};
// The pixel a position falls on. Nothing slows a particle down, so one that never ripens speeds up
// without bound and the end of its ribbon leaves the int range, where a plain conversion is
// undefined: beyond it the pixel saturates; inside it this is the truncation toward zero the shapes
// have always used.
inline int ToPixel(double v) {
  if (v >= 2147483648.0) return INT_MAX;
  if (v > -2147483649.0) return static_cast<int>(v);
  return v < 0 ? INT_MIN : 0;
}
void DrawEntity(int index);  // one record in the shape entityType selects

//---------------------------------------------------------------- Fade (render/blur.cpp)
void MotionBlurReference();  // MotionBlur through getpixel/putpixel, one pixel at a time

//---------------------------------------------------------------- Filter (render/filter.cpp)
// A filtered row costs about this many plain passes over its width: its rows read, summed and divided.
constexpr int FILTER_ROW_PASSES = 3;
void AntiAlias();            // buffer through the 3x3 filter into temp, in antiAliasMode
void AntiAliasReference();   // the same through getpixel and the library's primitives
// Where the presentation is PRESENT_FILTERED_ROWS: after BeginFilteredRows, row r of what the filter
// mode would leave in temp, made on thread `share` of a shared-out stretch from the picture's rows;
// valid until that thread's next call.
void BeginFilteredRows();
const uint32_t *FilteredRow(int r, int share);

//---------------------------------------------------------------- Brush (render/brush.cpp)
constexpr int BRUSH_LARGEST_RADIUS = 20;  // the brush paints discs of radius 1 to this
extern int brushColor[3];  // the brush's red, green and blue, 92..255, advanced every painted frame
extern int brushStep[3];   // their change per painted frame, -29..29, turned at either end

//---------------------------------------------------------------- Presentation (render/present.cpp)
// The way the picture reaches the canvas, the filter mode's pass on the way.
enum Presentation {
  PRESENT_LIBRARY,        // stretch_blit from buffer, or from temp after the filter
  PRESENT_LEARNED,        // the learned stretch's rows written directly from buffer, or from temp
                          //   after the filter, shared out over the threads (present.cpp)
  PRESENT_FILTERED_ROWS,  // the filter mode's rows made one at a time straight into the learned
                          //   stretch, the filter bitmap left alone (present.cpp)
  PRESENT_SMOOTH_REFERENCE,  // with `smooth`: the smooth stretch through getpixel and putpixel from
                             //   buffer, or from temp after the filter (smooth.cpp)
  PRESENT_SMOOTH,         // the same in direct rows, shared out over the threads (smooth.cpp)
};
// Decided anew at every call from CurrentForms() and the canvas of the moment.
Presentation CurrentPresentation();

//---------------------------------------------------------------- The smooth stretch (render/smooth.cpp)
// All of `source` over its PictureInWindow on the canvas, black beside it, each canvas pixel the weighted mean of
// the four source pixels around its centre; in direct rows where `direct` (PRESENT_SMOOTH).
void SmoothToCanvas(BITMAP *source, bool direct);
// The canvas is larger than a large processor's last cache: a 4K one is, a 1080p one is not.
bool CanvasPastCache();
// One axis of the stretch: canvas pixels from .. to - 1 lie on the picture (the rest are bars), and
// pixel k takes first[k] by 256 - weights[k] and second[k] by weights[k].
struct SmoothAxis {
  int from = 0, to = 0;
  std::vector<int32_t> first, second;
  std::vector<uint16_t> weights;
  std::vector<uint16_t> laneWeights;  // each weight twice over, for the 16-bit lanes of SmoothPixels
};
// The picture's `sourceLength` pixels laid over canvas pixels offset .. offset + length - 1 of
// canvasLength: each canvas pixel's centre falls on source position (k + 1/2) * source / length - 1/2,
// clamped to the picture's first and last pixels.
void LaySmoothAxis(int sourceLength, int offset, int length, int canvasLength, SmoothAxis &axis);

//---------------------------------------------------------------- The glow (render/glow.cpp)
// AddGlow (render/render.h) works in direct rows where this holds, shared out over the threads on a
// canvas past the cache.
bool GlowDirect();

//---------------------------------------------------------------- The learned stretch (render/plan.cpp)
// How stretch_blit covers a width x height canvas from a source's sourceWidth x sourceHeight pixels.
struct StretchPlan {
  std::vector<int> columns, rows;  // the source column of each canvas column, the source row of each row
  // Where the canvas is about as wide as the picture, most columns take the source pixel after the
  // previous column's: such runs are copied whole. runs holds where each begins, then the width.
  std::vector<int> runs;
  bool copyRuns = false;
};
// The plan for these sizes, kept until another is asked for; nullptr when the library's stretch cannot
// be learned (or does not take each axis's pixels in order).
const StretchPlan *LearnedStretch(int sourceWidth, int sourceHeight, int width, int height);

//---------------------------------------------------------------- Direct spans (render/spans.cpp)
// For bitmaps whose rows may be written directly. The library's own circlefill and circle are drawn once per
// radius and read back, so these light exactly its pixels, clipped to the bitmap's clip rectangle.
struct RingPixel {
  int dx, dy;
};
// Half-width of each row dy = -radius..radius of circlefill's disc (-1: row left empty), or nullptr
// when the radius is negative, too large to learn, or the disc is not made of centred row spans.
const std::vector<int> *DiscRows(int radius);
// The pixels of circle() around its centre, or nullptr as for DiscRows.
const std::vector<RingPixel> *RingPixels(int radius);
// Cuts the span x1..x2 of row y to the clip rectangle; false when nothing of it is left.
bool ClipSpan(BITMAP *bmp, int y, int *x1, int *x2);
void FillSpan(BITMAP *bmp, int y, int x1, int x2, uint32_t colour);
// circlefill for a radius whose disc is known.
void FillDisc(BITMAP *bmp, int x, int y, int radius, int colour);
// A sphere of one lineSize, its discs (radius size down to about half, drawn from the largest) as
// one table: each pixel shows the smallest disc holding it, of two of one radius the later.
struct SphereTable {
  int size = 0;                // the lineSize it was built for; 0 when none could be
  std::vector<int> extent;     // per dy + size: the half-width of the whole row, -1 for none
  std::vector<uint32_t> disc;  // per (dy + size) * (2 * size + 1) + dx + size: the disc k it shows;
                               //   then the 64 zeros PaintIndexed reads past the end
  std::vector<uint8_t> shade;  // per k * 256 + channel: the channel's value in disc k
};
// The sphere of lineSize `size`, or nullptr when its discs are not all known.
const SphereTable *SphereOf(int size);
// A run of pixels: row `at` from column `from` to `to`, or column `at` from row `from` to `to`.
struct PixelRun {
  int at, from, to;
};
// A line from (x1, y1) to (x2, y2), as fastline takes it.
struct LineEnds {
  int x1, y1, x2, y2;
};
// The pixels fastline lights in a 32-bit bmp, clipped as it clips, for all of the lines, as runs
// along rows appended to rows; false (nothing appended) when their bounding box is too large to learn.
bool LibraryLineRuns(BITMAP *bmp, const std::vector<LineEnds> &lines, std::vector<PixelRun> &rows);

//---------------------------------------------------------------- The ribbon (render/ribbon.cpp)
// The motion ribbon from (x, y) to (x2, y2) and lineSize - 1 copies shifted right and down by 1 ..
// lineSize - 1 pixels, drawn in order into buffer; with `direct`, the lines inside its clip rectangle
// are written directly.
void DrawRibbon(int x, int y, int x2, int y2, int colour, bool direct);
// The pixels DrawRibbon lights in a 32-bit buffer, as runs along rows and down columns appended to
// rows and columns; false (nothing appended) when its base line or the lines left to the library
// reach too far to be listed.
bool RibbonRuns(int x, int y, int x2, int y2, std::vector<PixelRun> &rows, std::vector<PixelRun> &columns);

//---------------------------------------------------------------- SIMD kernels (render/simd.cpp)
// Each is built for every instruction set Highway targets and the best one the processor offers is
// taken at run time; all give the same results, the scalar baseline included.
// sums[i] = up[i] + mid[i] + down[i] for i < count.
void SumColumns(const uint8_t *up, const uint8_t *mid, const uint8_t *down, uint16_t *sums, int count);
// For pixels c from first while whole vectors fit before end: the filter output of the four 16-bit
// lanes summed over c - 1 .. c + 1, divided through a high-half multiply by `reciprocal` when
// `divide`, clamped to 255, XORed with `invert` and its top byte cleared. Returns the first pixel
// not done.
int FilterSpan(const uint16_t *sums, uint32_t *out, int first, int end, uint16_t reciprocal, bool divide,
               uint32_t invert);
void FillPixels(uint32_t *row, int count, uint32_t colour);  // a few pixels without the dispatch
// Every channel byte b of count pixels becomes (b * multiplier) >> 16, the top byte 0.
void FadePixels(uint32_t *row, int count, uint16_t multiplier);
// out[x] = in[columns[x]] for x < count; columns rise or stay, each below inWidth.
void StretchPixels(const uint32_t *in, int inWidth, const int *columns, uint32_t *out, int count);
// The smooth stretch's one step, across and then down: the weighted mean of two channels, a by
// 256 - weight and b by weight (0..255), rounded; for bytes 0, 1 and 2 of two pixels, byte 3 cleared.
inline int MeanChannel(int a, int b, int weight) { return (a * (256 - weight) + b * weight + 128) >> 8; }
inline uint32_t MeanPixel(uint32_t a, uint32_t b, int weight) {
  uint32_t out = 0;
  for (int k = 0; k < 24; k += 8) {
    out |= static_cast<uint32_t>(MeanChannel(a >> k & 0xFF, b >> k & 0xFF, weight)) << k;
  }
  return out;
}
// out[x] = MeanPixel(in[first[x]], in[second[x]], laneWeights[2 * x]) for x < count, where
// laneWeights holds each pixel's weight twice; first and second rise, each below inWidth.
void SmoothPixels(const uint32_t *in, int inWidth, const int32_t *first, const int32_t *second,
                  const uint16_t *laneWeights, uint32_t *out, int count);
// out[x] = MeanPixel(a[x], b[x], weight) for x < count; with `pastCache`, out written past the cache.
void BlendPixels(const uint32_t *a, const uint32_t *b, uint32_t *out, int count, uint16_t weight, bool pastCache);
// Rows of a shape centred on (x, y) in the colours its pixels index, clipped to columns left .. right
// and rows top .. bottom: row dy (-size .. size) spans x - extent[dy + size] .. x + extent[dy + size]
// (none when negative) and pixel x + dx takes palette[indices[(dy + size) * (2 * size + 1) + dx + size]];
// indices must be followed by 64 zeros.
void PaintIndexed(uint8_t *const *lines, int x, int y, int size, const int *extent, const uint32_t *indices,
                  const uint32_t *palette, int left, int top, int right, int bottom);
// out[i] = flags[i] ? ifSet[i] : otherwise[i] for i < count; out may be otherwise itself.
void ChoosePixels(uint32_t *out, const uint8_t *flags, const uint32_t *ifSet, const uint32_t *otherwise, int count);
// out[2 * i] = even[i] and out[2 * i + 1] = odd[i] for i < count.
void InterleavePixels(uint32_t *out, const uint32_t *even, const uint32_t *odd, int count);
// The glow's steps (glow.cpp). A row of cells of 2^shift x 2^shift pixels (shift 0..4) from rowCount
// (1..16) canvas rows of width pixels, the pixels past it black: lanes 4 * i .. 4 * i + 2 of out are
// cell i's channel sums scaled by 16 >> 2 * shift, lane 4 * i + 3 is 0; `lanes`, 4 * (cells << shift)
// of them, is the kernel's own scratch.
void SumCells(const uint32_t *const *rows, int rowCount, int width, int shift, uint16_t *lanes, uint16_t *out);
// out[j] = (a[j] + 2 * b[j] + c[j] + 2) >> 2 for j < count, every lane at most 16383.
void BinomialStep(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *out, int count);
// Byte k of out[i] = min(255, (sums[4 * i + k] * gain) >> shift) for i < cells, each product below 65536.
void HaloPixels(const uint16_t *sums, uint32_t *out, int cells, uint16_t gain, int shift);
// Every byte of row[x] plus the same byte of MeanPixel(a[x], b[x], weight), at most 255, for x < count;
// a pixel given no halo is left as it is.
void GlowPixels(uint32_t *row, const uint32_t *a, const uint32_t *b, int count, uint16_t weight);
// The instruction set the kernels run on (a Highway target bit).
int64_t SimdTarget();
// Pixels x1 .. x2 of a row whose column words lack `bit` are painted colour;
// every one of those words gets the bit. Returns how many were painted.
int FillByColumns(uint32_t *columns, uint32_t *row, int x1, int x2, uint32_t bit, uint32_t colour);

//---------------------------------------------------------------- Painting last to first (render/cover.cpp)
// Shapes that only write their colour may be painted in reverse order, each pixel by the first
// shape to reach it: the picture is the one the forward order leaves. Such a pass goes band by band,
// each band at most COVER_BAND_ROWS rows of the picture, small enough for its pixels and their taken
// bits to stay in the cache. The pass hands each shape's direct form (Shape::paint) a covered band,
// where it paints through FillBandRow and TakeRun; outlines give their runs instead (Shape::runs).
//
// Whether the pass of `shape` over this many live records is painted last to first, by a rule
// measured per shape and size (cover.cpp): solid shapes once they would cover the picture many
// times over (every pixel is written once instead of once per shape over it), the smaller the shape
// the more; outlines from a lineSize of 30, where painting in bands saves more than listing their
// pixels costs.
bool PaintLastToFirst(const Shape &shape, int live);
// Every live record below NUME in `shape`, band by band, the records reaching a band from the last
// to the first until all its pixels are taken; false (nothing painted) when an outline's pixels
// cannot be listed: the pass is then painted in order.
bool PaintInBands(const Shape &shape);
// Row y of a shape from x1 to x2 in one colour, clipped to buffer's clip rectangle and the band: all
// of it, or in a covered band what no later shape has taken.
void FillBandRow(const Band &band, int y, int x1, int x2, uint32_t colour);
// In a covered band, the next run of pixels not yet taken in row y, from *from to at most last:
// stores it in *from .. *to, marks it taken and returns true; false when none is left.
bool TakeRun(int y, int *from, int last, int *to);
// The band's own steps, which the pass takes (and the tests drive one by one). BeginCover starts a
// band: rows top .. bottom and columns left .. right (0 <= left <= right), every pixel free; with
// `columns`, runs may also go down columns (PaintRunsLastToFirst), and none is taken run by run
// (TakeRun). Every run lies in the band.
constexpr int COVER_BAND_ROWS = 32;
void BeginCover(int left, int top, int right, int bottom, bool columns);
// Every pixel of row y from x1 to x2 not yet taken painted in colour (into `row`, the row's pixels)
// and taken.
void FillUntaken(int y, int x1, int x2, uint32_t colour, uint32_t *row);
// A run of one colour along row `at`, or down column `at` when `down`, from `from` to `to`.
struct BandRun {
  int at, from, to;
  uint32_t colour;
  bool down;
};
// The band's runs painted from the last to the first, each pixel by the first run to reach it, into
// lines[y] (a 32-bit bitmap's rows); runs down columns need a band begun with `columns`.
void PaintRunsLastToFirst(const BandRun *runs, int count, uint32_t *const *lines);
// Every pixel of the band is taken: nothing painted later in the pass could show there.
bool CoverComplete();
