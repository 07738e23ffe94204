#ifndef ZELVIKNODES_LAZZIPVLR_H
#define ZELVIKNODES_LAZZIPVLR_H

// The LASzip variable-length record (user "laszip encoded", record 22204) that says how a
// LAZ file's points are compressed: the compressor (pointwise or layered chunks), the chunk
// size (or variable chunks), and the items a record is made of with their codec versions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

enum LazItemType : uint16_t {
  LAZ_ITEM_BYTE = 0,
  LAZ_ITEM_POINT10 = 6,
  LAZ_ITEM_GPSTIME11 = 7,
  LAZ_ITEM_RGB12 = 8,
  LAZ_ITEM_WAVEPACKET13 = 9,
  LAZ_ITEM_POINT14 = 10,
  LAZ_ITEM_RGB14 = 11,
  LAZ_ITEM_RGBNIR14 = 12,
  LAZ_ITEM_WAVEPACKET14 = 13,
  LAZ_ITEM_BYTE14 = 14
};

// One arithmetic stream for the whole file, without chunks or chunk table (LASzip's first
// releases).
const uint16_t kLazCompressorUnchunked = 1;
const uint16_t kLazCompressorPointwise = 2;
const uint16_t kLazCompressorLayered = 3;
const uint32_t kLazVariableChunks = 0xFFFFFFFFu;
const uint32_t kLazDefaultChunkSize = 50000;
const uint16_t kLazVlrRecordId = 22204;
extern const char kLazVlrUserId[];

struct LazItem {
  uint16_t type;
  uint16_t size;
  uint16_t version;
};

struct LazZipVlr {
  uint16_t compressor = kLazCompressorPointwise;
  uint16_t coder = 0;
  uint8_t versionMajor = 3;
  uint8_t versionMinor = 4;
  uint16_t versionRevision = 3;
  uint32_t options = 0;
  uint32_t chunkSize = kLazDefaultChunkSize;
  int64_t specialEvlrCount = -1;
  int64_t specialEvlrOffset = -1;
  std::vector<LazItem> items;
};

// Reads the record's payload; false with `cause` when it is too short or its item count
// does not fit.
bool parseLazZipVlr(const unsigned char* payload, std::size_t size, LazZipVlr& vlr,
                    std::string& cause);
// The payload, 34 + 6 bytes per item.
std::vector<unsigned char> lazZipVlrPayload(const LazZipVlr& vlr);
// The record as LASzip writes it for records of `pointFormat` (0 to 10) and
// `recordLength` bytes: its items, the compressor of the format and item versions 2 (point
// formats 0 to 5) or 3 (6 to 10). False with `cause` for a record shorter than its format.
bool lazZipVlrFor(int pointFormat, int recordLength, uint32_t chunkSize, LazZipVlr& vlr,
                  std::string& cause);
// Whether this library codes the record's compressor and items (item versions 1 and 2 of
// point formats 0 to 5, 3 of 6 to 10), and whether the items make up records of
// `recordLength` bytes; false with `cause` naming what does not fit.
bool checkLazZipVlr(const LazZipVlr& vlr, int recordLength, std::string& cause);

} // namespace ZelvikIO

#endif
