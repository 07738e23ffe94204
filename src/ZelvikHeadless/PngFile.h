#ifndef ZELVIKHEADLESS_PNGFILE_H
#define ZELVIKHEADLESS_PNGFILE_H

// PNG output of an RGBA image held bottom row first, as OpenGL reads it back.

#include <string>

namespace zelvik_headless {

// Writes `width` × `height` RGBA bytes (`rgba`, bottom row first) to `path` as a PNG, top row
// first. On failure no file of ours is left at `path` and `error` names the file and the
// cause.
bool writePngFile(const std::string& path, int width, int height, const unsigned char* rgba,
                  std::string& error);

} // namespace zelvik_headless

#endif
