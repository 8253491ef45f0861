// The recorder's files: an animated WebP or GIF, one PNG of the last frame, or a numbered PNG per kept frame.
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "record.h"

namespace {

OutputKind kind;
std::string finalPath;
int frameRate;
long keptFrames;
// Every file is written under a temporary name beside its own and renamed only when all are done.
std::vector<std::string> temporaryNames;
std::vector<std::string> finalNames;
// The last kept picture as 8-bit red, green, blue, row by row.
std::vector<uint8_t> rgb;
int rgbWidth;
int rgbHeight;
WebPAnimEncoder *encoder;
GifFileType *gif;

std::string LowerCase(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string &text, const char *end) {
  const size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The one "%d" or "%0Nd" of a frame-numbered name: where it starts, how long it is, the digits it asks for.
bool FindNumberField(const std::string &path, size_t *at, size_t *length, int *digits) {
  const size_t start = path.find('%');
  if (start == std::string::npos) return false;
  size_t i = start + 1;
  *digits = 0;
  if (i < path.size() && path[i] == '0') {
    i++;
    if (i >= path.size() || path[i] < '1' || path[i] > '9') return false;
    *digits = path[i++] - '0';
  }
  if (i >= path.size() || path[i] != 'd' || path.find('%', i) != std::string::npos) return false;
  *at = start;
  *length = i + 1 - start;
  return true;
}

std::string NumberedName(long number) {
  size_t at, length;
  int digits;
  FindNumberField(finalPath, &at, &length, &digits);
  std::string field = std::to_string(number);
  if (static_cast<int>(field.size()) < digits) field.insert(0, digits - field.size(), '0');
  return std::string(finalPath).replace(at, length, field);
}

// A new empty file beside `path`, readable as a file made with fopen would be; its name is returned.
bool CreateTemporary(const std::string &path, std::string *name, std::string *error) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = directory + "." + base + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return Fail(error, path + ": cannot write here: " + strerror(errno));
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  *name = buffer.data();
  temporaryNames.push_back(*name);
  return true;
}

// The window's pixels, whatever its depth and channel layout, as 8-bit channels.
void TakePicture(BITMAP *picture) {
  rgbWidth = picture->w;
  rgbHeight = picture->h;
  rgb.resize(static_cast<size_t>(rgbWidth) * rgbHeight * 3);
  const int depth = bitmap_color_depth(picture);
  uint8_t *out = rgb.data();
  for (int y = 0; y < rgbHeight; y++) {
    for (int x = 0; x < rgbWidth; x++) {
      const int p = getpixel(picture, x, y);
      *out++ = static_cast<uint8_t>(getr_depth(depth, p));
      *out++ = static_cast<uint8_t>(getg_depth(depth, p));
      *out++ = static_cast<uint8_t>(getb_depth(depth, p));
    }
  }
}

bool WritePng(const std::string &name, std::string *error) {
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgbWidth);
  image.height = static_cast<png_uint_32>(rgbHeight);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, name.c_str(), 0, rgb.data(), rgbWidth * 3, nullptr)) {
    return Fail(error, name + ": cannot write the PNG: " + image.message);
  }
  return true;
}

// Lossless, so that a recording is byte for byte the same every time and the pixels stay crisp; the
// picture is a low-resolution image stretched in blocks, which lossless coding packs well.
bool EncodeWebPFrame(std::string *error) {
  if (!encoder) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return Fail(error, "the WebP library does not match its header");
    options.anim_params.loop_count = 0;
    options.anim_params.bgcolor = 0xFF000000;
    encoder = WebPAnimEncoderNew(rgbWidth, rgbHeight, &options);
    if (!encoder) return Fail(error, "not enough memory for the WebP encoder");
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail(error, "the WebP library does not match its header");
  config.lossless = 1;
  // Lossless effort: the highest settings took three times as long for clips under 1 % smaller.
  config.quality = 50;
  config.method = 3;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "the WebP library does not match its header");
  picture.use_argb = 1;
  picture.width = rgbWidth;
  picture.height = rgbHeight;
  bool ok = WebPPictureImportRGB(&picture, rgb.data(), rgbWidth * 3) &&
            WebPAnimEncoderAdd(encoder, &picture, static_cast<int>(keptFrames * 1000 / frameRate), &config);
  WebPPictureFree(&picture);
  if (!ok) return Fail(error, std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder));
  return true;
}

bool WriteWebP(const std::string &name, std::string *error) {
  WebPData data;
  WebPDataInit(&data);
  bool ok = WebPAnimEncoderAdd(encoder, nullptr, static_cast<int>(keptFrames * 1000 / frameRate), nullptr) &&
            WebPAnimEncoderAssemble(encoder, &data);
  if (!ok) {
    Fail(error, std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder));
  } else {
    FILE *f = fopen(name.c_str(), "wb");
    ok = f && fwrite(data.bytes, 1, data.size, f) == data.size;
    if (f && fclose(f) != 0) ok = false;
    if (!ok) Fail(error, finalPath + ": cannot write: " + strerror(errno));
  }
  WebPDataClear(&data);
  return ok;
}

bool GifFailed(int code, std::string *error) {
  return Fail(error, finalPath + ": cannot write the GIF: " + GifErrorString(code));
}

// An endless loop, as the WebP animation: the application extension every browser reads.
bool StartGif(const std::string &name, std::string *error) {
  int code = 0;
  gif = EGifOpenFileName(name.c_str(), false, &code);
  if (!gif) return GifFailed(code, error);
  EGifSetGifVersion(gif, true);
  static const GifByteType loopForever[] = {1, 0, 0};
  static const char application[] = "NETSCAPE2.0";
  if (EGifPutScreenDesc(gif, rgbWidth, rgbHeight, 8, 0, nullptr) == GIF_ERROR ||
      EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, application) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loopForever) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return GifFailed(gif->Error, error);
  }
  return true;
}

// 256 colours of the frame's own, chosen by the library's median cut; the delay in hundredths of a
// second is taken from whole timestamps so that the clip keeps its rate.
bool EncodeGifFrame(std::string *error) {
  if (!gif && !StartGif(temporaryNames[0], error)) return false;
  const size_t count = static_cast<size_t>(rgbWidth) * rgbHeight;
  std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
  for (size_t i = 0; i < count; i++) {
    red[i] = rgb[3 * i];
    green[i] = rgb[3 * i + 1];
    blue[i] = rgb[3 * i + 2];
  }
  int colours = 256;
  GifColorType palette[256] = {};
  if (GifQuantizeBuffer(rgbWidth, rgbHeight, &colours, red.data(), green.data(), blue.data(), indices.data(),
                        palette) == GIF_ERROR) {
    return Fail(error, "the GIF library could not choose the colours of a frame");
  }
  ColorMapObject *map = GifMakeMapObject(256, palette);
  GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  control.DelayTime = static_cast<int>((keptFrames + 1) * 100 / frameRate - keptFrames * 100 / frameRate);
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, rgbWidth, rgbHeight, false, map) != GIF_ERROR;
  for (int y = 0; ok && y < rgbHeight; y++) {
    ok = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * rgbWidth, rgbWidth) != GIF_ERROR;
  }
  if (map) GifFreeMapObject(map);
  if (!ok) return GifFailed(gif->Error, error);
  return true;
}

bool CloseGif(std::string *error) {
  int code = 0;
  const bool ok = EGifCloseFile(gif, &code) != GIF_ERROR;
  gif = nullptr;
  return ok || GifFailed(code, error);
}

long FileSize(const std::string &name) {
  struct stat s;
  return stat(name.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : 0;
}

void Reset() {
  if (encoder) WebPAnimEncoderDelete(encoder);
  encoder = nullptr;
  if (gif) EGifCloseFile(gif, nullptr);
  gif = nullptr;
  temporaryNames.clear();
  finalNames.clear();
  keptFrames = 0;
  rgb.clear();
}

}  // namespace

bool OutputKindOf(const std::string &path, OutputKind *outputKind, std::string *error) {
  const std::string lower = LowerCase(path);
  size_t at, length;
  int digits;
  const bool numbered = FindNumberField(path, &at, &length, &digits);
  if (EndsWith(lower, ".webp")) {
    *outputKind = OUTPUT_WEBP;
  } else if (EndsWith(lower, ".gif")) {
    *outputKind = OUTPUT_GIF;
  } else if (EndsWith(lower, ".png") && path.find('%') == std::string::npos) {
    *outputKind = OUTPUT_PNG;
  } else if (EndsWith(lower, ".png") && numbered && path.find('/', at) == std::string::npos) {
    *outputKind = OUTPUT_PNG_SEQUENCE;
  } else if (EndsWith(lower, ".png")) {
    return Fail(error, path + ": a numbered name holds one %d or %0Nd (N from 1 to 9) in its file name");
  } else {
    return Fail(error, path + ": unknown output type (use .webp, .gif, .png or a numbered .png such as frame%04d.png)");
  }
  return true;
}

bool OpenOutput(const std::string &path, int rate, std::string *error) {
  Reset();
  finalPath = path;
  frameRate = rate;
  if (!OutputKindOf(path, &kind, error)) return false;
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Fail(error, path + ": is a directory");
  std::string name;
  // A numbered name's directory is proven writable with a file it then does not need.
  if (!CreateTemporary(kind == OUTPUT_PNG_SEQUENCE ? NumberedName(0) : path, &name, error)) return false;
  if (kind == OUTPUT_PNG_SEQUENCE) {
    unlink(name.c_str());
    temporaryNames.clear();
  } else {
    finalNames.push_back(path);
  }
  return true;
}

bool AddFrame(BITMAP *picture, std::string *error) {
  TakePicture(picture);
  if (kind == OUTPUT_WEBP && !EncodeWebPFrame(error)) return false;
  if (kind == OUTPUT_GIF && !EncodeGifFrame(error)) return false;
  if (kind == OUTPUT_PNG_SEQUENCE) {
    std::string name;
    if (!CreateTemporary(NumberedName(keptFrames), &name, error) || !WritePng(name, error)) return false;
    finalNames.push_back(NumberedName(keptFrames));
  }
  keptFrames++;
  return true;
}

bool FinishOutput(long *bytes, std::string *error) {
  if (keptFrames == 0) return Fail(error, "no frame was kept, so nothing was written");
  if (kind == OUTPUT_WEBP && !WriteWebP(temporaryNames[0], error)) return false;
  if (kind == OUTPUT_PNG && !WritePng(temporaryNames[0], error)) return false;
  if (kind == OUTPUT_GIF && !CloseGif(error)) return false;
  *bytes = 0;
  for (size_t i = 0; i < temporaryNames.size(); i++) {
    if (rename(temporaryNames[i].c_str(), finalNames[i].c_str()) != 0) {
      return Fail(error, finalNames[i] + ": cannot write: " + strerror(errno));
    }
    temporaryNames[i].clear();
    *bytes += FileSize(finalNames[i]);
  }
  Reset();
  return true;
}

void AbandonOutput() {
  // An open GIF is closed first, so that its last write does not land in a file already removed.
  if (gif) EGifCloseFile(gif, nullptr);
  gif = nullptr;
  for (const std::string &name : temporaryNames) {
    if (!name.empty()) unlink(name.c_str());
  }
  Reset();
}
