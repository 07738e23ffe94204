#include "IndexCache.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvik_apps {

namespace {

const size_t kEndBytes = 65536;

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
  char resolved[PATH_MAX];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::realpath(path.c_str(), resolved) == nullptr) {
    ::close(fd);
    return false;
  }
  uint64_t hash = fnv(resolved, std::strlen(resolved), 14695981039346656037ull);
  const int64_t facts[3] = {int64_t(info.st_size), int64_t(info.st_mtim.tv_sec),
                            int64_t(info.st_mtim.tv_nsec)};
  hash = fnv(facts, sizeof facts, hash);
  std::vector<char> block(kEndBytes);
  const off_t size = info.st_size;
  const off_t ends[2] = {0, size > off_t(kEndBytes) ? size - off_t(kEndBytes) : 0};
  for (off_t at : ends) {
    const ssize_t got = ::pread(fd, block.data(), block.size(), at);
    if (got < 0) {
      ::close(fd);
      return false;
    }
    hash = fnv(block.data(), size_t(got), hash);
  }
  ::close(fd);
  key = fnv(context.data(), context.size(), hash);
  return true;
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

} // namespace zelvik_apps
