#ifndef ZELVIKNODES_LASHEADER_H
#define ZELVIKNODES_LASHEADER_H

// Internal: the public header block of a LAS file (versions 1.0 to 1.4), read from the
// file's first bytes and checked. Bytes in, fields out; a failure answers false with a
// message that names the cause but not the file, for the reader to prefix.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZelvikIO {

struct LasHeader {
  int versionMajor = 0;
  int versionMinor = 0;
  int headerSize = 0;
  uint64_t pointOffset = 0;
  uint32_t numVlrs = 0;
  // The format without the two top bits, which LASzip sets in its files (`compressedFormat`).
  int pointFormat = 0;
  bool compressedFormat = false;
  int recordLength = 0;
  // The 64-bit count of LAS 1.4 where it is set, else the legacy 32-bit one.
  uint64_t numPoints = 0;
  double scale[3] = {0.0, 0.0, 0.0};
  double offset[3] = {0.0, 0.0, 0.0};
  // Minimum and maximum corner as the header states them, in file coordinates.
  double min[3] = {0.0, 0.0, 0.0};
  double max[3] = {0.0, 0.0, 0.0};
  // LAS 1.4: where the extended variable-length records start and how many there are.
  uint64_t evlrOffset = 0;
  uint32_t evlrCount = 0;
};

// Whether the `size` bytes at `data` start with the LAS signature "LASF".
bool hasLasSignature(const unsigned char* data, std::size_t size);

// Reads the header from the `size` bytes at `data`, the file's first bytes, checking the
// signature, the version and that the whole header is there.
bool readLasHeader(const unsigned char* data, std::size_t size, LasHeader& header,
                   std::string& error);

// Whether a variable-length record after the header is LASzip's, which marks compressed
// points.
bool hasLaszipRecord(const unsigned char* data, std::size_t size, const LasHeader& header);

// Checks what walking the point records needs: a format of 0 to 10, a record long enough
// for it and points after the header.
bool checkLasRecordLayout(const LasHeader& header, std::string& error);

// Checks what reading the point records needs: their layout, scales and offsets that are
// finite and scales not zero.
bool checkLasPointLayout(const LasHeader& header, std::string& error);

// Checks that a file of `size` bytes holds the header's count of uncompressed records.
bool checkLasRecordsFit(const LasHeader& header, std::size_t size, std::string& error);

} // namespace ZelvikIO

#endif
