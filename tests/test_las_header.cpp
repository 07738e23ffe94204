// The LAS header unit on bytes in memory: the fields it reads, the LASzip marks it reports
// and each check's refusal.

#include "io/LasHeader.h"
#include "io/laz/LazBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using ZelvikIO::LasHeader;
using ZelvikIO::put16;
using ZelvikIO::put32;
using ZelvikIO::put64;

void putDouble(unsigned char* p, double v)
{
  std::memcpy(p, &v, sizeof v);
}

// A LAS 1.`minor` header of format 1 as writers lay it out, one variable-length record of
// 10 bytes after it, and room for `records` points of 28 bytes.
std::vector<unsigned char> header(int minor, uint64_t records = 3)
{
  const int size = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
  const int pointOffset = size + 54 + 10;
  std::vector<unsigned char> b(size_t(pointOffset) + 28 * records, 0);
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = uint8_t(minor);
  put16(&b[94], uint16_t(size));
  put32(&b[96], uint32_t(pointOffset));
  put32(&b[100], 1);
  b[104] = 1;
  put16(&b[105], 28);
  put32(&b[107], uint32_t(records));
  const double scale[3] = {0.01, 0.01, 0.001};
  const double offset[3] = {500000.0, 4600000.0, 0.0};
  for (int a = 0; a < 3; ++a) {
    putDouble(&b[131 + 8 * a], scale[a]);
    putDouble(&b[155 + 8 * a], offset[a]);
    putDouble(&b[179 + 16 * a], offset[a] + 100.0);
    putDouble(&b[187 + 16 * a], offset[a] - 100.0);
  }
  std::memcpy(&b[size_t(size) + 2], "some writer", 11);
  put16(&b[size_t(size) + 20], 10);
  return b;
}

TEST(LasHeader, fieldsOfAVersionOnePointTwoHeader)
{
  const std::vector<unsigned char> b = header(2);
  LasHeader h;
  std::string error;
  ASSERT_TRUE(ZelvikIO::readLasHeader(b.data(), b.size(), h, error)) << error;
  EXPECT_EQ(h.versionMinor, 2);
  EXPECT_EQ(h.headerSize, 227);
  EXPECT_EQ(h.pointOffset, 227u + 64u);
  EXPECT_EQ(h.numVlrs, 1u);
  EXPECT_EQ(h.pointFormat, 1);
  EXPECT_FALSE(h.compressedFormat);
  EXPECT_EQ(h.recordLength, 28);
  EXPECT_EQ(h.numPoints, 3u);
  EXPECT_EQ(h.scale[2], 0.001);
  EXPECT_EQ(h.offset[1], 4600000.0);
  EXPECT_EQ(h.min[0], 499900.0);
  EXPECT_EQ(h.max[1], 4600100.0);
  EXPECT_TRUE(ZelvikIO::checkLasPointLayout(h, error)) << error;
  EXPECT_TRUE(ZelvikIO::checkLasRecordsFit(h, b.size(), error)) << error;
  EXPECT_FALSE(ZelvikIO::hasLaszipRecord(b.data(), b.size(), h));
}

TEST(LasHeader, versionOnePointFourCountsInSixtyFourBitsWhereTheyAreSet)
{
  std::vector<unsigned char> b = header(4);
  put32(&b[107], 0);
  put64(&b[247], 3);
  LasHeader h;
  std::string error;
  ASSERT_TRUE(ZelvikIO::readLasHeader(b.data(), b.size(), h, error)) << error;
  EXPECT_EQ(h.numPoints, 3u);
  put64(&b[247], 0);
  put32(&b[107], 2);
  ASSERT_TRUE(ZelvikIO::readLasHeader(b.data(), b.size(), h, error)) << error;
  EXPECT_EQ(h.numPoints, 2u);
}

TEST(LasHeader, laszipMarksAreReportedNotRefused)
{
  std::vector<unsigned char> b = header(2);
  b[104] = 0x80 | 3;
  std::memset(&b[227 + 2], 0, 16);
  std::memcpy(&b[227 + 2], "laszip encoded", 14);
  put16(&b[227 + 18], 22204);
  LasHeader h;
  std::string error;
  ASSERT_TRUE(ZelvikIO::readLasHeader(b.data(), b.size(), h, error)) << error;
  EXPECT_TRUE(h.compressedFormat);
  EXPECT_EQ(h.pointFormat, 3);
  EXPECT_TRUE(ZelvikIO::hasLaszipRecord(b.data(), b.size(), h));
  // A record cut off by the end of the bytes is not read.
  EXPECT_FALSE(ZelvikIO::hasLaszipRecord(b.data(), 227 + 40, h));
}

TEST(LasHeader, eachCheckRefusesWithItsCause)
{
  struct Case {
    const char* name;
    int minor;
    std::function<void(std::vector<unsigned char>&)> spoil;
    const char* expected;
  } cases[] = {
    {"signature", 2, [](std::vector<unsigned char>& b) { b[3] = 'G'; }, "not a LAS file"},
    {"short", 2, [](std::vector<unsigned char>& b) { b.resize(200); },
     "truncated header (200 bytes, a LAS header has at least 227)"},
    {"version", 2, [](std::vector<unsigned char>& b) { b[25] = 5; }, "LAS version 1.5 is not read"},
    {"header size", 4, [](std::vector<unsigned char>& b) { put16(&b[94], 300); },
     "header size 300 is too small for LAS 1.4 (375 bytes)"},
    {"header past the end", 2, [](std::vector<unsigned char>& b) { put16(&b[94], 60000); },
     "its header has 60000"},
    {"format", 2, [](std::vector<unsigned char>& b) { b[104] = 11; }, "point format 11 is not read"},
    {"record length", 2, [](std::vector<unsigned char>& b) { put16(&b[105], 27); },
     "point record length 27 is too small for point format 1 (28 bytes)"},
    {"offset inside the header", 2, [](std::vector<unsigned char>& b) { put32(&b[96], 100); },
     "point data offset 100 lies inside the header (227 bytes)"},
    {"zero scale", 2, [](std::vector<unsigned char>& b) { putDouble(&b[147], 0.0); },
     "scale or offset of z is zero or not a number"},
    {"records past the end", 2, [](std::vector<unsigned char>& b) { put32(&b[107], 4); },
     "the header counts 4 points of 28 bytes from byte 291, but the file of 375 bytes holds "
     "only 3 (truncated file?)"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> b = header(c.minor);
    c.spoil(b);
    LasHeader h;
    std::string error;
    const bool ok = ZelvikIO::readLasHeader(b.data(), b.size(), h, error) &&
                    ZelvikIO::checkLasPointLayout(h, error) &&
                    ZelvikIO::checkLasRecordsFit(h, b.size(), error);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

} // namespace
