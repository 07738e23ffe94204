/*
 * Makes Crs values from user text, WKT, an EPSG code or the header of a LAS file, and compares
 * them. The ways of making one end in describe(), which leaves the WKT empty on failure, so
 * known() tells whether it worked. For a LAS file, readLasCrs walks the variable-length records,
 * taking a WKT record before GeoTIFF keys. GDAL's own messages are mostly silenced meanwhile, and
 * the caller gets a result, an error text or a note instead.
 */
#include "Crs.h"

#include <cpl_error.h>
#include <sys/stat.h>
#include <ogr_spatialref.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace zelvik_apps {

namespace {

Crs describe(const OGRSpatialReference& srs)
{
  Crs crs;
  char* wkt = nullptr;
  if (srs.exportToWkt(&wkt) != OGRERR_NONE || wkt == nullptr) {
    // exportToWkt hands over a string the caller must free; CPLFree accepts null, so one call
    // covers both ways of failing.
    CPLFree(wkt);
    return crs;
  }
  crs.wkt = wkt;
  CPLFree(wkt);
  const char* name = srs.GetName();
  crs.name = name != nullptr ? name : "an unnamed CRS";
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority != nullptr && code != nullptr)
    crs.name += std::string(" (") + authority + ":" + code + ")";
  crs.geographic = srs.IsGeographic() != 0;
  return crs;
}

// Pushes on construction and pops on destruction, so each early return restores the handler that
// was there before. Keep it a named local variable: a temporary would pop at once.
struct QuietErrors {
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
};

// Joins the bytes one at a time, so the result depends neither on alignment nor on the machine's
// byte order: 0x34 0x12 gives 0x1234.
uint16_t le16(const unsigned char* p)
{
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
  return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16);
}

uint64_t le64(const unsigned char* p)
{
  return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

// The payload of the first record of user "LASF_Projection" with id `wanted` among the
// `count` records from `at`, whose headers are `headerSize` bytes and give their length
// in `lengthBytes` bytes at byte 20; empty when there is none.
std::vector<unsigned char> projectionRecord(FILE* file, uint64_t at, uint32_t count,
                                            int headerSize, int lengthBytes, uint16_t wanted)
{
  for (uint32_t r = 0; r < count && r < 10000; ++r) {
    // Large enough for both kinds of record header, 54 and 60 bytes; a larger headerSize would
    // overrun it.
    unsigned char header[60];
    if (fseeko(file, off_t(at), SEEK_SET) != 0 ||
        std::fread(header, 1, size_t(headerSize), file) != size_t(headerSize))
      break;
    const uint64_t length = lengthBytes == 2 ? le16(header + 20) : le64(header + 20);
    // The field may fill all 16 bytes without a terminator, so a 17th is added before strcmp.
    char user[17];
    std::memcpy(user, header + 2, 16);
    user[16] = '\0';
    if (std::strcmp(user, "LASF_Projection") == 0 && le16(header + 18) == wanted &&
        length < (1u << 20)) {
      std::vector<unsigned char> data(size_t(length), 0);
      // The read continues straight after the header, so no seek is needed. A short payload ends
      // the search with an empty answer.
      if (std::fread(data.data(), 1, data.size(), file) == data.size())
        return data;
      break;
    }
    // The next header follows the payload directly: a 54-byte header at 375 with 100 bytes of
    // payload puts it at 529.
    at += uint64_t(headerSize) + length;
  }
  return {};
}

// The EPSG code the GeoTIFF keys give (projected first), 32767 for a user-defined one, 0
// without either key.
int geoKeysEpsg(const std::vector<unsigned char>& keys)
{
  if (keys.size() < 8)
    return 0;
  const size_t numKeys = le16(keys.data() + 6);
  int projected = 0, geographic = 0;
  // The number of keys comes from the file, so the size bounds the loop too: 40 bytes hold at most
  // four entries of 8 after the 8-byte head, whatever the count says.
  for (size_t k = 0; k < numKeys && 8 + 8 * (k + 1) <= keys.size(); ++k) {
    const unsigned char* entry = keys.data() + 8 + 8 * k;
    // A value held in place has no tag location.
    if (le16(entry + 2) != 0)
      continue;
    if (le16(entry) == 3072)
      projected = le16(entry + 6);
    else if (le16(entry) == 2048)
      geographic = le16(entry + 6);
  }
  // A file in a projected system may also name the geographic one beneath it, so the projected
  // code goes first.
  return projected != 0 ? projected : geographic;
}

} // namespace

bool parseCrs(const std::string& text, Crs& crs, std::string& error)
{
  QuietErrors quiet;
  OGRSpatialReference srs;
  if (srs.SetFromUserInput(text.c_str()) != OGRERR_NONE) {
    error = "\"" + text + "\" is not a coordinate system GDAL knows (give it as EPSG:CODE, WKT "
            "or a .prj file)";
    return false;
  }
  crs = describe(srs);
  return crs.known();
}

Crs crsFromWkt(const char* wkt)
{
  if (wkt == nullptr || *wkt == '\0')
    return Crs();
  QuietErrors quiet;
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt) != OGRERR_NONE)
    return Crs();
  return describe(srs);
}

Crs wgs84()
{
  OGRSpatialReference srs;
  srs.importFromEPSG(4326);
  return describe(srs);
}

// Equal texts are answered without parsing, so two unknown systems count as the same. An unknown
// one against a known one does not, as the empty text fails to import.
bool sameCrs(const Crs& a, const Crs& b)
{
  if (a.wkt == b.wkt)
    return true;
  QuietErrors quiet;
  OGRSpatialReference first, second;
  if (first.importFromWkt(a.wkt.c_str()) != OGRERR_NONE ||
      second.importFromWkt(b.wkt.c_str()) != OGRERR_NONE)
    return false;
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
  return first.IsSame(&second, options) != 0;
}

void readLasCrs(const std::string& path, Crs& crs, std::string& note)
{
  // A pipe's bytes are read once, by the point reader.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  unsigned char header[375] = {0};
  const size_t got = std::fread(header, 1, sizeof(header), file);
  // Every LAS header has at least 227 bytes, which covers the fields read below without a version
  // test.
  if (got < 227 || std::memcmp(header, "LASF", 4) != 0)
    return;
  const int minor = header[25];
  const uint32_t numRecords = le32(header + 100);
  const uint64_t start = le16(header + 94);
  // The extended records' start (8 bytes at 235) and count (4 bytes at 243) end at byte 247, hence
  // that limit.
  const bool extended = minor >= 4 && got >= 247;
  auto find = [&](uint16_t id) {
    std::vector<unsigned char> data = projectionRecord(file, start, numRecords, 54, 2, id);
    if (data.empty() && extended)
      data = projectionRecord(file, le64(header + 235), le32(header + 243), 60, 8, id);
    return data;
  };
  QuietErrors quiet;
  std::vector<unsigned char> wkt = find(2112);
  // Once a WKT record is found the keys are not consulted, even if GDAL cannot read the text; the
  // note then tells the user.
  if (!wkt.empty()) {
    // The payload need not end in a zero byte, and the WKT reader needs one.
    wkt.push_back(0);
    crs = crsFromWkt(reinterpret_cast<const char*>(wkt.data()));
    if (!crs.known())
      note += path + ": its WKT coordinate system is not one GDAL reads (give it with --point-crs)\n";
    return;
  }
  const int epsg = geoKeysEpsg(find(34735));
  if (epsg == 0)
    return;
  OGRSpatialReference srs;
  if (epsg != 32767 && srs.importFromEPSG(epsg) == OGRERR_NONE) {
    crs = describe(srs);
    return;
  }
  note += path + ": its GeoTIFF keys define a coordinate system of their own, which is not read "
                 "(give it with --point-crs)\n";
}

// Edges count as meeting: (0,0,10,10) and (10,5,20,15) share x = 10. A NaN in either box makes the
// answer false.
bool boxesMeet(const double* a, const double* b)
{
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

} // namespace zelvik_apps
