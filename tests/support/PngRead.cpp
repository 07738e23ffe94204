/*
 * Compiles the stb_image implementation into this one source and wraps its loader, copying the
 * decoded pixels into a vector.
 */
#include "PngRead.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace zelvik_test {

bool readPngFile(const std::string& path, int channels, int& width, int& height,
                 std::vector<unsigned char>& pixels)
{
  int w = 0, h = 0, inFile = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &inFile, channels);
  if (data == nullptr)
    return false;
  // The buffer has the requested number of channels, not the file's own, which goes to inFile and
  // is unused.
  pixels.assign(data, data + size_t(w) * size_t(h) * size_t(channels));
  stbi_image_free(data);
  width = w;
  height = h;
  return true;
}

} // namespace zelvik_test
