#ifndef ZELVIKNODES_COPCHIERARCHY_H
#define ZELVIKNODES_COPCHIERARCHY_H

// The octree of a COPC file (a LAZ 1.4 file of point formats 6 to 8 whose chunks are the
// nodes of an octree): the info record that must come first among the variable-length
// records (user "copc", record 1: the root cube and where the root hierarchy page lies),
// and the hierarchy pages (in the "copc" record 1000 among the extended records), whose
// 32-byte entries name a node by level and cell and give its chunk's place and point count,
// or the place of a further page. Reading and writing both live here, so that what the
// tests and the converter write is what the reader takes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

const std::size_t kCopcInfoSize = 160;
const std::size_t kCopcEntrySize = 32;
const uint16_t kCopcInfoRecordId = 1;
const uint16_t kCopcHierarchyRecordId = 1000;
extern const char kCopcUserId[];

struct CopcInfo {
  double center[3] = {0.0, 0.0, 0.0};
  double halfSize = 0.0;
  double spacing = 0.0;
  uint64_t rootPageOffset = 0;
  uint64_t rootPageSize = 0;
  double gpsTimeMin = 0.0;
  double gpsTimeMax = 0.0;
};

// One hierarchy entry: a node's key and, for pointCount > 0, its chunk's offset in the
// file and compressed size; pointCount -1 makes offset and byteSize those of a child page.
struct CopcEntry {
  int32_t level = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  uint64_t offset = 0;
  int32_t byteSize = 0;
  int32_t pointCount = 0;
};

// Reads the info record's payload; false with `cause` when it is too short or its root
// cube is not a finite positive size.
bool parseCopcInfo(const unsigned char* payload, std::size_t size, CopcInfo& info,
                   std::string& cause);

// Copies [offset, offset + length) of the file to `dst`; false with `error`.
typedef bool (*CopcReadBytes)(const void* context, uint64_t offset, std::size_t length,
                              unsigned char* dst, std::string& error);

// Walks the pages from the root of a file of `fileSize` bytes and answers every entry that
// holds points, in page order. False with `cause` for a page outside the file or that does
// not read, a size that is not whole entries, a page reached twice, an entry whose chunk
// lies outside the file or whose key is not a cell of its level.
bool readCopcHierarchy(CopcReadBytes read, const void* context, uint64_t fileSize,
                       const CopcInfo& info, std::vector<CopcEntry>& nodes, std::string& cause);

// The node's cube in file coordinates.
void copcNodeBounds(const CopcInfo& info, const CopcEntry& node, double min[3], double max[3]);

// Whether the node's cube meets the box [xMin, xMax] × [yMin, yMax] (edges included).
bool copcNodeMeets(const CopcInfo& info, const CopcEntry& node, const double box[4]);

// The record's 160 bytes, and a page of entries of 32 bytes each.
std::vector<unsigned char> copcInfoPayload(const CopcInfo& info);
std::vector<unsigned char> copcPagePayload(const std::vector<CopcEntry>& entries);

} // namespace ZelvikIO

#endif
