// The presenter: a picture shown in a window through Xlib, the program's own or another program's
// (a screen saver's), through MIT-SHM or a plain upload.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/Xproto.h>
#include <X11/extensions/shmproto.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/program.h"
#include "render/render.h"

// How the picture's pixels (0x00RRGGBB) become the image's.
enum Conversion {
  COPY,       // the same layout: the bytes as they are
  OPAQUE,     // the same layout with the top byte the window's alpha: set to opaque
  BY_CHANNEL  // any other true-colour layout: each channel scaled into the window's mask
};

// An image of the canvas's size; its pixels in a segment the server shares while `shared`, which the
// server knows by the segment's address.
struct SharedImage {
  XImage *image = nullptr;
  XShmSegmentInfo segment = {};
  bool shared = false;
};

// The target and what showing the canvas there takes. Where the server shares memory with us and the
// window's pixels are laid out as the picture's, the canvas lives in one of two shared images: it is
// composed in images[composing] while the server may still read the other, put last; otherwise the
// canvas is converted into images[0] and put from there, the put waited for.
static struct {
  Display *display = nullptr;
  Window target = 0;
  Visual *visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  int width = 0, height = 0;  // the target's, as the server last reported it
  bool lost = false;          // the target was destroyed
  bool adopted = false;       // the program's own window, whose errors are the library's
  XErrorHandler previousHandler = nullptr;
  int shmRequests = 0;        // MIT-SHM's major request number; 0 when the server lacks it
  bool shmRefused = false;    // the server could not attach our segment: it runs elsewhere
  Conversion conversion = COPY;
  unsigned long channelBits[3][256];  // BY_CHANNEL: red, green and blue values placed in the
                                      //   window's pixel; red's also carry the alpha bits
  SharedImage images[2];
  bool holdsCanvas = false;
  int composing = 0;
  bool putUnconfirmed = false;  // the server may still be reading the other image
} presenter;

// The server's own stretch (ServerStretchReady): Render's pictures of the target and of the row
// picture's rows, and the layout last learned, with the runs of window rows each row fills.
static struct {
  bool asked = false;  // whether the target's server offers Render was asked
  int renderRequests = 0;  // Render's major request number; 0 without it
  XRenderPictFormat *format = nullptr;  // the target's visual's
  Picture target = 0;
  bool failed = false;  // a Render request failed
  // The layout learned: the canvas's size and its PictureRows.
  int width = -1, height = -1, top = 0, rowsHigh = 0, count = 0;
  std::vector<int> rows;
  bool exact = false;  // the server was seen to show the program's rows
  std::vector<RowRun> runs;
  SharedImage rowImages[2];      // composed in alternately, as the canvas's images are
  std::vector<Pixmap> pixmaps;   // the row picture on the server, a pixmap one row high per row
  std::vector<Picture> pictures;
  bool lastScaled = false;   // the last frame shown was stretched by the server
  int shownBand = 0;         // its rows put from the canvas
} scaling;

// Every shared-memory segment of the process is made here, the library's for its window included,
// as this definition stands in for the C library's. The library asks for one that every local user
// may read and write (the picture on the screen): it is the user's alone. A segment outlives its
// process unless it is marked for removal, and the system's few thousand run out; the server refuses
// to attach one already marked, so each is remembered from the moment it exists until it is marked.
static std::atomic<int> unmarkedSegments[8];

extern "C" int shmget(key_t key, size_t size, int flags) {
  const int id = static_cast<int>(syscall(SYS_shmget, key, size, (flags & ~0777) | 0600));
  for (std::atomic<int> &slot : unmarkedSegments) {
    int empty = 0;
    if (id >= 0 && key == IPC_PRIVATE && slot.compare_exchange_strong(empty, id + 1)) break;
  }
  return id;
}

// Marked, a segment goes when the last of us and the server lets go, however the process ends.
void MarkSegmentsForRemoval() {
  for (std::atomic<int> &slot : unmarkedSegments) {
    const int id = slot.exchange(0) - 1;
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

static std::string Hex(unsigned long id) {
  char text[24];
  snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// Errors about the target mean it is gone: every upload to it fails from then on, and they are no
// news after the first. An attach of our segment that fails means a server on another machine.
// Anything else goes where it went before (WatchWindow's handler).
static int OnTargetXError(Display *connection, XErrorEvent *error) {
  const bool aboutTarget = error->resourceid == presenter.target &&
                           (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (!presenter.adopted && (presenter.lost || aboutTarget)) {
    presenter.lost = true;
    return 0;
  }
  if (scaling.renderRequests && error->request_code == scaling.renderRequests) {
    scaling.failed = true;
    return 0;
  }
  if (presenter.shmRequests && error->request_code == presenter.shmRequests && error->minor_code == X_ShmAttach) {
    presenter.shmRefused = true;
    return 0;
  }
  return presenter.previousHandler ? presenter.previousHandler(connection, error) : 0;
}

// What the visual's pixels cannot be: the picture is drawn in true colour only.
static const char *Unshowable(const XWindowAttributes &attributes) {
  if (attributes.c_class == InputOnly) return "is input-only: nothing can be drawn in it";
  if (attributes.visual->c_class != TrueColor) return "shows its colours through a palette; kivra needs true colour";
  return nullptr;
}

// Takes the window's visual, size and a graphics context for it, and of another program's window only
// the structure's news (the keyboard and the mouse stay the owner's); false with `error` set when it
// is no window, or one that cannot show the picture.
bool OpenTarget(_XDisplay *connection, unsigned long window, bool adopted, std::string *error) {
  presenter.display = connection;
  presenter.target = window;
  presenter.adopted = adopted;
  presenter.lost = false;
  presenter.previousHandler = XSetErrorHandler(OnTargetXError);
  XWindowAttributes attributes;
  // An ID that names no window fails here, with the error noted as a lost target.
  const bool found = XGetWindowAttributes(connection, window, &attributes) != 0 && !presenter.lost;
  const char *unshowable = found ? Unshowable(attributes) : nullptr;
  if (!found || unshowable) {
    *error = found ? "window " + Hex(window) + " " + unshowable : "no window " + Hex(window);
    XSetErrorHandler(presenter.previousHandler);
    return false;
  }
  presenter.visual = attributes.visual;
  presenter.depth = attributes.depth;
  presenter.width = attributes.width;
  presenter.height = attributes.height;
  presenter.gc = XCreateGC(connection, window, 0, nullptr);
  int firstEvent = 0, firstError = 0;
  if (!XQueryExtension(connection, "MIT-SHM", &presenter.shmRequests, &firstEvent, &firstError)) {
    presenter.shmRequests = 0;
  }
  presenter.shmRefused = false;
  if (!adopted) XSelectInput(connection, window, StructureNotifyMask);
  XSync(connection, False);
  return true;
}

bool TargetOpened() { return presenter.target != 0 && !presenter.adopted; }

bool TargetSize(int *width, int *height) {
  XEvent event;
  while (!presenter.lost && XCheckWindowEvent(presenter.display, presenter.target, StructureNotifyMask, &event)) {
    if (event.type == ConfigureNotify) {
      presenter.width = event.xconfigure.width;
      presenter.height = event.xconfigure.height;
    } else if (event.type == DestroyNotify) {
      presenter.lost = true;
    }
  }
  *width = presenter.width;
  *height = presenter.height;
  return !presenter.lost;
}

// Each channel's 256 values in the window's mask, rounded down as the library's own conversion does.
static void MapChannels(const XImage *image, unsigned long alpha) {
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int c = 0; c < 3; c++) {
    const int shift = masks[c] ? __builtin_ctzl(masks[c]) : 0;
    const unsigned long top = masks[c] >> shift;
    for (unsigned long v = 0; v < 256; v++) {
      presenter.channelBits[c][v] = (v * top / 255) << shift | (c == 0 ? alpha : 0);
    }
  }
}

// Decided anew for each image, by its layout: a display on another machine may order bytes otherwise.
static void ChooseConversion(const XImage *image) {
  const int depth = presenter.depth;
  const unsigned long all = depth >= 32 ? 0xFFFFFFFFul : (1ul << depth) - 1;
  const unsigned long alpha = all & ~(image->red_mask | image->green_mask | image->blue_mask);
  const bool sameLayout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  if (sameLayout && alpha == 0) {
    presenter.conversion = COPY;
  } else if (sameLayout && alpha == 0xFF000000) {
    presenter.conversion = OPAQUE;
  } else {
    presenter.conversion = BY_CHANNEL;
    MapChannels(image, alpha);
  }
}

static void DropImage(SharedImage *s) {
  if (!s->image) return;
  if (s->shared) {
    XShmDetach(presenter.display, &s->segment);
    shmdt(s->segment.shmaddr);
    s->image->data = nullptr;
  }
  XDestroyImage(s->image);
  *s = {};
}

static void ForgetScaledLayout();

static void DropImages() {
  // The server may still read one: a round trip, and it is done with both.
  if (presenter.putUnconfirmed) XSync(presenter.display, False);
  presenter.putUnconfirmed = false;
  ForgetScaledLayout();
  for (SharedImage &s : presenter.images) DropImage(&s);
  presenter.holdsCanvas = false;
}

// An image in a segment the server attaches; false (and nothing kept) when it cannot.
static bool MakeSharedImage(SharedImage *s, int width, int height) {
  Display *display = presenter.display;
  s->image = XShmCreateImage(display, presenter.visual, presenter.depth, ZPixmap, nullptr, &s->segment, width, height);
  if (!s->image) return false;
  s->segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s->image->bytes_per_line) * height, IPC_CREAT | 0600);
  void *memory = s->segment.shmid < 0 ? reinterpret_cast<void *>(-1) : shmat(s->segment.shmid, nullptr, 0);
  if (memory != reinterpret_cast<void *>(-1)) {
    s->segment.shmaddr = s->image->data = static_cast<char *>(memory);
    s->segment.readOnly = True;
    XShmAttach(display, &s->segment);
    XSync(display, False);
  }
  MarkSegmentsForRemoval();
  s->shared = memory != reinterpret_cast<void *>(-1) && !presenter.shmRefused;
  if (s->shared) return true;
  if (memory != reinterpret_cast<void *>(-1)) shmdt(memory);
  s->image->data = nullptr;
  DropImage(s);
  return false;
}

// An image in our own memory, uploaded with each put: a server on another machine.
static bool MakePlainImage(SharedImage *s, int width, int height) {
  s->image = XCreateImage(presenter.display, presenter.visual, presenter.depth, ZPixmap, 0, nullptr, width, height, 32, 0);
  if (!s->image) return false;
  s->image->data = static_cast<char *>(malloc(static_cast<size_t>(s->image->bytes_per_line) * height));
  if (s->image->data) return true;
  DropImage(s);
  return false;
}

static bool ShareMemory() { return presenter.shmRequests && !presenter.shmRefused; }

// The canvas's pixels as the library packs them: the window's layout where they are 32 bits with red
// in bits 16..23.
static bool CanvasInWindowLayout() {
  return bitmap_color_depth(canvas) == 32 && makecol32(255, 0, 0) == 0xFF0000 && makecol32(0, 255, 0) == 0xFF00 &&
         makecol32(0, 0, 255) == 0xFF;
}

bool HoldCanvas() {
  DropImages();
  SharedImage *images = presenter.images;
  if (!CanvasInWindowLayout() || !ShareMemory() || !MakeSharedImage(&images[0], ARESX, ARESY)) return false;
  ChooseConversion(images[0].image);
  const bool both = presenter.conversion == COPY && MakeSharedImage(&images[1], ARESX, ARESY) &&
                    CreateCanvasIn(reinterpret_cast<unsigned char *>(images[0].image->data), images[0].image->bytes_per_line);
  if (!both) {
    DropImages();
    return false;
  }
  presenter.holdsCanvas = true;
  presenter.composing = 0;
  return true;
}

bool PrepareImages() {
  if (HoldCanvas()) return true;
  SharedImage *image = &presenter.images[0];
  if (!(ShareMemory() && MakeSharedImage(image, ARESX, ARESY)) && !MakePlainImage(image, ARESX, ARESY)) return false;
  ChooseConversion(image->image);
  return true;
}

static void ConvertRow(const uint32_t *from, int y, int width) {
  XImage *image = presenter.images[0].image;
  if (presenter.conversion == BY_CHANNEL) {
    const auto &bits = presenter.channelBits;
    for (int x = 0; x < width; x++) {
      const uint32_t p = from[x];
      XPutPixel(image, x, y, bits[0][(p >> 16) & 0xFF] | bits[1][(p >> 8) & 0xFF] | bits[2][p & 0xFF]);
    }
    return;
  }
  auto *to = reinterpret_cast<uint32_t *>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
  if (presenter.conversion == COPY) {
    memcpy(to, from, static_cast<size_t>(width) * sizeof(uint32_t));
  } else {
    for (int x = 0; x < width; x++) to[x] = from[x] | 0xFF000000u;
  }
}

static void PutArea(const SharedImage &s, int x, int y, int width, int height) {
  if (s.shared) {
    XShmPutImage(presenter.display, presenter.target, presenter.gc, s.image, x, y, x, y, width, height, False);
  } else {
    XPutImage(presenter.display, presenter.target, presenter.gc, s.image, x, y, x, y, width, height);
  }
}

// The image composed in was put (`scaled` by the server or not), not waited for; the canvas moves to
// the other, whose last put the server has finished by the time the round trip before the next put
// returns.
static void ComposeInOtherImage(bool scaled) {
  XFlush(presenter.display);
  presenter.putUnconfirmed = true;
  scaling.lastScaled = scaled;
  presenter.composing ^= 1;
  const XImage *next = presenter.images[presenter.composing].image;
  MoveCanvasTo(reinterpret_cast<unsigned char *>(next->data), next->bytes_per_line);
}

void PresentCanvas() {
  if (presenter.lost) return;
  if (presenter.holdsCanvas) {
    if (presenter.putUnconfirmed) XSync(presenter.display, False);
    const SharedImage &shown = presenter.images[presenter.composing];
    PutArea(shown, 0, 0, shown.image->width, shown.image->height);
    ComposeInOtherImage(false);
    return;
  }
  for (int y = 0; y < canvas->h; y++) ConvertRow(reinterpret_cast<const uint32_t *>(canvas->line[y]), y, canvas->w);
  PutArea(presenter.images[0], 0, 0, canvas->w, canvas->h);
  // The server has read a shared image before the next frame writes it, and an error about the
  // target is known now.
  XSync(presenter.display, False);
}

static void DrawScaledPicture(const SharedImage &canvasImage, int band);

void RedrawArea(int x, int y, int width, int height) {
  if (!presenter.holdsCanvas) return;
  const SharedImage &shown = presenter.images[presenter.composing ^ 1];
  if (scaling.lastScaled) {
    // The rows of the last frame are still on the server: the frame is drawn again whole.
    DrawScaledPicture(shown, scaling.shownBand);
    XFlush(presenter.display);
    return;
  }
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = std::min(width, shown.image->width - x);
  height = std::min(height, shown.image->height - y);
  if (width > 0 && height > 0) PutArea(shown, x, y, width, height);
}

void CloseTarget() {
  DropImages();
  if (scaling.target) XRenderFreePicture(presenter.display, scaling.target);
  scaling = {};
  if (!presenter.lost) XClearWindow(presenter.display, presenter.target);
  XFreeGC(presenter.display, presenter.gc);
  XSync(presenter.display, False);
  XSetErrorHandler(presenter.previousHandler);
  presenter.gc = nullptr;
  presenter.target = 0;
}

//---------------------------------------------------------------- The server's own stretch
// Where no test or benchmark says otherwise.
bool serverScalingAllowed = !getenv("KIVRA_SERVER_SCALING") || strcmp(getenv("KIVRA_SERVER_SCALING"), "0") != 0;

std::vector<RowRun> RowRuns(const std::vector<int> &rows, int top) {
  std::vector<RowRun> runs;
  for (int k = 0; k < static_cast<int>(rows.size()); k++) {
    if (runs.empty() || runs.back().row != rows[k]) runs.push_back({rows[k], top + k, top + k});
    runs.back().end = top + k + 1;
  }
  return runs;
}

static void FreeRowPictures() {
  Display *display = presenter.display;
  for (Picture picture : scaling.pictures) XRenderFreePicture(display, picture);
  for (Pixmap pixmap : scaling.pixmaps) XFreePixmap(display, pixmap);
  scaling.pictures.clear();
  scaling.pixmaps.clear();
  for (SharedImage &s : scaling.rowImages) DropImage(&s);
}

static void ForgetScaledLayout() {
  FreeRowPictures();
  scaling.width = -1;
  scaling.exact = false;
  scaling.lastScaled = false;
}

// Render 0.6 and up; the target's visual must have a format.
static void AskForRender() {
  scaling.asked = true;
  Display *display = presenter.display;
  int firstEvent = 0, firstError = 0, major = 0, minor = 0;
  if (!XQueryExtension(display, "RENDER", &scaling.renderRequests, &firstEvent, &firstError) ||
      !XRenderQueryVersion(display, &major, &minor) || (major == 0 && minor < 6)) {
    scaling.renderRequests = 0;
    return;
  }
  scaling.format = XRenderFindVisualFormat(display, presenter.visual);
  if (scaling.format) scaling.target = XRenderCreatePicture(display, presenter.target, scaling.format, 0, nullptr);
}

// Each row of the row picture to the server, into a pixmap of its own.
static void UploadRows(const SharedImage &rows) {
  for (int j = 0; j < scaling.count; j++) {
    XShmPutImage(presenter.display, scaling.pixmaps[j], presenter.gc, rows.image, 0, j, 0, 0, scaling.width, 1, False);
  }
}

// Window rows from `band` down, each run of rows from its picture row: a picture one row high that
// repeats, untransformed, so that every pixel is its row's pixel, copied. `width` columns from the
// left of `into`: the target's, or a strip of one to learn from.
static void RepeatRows(Picture into, int band, int width) {
  for (const RowRun &run : scaling.runs) {
    const int first = std::max(run.first, band);
    if (first >= run.end) continue;
    XRenderComposite(presenter.display, PictOpSrc, scaling.pictures[run.row], None, into, 0, 0, 0, 0, 0, first, width,
                     run.end - first);
  }
}

// Row j of the row picture made of the value j + 1 and repeated into a column, which is read back:
// the server shows exactly the rows the program's stretch takes, or the layout is left to it.
static bool ShowsTheRowsExactly() {
  Display *display = presenter.display;
  XImage *image = scaling.rowImages[0].image;
  for (int j = 0; j < scaling.count; j++) {
    auto *row = reinterpret_cast<uint32_t *>(image->data + static_cast<size_t>(j) * image->bytes_per_line);
    std::fill_n(row, scaling.width, static_cast<uint32_t>(j + 1));
  }
  UploadRows(scaling.rowImages[0]);
  const Pixmap column = XCreatePixmap(display, presenter.target, 1, scaling.height, presenter.depth);
  const Picture columnPicture = XRenderCreatePicture(display, column, scaling.format, 0, nullptr);
  RepeatRows(columnPicture, 0, 1);
  XImage *read = XGetImage(display, column, 0, 0, 1, scaling.height, AllPlanes, ZPixmap);
  bool exact = read != nullptr && !scaling.failed;
  for (int k = 0; exact && k < scaling.rowsHigh; k++) {
    exact = XGetPixel(read, 0, scaling.top + k) == static_cast<unsigned long>(scaling.rows[k] + 1);
  }
  if (read) XDestroyImage(read);
  XRenderFreePicture(display, columnPicture);
  XFreePixmap(display, column);
  XSync(display, False);
  return exact && !scaling.failed;
}

// Two requests a picture row (its upload and its run) cost more than composing and putting the rows
// they stand for, below about this many window pixels a picture row (measured on two cores:
// 640x480 and 1000x750 lost, 1280x960 and up won; docs/performance.md).
static const int64_t LEAST_PIXELS_A_ROW = 8000;

// The row picture's images and the pixmaps for the layout, tried on the server.
static void LearnLayout(const PictureRows &rows) {
  ForgetScaledLayout();
  scaling.width = ARESX;
  scaling.height = ARESY;
  scaling.top = rows.top;
  scaling.rowsHigh = rows.height;
  scaling.count = rows.count;
  scaling.rows = *rows.rows;
  scaling.runs = RowRuns(scaling.rows, rows.top);
  scaling.failed = false;
  const bool pays = static_cast<int64_t>(ARESX) * rows.height >= LEAST_PIXELS_A_ROW * rows.count;
  if (!pays || !MakeSharedImage(&scaling.rowImages[0], ARESX, rows.count) ||
      !MakeSharedImage(&scaling.rowImages[1], ARESX, rows.count)) {
    return;
  }
  Display *display = presenter.display;
  XRenderPictureAttributes repeat = {};
  repeat.repeat = RepeatNormal;
  for (int j = 0; j < rows.count; j++) {
    scaling.pixmaps.push_back(XCreatePixmap(display, presenter.target, ARESX, 1, presenter.depth));
    scaling.pictures.push_back(
        XRenderCreatePicture(display, scaling.pixmaps.back(), scaling.format, CPRepeat, &repeat));
  }
  scaling.exact = ShowsTheRowsExactly();
  // The layout stays learned, left to the program's own stretch.
  if (!scaling.exact) FreeRowPictures();
}

static bool SameLayout(const PictureRows &rows) {
  return scaling.width == ARESX && scaling.height == ARESY && scaling.top == rows.top &&
         scaling.rowsHigh == rows.height && scaling.count == rows.count && scaling.rows == *rows.rows;
}

// Only onto the canvas's own images, which are in the target's layout.
bool ServerStretchReady() {
  PictureRows rows;
  if (!serverScalingAllowed || !presenter.holdsCanvas || presenter.lost || !PlainPictureRows(&rows)) return false;
  if (!scaling.asked) AskForRender();
  if (!scaling.target) return false;
  if (!SameLayout(rows)) LearnLayout(rows);
  return scaling.exact && !scaling.failed;
}

void ComposeRowPicture(int band) {
  const XImage *rows = scaling.rowImages[presenter.composing].image;
  ComposeForServer(band, reinterpret_cast<unsigned char *>(rows->data), rows->bytes_per_line);
}

// The overlay's rows first, put from the canvas's image: the frame's top. Then the bars above and below
// the picture black, and the rows between repeated, top to bottom: a capture between two requests sees
// the top of this frame over the rest of the last one.
static void DrawScaledPicture(const SharedImage &canvasImage, int band) {
  Display *display = presenter.display;
  const XRenderColor black = {0, 0, 0, 0xFFFF};
  const int barEnd = std::max(band, scaling.top), below = std::max(band, scaling.top + scaling.rowsHigh);
  if (band > 0) PutArea(canvasImage, 0, 0, ARESX, band);
  if (barEnd > band) XRenderFillRectangle(display, PictOpSrc, scaling.target, &black, 0, band, ARESX, barEnd - band);
  RepeatRows(scaling.target, band, ARESX);
  if (below < ARESY) XRenderFillRectangle(display, PictOpSrc, scaling.target, &black, 0, below, ARESX, ARESY - below);
}

void ShowScaledPicture(int band) {
  if (presenter.lost) return;
  if (presenter.putUnconfirmed) XSync(presenter.display, False);
  UploadRows(scaling.rowImages[presenter.composing]);
  DrawScaledPicture(presenter.images[presenter.composing], band);
  scaling.shownBand = band;
  ComposeInOtherImage(true);
}
