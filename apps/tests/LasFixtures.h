#ifndef ZELVIK_APPS_TESTS_LASFIXTURES_H
#define ZELVIK_APPS_TESTS_LASFIXTURES_H

// A small lidar scan as a writer lays it out, in UTM coordinates with its CRS stated.
#include "GeoFiles.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using zelvik_geofiles::LasPoint;

// Ground 100 m x 100 m at 0.5 m, near UTM coordinates in the millions, with a block of
// buildings 12 m high; intensities and colours vary point by point.
inline std::vector<LasPoint> scanPoints()
{
  std::vector<LasPoint> points;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 200; ++i) {
      const bool building = i >= 30 && i < 80 && j >= 40 && j < 120;
      LasPoint p;
      p.x = 500000.0 + 0.5 * i;
      p.y = 5400000.0 + 0.5 * j;
      p.z = 300.0 + (building ? 12.0 : 0.0) + 0.5 * std::sin(0.1 * i);
      p.intensity = uint16_t(100 + (7 * i + j) % 400);
      p.classification = building ? 6 : 2;
      p.rgb[0] = uint16_t((building ? 200 : 90) * 256);
      p.rgb[1] = uint16_t((building ? 80 : 160) * 256);
      p.rgb[2] = uint16_t((building ? 60 : 70) * 256);
      points.push_back(p);
    }
  return points;
}

// The file with a GeoTIFF-key record naming EPSG:25833 inserted after its own record.
inline std::string withCrsRecord(std::string las)
{
  const uint16_t keys[8] = {1, 1, 0, 1, 3072, 0, 1, 25833};
  std::string record(54 + sizeof(keys), '\0');
  std::memcpy(&record[2], "LASF_Projection", 15);
  const uint16_t id = 34735, length = sizeof(keys);
  std::memcpy(&record[18], &id, 2);
  std::memcpy(&record[20], &length, 2);
  std::memcpy(&record[54], keys, sizeof(keys));
  uint32_t pointOffset, records;
  std::memcpy(&pointOffset, &las[96], 4);
  std::memcpy(&records, &las[100], 4);
  las.insert(pointOffset, record);
  pointOffset += uint32_t(record.size());
  ++records;
  std::memcpy(&las[96], &pointOffset, 4);
  std::memcpy(&las[100], &records, 4);
  return las;
}

// The scan as LAS 1.2 of point format 3 (RGB), millimetre integers, its CRS stated.
inline std::string scanLasBytes()
{
  const double offset[3] = {500000.0, 5400000.0, 0.0};
  return withCrsRecord(zelvik_geofiles::lasBytes(2, 3, scanPoints(), 0.001, offset));
}

#endif
