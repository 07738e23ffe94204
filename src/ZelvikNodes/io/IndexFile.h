#ifndef ZELVIKNODES_INDEXFILE_H
#define ZELVIKNODES_INDEXFILE_H

// A kept index: what attaching a view computed from the data (a grid's tile boxes and valid
// counts, a cloud's buckets and their point lists), written once to a file and mapped again
// by a later attach, which then reads the index instead of the data. Internal to the library.
//
// The file is a header, a table of sections and the sections, each 64-byte aligned, in the
// writer's byte order. The header names what the index is of: its kind, the data's key (the
// host's identity of its data) and a hash of the build's parameters (dimensions, tile sizes,
// bucket cells). An index is used only when all three match and the file is whole: one cut
// short, of another program, of another byte order or version, or with a damaged header or
// section table, is refused with the cause, and the caller builds and writes it anew. The
// sections themselves are mapped, not read: their pages come in as they are used and the
// system may page them out again.

#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

enum class IndexKind : uint32_t { GRID_TILES = 1, POINT_BUCKETS = 2 };

struct IndexKey {
  IndexKind kind;
  // The data's identity, as the host gives it.
  uint64_t dataKey;
  // A hash of what the build depends on besides the data (indexHash of its numbers).
  uint64_t parameters;
};

// FNV-1a of `size` bytes, continuing from `hash`.
uint64_t indexHash(const void* data, uint64_t size, uint64_t hash = 14695981039346656037ull);

// Sections gathered for one index file; the data is not copied and must stay valid until
// write() or begin() returns.
class IndexWriter {
public:
  IndexWriter() = default;
  ~IndexWriter();
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // Appends `size` bytes to section `id`: parts added one after another with the same id
  // make one section. Null `data` reserves the bytes for fill() between begin() and commit().
  void add(uint32_t id, const void* data, uint64_t size);
  // Writes `path` + a temporary suffix, then renames it to `path`: a reader never sees a
  // file half written. False with `error` naming the file and the cause.
  bool write(const std::string& path, const IndexKey& key, std::string& error);
  // write() in steps: begin() writes every part given, leaves the reserved ones to fill()
  // (from any thread; bytes [at, at + size) of section `id`) and commit() renames the whole
  // file. A writer that is not committed removes its temporary file.
  bool begin(const std::string& path, const IndexKey& key, std::string& error);
  bool fill(uint32_t id, uint64_t at, const void* data, uint64_t size) const;
  // Reads back bytes [at, at + size) of section `id` of a begun file.
  bool readBack(uint32_t id, uint64_t at, void* data, uint64_t size) const;
  bool commit(std::string& error);

private:
  struct Part {
    uint32_t id;
    const void* data;
    uint64_t size;
  };
  std::vector<Part> m_parts;
  // While begun: the temporary file, the final path and where each section starts.
  int m_descriptor = -1;
  std::string m_temporary;
  std::string m_path;
  std::vector<uint32_t> m_sectionIds;
  std::vector<uint64_t> m_sectionOffsets;
};

// A mapped index file.
class IndexFile {
public:
  // Maps `path` and checks it against `key`; null with `why` saying why it is refused (it
  // does not exist, is cut short, is no index of this library, is of other data or
  // parameters).
  static IndexFile* open(const std::string& path, const IndexKey& key, std::string& why);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Section `id` of the file; false when it has none.
  bool section(uint32_t id, const void*& data, uint64_t& size) const;
  // Section `id` when it holds exactly `count` records of `recordSize` bytes, else null.
  const void* records(uint32_t id, uint64_t count, uint64_t recordSize) const;
  // Whether the file still holds every mapped byte: a read of a mapped page past the end of
  // a file cut short kills the process. The first time it does not, warns once in the name
  // of `owner`; from then on answers false without asking.
  bool isWhole(const char* owner);

private:
  IndexFile() = default;
  const unsigned char* m_map = nullptr;
  std::size_t m_size = 0;
  uint32_t m_numSections = 0;
  // The mapped file, kept open so that its size can be asked while the mapping is in use.
  int m_descriptor = -1;
  std::string m_path;
  bool m_shrank = false;
};

} // namespace ZelvikIO

#endif
