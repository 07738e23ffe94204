#include "io/ScratchFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZelvikIO {

namespace {

// Calls of at most 1 GiB: a larger count is cut short by the system anyway.
const uint64_t kLargestCall = uint64_t(1) << 30;

} // namespace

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

bool readFully(int fd, uint64_t offset, void* data, uint64_t size)
{
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const size_t part = size_t(size < kLargestCall ? size : kLargestCall);
    const ssize_t got = ::pread(fd, at, part, off_t(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    at += got;
    offset += uint64_t(got);
    size -= uint64_t(got);
  }
  return true;
}

ScratchFile::~ScratchFile()
{
  if (m_descriptor >= 0)
    ::close(m_descriptor);
}

bool ScratchFile::make(const std::string& directory, std::string& why)
{
  const std::string dir = directory.empty() ? "." : directory;
  m_descriptor = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (m_descriptor >= 0)
    return true;
  // A file system without unnamed files: a named one, removed at once.
  std::string name = dir + "/.zelvik-scratch-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  m_descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (m_descriptor >= 0) {
    ::unlink(pattern.data());
    return true;
  }
  why = "cannot make a scratch file in " + dir + ": " + std::strerror(errno);
  return false;
}

bool ScratchFile::write(uint64_t at, const void* data, uint64_t size) const
{
  return m_descriptor >= 0 && writeFully(m_descriptor, at, data, size);
}

bool ScratchFile::read(uint64_t at, void* data, uint64_t size) const
{
  return m_descriptor >= 0 && readFully(m_descriptor, at, data, size);
}

} // namespace ZelvikIO
