// The motion ribbon: its lines drawn in order, and the pixels they light as row and column runs.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "render/internal.h"

// Inside the work bitmap's clip rectangle, where fastline draws a line whole.
static bool Inside(int x, int y) { return x >= buffer->cl && y >= buffer->ct && x < buffer->cr && y < buffer->cb; }

// A ribbon's lines are offset by up to lineSize - 1 pixels; a saturated end point stays saturated.
static int Offset(int v, int by) { return v > INT_MAX - by ? INT_MAX : v + by; }

// fastline's pixels for a line whose ends both lie inside the work bitmap: Bresenham along the
// major axis from (x, y), stepping the minor axis whenever the decision term is not negative
// (matched to the library over every direction and length by the tests). `visit` takes each pixel.
template <typename Visit>
static void StepLine(int x, int y, int x2, int y2, Visit visit) {
  const int sx = x2 < x ? -1 : 1, sy = y2 < y ? -1 : 1;
  const int ax = std::abs(x2 - x), ay = std::abs(y2 - y);
  const int major = ax >= ay ? ax : ay, minor = ax >= ay ? ay : ax;
  int d = 2 * minor - major;
  for (int i = 0; i <= major; i++) {
    visit(x, y);
    const bool step = d >= 0;
    d += step ? 2 * (minor - major) : 2 * minor;
    if (ax >= ay) {
      x += sx;
      if (step) y += sy;
    } else {
      y += sy;
      if (step) x += sx;
    }
  }
}

static void Line(int x, int y, int x2, int y2, int colour, bool direct) {
  if (!direct || !Inside(x, y) || !Inside(x2, y2)) {
    fastline(buffer, x, y, x2, y2, colour);
    return;
  }
  uint32_t *const *rows = reinterpret_cast<uint32_t *const *>(buffer->line);
  StepLine(x, y, x2, y2, [rows, colour](int px, int py) { rows[py][px] = static_cast<uint32_t>(colour); });
}

void DrawRibbon(int x, int y, int x2, int y2, int colour, bool direct) {
  Line(x, y, x2, y2, colour, direct);
  for (int i = 1; i < lineSize; i++) {
    Line(Offset(x, i), y, Offset(x2, i), y2, colour, direct);
    Line(x, Offset(y, i), x2, Offset(y2, i), colour, direct);
  }
}

// Longer base lines are left to drawing in order: their pixels would take long to list.
static constexpr int64_t MAX_RUN_STEP = 4096;

// The base line's pixels from (0, 0) to (dx, dy), per row and per column: the line crosses each
// row (and column) in one run, from lo to hi. Entry k is row (column) k + min(0, dy) (dx).
struct Reach {
  int lo = INT_MAX, hi = INT_MIN;
};
static struct {
  std::vector<Reach> byRow, byColumn;
  std::vector<LineEnds> lines;  // a sweep's lines left to the library
} base;

static void LearnBase(int dx, int dy) {
  base.byRow.assign(std::abs(dy) + 1, Reach());
  base.byColumn.assign(std::abs(dx) + 1, Reach());
  const int row0 = std::min(0, dy), column0 = std::min(0, dx);
  StepLine(0, 0, dx, dy, [row0, column0](int px, int py) {
    Reach &r = base.byRow[py - row0];
    r.lo = std::min(r.lo, px);
    r.hi = std::max(r.hi, px);
    Reach &c = base.byColumn[px - column0];
    c.lo = std::min(c.lo, py);
    c.hi = std::max(c.hi, py);
  });
}

// One of the ribbon's sweeps: the base line and its copies shifted by 1 .. n pixels along one axis
// (x for `rows`, whose runs lie along rows; y otherwise), in coordinates named along and across that
// axis. A copy inside the clip rectangle is drawn directly, one that reaches over its edge by the
// library; one wholly outside lights nothing.
struct Sweep {
  bool rows;
  int64_t along, across;          // the base line's start
  int64_t alongEnd, acrossEnd;    // and end
  int64_t alongLo, alongHi;       // the clip rectangle along the axis: alongLo .. alongHi - 1
  int64_t acrossLo, acrossHi;     // and across it
  const std::vector<Reach> *runs;  // the base line's run along the axis at each across offset
};

static PixelRun MakeRun(int64_t at, int64_t from, int64_t to) {
  return {static_cast<int>(at), static_cast<int>(from), static_cast<int>(to)};
}

static void AddLibraryLines(const Sweep &s, int64_t first, int64_t last) {
  for (int64_t i = first; i <= last; i++) {
    LineEnds l = {static_cast<int>(s.along + i), static_cast<int>(s.across), static_cast<int>(s.alongEnd + i),
                  static_cast<int>(s.acrossEnd)};
    if (!s.rows) l = {l.y1, l.x1, l.y2, l.x2};
    base.lines.push_back(l);
  }
}

// The sweep's direct copies as runs along the axis (one per across offset of the base line), its
// library copies into base.lines.
static void SweepRuns(const Sweep &s, int64_t n, std::vector<PixelRun> &out) {
  const int64_t lo = std::min(s.along, s.alongEnd), hi = std::max(s.along, s.alongEnd);
  const int64_t acrossMin = std::min(s.across, s.acrossEnd), acrossMax = std::max(s.across, s.acrossEnd);
  if (acrossMax < s.acrossLo || acrossMin >= s.acrossHi) return;
  // Copies that reach the clip rectangle at all, and those inside it.
  const int64_t reachFirst = std::max<int64_t>(0, s.alongLo - hi), reachLast = std::min(n, s.alongHi - 1 - lo);
  int64_t first = std::max<int64_t>(0, s.alongLo - lo), last = std::min(n, s.alongHi - 1 - hi);
  if (acrossMin < s.acrossLo || acrossMax >= s.acrossHi) {
    first = reachFirst;
    last = first - 1;
  }
  if (first > last) {
    AddLibraryLines(s, reachFirst, reachLast);
    return;
  }
  AddLibraryLines(s, reachFirst, first - 1);
  AddLibraryLines(s, last + 1, reachLast);
  for (size_t k = 0; k < s.runs->size(); k++) {
    const Reach &r = (*s.runs)[k];
    out.push_back(MakeRun(acrossMin + static_cast<int64_t>(k), s.along + r.lo + first, s.along + r.hi + last));
  }
}

bool RibbonRuns(int x, int y, int x2, int y2, std::vector<PixelRun> &rows, std::vector<PixelRun> &columns) {
  const int64_t n = lineSize > 1 ? lineSize - 1 : 0;
  const int64_t cl = buffer->cl, ct = buffer->ct, cr = buffer->cr, cb = buffer->cb;
  const int64_t xMin = std::min(x, x2), xMax = std::max(x, x2), yMin = std::min(y, y2), yMax = std::max(y, y2);
  if (xMax + n < cl || xMin >= cr || yMax + n < ct || yMin >= cb) return true;
  if (xMax - xMin > MAX_RUN_STEP || yMax - yMin > MAX_RUN_STEP) return false;
  LearnBase(x2 - x, y2 - y);
  // The base line is its own copy shifted by 0 in both sweeps.
  const size_t rowCount = rows.size(), columnCount = columns.size();
  base.lines.clear();
  SweepRuns({true, x, y, x2, y2, cl, cr, ct, cb, &base.byRow}, n, rows);
  SweepRuns({false, y, x, y2, x2, ct, cb, cl, cr, &base.byColumn}, n, columns);
  if (!base.lines.empty() && !LibraryLineRuns(buffer, base.lines, rows)) {
    rows.resize(rowCount);
    columns.resize(columnCount);
    return false;
  }
  return true;
}
