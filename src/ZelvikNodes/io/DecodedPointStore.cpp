/*
 * Maps one block of memory or one file, hands out byte offsets for its sections, and turns a
 * written temporary file into a reusable cache. A store starts from one of three entries:
 * createInMemory, createCacheFile or reuseCacheFile. After createCacheFile the caller fills the
 * mapping through base(), then finishCacheFile flushes it, renames it and swaps the shared mapping
 * for a private one; an in-memory store may instead hand back its unused tail with releaseTail.
 * m_base, m_size, m_fd and m_tempPath together record what release() has to undo.
 */
#include "io/DecodedPointStore.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZelvikIO {

namespace {

// Sections start on this boundary whatever the machine's page, so a cache file reads the
// same everywhere.
const std::size_t ALIGN = 4096;
const char MAGIC[8] = {'Z', 'E', 'L', 'V', 'L', 'A', 'Z', 'C'};
// Lies within the compared bytes of the identity, so a new value makes reuseCacheFile refuse the
// files written under the old one.
const uint32_t FORMAT_VERSION = 1;
// The bytes of an identity that must match: everything before the results.
const std::size_t COMPARED = offsetof(StoreIdentity, count);

// Multiples of ALIGN stay as they are: 0 gives 0, 1 gives 4096, 4096 gives 4096 and 4097 gives
// 8192.
std::size_t roundUp(std::size_t v)
{
  return (v + ALIGN - 1) / ALIGN * ALIGN;
}

// Reads errno, so it has to run before any cleanup call that could overwrite it.
std::string cause(const std::string& path, const char* what)
{
  return path + ": " + what + " (" + std::strerror(errno) + ")";
}

std::size_t pageSize()
{
  return std::size_t(::sysconf(_SC_PAGESIZE));
}

// Whole pages of [begin, end) of a mapping at `base`.
void pagesWithin(std::size_t& begin, std::size_t& end)
{
  // The start moves up and the end down, so no byte outside the range is touched. A range smaller
  // than a page can come out with end below begin, which callers must test before subtracting.
  const std::size_t page = pageSize();
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
}

// The room past the first `count` points of each section, up to the next section.
void tailRanges(const StoreLayout& l, uint64_t count, std::size_t ranges[4][2])
{
  // A section that was not asked for has equal start and end offsets, which gives an empty range.
  const std::size_t n = std::size_t(count);
  const std::size_t starts[4] = {l.xyzOffset() + n * 12, l.rgbOffset() + (l.rgb ? n * 6 : 0),
                                 l.intensityOffset() + (l.intensity ? n * 2 : 0),
                                 l.classOffset() + (l.classification ? n : 0)};
  const std::size_t ends[4] = {l.rgbOffset(), l.intensityOffset(), l.classOffset(),
                               l.totalBytes()};
  for (int k = 0; k < 4; ++k) {
    ranges[k][0] = starts[k];
    ranges[k][1] = ends[k];
  }
}

} // namespace

std::size_t StoreLayout::xyzOffset() const
{
  return ALIGN;
}

// Each offset builds on the one before. With 1000 points and only rgb, xyz starts at 4096 and ends
// at 16096, rgb starts at 16384 and ends at 22384, and intensity, classes and the total all land
// on 24576.
std::size_t StoreLayout::rgbOffset() const
{
  return roundUp(xyzOffset() + std::size_t(capacity) * 12);
}

std::size_t StoreLayout::intensityOffset() const
{
  return roundUp(rgbOffset() + (rgb ? std::size_t(capacity) * 6 : 0));
}

std::size_t StoreLayout::classOffset() const
{
  return roundUp(intensityOffset() + (intensity ? std::size_t(capacity) * 2 : 0));
}

std::size_t StoreLayout::totalBytes() const
{
  return roundUp(classOffset() + (classification ? std::size_t(capacity) : 0));
}

void initIdentity(StoreIdentity& identity)
{
  // Zeroing first lets fields the caller leaves unset compare equal in reuseCacheFile's memcmp.
  std::memset(&identity, 0, sizeof identity);
  std::memcpy(identity.magic, MAGIC, sizeof MAGIC);
  identity.formatVersion = FORMAT_VERSION;
}

// Passing an earlier result as `hash` continues it, so data hashed in pieces gives the same value
// as in one run; size 0 returns `hash` unchanged.
uint64_t hashBytes(const void* data, std::size_t size, uint64_t hash)
{
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < size; ++k)
    hash = (hash ^ p[k]) * 0x100000001b3ull;
  return hash;
}

DecodedPointStore::~DecodedPointStore()
{
  release();
}

void DecodedPointStore::release()
{
  // Unmapping needs the size the mapping was made with, so the create methods call release()
  // before they set m_size.
  if (m_base != nullptr)
    ::munmap(m_base, m_size);
  m_base = nullptr;
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  if (!m_tempPath.empty())
    ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
}

bool DecodedPointStore::createInMemory(const StoreLayout& layout, std::string& error)
{
  release();
  m_layout = layout;
  m_size = layout.totalBytes();
  // Untouched pages cost nothing, so the room a filter leaves unused is never committed.
  void* map = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) {
    error = "not enough memory for " + std::to_string(layout.capacity) + " decoded points (" +
            std::strerror(errno) + ")";
    return false;
  }
  m_base = static_cast<unsigned char*>(map);
  m_file = false;
  return true;
}

bool DecodedPointStore::createCacheFile(const std::string& path, const StoreLayout& layout,
                                        std::string& error)
{
  release();
  static std::atomic<unsigned> serial{0};
  // The cache directory itself may be made; the ones above it must be there.
  const std::size_t slash = path.rfind('/');
  // The result of mkdir is ignored because the directory usually exists already; if it is really
  // missing, the open below reports it.
  if (slash != std::string::npos && slash > 0)
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  // The process id and the atomic counter keep concurrent writers of one cache file on separate
  // names.
  m_tempPath = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  m_fd = ::open(m_tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    error = cause(m_tempPath, "cannot create the cache file");
    // Forgetting the name keeps release() from deleting a file this store did not create.
    m_tempPath.clear();
    return false;
  }
  m_layout = layout;
  m_size = layout.totalBytes();
  const int reserved = ::posix_fallocate(m_fd, 0, off_t(m_size));
  if (reserved != 0) {
    // posix_fallocate returns its error instead of setting errno, which cause() reads.
    errno = reserved;
    error = cause(m_tempPath, ("cannot reserve " + std::to_string(m_size) + " bytes").c_str());
    release();
    return false;
  }
  void* map = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (map == MAP_FAILED) {
    error = cause(m_tempPath, "cannot map the cache file");
    release();
    return false;
  }
  m_base = static_cast<unsigned char*>(map);
  m_file = true;
  return true;
}

bool DecodedPointStore::reuseCacheFile(const std::string& path, const StoreIdentity& expected,
                                       StoreLayout& layout, StoreIdentity& found)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  StoreIdentity identity;
  // Only a file of this user's: a shared directory's other users could plant one.
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    ::pread(fd, &identity, sizeof identity, 0) == ssize_t(sizeof identity);
  ::close(fd);
  // `count` lies past the compared bytes, so it gets its own check against the capacity.
  if (!read || std::memcmp(&identity, &expected, COMPARED) != 0 ||
      identity.count > identity.capacity)
    return false;
  StoreLayout stored;
  stored.capacity = identity.capacity;
  stored.rgb = layout.rgb;
  stored.intensity = layout.intensity;
  stored.classification = layout.classification;
  if (uint64_t(st.st_size) != stored.totalBytes())
    return false;
  std::string error;
  // Nothing is released until the file has passed every check, so a mismatch leaves the current
  // store intact.
  release();
  m_layout = stored;
  if (!mapFinished(path, stored.totalBytes(), error))
    return false;
  layout = stored;
  found = identity;
  return true;
}

bool DecodedPointStore::mapFinished(const std::string& path, std::size_t size,
                                    std::string& error)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = cause(path, "cannot open the cache file");
    return false;
  }
  // A private mapping may be writable over a read-only descriptor, since written pages are copied.
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    error = cause(path, "cannot map the cache file");
    ::close(fd);
    return false;
  }
  // Kept open to ask the file's size before reads.
  m_fd = fd;
  m_base = static_cast<unsigned char*>(map);
  m_size = size;
  m_file = true;
  m_path = path;
  return true;
}

bool DecodedPointStore::finishCacheFile(const StoreIdentity& identity, uint64_t count,
                                        bool keep, std::string& error)
{
  std::memcpy(m_base, &identity, sizeof identity);
  std::size_t ends[4][2];
  tailRanges(m_layout, count, ends);
  if (::msync(m_base, m_size, MS_SYNC) != 0 || ::fsync(m_fd) != 0) {
    error = cause(m_tempPath, "cannot write the cache file");
    return false;
  }
  // A filter leaves room it did not fill: the file keeps its size, but not the blocks.
  for (const auto& range : ends) {
    // Rounding up spares the block holding the last kept points: 100 points end at 5296, so the
    // hole starts at 8192. The file size stays, as reuseCacheFile compares it with totalBytes().
    const std::size_t begin = roundUp(range[0]);
    if (range[1] > begin)
      ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(begin),
                  off_t(range[1] - begin));
  }
  // Searching from the right removes only the suffix createCacheFile added, even if the path
  // itself contains ".tmp-".
  const std::string finalPath = m_tempPath.substr(0, m_tempPath.rfind(".tmp-"));
  if (keep && ::rename(m_tempPath.c_str(), finalPath.c_str()) != 0) {
    error = cause(finalPath, "cannot rename the cache file into place");
    return false;
  }
  // Without `keep` the file is mapped under its temporary name and then unlinked; the mapping and
  // descriptor keep its contents alive until they are closed.
  const std::string mapped = keep ? finalPath : m_tempPath;
  if (keep)
    m_tempPath.clear();
  ::munmap(m_base, m_size);
  m_base = nullptr;
  ::close(m_fd);
  m_fd = -1;
  const bool ok = mapFinished(mapped, m_size, error);
  if (!keep) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_path.clear();
  }
  return ok;
}

void DecodedPointStore::releaseTail(uint64_t count)
{
  // File stores are left alone, as finishCacheFile has already freed their tails.
  if (m_base == nullptr || m_file)
    return;
  std::size_t ranges[4][2];
  tailRanges(m_layout, count, ranges);
  for (const auto& range : ranges) {
    std::size_t begin = range[0], end = range[1];
    pagesWithin(begin, end);
    if (end > begin)
      ::madvise(m_base + begin, end - begin, MADV_DONTNEED);
  }
}

} // namespace ZelvikIO
