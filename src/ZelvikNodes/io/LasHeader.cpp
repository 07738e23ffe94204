/*
 * Decodes the public header block of a LAS file from raw bytes and judges whether its point
 * records can be walked, scaled and found whole. Reading starts with checkFrame, which proves the
 * buffer long enough for the fixed-offset reads that follow it. The layout checks then work on the
 * parsed fields alone, the point check running the record check first. checkLasRecordsFit divides
 * by the record length, so it belongs after a layout check that has passed. hasLaszipRecord goes
 * back to the raw bytes, with the parsed header as its guide.
 */
#include "io/LasHeader.h"

#include "io/LittleEndian.h"
#include "io/MappedFile.h"

#include <cmath>
#include <cstring>

namespace ZelvikIO {

namespace {

// Offsets in the public header block.
const int SIGNATURE = 0;
const int VERSION_MAJOR = 24;
const int VERSION_MINOR = 25;
const int HEADER_SIZE = 94;
const int POINT_OFFSET = 96;
const int NUM_VLRS = 100;
const int POINT_FORMAT = 104;
const int RECORD_LENGTH = 105;
const int LEGACY_COUNT = 107;
const int SCALE = 131;
const int OFFSET = 155;
// Six doubles, 48 bytes, so the bounds end at byte 227, the size of the smallest header accepted.
const int BOUNDS = 179;
// The fields from here on exist in LAS 1.4 headers and are read for that version alone.
const int EVLR_OFFSET = 235;
const int EVLR_COUNT = 243;
const int COUNT_64 = 247;

// Header sizes of LAS 1.0 to 1.2, 1.3 and 1.4.
const int HEADER_SIZE_1_0 = 227;
const int HEADER_SIZE_1_3 = 235;
const int HEADER_SIZE_1_4 = 375;

// Two reserved bytes, user id (16), record id (2), payload length (2) and description (32).
const int VLR_HEADER_SIZE = 54;

// Smallest record of each point format, 0 to 10.
const int MIN_RECORD_LENGTH[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

std::string text(int value)
{
  return number(uint64_t(value));
}

// Signature, version and header size; the header's own size is then in the file.
bool checkFrame(const unsigned char* data, std::size_t size, LasHeader& h, std::string& error)
{
  // Tested before the length, so that a short file of another kind is reported as not LAS instead
  // of as truncated.
  if (!hasLasSignature(data, size)) {
    error = "not a LAS file (it does not start with \"LASF\")";
    return false;
  }
  // The version and header size fields are read below without further tests, so the smallest
  // header must be there first.
  if (size < std::size_t(HEADER_SIZE_1_0)) {
    error = "truncated header (" + number(size) + " bytes, a LAS header has at least " +
            text(HEADER_SIZE_1_0) + ")";
    return false;
  }
  h.versionMajor = data[VERSION_MAJOR];
  h.versionMinor = data[VERSION_MINOR];
  if (h.versionMajor != 1 || h.versionMinor > 4) {
    error = "LAS version " + text(h.versionMajor) + "." + text(h.versionMinor) +
            " is not read (versions 1.0 to 1.4 are)";
    return false;
  }
  // A 1.4 header of 235 bytes is refused, for instance, because its 64-bit count ends at byte 255.
  const int needed = h.versionMinor >= 4   ? HEADER_SIZE_1_4
                     : h.versionMinor == 3 ? HEADER_SIZE_1_3
                                           : HEADER_SIZE_1_0;
  h.headerSize = le16(data + HEADER_SIZE);
  if (h.headerSize < needed) {
    error = "header size " + text(h.headerSize) + " is too small for LAS 1." +
            text(h.versionMinor) + " (" + text(needed) + " bytes)";
    return false;
  }
  // A header may state more than the minimum for its version; the stated size has to be in the
  // buffer too.
  if (size < std::size_t(h.headerSize)) {
    error = "truncated header (" + number(size) + " bytes, its header has " + text(h.headerSize) +
            ")";
    return false;
  }
  return true;
}

} // namespace

bool hasLasSignature(const unsigned char* data, std::size_t size)
{
  return size >= 4 && std::memcmp(data + SIGNATURE, "LASF", 4) == 0;
}

bool readLasHeader(const unsigned char* data, std::size_t size, LasHeader& header,
                   std::string& error)
{
  // Filled locally and copied at the end, so the caller's header keeps its old values on failure.
  LasHeader h;
  if (!checkFrame(data, size, h, error))
    return false;
  h.pointOffset = le32(data + POINT_OFFSET);
  h.numVlrs = le32(data + NUM_VLRS);
  // A format byte of 0x86 gives point format 6 here and sets the compressed flag below.
  h.pointFormat = data[POINT_FORMAT] & 0x3F;
  // LASzip marks its files with the top bits of the format (bit 7, bit 6 in early files).
  h.compressedFormat = (data[POINT_FORMAT] & 0xC0) != 0;
  h.recordLength = le16(data + RECORD_LENGTH);
  h.numPoints = le32(data + LEGACY_COUNT);
  // LAS 1.4 keeps the count in 64 bits; the legacy field is 0 where it cannot hold it.
  if (h.versionMinor >= 4) {
    h.evlrOffset = le64(data + EVLR_OFFSET);
    h.evlrCount = le32(data + EVLR_COUNT);
    const uint64_t count64 = le64(data + COUNT_64);
    if (count64 != 0)
      h.numPoints = count64;
  }
  for (int a = 0; a < 3; ++a) {
    // For y (a = 1) this reads the scale at byte 139, the offset at 163, the maximum at 195 and
    // the minimum at 203.
    h.scale[a] = leDouble(data + SCALE + 8 * a);
    h.offset[a] = leDouble(data + OFFSET + 8 * a);
    // The header lists max x, min x, max y, min y, max z, min z.
    h.max[a] = leDouble(data + BOUNDS + 16 * a);
    h.min[a] = leDouble(data + BOUNDS + 16 * a + 8);
  }
  header = h;
  return true;
}

bool hasLaszipRecord(const unsigned char* data, std::size_t size, const LasHeader& header)
{
  std::size_t at = std::size_t(header.headerSize);
  for (uint32_t v = 0; v < header.numVlrs; ++v) {
    // Ends the walk at the buffer's end or at the point data, whichever comes first, so a wrong
    // record count cannot lead it further.
    if (at + VLR_HEADER_SIZE > size || at + VLR_HEADER_SIZE > header.pointOffset)
      return false;
    // The field may use all 16 bytes without a terminator, so strcmp needs one added.
    char userId[17];
    std::memcpy(userId, data + at + 2, 16);
    userId[16] = '\0';
    const uint16_t recordId = le16(data + at + 18);
    if (std::strcmp(userId, "laszip encoded") == 0 && recordId == 22204)
      return true;
    // The payload length sits at byte 20 of the record header; even an empty payload moves the
    // walk on by 54 bytes.
    at += VLR_HEADER_SIZE + le16(data + at + 20);
  }
  return false;
}

bool checkLasRecordLayout(const LasHeader& h, std::string& error)
{
  // Has to come before the table lookup below, whose last index is 10.
  if (h.pointFormat > 10) {
    error = "point format " + text(h.pointFormat) + " is not read (LAS point formats 0 to 10 are)";
    return false;
  }
  // Longer records pass: a format may be followed by extra bytes in each record.
  if (h.recordLength < MIN_RECORD_LENGTH[h.pointFormat]) {
    error = "point record length " + text(h.recordLength) + " is too small for point format " +
            text(h.pointFormat) + " (" + text(MIN_RECORD_LENGTH[h.pointFormat]) + " bytes)";
    return false;
  }
  if (h.pointOffset < uint64_t(h.headerSize)) {
    error = "point data offset " + number(h.pointOffset) + " lies inside the header (" +
            text(h.headerSize) + " bytes)";
    return false;
  }
  return true;
}

bool checkLasPointLayout(const LasHeader& h, std::string& error)
{
  if (!checkLasRecordLayout(h, error))
    return false;
  for (int a = 0; a < 3; ++a) {
    // A zero scale would put every point at the offset.
    if (!std::isfinite(h.scale[a]) || h.scale[a] == 0.0 || !std::isfinite(h.offset[a])) {
      error = std::string("scale or offset of ") + "xyz"[a] + " is zero or not a number";
      return false;
    }
  }
  return true;
}

bool checkLasRecordsFit(const LasHeader& h, std::size_t size, std::string& error)
{
  // Dividing the room avoids the overflow that count times length could bring. A file of 1375
  // bytes with points of 30 bytes from byte 375 has room for 1000 / 30 = 33; the 10 bytes left
  // over do not count. An offset past the end gives no room, as the unsigned subtraction would
  // wrap.
  const uint64_t room = h.pointOffset <= size
                          ? (uint64_t(size) - h.pointOffset) / uint64_t(h.recordLength)
                          : 0;
  if (h.numPoints > room) {
    error = "the header counts " + number(h.numPoints) + " points of " + text(h.recordLength) +
            " bytes from byte " + number(h.pointOffset) + ", but the file of " + number(size) +
            " bytes holds only " + number(room) + " (truncated file?)";
    return false;
  }
  return true;
}

} // namespace ZelvikIO
