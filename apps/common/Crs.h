#ifndef ZELVIK_APPS_CRS_H
#define ZELVIK_APPS_CRS_H

#include <string>

namespace zelvik_apps {

// A coordinate reference system as WKT, with a name for messages; unknown when empty.
struct Crs {
  std::string wkt;
  // "WGS 84 / UTM zone 33N (EPSG:32633)".
  std::string name;
  bool geographic = false;

  bool known() const { return !wkt.empty(); }
};

// What a user names a CRS by (EPSG:32633, WKT, a PROJ string, a .prj file): false with a
// message when GDAL cannot read it.
bool parseCrs(const std::string& text, Crs& crs, std::string& error);
// The CRS of `wkt`; unknown when it is empty or GDAL cannot read it.
Crs crsFromWkt(const char* wkt);
// WGS 84 in longitude and latitude.
Crs wgs84();
bool sameCrs(const Crs& a, const Crs& b);

// The CRS a LAS file declares in its OGC WKT record or its GeoTIFF keys (an EPSG code),
// in a variable-length record or, from LAS 1.4 on, an extended one. `crs` stays unknown
// when the file declares none (or is not a regular file, whose bytes only the point reader
// may take); `note` gets a line when it declares one that is not read.
void readLasCrs(const std::string& path, Crs& crs, std::string& note);

// Whether the boxes (min x, min y, max x, max y) meet, in the same units.
bool boxesMeet(const double* a, const double* b);

} // namespace zelvik_apps

#endif
