#ifndef ZELVIK_TESTS_PNGREAD_H
#define ZELVIK_TESTS_PNGREAD_H

#include <string>
#include <vector>

namespace zelvik_test {

// Reads the PNG file at `path` into `pixels`, `channels` bytes a pixel (3 for RGB, 4 for
// RGBA), top row first. False, leaving the outputs as they were, when it cannot be read.
bool readPngFile(const std::string& path, int channels, int& width, int& height,
                 std::vector<unsigned char>& pixels);

} // namespace zelvik_test

#endif
