#include "PngFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The encoder's functions stay private to this unit, so that a host linking its own copy of
// the same single-file library does not meet ours.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace zelvik_headless {

namespace {

struct FileSink {
  FILE* file;
  int error; // errno of the first failed write, 0 while all went well
};

void writeToFile(void* context, void* data, int size)
{
  FileSink* sink = static_cast<FileSink*>(context);
  if (sink->error == 0 && std::fwrite(data, 1, size_t(size), sink->file) != size_t(size))
    sink->error = errno != 0 ? errno : EIO;
}

// Removes what a failed write left at `path`, a regular file only (never a device such as
// /dev/full).
void removePartialFile(const std::string& path)
{
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    std::remove(path.c_str());
}

} // namespace

bool writePngFile(const std::string& path, int width, int height, const unsigned char* rgba,
                  std::string& error)
{
  FileSink sink = {std::fopen(path.c_str(), "wb"), 0};
  if (sink.file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // Start at the top row and step downwards through the bottom-first image.
  const int stride = width * 4;
  const unsigned char* topRow = rgba + size_t(height - 1) * size_t(stride);
  errno = 0;
  const bool encoded =
    stbi_write_png_to_func(writeToFile, &sink, width, height, 4, topRow, -stride) != 0;
  if (std::fclose(sink.file) != 0 && sink.error == 0)
    sink.error = errno != 0 ? errno : EIO;
  if (!encoded || sink.error != 0) {
    removePartialFile(path);
    error = "cannot write " + path + ": " +
            (encoded ? std::strerror(sink.error) : "the image could not be encoded");
    return false;
  }
  return true;
}

} // namespace zelvik_headless
