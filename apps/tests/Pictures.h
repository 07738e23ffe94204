#ifndef ZELVIK_APPS_TESTS_PICTURES_H
#define ZELVIK_APPS_TESTS_PICTURES_H

// The pictures the programs write, read back to be looked at pixel by pixel.
#include "PngRead.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  // Pixel (x, y), y counted from the top row.
  const unsigned char* at(int x, int y) const { return &rgb[size_t(3 * (x + y * width))]; }
  bool isBackground(int x, int y) const
  {
    const unsigned char* p = at(x, y);
    return std::abs(p[0] - 20) + std::abs(p[1] - 23) + std::abs(p[2] - 31) < 12;
  }
  // The pure red the scan fixtures are coloured with.
  bool isRed(int x, int y) const
  {
    const unsigned char* p = at(x, y);
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  }
  float brightness(int x, int y) const
  {
    const unsigned char* p = at(x, y);
    return (p[0] + p[1] + p[2]) / 3.f;
  }
};

inline bool readPng(const std::string& path, Image& image)
{
  return zelvik_test::readPngFile(path, 3, image.width, image.height, image.rgb);
}

// The smallest box around every pixel that is not the background; false when there is none.
inline bool drawnBox(const Image& image, int& left, int& top, int& right, int& bottom)
{
  left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (!image.isBackground(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return right >= 0;
}

#endif
