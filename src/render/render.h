// The picture's making and showing as the rest of the program sees it: the frame's drawing stages,
// the window-sized canvas the picture is composed on, the modes' tables the keys and the tour loop
// over, and the worker threads. What the room's files share among themselves is render/internal.h.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

//---------------------------------------------------------------- The frame's drawing stages
void DrawEntities();  // every live record below NUME, in index order, into buffer (shapes.cpp)
void DrawEntitiesInOrder();  // the same, each record painted in turn, never last to first (shapes.cpp)
void MouseBrush();    // while the right button is held, discs at the pointer and its mirrors (brush.cpp)
void InitBrush();     // the brush's six random start draws (brush.cpp)
void MotionBlur();    // fades buffer in place; scatters with blurRadius 3 and up (blur.cpp)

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
// With `glow` above 0, a halo around the canvas's lit pixels added inside the picture's area, the bars
// beside it left black (render/glow.cpp); ComposePicture ends with it.
void AddGlow();

// The plain stretch as whole rows, for a window server that repeats rows itself: the canvas rows
// top .. top + height - 1 show the picture (the rest are black bars), canvas row top + k being row
// (*rows)[k] of a row picture of `count` rows, each a canvas row (its side bars black).
struct PictureRows {
  int top, height, count;
  const std::vector<int> *rows;
};
// False where the picture does not take the plain learned stretch (smooth, or the library's own).
bool PlainPictureRows(PictureRows *out);
// With PlainPictureRows: the picture made (filtered, where a filter mode is on), the canvas's top
// `band` rows composed as ComposePicture composes them, and the row picture's rows written `pitch`
// bytes apart from `pixels`.
void ComposeForServer(int band, unsigned char *pixels, int pitch);

//---------------------------------------------------------------- Modes: the filter's and the shapes' tables
// How a mode is chosen and announced: the key that selects it and the status lines it shows.
struct ModeKey {
  int code;          // KEY_*
  const char *top;   // the first status line
  const char *name;  // the second: the mode's name
};

// The shapes (render/shapes.cpp).
struct EntityRecord;  // sim/sim.h
struct Band;          // render/internal.h
struct PixelRun;      // render/internal.h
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
extern const Shape ENTITY_SHAPES[];
extern const int SHAPE_COUNT;  // ENTITY_SHAPES's rows, counted where they are written

// The filter (render/filter.cpp).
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

//---------------------------------------------------------------- Workers (render/workers.cpp)
// How many threads share out the rows of a stage whose result does not depend on their order (the
// fast forms' fade, the pixel filter modes' rows, the stretch with every filter mode's rows it
// takes, and the glow on a large canvas), the caller's among them: DefaultRenderThreads() unless
// set. Tests set it: every split gives the same picture. The reference forms, and every stage that
// takes draws from the generator, stay on the caller's thread.
extern int renderThreads;
void SetRenderThreads(int count);  // renderThreads = count, or the default for 0 and below
// One per processor the process may run on (its affinity), no more than its cgroup's cpu.max quotas
// allow (rounded up), at most 8, at least 1.
int DefaultRenderThreads();
// The same from `allowed` processors and the text of each cpu.max above the process ("max 100000",
// "200000 100000": runtime and period in microseconds).
int RenderThreadsFor(int allowed, const std::vector<std::string> &quotas);
// The workers ended, asleep as they are between jobs; at exit at the latest.
void StopRenderWorkers();
// Runs `start` with every signal held back, so that the threads it starts (the workers, an encoder's)
// are born holding them: a stop signal is then taken by the main thread alone, one at a time, and the
// first of several sent together is the one its handler keeps.
void WithSignalsHeld(const std::function<void()> &start);
