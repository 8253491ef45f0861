// The recorder's PNG files: the last kept frame, or one numbered file per kept frame.
#include <png.h>

#include "record.h"

namespace {

// Writes the clip's current picture under the given name; both functions below go through it, and
// a failure carries libpng's own message.
bool WritePng(const OutputClip &clip, const std::string &name, std::string *error) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(clip.width);
  image.height = static_cast<png_uint_32>(clip.height);
  image.format = PNG_FORMAT_RGB;
  // Rows are packed without padding, top row first: a 100-pixel-wide clip steps 300 bytes.
  return png_image_write_to_file(&image, name.c_str(), 0, clip.picture.data(), clip.width * 3, nullptr) ||
         Fail(error, name + ": cannot write the PNG: " + image.message);
}

}  // namespace

// Needs a first temporary name already in the clip.
bool EndPng(OutputClip *clip, std::string *error) { return WritePng(*clip, clip->temporaryNames[0], error); }

bool AddNumberedPng(OutputClip *clip, std::string *error) {
  const std::string final = NumberedName(clip->path, clip->kept);
  std::string name;
  if (!CreateTemporary(clip, final, &name, error) || !WritePng(*clip, name, error)) return false;
  // Added only once the picture is written, so a failed frame leaves no final name.
  clip->finalNames.push_back(final);
  return true;
}
