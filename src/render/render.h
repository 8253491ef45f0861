// Rendering effects: entity shapes, motion blur, neighbourhood filter, the mouse brush and the
// presentation of the picture on the window-sized canvas; which form each takes; their caches.
#pragma once

#include <allegro.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

//---------------------------------------------------------------- Forms (render/forms.cpp)
// Every stage has a reference form (the library's primitives, getpixel and putpixel, the standard
// rand) and a fast form that gives the same pixels and draws bit for bit. useFastPaths (app/app.h)
// is the one switch; with it on, CurrentForms() decides each fast form from the bitmaps and settings
// of the moment, deciding anew whenever one of them changes, and the stages only read its answer.
// Two more fast forms live below this room and follow useFastPaths alone: the generator (Random,
// app/app.h) and the update pass's kept dormancy bits (sim/sim.h).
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
struct Forms {
  bool workRows = false;        // buffer's rows read and written directly: a 32-bit memory bitmap of
                                //   the current depth, channels in bytes 0, 1 and 2
  bool shapeSpans = false;      // the current shape drawn as direct lines and spans (shapes.cpp)
  bool brushDiscs = false;      // the brush's discs as direct spans (brush.cpp)
  uint16_t fadeMultiplier = 0;  // the fade as a multiplication, exact for this blurFade; 0: by table
  bool filterShapes = false;    // the filter summed and drawn directly into temp's rows, its discs and
                                //   rings learned (filter.cpp)
  Presentation presentation = PRESENT_LIBRARY;
};
const Forms &CurrentForms();

//---------------------------------------------------------------- Workers (render/workers.cpp)
// How many threads share out the rows of a stage whose result does not depend on their order (the
// fast forms' fade, pixel filter rows and stretch), the caller's among them: DefaultRenderThreads()
// unless set. Tests set it: every split gives the same picture. The reference forms, and every
// stage that takes draws from the generator, stay on the caller's thread.
extern int renderThreads;
void SetRenderThreads(int count);  // renderThreads = count, or the default for 0 and below
// One per processor the process may run on (its affinity), no more than its cgroup's cpu.max quotas
// allow (rounded up), at most 8, at least 1.
int DefaultRenderThreads();
// The same from `allowed` processors and the text of each cpu.max above the process ("max 100000",
// "200000 100000": runtime and period in microseconds).
int RenderThreadsFor(int allowed, const std::vector<std::string> &quotas);
// Rows 0 .. count - 1, each about as much work as a plain pass over `width` pixels, cut into runs of
// consecutive rows, each made by one call work(share, first, end); returns when all are made. A share
// is a thread (the caller's is share 0), numbered below renderThreads, and takes runs one after
// another in no set order; a small job stays one run on the caller's thread. Shares must not share
// out work themselves. The workers start with the first job shared out.
void ShareRows(int count, int width, const std::function<void(int share, int first, int end)> &work);
// The workers ended, asleep as they are between jobs; at exit at the latest.
void StopWorkers();
// Runs `start` with every signal held back, so that the threads it starts (the workers, an encoder's)
// are born holding them: a stop signal is then taken by the main thread alone, one at a time, and the
// first of several sent together is the one its handler keeps.
void WithSignalsHeld(const std::function<void()> &start);

//---------------------------------------------------------------- Caches, each one block above the code using it
// forms.cpp    the chosen Forms and what they were chosen for: renewed when any of that changes.
// plan.cpp     `learned`: the learned stretch, an entry per canvas column and row (at most 8192
//              each); renewed when the picture's or the canvas's size changes.
// spans.cpp    `learned`: the library's disc rows and ring pixels, once per radius up to 1024; the
//              sphere of one lineSize (its disc indices hold (2 * lineSize + 1)^2 entries), renewed
//              when lineSize changes; a bitmap the library's clipped lines are drawn into, as large as
//              the largest bounding box of lines learned (at most 4 MiB).
// ribbon.cpp   `base`: a ribbon's base line per row and column and its lines left to the library,
//              as large as the longest base line (at most 4097 entries each way) and most lines.
// smooth.cpp   `laid`: the smooth stretch's source pixels and weights, an entry per canvas column and
//              row, and per thread two rows of the canvas's width; renewed when a size changes.
// shapes.cpp   `sphereColours`: a sphere's colours, one per disc.
// filter.cpp   `scratch`: the output per 3x3 sum (renewed with the glow and the inversion), per
//              thread column sums and an output row (a pixel per column), a ring of a few rows of
//              sample colours, a row per pixel class, the random radii's choices (one per sample point)
//              and draws (for eight columns of sample points), the candidates per pixel class (renewed
//              with the mode).
// blur.cpp     `scratch`: the fade table (renewed with blurFade every pass) and a partial fade's
//              picks and draws (one per pixel).
// cover.cpp    `pass`: the live records of a pass painted last to first, their runs and the records
//              of each band: as large as the largest such pass so far.
//              `cover`: the pixels taken in the band of such a pass, a bit per pixel
//              (COVER_BAND_ROWS rows of the picture's width), and the band's takes down columns;
//              renewed per band.

//---------------------------------------------------------------- Modes: the filter's and the shapes' tables
// How a mode is chosen and announced: the key that selects it and the status lines it shows.
struct ModeKey {
  int code;          // KEY_*
  const char *top;   // the first status line
  const char *name;  // the second: the mode's name
};

//---------------------------------------------------------------- Shapes (render/shapes.cpp)
struct EntityRecord;  // sim/sim.h
struct PixelRun;
// The rows of buffer a shape is painted into directly: the clip rectangle's, or in a pass painted
// last to first the current band's, whose pixels are then taken as they are painted (covered).
struct Band {
  int top, bottom;
  bool covered;
};
// An entity shape: entityType (SHAPE_*) is its row of ENTITY_SHAPES. Its functions draw record e,
// whose position falls on pixel (x, y), in its colour.
struct Shape {
  ModeKey key;
  void (*drawReference)(const EntityRecord &e, int x, int y, int colour);  // colour from makecol
  // The direct form, where CurrentForms().shapeSpans: into the band's rows, colour from makecol32.
  void (*paint)(const EntityRecord &e, int x, int y, uint32_t colour, const Band &band);
  // Whether the learned shapes its direct form is made of are known for lineSize (spans.cpp); nullptr
  // where it needs none.
  bool (*known)(int lineSize);
  // Painted last to first, either solid, reaching reach() pixels from (x, y) each way and painted in
  // each band it reaches,
  int (*reach)();
  // or as an outline: its pixels inside the clip rectangle appended as runs along rows and down
  // columns; false (nothing appended) when they cannot be listed.
  bool (*runs)(const EntityRecord &e, int x, int y, std::vector<PixelRun> &rows, std::vector<PixelRun> &columns);
};
constexpr int SHAPE_COUNT = 5;
extern const Shape ENTITY_SHAPES[SHAPE_COUNT];
// The pixel a position falls on. Nothing slows a particle down, so one that never ripens speeds up
// without bound and the end of its ribbon leaves the int range, where a plain conversion is
// undefined: beyond it the pixel saturates; inside it this is the truncation toward zero the shapes
// have always used.
inline int ToPixel(double v) {
  if (v >= 2147483648.0) return INT_MAX;
  if (v > -2147483649.0) return static_cast<int>(v);
  return v < 0 ? INT_MIN : 0;
}
void DrawEntities();         // every live record below NUME, in index order, into buffer
void DrawEntitiesInOrder();  // the same, each record painted in turn (not last to first)
void DrawEntity(int index);  // one record in the shape entityType selects

//---------------------------------------------------------------- Fade (render/blur.cpp)
void MotionBlur();           // fades buffer in place; scatters with blurRadius 3 and up
void MotionBlurReference();  // the same through getpixel/putpixel, one pixel at a time

//---------------------------------------------------------------- Filter (render/filter.cpp)
// What each sample point of a filter mode draws into the filter bitmap, in its 3x3 filter output.
enum SampleShape { SAMPLE_NOTHING, SAMPLE_PIXEL, SAMPLE_DISC, SAMPLE_RING };
// A filter mode: antiAliasMode (FILTER_*) is its row of FILTER_MODES.
struct FilterMode {
  ModeKey key;
  SampleShape draws;  // SAMPLE_NOTHING: the work bitmap is shown unfiltered
  int step;           // a sample point every step pixels across and down, black between
  int radius;         // of its discs or rings
  bool larger;        // at random radius + 1 instead: one draw per sample point
};
inline constexpr FilterMode FILTER_MODES[] = {
    // {key, top status line, name}, draws, step, radius, larger
    {{KEY_1, "Filtering disabled.", " "}, SAMPLE_NOTHING, 1, 0, false},
    {{KEY_2, "Filtering enabled.", "Anti-aliasing mode"}, SAMPLE_PIXEL, 1, 0, false},
    {{KEY_3, "Filtering enabled.", "Circular extrapolated anti-aliasing mode"}, SAMPLE_DISC, 2, 2, false},
    {{KEY_4, "Filtering enabled.", "Circular reference mode"}, SAMPLE_RING, 3, 4, false},
    {{KEY_5, "Filtering enabled.", "Disco mode"}, SAMPLE_PIXEL, 2, 0, false},
    {{KEY_6, "Filtering enabled.", "Disco mode II"}, SAMPLE_DISC, 5, 2, false},
    {{KEY_7, "Filtering enabled.", "Water mode"}, SAMPLE_DISC, 2, 2, true},
};
constexpr int FILTER_MODE_COUNT = sizeof FILTER_MODES / sizeof FILTER_MODES[0];
// A filtered row costs about this many plain passes over its width: its rows read, summed and divided.
constexpr int FILTER_ROW_PASSES = 3;
void AntiAlias();            // buffer through the 3x3 filter into temp, in antiAliasMode
void AntiAliasReference();   // the same through getpixel and the library's primitives
// Where CurrentForms().presentation is PRESENT_FILTERED_ROWS: after BeginFilteredRows, row r of what the filter mode would leave
// in temp, made on thread `share` of a shared-out stretch from the picture's rows; valid
// until that thread's next call.
void BeginFilteredRows();
const uint32_t *FilteredRow(int r, int share);

//---------------------------------------------------------------- Brush (render/brush.cpp)
constexpr int BRUSH_LARGEST_RADIUS = 20;  // the brush paints discs of radius 1 to this
extern int brushColor[3];  // the brush's red, green and blue, 92..255, advanced every painted frame
extern int brushStep[3];   // their change per painted frame, -29..29, turned at either end
void InitBrush();          // the six random start draws
void MouseBrush();         // while the right button is held, discs at the pointer and its mirrors

//---------------------------------------------------------------- Presentation (render/present.cpp)
extern BITMAP *canvas;  // the window's picture, ARESX x ARESY, composed here and copied out once
bool CreateCanvas();    // anew at ARESX x ARESY, black; false (the old one kept) when memory runs out
// The canvas anew, black, its rows `pitch` bytes apart from `pixels` (ARESX x ARESY 32-bit pixels in
// the window's own layout, zeroed, kept by the caller): memory the window is shown from, so composing
// the picture is all it takes. False (the old one kept) when memory runs out.
bool CreateCanvasIn(unsigned char *pixels, int pitch);
// The canvas made by CreateCanvasIn moved to other such memory; what it held stays behind. Every frame
// composes the whole canvas anew, so the next frame may be composed there.
void MoveCanvasTo(unsigned char *pixels, int pitch);
// The picture, filtered or not, stretched over the whole canvas (RESX - 1 by RESY - 1 pixels of it,
// as stretch_blit takes them).
void ComposePicture();
// `source` (buffer or temp) stretched over the canvas in the presentation's way.
void StretchToCanvas(BITMAP *source);
// The part of the picture a plain stretch takes (source columns sx .. sx + sw - 1, rows sy .. sy + sh -
// 1, of RESX - 1 by RESY - 1 as stretch_blit takes them) and where on the canvas it lays them: the
// picture's PictureInWindow, black beside it.
struct StretchView {
  int sx, sy, sw, sh;  // in the source
  int dx, dy, dw, dh;  // on the canvas
};
StretchView PlainStretchView();

//---------------------------------------------------------------- The smooth stretch (render/smooth.cpp)
// All of `source` over its PictureInWindow on the canvas, black beside it, each canvas pixel the weighted mean of
// the four source pixels around its centre; in direct rows where the presentation is PRESENT_SMOOTH.
void SmoothToCanvas(BITMAP *source);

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
bool DiscKnown(int radius);  // DiscRows(radius) is not nullptr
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
bool SphereKnown(int size);  // SphereOf(size) is not nullptr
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
