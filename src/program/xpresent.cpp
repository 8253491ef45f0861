// A picture shown in a window the program did not make, through Xlib: MIT-SHM, or a plain upload.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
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

static Display *display = nullptr;
static Window target = 0;
static Visual *visual = nullptr;
static int depth = 0;
static GC gc = nullptr;
static int targetWidth = 0, targetHeight = 0;
static bool targetLost = false;
static bool adopted = false;  // the target is the program's own window, whose errors are the library's
static XErrorHandler previousHandler = nullptr;

// The image uploaded each frame, the picture's size; its pixels in a segment the server shares while
// `shared`.
static XImage *image = nullptr;
static XShmSegmentInfo segments[2];
static XShmSegmentInfo *segment = &segments[0];  // the image's; the server knows the image by its address
static bool shared = false;
static int shmRequests = 0;       // MIT-SHM's major request number; 0 when the server lacks it
static bool shmRefused = false;   // the server could not attach our segment: it runs elsewhere

// How the picture's pixels (0x00RRGGBB) become the image's.
enum Conversion {
  COPY,       // the same layout: the bytes as they are
  OPAQUE,     // the same layout with the top byte the window's alpha: set to opaque
  BY_CHANNEL  // any other true-colour layout: each channel scaled into the window's mask
};
static Conversion conversion = COPY;
static unsigned long channelBits[3][256];  // BY_CHANNEL: red, green and blue values placed in the
                                           //   window's pixel; red's also carry the alpha bits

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
static int OnXError(Display *connection, XErrorEvent *error) {
  const bool aboutTarget = error->resourceid == target &&
                           (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (!adopted && (targetLost || aboutTarget)) {
    targetLost = true;
    return 0;
  }
  if (shmRequests && error->request_code == shmRequests && error->minor_code == X_ShmAttach) {
    shmRefused = true;
    return 0;
  }
  return previousHandler ? previousHandler(connection, error) : 0;
}

// What the visual's pixels cannot be: the picture is drawn in true colour only.
static const char *Unshowable(const XWindowAttributes &attributes) {
  if (attributes.c_class == InputOnly) return "is input-only: nothing can be drawn in it";
  if (attributes.visual->c_class != TrueColor) return "shows its colours through a palette; kivra needs true colour";
  return nullptr;
}

// Takes the window's visual, size and a graphics context for it; false with `error` set when it is no
// window, or one that cannot show the picture.
static bool TakeTarget(_XDisplay *connection, unsigned long window, std::string *error) {
  display = connection;
  target = window;
  targetLost = false;
  previousHandler = XSetErrorHandler(OnXError);
  XWindowAttributes attributes;
  // An ID that names no window fails here, with the error noted as a lost target.
  const bool found = XGetWindowAttributes(display, target, &attributes) != 0 && !targetLost;
  const char *unshowable = found ? Unshowable(attributes) : nullptr;
  if (!found || unshowable) {
    *error = found ? "window " + Hex(window) + " " + unshowable : "no window " + Hex(window);
    XSetErrorHandler(previousHandler);
    return false;
  }
  visual = attributes.visual;
  depth = attributes.depth;
  targetWidth = attributes.width;
  targetHeight = attributes.height;
  gc = XCreateGC(display, target, 0, nullptr);
  int firstEvent = 0, firstError = 0;
  if (!XQueryExtension(display, "MIT-SHM", &shmRequests, &firstEvent, &firstError)) shmRequests = 0;
  shmRefused = false;
  return true;
}

bool OpenTarget(_XDisplay *connection, unsigned long window, std::string *error) {
  adopted = false;
  if (!TakeTarget(connection, window, error)) return false;
  // Only the structure's news: the keyboard and the mouse stay the owner's.
  XSelectInput(display, target, StructureNotifyMask);
  XSync(display, False);
  return true;
}

bool AdoptWindow(_XDisplay *connection, unsigned long window) {
  adopted = true;
  std::string error;
  if (!TakeTarget(connection, window, &error)) return false;
  XSync(display, False);
  return true;
}

bool TargetSize(int *width, int *height) {
  XEvent event;
  while (!targetLost && XCheckWindowEvent(display, target, StructureNotifyMask, &event)) {
    if (event.type == ConfigureNotify) {
      targetWidth = event.xconfigure.width;
      targetHeight = event.xconfigure.height;
    } else if (event.type == DestroyNotify) {
      targetLost = true;
    }
  }
  *width = targetWidth;
  *height = targetHeight;
  return !targetLost;
}

static int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  return shift;
}

// Each channel's 256 values in the window's mask, rounded down as the library's own conversion does.
static void MapChannels(unsigned long alpha) {
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int c = 0; c < 3; c++) {
    const int shift = ShiftOf(masks[c]);
    const unsigned long top = masks[c] >> shift;
    for (unsigned long v = 0; v < 256; v++) channelBits[c][v] = (v * top / 255) << shift | (c == 0 ? alpha : 0);
  }
}

// Decided anew for each image, by its layout: a display on another machine may order bytes otherwise.
static void ChooseConversion() {
  const unsigned long all = depth >= 32 ? 0xFFFFFFFFul : (1ul << depth) - 1;
  const unsigned long alpha = all & ~(image->red_mask | image->green_mask | image->blue_mask);
  const bool sameLayout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  if (sameLayout && alpha == 0) {
    conversion = COPY;
  } else if (sameLayout && alpha == 0xFF000000) {
    conversion = OPAQUE;
  } else {
    conversion = BY_CHANNEL;
    MapChannels(alpha);
  }
}

static void DropImage() {
  if (!image) return;
  if (shared) {
    XShmDetach(display, segment);
    shmdt(segment->shmaddr);
    image->data = nullptr;
    shared = false;
  }
  XDestroyImage(image);
  image = nullptr;
}

// An image in a segment the server attaches; false (and nothing kept) when it cannot.
static bool MakeSharedImage(int width, int height) {
  image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, segment, width, height);
  if (!image) return false;
  segment->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  void *memory = segment->shmid < 0 ? reinterpret_cast<void *>(-1) : shmat(segment->shmid, nullptr, 0);
  if (memory != reinterpret_cast<void *>(-1)) {
    segment->shmaddr = image->data = static_cast<char *>(memory);
    segment->readOnly = True;
    XShmAttach(display, segment);
    XSync(display, False);
  }
  MarkSegmentsForRemoval();
  shared = memory != reinterpret_cast<void *>(-1) && !shmRefused;
  if (shared) return true;
  if (memory != reinterpret_cast<void *>(-1)) shmdt(memory);
  image->data = nullptr;
  XDestroyImage(image);
  image = nullptr;
  return false;
}

static bool MakeImage(int width, int height) {
  DropImage();
  if (shmRequests && !shmRefused && MakeSharedImage(width, height)) {
    ChooseConversion();
    return true;
  }
  image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
  if (!image) return false;
  image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * height));
  if (!image->data) {
    XDestroyImage(image);
    image = nullptr;
    return false;
  }
  ChooseConversion();
  return true;
}

static void ConvertRow(const uint32_t *from, int y, int width) {
  if (conversion == BY_CHANNEL) {
    for (int x = 0; x < width; x++) {
      const uint32_t p = from[x];
      XPutPixel(image, x, y, channelBits[0][(p >> 16) & 0xFF] | channelBits[1][(p >> 8) & 0xFF] | channelBits[2][p & 0xFF]);
    }
    return;
  }
  auto *to = reinterpret_cast<uint32_t *>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
  if (conversion == COPY) {
    memcpy(to, from, static_cast<size_t>(width) * sizeof(uint32_t));
  } else {
    for (int x = 0; x < width; x++) to[x] = from[x] | 0xFF000000u;
  }
}

static void PutArea(int x, int y, int width, int height) {
  if (shared) {
    XShmPutImage(display, target, gc, image, x, y, x, y, width, height, False);
  } else {
    XPutImage(display, target, gc, image, x, y, x, y, width, height);
  }
}

bool PresentPicture(BITMAP *picture, std::string *error) {
  const bool sized = image && image->width == picture->w && image->height == picture->h;
  if (!targetLost && !sized && !MakeImage(picture->w, picture->h)) {
    *error = "Not enough memory for the picture";
    return false;
  }
  if (!targetLost) {
    for (int y = 0; y < picture->h; y++) ConvertRow(reinterpret_cast<const uint32_t *>(picture->line[y]), y, picture->w);
    PutArea(0, 0, picture->w, picture->h);
    // The server has read the shared image before the next frame writes it, and an error about the
    // target is known now.
    XSync(display, False);
  }
  return true;
}

void CloseTarget() {
  DropImage();
  if (!targetLost) XClearWindow(display, target);
  XFreeGC(display, gc);
  XSync(display, False);
  XSetErrorHandler(previousHandler);
  gc = nullptr;
  target = 0;
}

//---------------------------------------------------------------- The program's own window
// Two shared images of the window's size: the canvas is composed in one while the server still reads
// the other, put the frame before. A put is confirmed (a round trip) just before the next is sent, so
// the image the canvas moves into has always been read.
static XImage *shownImage = nullptr;  // the image put last: what the window shows
static XShmSegmentInfo *shownSegment = &segments[1];
static bool putUnconfirmed = false;  // the server may still be reading shownImage

static void SwapImages() {
  std::swap(image, shownImage);
  std::swap(segment, shownSegment);
}

bool CanvasInSharedImages() {
  const bool sameLayout = bitmap_color_depth(screen) == 32 && makecol32(255, 0, 0) == 0xFF0000 &&
                          makecol32(0, 255, 0) == 0xFF00 && makecol32(0, 0, 255) == 0xFF;
  if (!sameLayout || !shmRequests || !MakeSharedImage(ARESX, ARESY)) return false;
  ChooseConversion();
  SwapImages();
  const bool both = conversion == COPY && MakeSharedImage(ARESX, ARESY);
  if (both && CreateCanvasIn(reinterpret_cast<unsigned char *>(image->data), image->bytes_per_line)) return true;
  // Neither is kept: the second, if it was made, then the first, which is shared.
  DropImage();
  SwapImages();
  shared = true;
  DropImage();
  return false;
}

void PutCanvas() {
  if (putUnconfirmed) XSync(display, False);
  XShmPutImage(display, target, gc, image, 0, 0, 0, 0, image->width, image->height, False);
  XFlush(display);
  putUnconfirmed = true;
  SwapImages();
  MoveCanvasTo(reinterpret_cast<unsigned char *>(image->data), image->bytes_per_line);
}

void RedrawArea(int x, int y, int width, int height) {
  if (!shownImage) return;
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = std::min(width, shownImage->width - x);
  height = std::min(height, shownImage->height - y);
  if (width > 0 && height > 0) XShmPutImage(display, target, gc, shownImage, x, y, x, y, width, height, False);
}
