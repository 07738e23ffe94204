#ifndef ZELVIKNODES_DECODEDPOINTSTORE_H
#define ZELVIKNODES_DECODEDPOINTSTORE_H

// Where a compressed file's decoded points live: three floats per point, then 16-bit red,
// green and blue, 16-bit intensity and 8-bit classes where asked, each in a section of
// its own that starts on a page, after one page that a cache file fills with its
// identity. The sections are sized for `capacity` points, so that parallel decoding writes
// each chunk to a fixed place; a filter moves the points it keeps down afterwards.
//
// In memory the store is an anonymous mapping. As a cache file it is first written under a
// temporary name (its space reserved up front, so that a full disk is an error and not a
// fault in a mapped write), then given its identity and renamed; a cache file is reused
// only when its identity and size match what the caller expects, and is then mapped
// privately, so that a change to the points in memory never reaches the file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZelvikIO {

struct StoreLayout {
  uint64_t capacity = 0;
  bool rgb = false;
  bool intensity = false;
  bool classification = false;

  std::size_t xyzOffset() const;
  std::size_t rgbOffset() const;
  std::size_t intensityOffset() const;
  std::size_t classOffset() const;
  std::size_t totalBytes() const;
};

// What makes a cache file valid for a source: the first part is compared byte for byte,
// the results are what the decoding found. Plain data, zero-filled before it is set.
struct StoreIdentity {
  char magic[8];
  uint32_t formatVersion;
  uint32_t layers;
  uint64_t sourceSize;
  int64_t sourceTime[2];
  uint64_t sourceInode;
  uint64_t sourceDevice;
  uint64_t sourceHash;
  uint64_t hasBounds;
  double bounds[4];
  double originAsked[3];
  uint64_t capacity;

  // Results.
  uint64_t count;
  double origin[3];
  double fileBounds[6];
};

void initIdentity(StoreIdentity& identity);
// 64-bit FNV-1a of `size` bytes, continuing from `hash`.
uint64_t hashBytes(const void* data, std::size_t size, uint64_t hash = 0xcbf29ce484222325ull);

class DecodedPointStore {
public:
  DecodedPointStore() = default;
  ~DecodedPointStore();
  DecodedPointStore(const DecodedPointStore&) = delete;
  DecodedPointStore& operator=(const DecodedPointStore&) = delete;

  // Anonymous memory for `layout`; false with `error` when it cannot be had.
  bool createInMemory(const StoreLayout& layout, std::string& error);
  // A temporary file beside `path` (the cache file's final name) for `layout`.
  bool createCacheFile(const std::string& path, const StoreLayout& layout, std::string& error);
  // Maps the cache file at `path` when it is the user's own, its identity's compared part
  // equals `expected` and its size fits the layout it names; fills `found` with its identity then. False when
  // there is no such file or it does not match.
  bool reuseCacheFile(const std::string& path, const StoreIdentity& expected,
                      StoreLayout& layout, StoreIdentity& found);
  // Writes `identity` into the cache file, flushes it, frees the space past each
  // section's first `count` points, renames it to its final name and maps it privately,
  // or, with `keep` false, removes it once mapped. False with `error` when a step fails.
  bool finishCacheFile(const StoreIdentity& identity, uint64_t count, bool keep,
                       std::string& error);
  // Gives back the memory past the first `count` points of each section of a store in
  // memory.
  void releaseTail(uint64_t count);

  unsigned char* base() const { return m_base; }
  // The open cache file and its size, -1 in memory.
  int descriptor() const { return m_file ? m_fd : -1; }
  std::size_t size() const { return m_size; }
  const StoreLayout& layout() const { return m_layout; }
  bool isFile() const { return m_file; }
  const std::string& path() const { return m_path; }

private:
  bool mapFinished(const std::string& path, std::size_t size, std::string& error);
  void release();

  unsigned char* m_base = nullptr;
  std::size_t m_size = 0;
  StoreLayout m_layout;
  bool m_file = false;
  int m_fd = -1;
  std::string m_path;
  std::string m_tempPath;
};

} // namespace ZelvikIO

#endif
