/*
 * Writes an index as one file and maps it back once its header proves that it fits. IndexWriter
 * gathers parts with add(); begin() lays them out and writes them to a temporary file, fill() and
 * readBack() work on that file, and commit() gives it its final name. IndexFile::open() checks the
 * header, its checksum, the key and the bounds of the sections, so section() and records() can
 * hand out pointers into the mapping without checking bounds again.
 */
#include "io/IndexFile.h"

#include "io/FileCalls.h"
#include "io/MappedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace ZelvikIO {

namespace {

const char kMagic[8] = {'Z', 'E', 'L', 'V', 'I', 'D', 'X', '\0'};
const uint32_t kVersion = 1;
// Read back as another number on a machine of the other byte order.
const uint32_t kByteOrder = 0x01020304u;
const uint64_t kAlignment = 64;
// Bounds what open() accepts: a table of at most 64 * 24 = 1536 bytes.
const uint32_t kMaxSections = 64;

// Written and read as it lies in memory, so the order and size of the fields are the file format:
// changing them calls for a new kVersion.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t byteOrder;
  uint32_t kind;
  uint32_t numSections;
  uint64_t dataKey;
  uint64_t parameters;
  uint64_t fileSize;
  // indexHash of the header up to here and of the section table.
  uint64_t checksum;
  uint64_t reserved;
};
static_assert(sizeof(Header) == 64, "the header is one aligned block");

struct SectionEntry {
  uint32_t id;
  uint32_t reserved;
  uint64_t offset;
  uint64_t size;
};

// Rounds up to a multiple of 64: 64 stays 64, and 65 becomes 128.
uint64_t aligned(uint64_t at)
{
  return (at + kAlignment - 1) / kAlignment * kAlignment;
}

// The hash of the header's first 48 bytes seeds that of the table, so one number covers both. The
// contents of the sections are not part of it.
uint64_t checksumOf(const Header& header, const SectionEntry* table)
{
  const uint64_t head = indexHash(&header, offsetof(Header, checksum));
  return indexHash(table, uint64_t(header.numSections) * sizeof(SectionEntry), head);
}

} // namespace

// The product wraps at 2^64, as the hash intends. Hashing two pieces in turn, the first result
// passed as `hash`, equals hashing them joined; zero bytes leave `hash` as it was.
uint64_t indexHash(const void* data, uint64_t size, uint64_t hash)
{
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (uint64_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= 1099511628211ull;
  }
  return hash;
}

IndexWriter::~IndexWriter()
{
  // Negative when nothing was begun or commit() has already dealt with the file.
  if (m_descriptor < 0)
    return;
  ::close(m_descriptor);
  std::remove(m_temporary.c_str());
}

void IndexWriter::add(uint32_t id, const void* data, uint64_t size)
{
  m_parts.push_back(Part{id, data, size});
}

bool IndexWriter::write(const std::string& path, const IndexKey& key, std::string& error)
{
  return begin(path, key, error) && commit(error);
}

// All offsets are settled before the file is opened, since the header holds the total size and a
// checksum over the finished table. The section lists only grow, so a writer is begun once.
bool IndexWriter::begin(const std::string& path, const IndexKey& key, std::string& error)
{
  Header header = {};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.byteOrder = kByteOrder;
  header.kind = uint32_t(key.kind);
  header.dataKey = key.dataKey;
  header.parameters = key.parameters;
  // One entry per run of parts of the same id.
  std::vector<SectionEntry> table;
  // Parts of ids 1, 1, 2 with 10, 20 and 5 bytes make two sections of 30 and 5 bytes. The table
  // ends at 64 + 2 * 24 = 112, so the sections start at 128 and 192 and the file takes 256 bytes.
  // Only neighbours join: an id that returns after another starts a second section, which look-ups
  // by id do not reach.
  for (size_t k = 0; k < m_parts.size(); ++k) {
    if (k == 0 || m_parts[k].id != m_parts[k - 1].id)
      table.push_back(SectionEntry{m_parts[k].id, 0, 0, 0});
    table.back().size += m_parts[k].size;
  }
  header.numSections = uint32_t(table.size());
  uint64_t at = aligned(sizeof(Header) + table.size() * sizeof(SectionEntry));
  for (SectionEntry& entry : table) {
    entry.offset = at;
    at = aligned(at + entry.size);
    m_sectionIds.push_back(entry.id);
    m_sectionOffsets.push_back(entry.offset);
  }
  header.fileSize = at;
  header.checksum = checksumOf(header, table.data());

  m_path = path;
  // Lies beside the final path, so the rename stays within one file system; the process id keeps
  // two processes apart.
  m_temporary = path + ".part" + std::to_string(long(::getpid()));
  // Opened for reading too, which readBack() needs.
  m_descriptor = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_descriptor < 0) {
    error = "cannot write " + m_temporary + ": " + std::strerror(errno);
    return false;
  }
  // The file takes its whole size at once: reserved sections read as zeros until filled.
  bool ok = ::ftruncate(m_descriptor, off_t(header.fileSize)) == 0 &&
            writeFully(m_descriptor, 0, &header, sizeof header) &&
            writeFully(m_descriptor, sizeof header, table.data(),
                     table.size() * sizeof(SectionEntry));
  size_t section = 0;
  uint64_t within = 0;
  // Walks the parts in step with the table: a change of id moves to the next section, and `within`
  // is where the part starts in it.
  for (size_t k = 0; ok && k < m_parts.size(); ++k) {
    if (k > 0 && m_parts[k].id != m_parts[k - 1].id) {
      ++section;
      within = 0;
    }
    if (m_parts[k].data != nullptr)
      ok = writeFully(m_descriptor, table[section].offset + within, m_parts[k].data, m_parts[k].size);
    // Reserved parts count as well, so a part after one lands behind the gap.
    within += m_parts[k].size;
  }
  if (!ok)
    error = "cannot write " + m_temporary + ": " + std::strerror(errno);
  return ok;
}

// Writes at an absolute offset and changes no member, so threads may fill separate ranges at once.
// The caller keeps the range inside the section, because the next section follows.
bool IndexWriter::fill(uint32_t id, uint64_t at, const void* data, uint64_t size) const
{
  for (size_t k = 0; k < m_sectionIds.size(); ++k)
    if (m_sectionIds[k] == id)
      return m_descriptor >= 0 && writeFully(m_descriptor, m_sectionOffsets[k] + at, data, size);
  return false;
}

// Bytes reserved but not filled yet read as zeros.
bool IndexWriter::readBack(uint32_t id, uint64_t at, void* data, uint64_t size) const
{
  for (size_t k = 0; k < m_sectionIds.size(); ++k)
    if (m_sectionIds[k] == id)
      return m_descriptor >= 0 && readFully(m_descriptor, m_sectionOffsets[k] + at, data, size);
  return false;
}

bool IndexWriter::commit(std::string& error)
{
  const int fd = m_descriptor;
  // Cleared first, so that the destructor neither closes the descriptor again nor removes the
  // file.
  m_descriptor = -1;
  // Closing can report a write error that was held back until then, so the file gets its final
  // name only after a successful close.
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (closed && std::rename(m_temporary.c_str(), m_path.c_str()) == 0)
    return true;
  error = "cannot write " + m_path + ": " + std::strerror(errno);
  std::remove(m_temporary.c_str());
  return false;
}

// The order of the checks matters: the size comes before the header is copied, and the length of
// the table before the checksum reads it. The key is compared last, when its fields are known to
// be intact.
IndexFile* IndexFile::open(const std::string& path, const IndexKey& key, std::string& why)
{
  const unsigned char* map = nullptr;
  std::size_t size = 0;
  int descriptor = -1;
  if (!mapFile(path.c_str(), map, size, why, &descriptor))
    return nullptr;
  Header header;
  const char* refusal = nullptr;
  if (size < sizeof header) {
    refusal = "is cut short";
  } else {
    std::memcpy(&header, map, sizeof header);
    const uint64_t tableEnd =
      sizeof header + uint64_t(header.numSections) * sizeof(SectionEntry);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
      refusal = "is not an index of this library";
    else if (header.byteOrder != kByteOrder || header.version != kVersion)
      refusal = "is an index of another version or byte order";
    else if (header.numSections > kMaxSections || tableEnd > size)
      refusal = "is cut short";
    else if (header.checksum !=
             checksumOf(header, reinterpret_cast<const SectionEntry*>(map + sizeof header)))
      refusal = "has a damaged header";
    else if (header.fileSize != size)
      refusal = header.fileSize > size ? "is cut short" : "has bytes beyond its end";
    else if (header.kind != uint32_t(key.kind) || header.dataKey != key.dataKey)
      refusal = "is the index of other data";
    else if (header.parameters != key.parameters)
      refusal = "was built with other parameters";
  }
  if (refusal == nullptr) {
    const SectionEntry* table = reinterpret_cast<const SectionEntry*>(map + sizeof header);
    for (uint32_t k = 0; k < header.numSections && refusal == nullptr; ++k)
      if (table[k].offset > size || table[k].size > size - table[k].offset)
        refusal = "has a section beyond its end";
  }
  IndexFile* file = refusal == nullptr ? new (std::nothrow) IndexFile : nullptr;
  // No object owns the mapping and the descriptor yet, so both are released here.
  if (file == nullptr) {
    unmapFile(map, size);
    closeFile(descriptor);
    why = path + " " + (refusal != nullptr ? refusal : "cannot be held: out of memory");
    return nullptr;
  }
  file->m_map = map;
  file->m_size = size;
  file->m_numSections = header.numSections;
  file->m_descriptor = descriptor;
  file->m_path = path;
  return file;
}

IndexFile::~IndexFile()
{
  unmapFile(m_map, m_size);
  closeFile(m_descriptor);
}

bool IndexFile::isWhole(const char* owner)
{
  return fileStillHolds(m_descriptor, m_size, m_path, owner, m_shrank);
}

// The first entry with the id wins. The pointer leads into the mapping and ends with this object.
bool IndexFile::section(uint32_t id, const void*& data, uint64_t& size) const
{
  const SectionEntry* table = reinterpret_cast<const SectionEntry*>(m_map + sizeof(Header));
  for (uint32_t k = 0; k < m_numSections; ++k) {
    SectionEntry entry;
    std::memcpy(&entry, table + k, sizeof entry);
    if (entry.id != id)
      continue;
    data = m_map + entry.offset;
    size = entry.size;
    return true;
  }
  return false;
}

const void* IndexFile::records(uint32_t id, uint64_t count, uint64_t recordSize) const
{
  const void* data = nullptr;
  uint64_t size = 0;
  // Dividing avoids an overflow of count * recordSize, and the test for 0 has to come before it. A
  // section of 100 bytes with records of 24 gives 4 and a rest of 4, so it is refused even for a
  // count of 4.
  if (!section(id, data, size) || recordSize == 0 || size / recordSize != count ||
      size % recordSize != 0)
    return nullptr;
  return data;
}

} // namespace ZelvikIO
