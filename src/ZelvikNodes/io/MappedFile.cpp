/*
 * Maps whole files for reading and keeps watch on what the mappings cost and whether their files
 * still reach far enough. A mapping and its descriptor live apart: mapFile hands out both when
 * asked, and unmapFile and closeFile end them separately. fileStillHolds needs that descriptor,
 * while releasePages and unmapFile need the address and size mapFile gave.
 */
#include "io/MappedFile.h"

#include <Inventor/errors/SoDebugError.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZelvikIO {

bool mapFile(const char* path, const unsigned char*& data, std::size_t& size,
             std::string& error, int* descriptor)
{
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string(path) + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = std::string(path) + ": cannot read its size (" + std::strerror(errno) + ")";
    ::close(fd);
    return false;
  }
  // Directories, pipes and devices open too, but their stated size is no length to map.
  if (!S_ISREG(st.st_mode)) {
    error = std::string(path) + ": not a regular file";
    ::close(fd);
    return false;
  }
  // mmap refuses a length of zero, so an empty file succeeds with a null pointer.
  void* map = st.st_size == 0
                ? nullptr
                : ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  // Saved now because the close below may change errno before the message is built.
  const int mapErrno = errno;
  // The mapping keeps its own reference to the file.
  if (descriptor == nullptr || map == MAP_FAILED)
    ::close(fd);
  if (map == MAP_FAILED) {
    error = std::string(path) + ": cannot map (" + std::strerror(mapErrno) + ")";
    return false;
  }
  if (descriptor != nullptr)
    *descriptor = fd;
  // The outputs are set once nothing can fail any more.
  data = static_cast<const unsigned char*>(map);
  size = std::size_t(st.st_size);
  return true;
}

void closeFile(int descriptor)
{
  if (descriptor >= 0)
    ::close(descriptor);
}

bool fileStillHolds(int descriptor, uint64_t needed, const std::string& path, const char* owner,
                    bool& shrank)
{
  if (shrank)
    return false;
  struct stat st;
  // A descriptor below 0 or a failed fstat counts as a file that no longer holds the bytes.
  const bool sized = descriptor >= 0 && ::fstat(descriptor, &st) == 0;
  if (sized && uint64_t(st.st_size) >= needed)
    return true;
  // The flag belongs to the caller and silences later calls, even if the file grows again.
  shrank = true;
  SoDebugError::postWarning(owner,
                            "%s: holds %s bytes, fewer than the %s read through the view; the "
                            "file is no longer read",
                            path.c_str(), number(sized ? uint64_t(st.st_size) : 0).c_str(),
                            number(needed).c_str());
  return false;
}

void unmapFile(const unsigned char* data, std::size_t size)
{
  if (data != nullptr && size > 0)
    ::munmap(const_cast<unsigned char*>(data), size);
}

void releasePages(const unsigned char* data, std::size_t size, std::size_t offset,
                  std::size_t length)
{
  if (data == nullptr || offset >= size)
    return;
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, offset 5000 and length 3000 end at 8000; rounding outwards then
  // gives back bytes 4096 to 8192.
  std::size_t end = offset + length < size ? offset + length : size;
  // Whole pages only, the one holding `offset` included; the mapping starts on a page.
  const std::size_t begin = offset / page * page;
  end = (end + page - 1) / page * page;
  ::madvise(const_cast<unsigned char*>(data) + begin, end - begin, MADV_DONTNEED);
}

std::size_t residentFileBytes()
{
  // The largest value, so that a caller comparing with a limit sees a failed reading as above it.
  const std::size_t unknown = ~std::size_t(0);
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unknown;
  char text[128];
  // One byte is held back for the terminator that sscanf needs.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0)
    return unknown;
  text[n] = '\0';
  // size resident shared ...: `shared` counts the resident pages backed by files.
  unsigned long long size = 0, resident = 0, shared = 0;
  if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3)
    return unknown;
  return std::size_t(shared) * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::string number(uint64_t value)
{
  // A 64-bit value has at most 20 digits, so the text fits with its terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

} // namespace ZelvikIO
