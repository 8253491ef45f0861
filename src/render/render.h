// Rendering effects: entity shapes, motion blur, neighbourhood filter and the mouse brush.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

//---------------------------------------------------------------- Shapes (render/shapes.cpp)
void DrawEntities();         // every live record below NUME, in index order, into buffer
void DrawEntity(int index);  // one record in the shape entityType selects

//---------------------------------------------------------------- Fade (render/blur.cpp)
void MotionBlur();           // fades buffer in place; scatters with blurRadius 3 and up
void MotionBlurReference();  // the same through getpixel/putpixel, one pixel at a time
// The frame's form: a plain fade of every pixel is only owed, and the presentation applies it as it
// reads buffer (SettleFadeRow), saving a pass over the picture; the rest as MotionBlur.
void MotionBlurBeforePresenting();
void SettleFadeRow(int r);  // row r of buffer faded as owed, once
void SettleFade();          // every row, and nothing owed any more

//---------------------------------------------------------------- Filter (render/filter.cpp)
void AntiAlias();            // buffer through the 3x3 filter into temp, in antiAliasMode
void AntiAliasReference();   // the same through getpixel and the library's primitives
// The pixel modes' picture stretched straight onto the canvas, each row of it made only where the
// stretch takes one, the filter bitmap left as it was; false, with nothing drawn, where it may not.
bool AntiAliasToCanvas();

//---------------------------------------------------------------- Brush (render/brush.cpp)
extern int brushColor[3];  // the brush's red, green and blue, 92..255, advanced every painted frame
extern int brushStep[3];   // their change per painted frame, -29..29, turned at either end
void InitBrush();          // the six random start draws
void MouseBrush();         // while the right button is held, discs at the pointer and its mirrors

//---------------------------------------------------------------- Direct rows (render/pixels.cpp)
// The fast forms give bit-identical results to their reference forms; they run only where rows may be
// read and written directly: while useFastPaths is on and `bmp` is a 32-bit memory bitmap of the
// current depth with its channels in bytes 0, 1 and 2.
bool DirectPixels(BITMAP *bmp);

//---------------------------------------------------------------- Direct spans (render/spans.cpp)
// For bitmaps where DirectPixels holds. The library's own circlefill and circle are drawn once per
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
// circlefill for a radius whose disc is known (DiscRows not nullptr).
void FillDisc(BITMAP *bmp, int x, int y, int radius, int colour);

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
void FillPixels(uint32_t *row, int count, uint32_t colour);
// Every channel byte b of count pixels becomes (b * multiplier) >> 16, the top byte 0.
void FadePixels(uint32_t *row, int count, uint16_t multiplier);
// Rows of a shape centred on (x, y) in the colours its pixels index, clipped to columns left .. right
// and rows top .. bottom: row dy (-size .. size) spans x - extent[dy + size] .. x + extent[dy + size]
// (none when negative) and pixel x + dx takes palette[indices[(dy + size) * (2 * size + 1) + dx + size]];
// indices must be followed by 64 zeros.
void PaintIndexed(uint8_t *const *lines, int x, int y, int size, const int *extent, const uint32_t *indices,
                  const uint32_t *palette, int left, int top, int right, int bottom);
// The instruction set the kernels run on (a Highway target bit).
int64_t SimdTarget();

//---------------------------------------------------------------- Painting last to first (render/cover.cpp)
// Shapes that only write their colour may be painted in reverse order, each pixel by the first
// shape to reach it: the picture is the one the forward order leaves. BeginCover starts such a pass
// over a w x h bitmap (false when w is too wide for it).
bool BeginCover(int w, int h);
// The next run of pixels not yet taken in row y, from *from to at most last (both inside the
// bitmap): stores it in *from .. *to, marks it taken and returns true; false when none is left.
bool TakeRun(int y, int *from, int last, int *to);
