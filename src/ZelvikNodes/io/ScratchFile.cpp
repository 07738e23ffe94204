/*
 * Holds one descriptor to a file without a directory entry and passes positioned reads and writes
 * to it. Until make succeeds the descriptor is -1, and read and write answer false.
 */
#include "io/ScratchFile.h"

#include "io/FileCalls.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZelvikIO {

ScratchFile::~ScratchFile()
{
  if (m_descriptor >= 0)
    ::close(m_descriptor);
}

bool ScratchFile::make(const std::string& directory, std::string& why)
{
  const std::string dir = directory.empty() ? "." : directory;
  // O_TMPFILE takes the directory itself as its path, and an empty one means the current
  // directory.
  m_descriptor = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (m_descriptor >= 0)
    return true;
  // A file system without unnamed files: a named one, removed at once.
  std::string name = dir + "/.zelvik-scratch-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated copy.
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
