/*
 * Loops around pread and pwrite until the asked bytes are moved or the file stops giving or taking
 * them. The offset goes with each call, so the descriptor's own position is neither used nor
 * moved.
 */
#include "io/FileCalls.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace ZelvikIO {

namespace {

// Calls of at most 1 GiB: a larger count is cut short by the system anyway.
const uint64_t kLargestCall = uint64_t(1) << 30;

} // namespace

uint64_t readAt(int fd, uint64_t offset, void* data, uint64_t size)
{
  char* at = static_cast<char*>(data);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const size_t part = size_t(left < kLargestCall ? left : kLargestCall);
    const ssize_t got = ::pread(fd, at + done, part, off_t(offset + done));
    // A signal before any byte moved is no failure: the same call is made again.
    if (got < 0 && errno == EINTR)
      continue;
    // 0 is the end of the file and a negative result an error; both keep the bytes already
    // counted.
    if (got <= 0)
      break;
    done += uint64_t(got);
  }
  return done;
}

bool readFully(int fd, uint64_t offset, void* data, uint64_t size)
{
  return readAt(fd, offset, data, size) == size;
}

bool writeFully(int fd, uint64_t offset, const void* data, uint64_t size)
{
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const size_t part = size_t(size < kLargestCall ? size : kLargestCall);
    const ssize_t written = ::pwrite(fd, at, part, off_t(offset));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    at += written;
    offset += uint64_t(written);
    size -= uint64_t(written);
  }
  return true;
}

} // namespace ZelvikIO
