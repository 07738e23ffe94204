/*
 * Turns the LASzip record's payload into a LazZipVlr and back, makes one for a given point format,
 * and judges whether one can be decoded. parseLazZipVlr checks lengths only and takes the values
 * as they come, so a record from a file still has to pass checkLazZipVlr before its items are
 * relied on. Parsing and lazZipVlrPayload use the same offsets and must change together, as must
 * the item versions in knownItem and lazZipVlrFor. Failures are told through `cause` and a false
 * result.
 */
#include "io/laz/LazZipVlr.h"

#include "io/MappedFile.h"
#include "io/laz/LazBytes.h"

namespace ZelvikIO {

const char kLazVlrUserId[] = "laszip encoded";

namespace {

// The fields before the item list: 2 + 2 + 1 + 1 + 2 + 4 + 4 + 8 + 8 bytes, then 2 for the item
// count, 34 in all.
const std::size_t kFixedPayload = 34;

std::string itemName(uint16_t type)
{
  switch (type) {
  case LAZ_ITEM_BYTE:
    return "extra bytes";
  case LAZ_ITEM_POINT10:
    return "point10";
  case LAZ_ITEM_GPSTIME11:
    return "GPS time";
  case LAZ_ITEM_RGB12:
    return "RGB";
  case LAZ_ITEM_WAVEPACKET13:
    return "wave packet";
  case LAZ_ITEM_POINT14:
    return "point14";
  case LAZ_ITEM_RGB14:
    return "RGB14";
  case LAZ_ITEM_RGBNIR14:
    return "RGB+NIR14";
  case LAZ_ITEM_WAVEPACKET14:
    return "wave packet14";
  case LAZ_ITEM_BYTE14:
    return "extra bytes14";
  default:
    return "item type " + number(type);
  }
}

// The version this library codes for an item and the size it must have (0: any).
bool knownItem(uint16_t type, uint16_t& version, uint16_t& size)
{
  switch (type) {
  case LAZ_ITEM_BYTE:
    version = 2, size = 0;
    return true;
  case LAZ_ITEM_POINT10:
    version = 2, size = 20;
    return true;
  case LAZ_ITEM_GPSTIME11:
    version = 2, size = 8;
    return true;
  case LAZ_ITEM_RGB12:
    version = 2, size = 6;
    return true;
  // Version 1 is the only one taken here, unlike the point10, GPS time and RGB items above, whose
  // version 2 lets checkLazZipVlr take 1 as well.
  case LAZ_ITEM_WAVEPACKET13:
    version = 1, size = 29;
    return true;
  case LAZ_ITEM_POINT14:
    version = 3, size = 30;
    return true;
  case LAZ_ITEM_RGB14:
    version = 3, size = 6;
    return true;
  case LAZ_ITEM_RGBNIR14:
    version = 3, size = 8;
    return true;
  case LAZ_ITEM_WAVEPACKET14:
    version = 3, size = 29;
    return true;
  case LAZ_ITEM_BYTE14:
    version = 3, size = 0;
    return true;
  default:
    return false;
  }
}

} // namespace

bool parseLazZipVlr(const unsigned char* p, std::size_t size, LazZipVlr& vlr, std::string& cause)
{
  // Has to come first: the fixed fields, the item count at byte 32 among them, are read without
  // further checks.
  if (size < kFixedPayload) {
    cause = "LASzip record of " + number(size) + " bytes is too short (at least 34)";
    return false;
  }
  vlr.compressor = get16(p);
  vlr.coder = get16(p + 2);
  vlr.versionMajor = p[4];
  vlr.versionMinor = p[5];
  vlr.versionRevision = get16(p + 6);
  vlr.options = getU32(p + 8);
  vlr.chunkSize = getU32(p + 12);
  // Kept signed so that -1, the default, survives writing and reading as all bits set.
  vlr.specialEvlrCount = int64_t(get64(p + 16));
  vlr.specialEvlrOffset = int64_t(get64(p + 24));
  const uint16_t count = get16(p + 32);
  // Three items, for instance, need 34 + 18 = 52 bytes. Bytes beyond the items are ignored. On
  // this failure the fixed fields of `vlr` are already overwritten while its items are still the
  // old ones.
  if (size < kFixedPayload + 6u * count) {
    cause = "LASzip record of " + number(size) + " bytes is too short for its " + number(count) +
            " items";
    return false;
  }
  vlr.items.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const unsigned char* item = p + kFixedPayload + 6 * i;
    vlr.items[i] = LazItem{get16(item), get16(item + 2), get16(item + 4)};
  }
  return true;
}

std::vector<unsigned char> lazZipVlrPayload(const LazZipVlr& vlr)
{
  std::vector<unsigned char> out(kFixedPayload + 6 * vlr.items.size());
  unsigned char* p = out.data();
  put16(p, vlr.compressor);
  put16(p + 2, vlr.coder);
  p[4] = vlr.versionMajor;
  p[5] = vlr.versionMinor;
  put16(p + 6, vlr.versionRevision);
  put32(p + 8, vlr.options);
  put32(p + 12, vlr.chunkSize);
  put64(p + 16, uint64_t(vlr.specialEvlrCount));
  put64(p + 24, uint64_t(vlr.specialEvlrOffset));
  put16(p + 32, uint16_t(vlr.items.size()));
  for (std::size_t i = 0; i < vlr.items.size(); ++i) {
    unsigned char* item = p + kFixedPayload + 6 * i;
    put16(item, vlr.items[i].type);
    put16(item + 2, vlr.items[i].size);
    put16(item + 4, vlr.items[i].version);
  }
  return out;
}

bool lazZipVlrFor(int pointFormat, int recordLength, uint32_t chunkSize, LazZipVlr& vlr,
                  std::string& cause)
{
  static const int kCoreLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  if (pointFormat < 0 || pointFormat > 10) {
    cause = "point format " + number(uint64_t(pointFormat)) + " has no LAZ items";
    return false;
  }
  // The upper limit is that of the 16-bit item size, which the extra bytes are cast to below.
  if (recordLength < kCoreLength[pointFormat] || recordLength > 0xFFFF) {
    cause = "records of " + number(uint64_t(recordLength)) + " bytes do not fit point format " +
            number(uint64_t(pointFormat)) + " (at least " +
            number(uint64_t(kCoreLength[pointFormat])) + ")";
    return false;
  }
  const bool point14 = pointFormat >= 6;
  // Formats 6 to 10 get no separate GPS time item, since their 30-byte point core holds the time
  // itself.
  const bool gps = pointFormat == 1 || pointFormat == 3 || pointFormat == 4 || pointFormat == 5;
  const bool rgb = pointFormat == 2 || pointFormat == 3 || pointFormat == 5 || pointFormat == 7 ||
                   pointFormat == 8 || pointFormat == 10;
  const bool nir = pointFormat == 8 || pointFormat == 10;
  const bool wave = pointFormat == 4 || pointFormat == 5 || pointFormat == 9 || pointFormat == 10;
  // What a record has beyond its format becomes one extra-bytes item: 38-byte records of format 3
  // have 20 + 8 + 6 = 34 core bytes, leaving 4.
  const int extra = recordLength - kCoreLength[pointFormat];
  // Drops the items of an earlier use; the failures above leave `vlr` as it was.
  vlr = LazZipVlr();
  vlr.compressor = point14 ? kLazCompressorLayered : kLazCompressorPointwise;
  vlr.chunkSize = chunkSize;
  const uint16_t v = point14 ? 3 : 2;
  vlr.items.push_back(point14 ? LazItem{LAZ_ITEM_POINT14, 30, v}
                              : LazItem{LAZ_ITEM_POINT10, 20, v});
  if (gps)
    vlr.items.push_back(LazItem{LAZ_ITEM_GPSTIME11, 8, v});
  if (rgb)
    vlr.items.push_back(nir ? LazItem{LAZ_ITEM_RGBNIR14, 8, v}
                            : LazItem{point14 ? LAZ_ITEM_RGB14 : LAZ_ITEM_RGB12, 6, v});
  if (wave)
    vlr.items.push_back(point14 ? LazItem{LAZ_ITEM_WAVEPACKET14, 29, v}
                                : LazItem{LAZ_ITEM_WAVEPACKET13, 29, 1});
  if (extra)
    vlr.items.push_back(LazItem{point14 ? LAZ_ITEM_BYTE14 : LAZ_ITEM_BYTE, uint16_t(extra), v});
  return true;
}

bool checkLazZipVlr(const LazZipVlr& vlr, int recordLength, std::string& cause)
{
  if (vlr.compressor != kLazCompressorUnchunked && vlr.compressor != kLazCompressorPointwise &&
      vlr.compressor != kLazCompressorLayered) {
    cause = "LAZ compressor " + number(vlr.compressor) +
            " is not read (pointwise 1, pointwise chunked 2 and layered chunked 3 are)";
    return false;
  }
  if (vlr.coder != 0) {
    cause = "LAZ coder " + number(vlr.coder) + " is not read (arithmetic 0 is)";
    return false;
  }
  if (vlr.items.empty()) {
    cause = "LASzip record lists no items";
    return false;
  }
  const bool layered = vlr.compressor == kLazCompressorLayered;
  int total = 0;
  for (std::size_t i = 0; i < vlr.items.size(); ++i) {
    const LazItem& item = vlr.items[i];
    uint16_t version = 0, size = 0;
    if (!knownItem(item.type, version, size)) {
      cause = "LAZ " + itemName(item.type) + " is not read";
      return false;
    }
    // Item types from 10 up belong to the layered compressor, lower ones to the two pointwise
    // compressors; a mixture is refused.
    const bool item14 = item.type >= LAZ_ITEM_POINT14;
    if (item14 != layered) {
      cause =
        "LAZ " + itemName(item.type) + " does not go with compressor " + number(vlr.compressor);
      return false;
    }
    const bool firstRelease = version == 2 && item.version == 1;
    if (item.version != version && !firstRelease) {
      cause = "LAZ " + itemName(item.type) + " version " + number(item.version) +
              " is not read (version " + number(version) + (version == 2 ? " or 1" : "") + " is)";
      return false;
    }
    // A table size of 0 leaves the length of extra bytes open, yet an item of no bytes is refused.
    if ((size && item.size != size) || item.size == 0) {
      cause = "LAZ " + itemName(item.type) + " of " + number(item.size) + " bytes";
      return false;
    }
    // Both sides must agree: the first item has to be a core and no later one may be. GPS time
    // before point10 fails at item 0, point10 twice at item 1.
    if ((i == 0) != (item.type == LAZ_ITEM_POINT10 || item.type == LAZ_ITEM_POINT14)) {
      cause = "LAZ items do not start with the point core alone";
      return false;
    }
    // Refusing repeats also bounds the outer loop: each compressor family has five item types, so
    // a sixth item fails at the latest and `total` stays far below the int limit.
    for (std::size_t j = 0; j < i; ++j) {
      if (vlr.items[j].type == item.type) {
        cause = "LAZ " + itemName(item.type) + " is listed twice";
        return false;
      }
    }
    total += item.size;
  }
  if (total != recordLength) {
    cause = "LAZ items make records of " + number(uint64_t(total)) + " bytes, the header says " +
            number(uint64_t(recordLength));
    return false;
  }
  return true;
}

} // namespace ZelvikIO
