/*
 * Names the files kept between runs and reads and writes one small kind of them. A 64-bit key is
 * hashed from an input's path, size, times, end blocks and a caller's context; that key and a kind
 * then make the file name in a directory created on demand. Staleness needs no separate check,
 * because a changed input gets another key and so another name. The bounds record is verified by
 * its mark and point count when read.
 */
#include "IndexCache.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_vsi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvik_apps {

namespace {

// This size is used for the block at each end of the file, so hashing a huge file costs two reads.
const size_t kEndBytes = 65536;

// A kept bounds file: a mark, the point count, the six bounds.
struct KeptBounds {
  char mark[8];
  uint64_t numPoints;
  int32_t bounds[6];
};
const char kBoundsMark[8] = {'Z', 'E', 'L', 'V', 'B', 'N', 'D', '1'};

// FNV-1a: the running hash is passed in and returned, so calls chain, and their order is part of
// the key.
uint64_t fnv(const void* data, size_t size, uint64_t hash)
{
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Makes `directory` and its parents; true when it exists afterwards.
bool makeDirectories(const std::string& directory)
{
  // Starting at 1 skips the empty prefix before a leading slash: "/a/b" tries "/a", then "/a/b".
  // Results of mkdir are ignored because a parent that exists also fails; the stat below decides.
  for (size_t at = 1; at <= directory.size(); ++at)
    if (at == directory.size() || directory[at] == '/')
      ::mkdir(directory.substr(0, at).c_str(), 0755);
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string defaultIndexDirectory()
{
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/zelvik/index";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/')
    return std::string(home) + "/.cache/zelvik/index";
  return "/var/tmp/zelvik-index";
}

bool fileIdentity(const std::string& path, const std::string& context, uint64_t& key)
{
  // Through GDAL's file layer, so that /vsicurl/ and /vsis3/ paths have an identity too: the
  // server's size and modification time, and two ranges read.
  VSIStatBufL info;
  if (VSIStatL(path.c_str(), &info) != 0 || !VSI_ISREG(info.st_mode))
    return false;
  char resolved[PATH_MAX];
  const bool local = path.compare(0, 5, "/vsi") != 0;
  // Resolving links and relative parts gives one file one key however it is named; /vsi paths are
  // hashed as given.
  const std::string name = local && ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  uint64_t hash = fnv(name.data(), name.size(), 14695981039346656037ull);
  struct stat localInfo;
  // Nanoseconds tell apart two local rewrites within one second that leave the size the same.
  const int64_t nanoseconds =
    local && ::stat(path.c_str(), &localInfo) == 0 ? int64_t(localInfo.st_mtim.tv_nsec) : 0;
  const int64_t facts[3] = {int64_t(info.st_size), int64_t(info.st_mtime), nanoseconds};
  hash = fnv(facts, sizeof facts, hash);
  VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  std::vector<char> block(kEndBytes);
  const vsi_l_offset size = vsi_l_offset(info.st_size);
  // For 100000 bytes the blocks start at 0 and 34464 and overlap; up to 65536 bytes both start at
  // 0.
  const vsi_l_offset ends[2] = {0, size > kEndBytes ? size - kEndBytes : 0};
  bool ok = true;
  for (vsi_l_offset at : ends) {
    ok = ok && VSIFSeekL(file, at, SEEK_SET) == 0;
    const size_t got = ok ? VSIFReadL(block.data(), 1, block.size(), file) : 0;
    hash = fnv(block.data(), got, hash);
  }
  VSIFCloseL(file);
  // The key is set even when a seek failed, so callers must go by the returned value.
  key = fnv(context.data(), context.size(), hash);
  return ok;
}

std::string indexFilePath(const std::string& directory, uint64_t key, const char* kind,
                          std::string& error)
{
  if (!makeDirectories(directory)) {
    error = "cannot make the index directory " + directory + ": " + std::strerror(errno);
    return std::string();
  }
  char name[64];
  std::snprintf(name, sizeof name, "/%016llx.%s.idx", static_cast<unsigned long long>(key),
                kind);
  return directory + name;
}

bool readRecordBounds(const std::string& path, uint64_t numPoints, int32_t bounds[6])
{
  KeptBounds kept;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  // The file must be exactly one record long; a truncated or longer one is refused.
  const bool whole = std::fread(&kept, sizeof kept, 1, file) == 1 && std::fgetc(file) == EOF;
  std::fclose(file);
  if (!whole || std::memcmp(kept.mark, kBoundsMark, sizeof kBoundsMark) != 0 ||
      kept.numPoints != numPoints)
    return false;
  std::memcpy(bounds, kept.bounds, sizeof kept.bounds);
  return true;
}

bool writeRecordBounds(const std::string& path, uint64_t numPoints, const int32_t bounds[6])
{
  KeptBounds kept;
  std::memcpy(kept.mark, kBoundsMark, sizeof kBoundsMark);
  kept.numPoints = numPoints;
  std::memcpy(kept.bounds, bounds, sizeof kept.bounds);
  // The process id keeps two programs from writing the same temporary file, and staying in the
  // same directory lets rename replace the target in one step.
  const std::string temporary = path + ".part" + std::to_string(long(::getpid()));
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(&kept, sizeof kept, 1, file) == 1;
  // fclose comes first so that the file is closed even after a short write, and because buffered
  // data may fail to reach the disk only then.
  if (std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  std::remove(temporary.c_str());
  return false;
}

} // namespace zelvik_apps
