/*
 * Fills GridData with heights from a GDAL raster, a raw float32 file or a built-in landscape. The
 * result is either an array in `values`, with i running fastest along a row, or a view in `mapped`
 * that reads the file in place. In the arrays, missing values hold OivGrid2DView::m_AbsentValue
 * and are counted in numAbsent. Rasters loaded in turn share one LocalOrigin, so the order of
 * loading decides whose position and degree factors the others follow. The file loaders answer
 * false with a message in `error` when they cannot deliver.
 */
#include "GridData.h"

#include "Noise.h"
#include "Progress.h"

#include <ZelvikNodes/OivGdalGrid2DView.h>
#include <ZelvikNodes/OivGrid2DView.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvik_apps {

namespace {

// Sets the grid's size only once the memory is there. The check against physical memory comes
// first because a system that overcommits may grant the request and run out only when the pages
// are touched; bad_alloc covers the refusals that remain.
bool allocate(GridData& grid, int numI, int numJ, std::string& error)
{
  // Widened before multiplying: 50000x50000 is 2.5 billion values, more than an int holds.
  const int64_t count = int64_t(numI) * int64_t(numJ);
  if (!fitsInMemory(uint64_t(count) * sizeof(float))) {
    error = "a grid of " + std::to_string(numI) + "x" + std::to_string(numJ) +
            " values does not fit in this machine's memory";
    return false;
  }
  try {
    grid.values.assign(size_t(count), 0.f);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for a grid of " + std::to_string(numI) + "x" +
            std::to_string(numJ) + " values";
    return false;
  }
  grid.numI = numI;
  grid.numJ = numJ;
  return true;
}

// Cores this process may run on (its affinity mask, as taskset sets it).
int usableCores()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// Runs body(j0, j1) over row ranges on a few threads, no more than the usable cores.
template <class Body>
void forRows(int numJ, Body body)
{
  // The chunk is rounded up, so trailing threads may get nothing: 10 rows over 8 threads give
  // chunks of 2, five threads run and the other ranges are empty. Ranges do not overlap, so a body
  // that writes only its own rows needs no lock.
  const int threads = std::min(8, usableCores());
  std::vector<std::thread> pool;
  const int chunk = (numJ + threads - 1) / threads;
  for (int t = 0; t < threads; ++t) {
    const int j0 = t * chunk, j1 = std::min(numJ, j0 + chunk);
    if (j0 < j1)
      pool.emplace_back([=] { body(j0, j1); });
  }
  // Joining here is what lets a body capture the caller's local variables by reference.
  for (std::thread& thread : pool)
    thread.join();
}

// Restores the previous error handler on every way out of the scope.
struct QuietGdal {
  QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietGdal() { CPLPopErrorHandler(); }
};

} // namespace

// A quarter of physical memory, for example 4 GiB on a machine with 16 GiB; 4 GiB also when the
// system does not tell.
uint64_t rawMappingLimit()
{
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return uint64_t(1) << 32;
  return uint64_t(pages) * uint64_t(pageSize) / 4;
}

bool mapRawGrid(const std::string& path, int numI, int numJ, float spacing, bool scanRange,
                GridData& grid, std::string& error)
{
  // A spacing that is zero, negative or NaN becomes 1.
  const float inc = spacing > 0.f ? spacing : 1.f;
  Progress progress("scanning grid", 1000);
  OivMappedGrid2DView* view =
    OivMappedGrid2DView::open(path.c_str(), numI, numJ, inc, inc, 0.f, 0.f, error, 0, scanRange,
                              Progress::updateShare, &progress);
  if (scanRange)
    progress.finish();
  if (view == nullptr)
    return false;
  // Nothing in the caller's grid changes until the view is open. From here the old contents, notes
  // included, are dropped, and grid.mapped owns the view.
  grid = GridData();
  grid.mapped.reset(view);
  grid.numI = numI;
  grid.numJ = numJ;
  grid.spacingI = grid.spacingJ = inc;
  grid.notes = path + ": mapped, read in place (" + std::to_string(int64_t(numI) * numJ * 4) +
               " bytes)\n";
  return true;
}

// Measures against the machine's whole physical memory, not what is free now. When that is unknown
// it answers true and leaves the decision to the allocation itself.
bool fitsInMemory(uint64_t bytes)
{
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return true;
  // Dividing first keeps the product from overflowing, at the cost of a few bytes of rounding.
  return bytes <= uint64_t(pages) * uint64_t(pageSize) / 10 * 9;
}

// Accepts "512x256" or "512X256"; numI and numJ keep their values on failure.
bool parseGridSize(const std::string& text, int& numI, int& numJ)
{
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size())
    return false;
  const std::string a = text.substr(0, x), b = text.substr(x + 1);
  // Digits only rules out signs, spaces and a second "x". Ten digits are as many as the largest
  // int has (2147483647), and they keep atoll in range: 9999999999 still fits a long long and is
  // then refused by the comparison below.
  for (const std::string* part : {&a, &b})
    if (part->find_first_not_of("0123456789") != std::string::npos || part->size() > 10)
      return false;
  const long long ni = std::atoll(a.c_str()), nj = std::atoll(b.c_str());
  if (ni < 1 || nj < 1 || ni > std::numeric_limits<int>::max() ||
      nj > std::numeric_limits<int>::max())
    return false;
  numI = int(ni);
  numJ = int(nj);
  return true;
}

namespace {

// Metres per degree east and north at `latitude` on an ellipsoid of semi-major axis `a`
// and inverse flattening `inverseFlattening` (0 for a sphere).
void metresPerDegree(double a, double inverseFlattening, double latitude, double& east,
                     double& north)
{
  // A sphere gives f = 0, e2 = 0 and w = 1, so both radii below equal `a`. On WGS 84 at latitude
  // 60 the results are about 55800 m per degree east and 111412 m north.
  const double f = inverseFlattening > 0.0 ? 1.0 / inverseFlattening : 0.0;
  const double e2 = f * (2.0 - f);
  const double phi = latitude * M_PI / 180.0;
  const double s = std::sin(phi);
  const double w = std::sqrt(1.0 - e2 * s * s);
  const double meridional = a * (1.0 - e2) / (w * w * w);
  const double primeVertical = a / w;
  north = meridional * M_PI / 180.0;
  east = primeVertical * std::cos(phi) * M_PI / 180.0;
}

// Starts with ": " so that it can be appended to a message, and is empty when GDAL has nothing to
// say. GDAL records its last error even while the quiet handler keeps it from being printed.
std::string gdalMessage()
{
  const char* message = CPLGetLastErrorMsg();
  return message && *message ? std::string(": ") + message : std::string();
}

// The ellipsoid of a CRS, WGS 84's where it names none.
void ellipsoidOf(const Crs& crs, double& semiMajor, double& inverseFlattening)
{
  // Set before anything can fail, so a CRS that cannot be read or names no ellipsoid still leaves
  // usable values.
  semiMajor = 6378137.0;
  inverseFlattening = 298.257223563;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(crs.wkt.c_str());
  if (srs == nullptr)
    return;
  OGRErr status = OGRERR_NONE;
  const double a = OSRGetSemiMajor(srs, &status);
  if (status == OGRERR_NONE && a > 0.0)
    semiMajor = a;
  const double f = OSRGetInvFlattening(srs, &status);
  // Zero is accepted, being how a sphere is given; metresPerDegree understands it so.
  if (status == OGRERR_NONE && f >= 0.0)
    inverseFlattening = f;
  OSRDestroySpatialReference(srs);
}

// Whether a raster without a CRS is plainly in degrees: its pixels lie within longitude and
// latitude range and its cells are more than a thousand times smaller than the range of
// its heights, which as metres over such cells would make a needle no picture shows.
bool looksGeographic(GDALDatasetH dataset, GDALRasterBandH band, const double* transform,
                     double& heightRange)
{
  const double x0 = transform[0], x1 = x0 + transform[1] * GDALGetRasterXSize(dataset);
  const double y0 = transform[3], y1 = y0 + transform[5] * GDALGetRasterYSize(dataset);
  // Corners are computed by adding many cells to an origin, so a global raster can end a rounding
  // error beyond 180 or 90.
  const double slack = 1e-9;
  for (double x : {x0, x1})
    if (!(std::fabs(x) <= 180.0 + slack))
      return false;
  for (double y : {y0, y1})
    if (!(std::fabs(y) <= 90.0 + slack))
      return false;
  double range[2] = {0.0, 0.0};
  // TRUE allows an approximate answer from overviews or a sample, which is enough for a test by a
  // factor of a thousand and spares reading the whole raster.
  if (GDALComputeRasterMinMax(band, TRUE, range) != CE_None)
    return false;
  int hasScale = 0;
  const double scale = GDALGetRasterScale(band, &hasScale);
  // The range is of stored values, so the scale applies to it; an offset would cancel in the
  // difference.
  heightRange = (range[1] - range[0]) * (hasScale && std::isfinite(scale) ? std::fabs(scale) : 1.0);
  const double cell = std::max(std::fabs(transform[1]), std::fabs(transform[5]));
  // With cells of 1/3600 degree the limit is a height range of about 0.28, which 300 m of relief
  // passes easily. Cells of 30 m near the origin would need 30000.
  return heightRange > 1000.0 * cell;
}

// `source` warped into `target` as a virtual raster, no data as NaN; null on failure.
GDALDatasetH warpInto(GDALDatasetH source, const Crs& from, const Crs& target)
{
  // The source system is passed explicitly because it may be one the user stated in place of the
  // file's own. Float64 output can hold the NaN that marks no data, which an integer type could
  // not.
  const char* arguments[] = {"-of",   "VRT",      "-s_srs", from.wkt.c_str(), "-t_srs",
                             target.wkt.c_str(), "-r", "bilinear",       "-ot",    "Float64",
                             "-dstnodata", "nan", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
  if (options == nullptr)
    return nullptr;
  int usageError = 0;
  // The virtual raster computes its pixels from `source` when read, so the source must stay open
  // as long as the result is in use.
  GDALDatasetH warped = GDALWarp("", nullptr, 1, &source, options, &usageError);
  GDALWarpAppOptionsFree(options);
  return warped;
}

// Formats whose blocks GDAL reaches directly, without parsing the file up to them: a text
// grid is read into memory whatever its size.
bool readsInPlace(GDALDatasetH dataset)
{
  const char* name = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
  for (const char* format : {"GTiff", "COG", "VRT", "ENVI", "EHdr"})
    if (name != nullptr && std::strcmp(name, format) == 0)
      return true;
  return false;
}

// The raster through a view that reads its blocks as the node asks for them, at the grid's
// spacing and placement already worked out.
bool readRasterInPlace(const std::string& path, int band, bool scanRange, GridData& grid,
                       std::string& error)
{
  OivGdalGrid2DView* view = OivGdalGrid2DView::open(path.c_str(), band, error, scanRange);
  if (view == nullptr)
    return false;
  // Placed at zero because the raster's distance from the shared origin is kept apart, in
  // grid.offsetX and offsetY. The spacings must already be in the grid, so loadRasterGrid calls
  // this only after working them out.
  view->setPlacement(0.0, 0.0, grid.spacingI, grid.spacingJ);
  view->setOverviewReads(true);
  grid.mapped.reset(view);
  grid.numI = view->getNumI();
  grid.numJ = view->getNumJ();
  grid.numAbsent = view->getNumAbsentValues();
  // Appended, since the notes may already tell of the band, the CRS or the conversion from
  // degrees.
  grid.notes += path + ": read in place, block by block" +
                (view->getLargestOverviewFactor() > 1 ? ", coarse views from its overviews\n"
                                                      : std::string("\n"));
  return true;
}

} // namespace

// Runs in a fixed order: open, choose the band, settle the CRS, warp if a target asks for it, work
// out the placement, then read the values. Placement comes before the choice between reading in
// place and reading into memory because both need it. A bandNumber of 0 means that the user chose
// none.
bool loadRasterGrid(const std::string& path, int bandNumber, LocalOrigin& origin,
                    GridData& grid, std::string& error, const RasterPlacement& placement,
                    bool scanRange)
{
  // GDAL's virtual file systems have no file to look at.
  const bool virtualPath =
    path.compare(0, 4, "/vsi") == 0 && path.find('/', 1) != std::string::npos;
  // The node's threads read neighbouring blocks of a remote raster through handles of their
  // own: a region cache larger than GDAL's 16 MB lets them share what was downloaded.
  if (virtualPath && CPLGetConfigOption("CPL_VSIL_CURL_CACHE_SIZE", nullptr) == nullptr) {
    // A sixteenth of physical memory, at most 1 GiB: 512 MiB on a machine with 8 GiB. A value the
    // user has configured is left alone by the test above.
    const uint64_t bytes = std::min<uint64_t>(rawMappingLimit() / 4, uint64_t(1) << 30);
    CPLSetConfigOption("CPL_VSIL_CURL_CACHE_SIZE", std::to_string(bytes).c_str());
  }
  struct stat info;
  // Asking the system first gives its own reason, such as a missing file, before GDAL is involved.
  if (!virtualPath && stat(path.c_str(), &info) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  GDALAllRegister();
  QuietGdal quiet;
  GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                    nullptr, nullptr);
  if (dataset == nullptr) {
    error = path + " is not a raster that can be read" + gdalMessage();
    return false;
  }
  // Keeps its own copy of the handle: `dataset` is pointed at the warped raster further down, and
  // the source must still be the one closed here.
  struct Closer {
    GDALDatasetH dataset;
    ~Closer() { GDALClose(dataset); }
  } closer{dataset};
  const int sourceI = GDALGetRasterXSize(dataset), sourceJ = GDALGetRasterYSize(dataset);
  const int numBands = GDALGetRasterCount(dataset);
  if (numBands < 1 || sourceI < 1 || sourceJ < 1) {
    error = path + " has no raster band";
    return false;
  }
  if (bandNumber > numBands || bandNumber < 0) {
    error = path + " has " + std::to_string(numBands) + " band" + (numBands > 1 ? "s" : "") +
            ": there is no band " + std::to_string(bandNumber);
    return false;
  }
  grid.notes.clear();
  if (bandNumber == 0) {
    bandNumber = 1;
    if (numBands > 1)
      grid.notes += path + " has " + std::to_string(numBands) +
                    " bands: heights are read from band 1 (choose another with --band N)\n";
  }
  GDALRasterBandH band = GDALGetRasterBand(dataset, bandNumber);
  // Values are warped as they are stored: the source's scale and offset apply to them.
  int hasScale = 0, hasOffset = 0;
  double scale = GDALGetRasterScale(band, &hasScale);
  double offset = GDALGetRasterOffset(band, &hasOffset);

  double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
  bool georeferenced = GDALGetGeoTransform(dataset, transform) == CE_None;
  // A CRS stated by the caller takes the place of the file's own, also as the source of a warp.
  Crs crs = placement.stated.known() ? placement.stated : crsFromWkt(GDALGetProjectionRef(dataset));
  double heightRange = 0.0;
  if (!crs.known() && georeferenced && looksGeographic(dataset, band, transform, heightRange)) {
    crs = wgs84();
    char note[320];
    std::snprintf(note, sizeof(note),
                  "%s has no CRS, but its extent lies within longitude and latitude range and "
                  "its cells (%.6g) are far smaller than its height range (%.6g): taken as "
                  "longitude and latitude on WGS 84 (--crs says otherwise)\n",
                  path.c_str(), std::fabs(transform[1]), heightRange);
    grid.notes += note;
  }
  // Declared after `closer` and so destroyed before it: the virtual raster is closed while the
  // source it reads from is still open.
  struct WarpCloser {
    GDALDatasetH dataset = nullptr;
    ~WarpCloser()
    {
      if (dataset != nullptr)
        GDALClose(dataset);
    }
  } warped;
  // The warp is skipped when the systems are the same, which keeps the original pixels free of
  // resampling and leaves reading in place possible.
  if (placement.target.known() && crs.known() && !sameCrs(crs, placement.target)) {
    warped.dataset = warpInto(dataset, crs, placement.target);
    if (warped.dataset == nullptr) {
      error = path + " cannot be warped from " + crs.name + " into " + placement.target.name +
              gdalMessage();
      return false;
    }
    grid.notes += path + ": warped from " + crs.name + " into " + placement.target.name + ", " +
                  placement.targetReason + " (bilinear, " +
                  std::to_string(GDALGetRasterXSize(warped.dataset)) + "x" +
                  std::to_string(GDALGetRasterYSize(warped.dataset)) + " points)\n";
    // From here the dataset, band, transform and size are the warped raster's. The band keeps its
    // number, but its handle has to be fetched again.
    dataset = warped.dataset;
    crs = placement.target;
    band = GDALGetRasterBand(dataset, bandNumber);
    georeferenced = GDALGetGeoTransform(dataset, transform) == CE_None;
  }
  grid.crs = crs;
  const int numI = GDALGetRasterXSize(dataset), numJ = GDALGetRasterYSize(dataset);
  if (!georeferenced) {
    // Cells of one unit with the lower edge at 0: for three rows the centres lie at y = 2.5, 1.5
    // and 0.5 from the top row down.
    transform[0] = 0.0, transform[1] = 1.0, transform[2] = 0.0;
    transform[3] = double(numJ), transform[4] = 0.0, transform[5] = -1.0;
  }
  if (transform[2] != 0.0 || transform[4] != 0.0) {
    error = path + " has a rotated or sheared geotransform, which is not read: warp it "
                   "north-up first (gdalwarp " + path + " north-up.tif)";
    return false;
  }
  if (!(transform[1] != 0.0) || !(transform[5] != 0.0) || !std::isfinite(transform[1]) ||
      !std::isfinite(transform[5]) || !std::isfinite(transform[0]) ||
      !std::isfinite(transform[3])) {
    error = path + " has a geotransform without a pixel size";
    return false;
  }
  // Pixel centres: column c at x0 + (c + 1/2) dx, row r at y0 + (r + 1/2) dy. The grid runs
  // eastwards along i and northwards along j whatever the raster's row and column order.
  const bool flipColumns = transform[1] < 0.0;
  const bool flipRows = transform[5] < 0.0;
  // The half steps lead to the centre of the westernmost column and, below, the southernmost row.
  // With a top edge at 1000, rows of -10 and 100 of them, southY is 1000 - 99.5 * 10 = 5.
  const double westX = transform[0] + (flipColumns ? double(numI) - 0.5 : 0.5) * transform[1];
  const double southY = transform[3] + (flipRows ? double(numJ) - 0.5 : 0.5) * transform[5];
  double spacingX = std::fabs(transform[1]), spacingY = std::fabs(transform[5]);

  grid.georeferenced = georeferenced;
  grid.extent[0] = westX;
  grid.extent[1] = southY;
  // The extent joins pixel centres, not outer edges, so it spans one cell less than the raster
  // covers. It stays in units of the CRS, before any conversion to metres.
  grid.extent[2] = westX + double(numI - 1) * spacingX;
  grid.extent[3] = southY + double(numJ - 1) * spacingY;
  double semiMajor = 0.0, inverseFlattening = 0.0;
  ellipsoidOf(crs, semiMajor, inverseFlattening);
  const bool geographic = crs.geographic;
  double unitX = 1.0, unitY = 1.0;
  if (geographic) {
    const double centreLatitude = southY + 0.5 * double(numJ - 1) * spacingY;
    // At a pole a degree east has no length, and the spacing along i would vanish. Written so that
    // NaN is refused too.
    if (!(std::fabs(centreLatitude) < 90.0)) {
      error = path + " is in degrees but its centre latitude is " + std::to_string(centreLatitude);
      return false;
    }
    double east = 1.0, north = 1.0;
    metresPerDegree(semiMajor, inverseFlattening, centreLatitude, east, north);
    // The first raster decides the factors. If it is centred at latitude 60, a neighbour centred
    // at 61 is also placed with about 55800 m per degree east, so that their common edge falls at
    // the same x.
    if (!origin.set) {
      origin.geographic = true;
      origin.metresPerUnitX = east;
      origin.metresPerUnitY = north;
    }
    // Rasters in degrees share the first one's factors, so that they meet.
    unitX = origin.geographic ? origin.metresPerUnitX : east;
    unitY = origin.geographic ? origin.metresPerUnitY : north;
    char note[256];
    std::snprintf(note, sizeof(note),
                  "%s is in degrees: placed in metres at its centre latitude %.6f (%.2f m per "
                  "degree east, %.2f m north); heights as they are\n",
                  path.c_str(), centreLatitude, east, north);
    grid.notes += note;
  }
  origin.takeFrom(westX, southY);
  // The factors stay 1 unless the raster is in degrees. For 1/3600 degree northwards at latitude
  // 60 this gives about 30.9 m.
  spacingX *= unitX;
  spacingY *= unitY;
  grid.offsetX = (westX - origin.x) * unitX;
  grid.offsetY = (southY - origin.y) * unitY;
  grid.spacingI = float(spacingX);
  grid.spacingJ = float(spacingY);
  // Tested after the narrowing to float, where a tiny double can become zero and a huge one
  // infinite.
  if (!(grid.spacingI > 0.f) || !(grid.spacingJ > 0.f) || !std::isfinite(grid.spacingI) ||
      !std::isfinite(grid.spacingJ)) {
    error = path + " has a pixel size that is not a usable spacing";
    return false;
  }

  // A warped raster exists only in memory, computed as it is read.
  if (warped.dataset == nullptr && readsInPlace(dataset) &&
      (virtualPath || uint64_t(numI) * uint64_t(numJ) * sizeof(float) > rawMappingLimit()))
    return readRasterInPlace(path, bandNumber, scanRange, grid, error);
  if (!allocate(grid, numI, numJ, error))
    return false;
  int hasNoData = 0;
  const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
  // NaN equals nothing, itself included, so a no-data value of NaN cannot be found by comparison;
  // the isnan test in the loop covers it.
  const bool noDataIsNan = hasNoData && std::isnan(noData);
  // A missing, non-finite or zero scale counts as 1; zero would flatten every height to the
  // offset.
  if (!hasScale || !std::isfinite(scale) || scale == 0.0)
    scale = 1.0;
  if (!hasOffset || !std::isfinite(offset))
    offset = 0.0;
  const float absent = OivGrid2DView::m_AbsentValue;

  // Rows are read as doubles so that the no-data comparison and the scaling happen before
  // precision is lost to float.
  std::vector<double> row(size_t(numI), 0.0);
  Progress progress("reading raster", uint64_t(numJ));
  int64_t numAbsent = 0;
  for (int r = 0; r < numJ; ++r) {
    if (GDALRasterIO(band, GF_Read, 0, r, numI, 1, row.data(), numI, 1, GDT_Float64, 0, 0) !=
        CE_None) {
      error = "cannot read row " + std::to_string(r) + " of " + path + gdalMessage();
      grid.values.clear();
      grid.numI = grid.numJ = 0;
      return false;
    }
    // Puts the southernmost row at j = 0. In a usual north-up raster of 100 rows, file row 0 goes
    // to j = 99 and row 99 to j = 0.
    const int j = flipRows ? numJ - 1 - r : r;
    float* line = grid.values.data() + int64_t(j) * numI;
    for (int c = 0; c < numI; ++c) {
      const double raw = row[size_t(c)];
      float& out = line[flipColumns ? numI - 1 - c : c];
      // No data is compared with the stored value, before scale and offset: a marker of -9999
      // under a scale of 0.1 would otherwise turn into a height of -999.9.
      if (std::isnan(raw) || (hasNoData && !noDataIsNan && raw == noData)) {
        out = absent;
        ++numAbsent;
        continue;
      }
      const double value = raw * scale + offset;
      // Catches infinities as well as values too large for a float. The array is emptied so that a
      // half-read grid is not taken for a whole one.
      if (!(std::fabs(value) < double(std::numeric_limits<float>::max()))) {
        error = path + ": row " + std::to_string(r) + " column " + std::to_string(c) +
                " holds " + std::to_string(value) + ", beyond the range of a float";
        grid.values.clear();
        grid.numI = grid.numJ = 0;
        return false;
      }
      out = float(value);
    }
    progress.update(uint64_t(r + 1));
  }
  progress.finish();
  grid.numAbsent = numAbsent;
  return true;
}

// Reads the floats as they lie in the file, in the machine's byte order, with the first row at j =
// 0 and no flipping. The file has to outlast only this call, unlike one opened by mapRawGrid.
bool loadRawGrid(const std::string& path, int numI, int numJ, float spacing, GridData& grid,
                 std::string& error)
{
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  const int64_t expected = int64_t(numI) * int64_t(numJ) * int64_t(sizeof(float));
  // Asks about the open file, so what is measured is what is read. A pipe has no size to compare
  // and is refused.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    std::fclose(file);
    return false;
  }
  // The size has to match exactly: 1000x500 needs 2,000,000 bytes. This runs before the
  // allocation, so a mistyped size costs no memory. It cannot tell 1000x500 from 500x1000.
  if (int64_t(info.st_size) != expected) {
    error = "size " + std::to_string(numI) + "x" + std::to_string(numJ) + " needs " +
            std::to_string(expected) + " bytes of float32, but " + path + " has " +
            std::to_string(int64_t(info.st_size)) + " bytes";
    std::fclose(file);
    return false;
  }
  if (!allocate(grid, numI, numJ, error)) {
    std::fclose(file);
    return false;
  }
  grid.spacingI = grid.spacingJ = spacing > 0.f ? spacing : 1.f;
  Progress progress("reading grid", uint64_t(numJ));
  const float absent = OivGrid2DView::m_AbsentValue;
  int64_t numAbsent = 0;
  for (int j = 0; j < numJ; ++j) {
    float* line = grid.values.data() + int64_t(j) * numI;
    if (std::fread(line, sizeof(float), size_t(numI), file) != size_t(numI)) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      std::fclose(file);
      grid.values.clear();
      grid.numI = grid.numJ = 0;
      return false;
    }
    // NaN, and a value equal to the absent marker itself, are absent.
    for (int i = 0; i < numI; ++i)
      if (!OivGrid2DView::isValid(line[i])) {
        line[i] = absent;
        ++numAbsent;
      }
    progress.update(uint64_t(j + 1));
  }
  progress.finish();
  grid.numAbsent = numAbsent;
  std::fclose(file);
  return true;
}

namespace {

// Depends on its arguments and fixed seeds alone, so threads can compute rows in any order and the
// landscape is the same on each run.
float terrainHeight(float x, float y)
{
  // x, y in kilometres.
  const float hills = 450.f * fbm(x * 0.15f, y * 0.15f, 6, 7u);
  const float crest = ridged(x * 0.11f + 4.f, y * 0.11f - 2.f, 6, 11u);
  const float range = 0.5f + 0.5f * fbm(x * 0.05f + 9.f, y * 0.05f, 2, 5u);
  // Squaring the crest keeps low ground low and sharpens the ridges: at full range, a crest of 1
  // gives 5200 but one of 0.5 only 1300.
  const float mountains = 5200.f * crest * crest * range;
  const float detail = 40.f * fbm(x * 1.3f, y * 1.3f, 3, 17u);
  // A river valley winding along x.
  const float river = y - (19.f + 3.f * std::sin(x * 0.22f) + 1.5f * std::sin(x * 0.61f));
  // On the river's line the factor is 0.2, so hills and mountains shrink to a fifth; four units
  // away it is back to about 0.89.
  const float valley = 1.f - 0.8f * std::exp(-river * river / 8.f);
  // The lake's basin.
  const float dx = x - 10.f, dy = y - 8.f;
  // Deepest, by 500, at (10, 8), and down to about 68 four units away.
  const float basin = 500.f * std::exp(-(dx * dx + dy * dy) / 8.f);
  return 300.f + (hills + mountains) * valley + detail - basin;
}

} // namespace

// Evaluates the same continuous landscape at any resolution, so a larger grid shows more detail
// and not more land.
void makeSyntheticTerrain(int numI, int numJ, GridData& grid)
{
  std::string error;
  if (!allocate(grid, numI, numJ, error))
    return;
  // The landscape always spans the same 20 km x 15 km whatever the resolution; the noise
  // is laid out in units of half a kilometre.
  const float scaleX = 40.f / float(std::max(1, numI - 1));
  const float scaleY = 30.f / float(std::max(1, numJ - 1));
  grid.spacingI = 500.f * scaleX;
  grid.spacingJ = 500.f * scaleY;
  // Taken from the function at the basin's centre and not from a grid value, so the water level is
  // the same at any resolution.
  const float lakeLevel = terrainHeight(10.f, 8.f) + 160.f;
  const float absent = OivGrid2DView::m_AbsentValue;
  float* values = grid.values.data();
  Progress progress("making terrain", uint64_t(numJ));
  std::atomic<int64_t> rowsDone{0}, numAbsent{0};
  forRows(numJ, [&](int j0, int j1) {
    // Counted per range and added once at the end, which keeps the threads from contending for the
    // shared counter at every value.
    int64_t absentHere = 0;
    for (int j = j0; j < j1; ++j) {
      const float y = float(j) * scaleY;
      float* line = values + int64_t(j) * numI;
      for (int i = 0; i < numI; ++i) {
        const float x = float(i) * scaleX;
        const float h = terrainHeight(x, y);
        const float dx = x - 10.f, dy = y - 8.f;
        // The circle of radius 5 confines the lake: ground that lies as low elsewhere, such as the
        // river valley, keeps its heights.
        if (h < lakeLevel && dx * dx + dy * dy < 25.f) {
          line[i] = absent;
          ++absentHere;
        } else {
          line[i] = h;
        }
      }
      ++rowsDone;
      // Only the thread with the first range reports, so the progress object is used by one thread
      // at a time, while the count it shows covers all of them.
      if (j0 == 0)
        progress.update(uint64_t(rowsDone.load()));
    }
    numAbsent += absentHere;
  });
  // That thread may finish before the others; after the join the count is complete.
  progress.update(uint64_t(rowsDone.load()));
  progress.finish();
  grid.numAbsent = numAbsent.load();
}

// Needs a terrain whose heights are in `values`, since it reads them there and not through a
// mapped view. The property gets the same size and spacing, so the same index k addresses both.
void makeSyntheticProperty(const GridData& terrain, GridData& property)
{
  std::string error;
  if (!allocate(property, terrain.numI, terrain.numJ, error))
    return;
  property.spacingI = terrain.spacingI;
  property.spacingJ = terrain.spacingJ;
  // The absent count can be copied because values are absent exactly where the terrain's are.
  property.numAbsent = terrain.numAbsent;
  const int numI = terrain.numI;
  const float scaleX = 40.f / float(std::max(1, terrain.numI - 1));
  const float scaleY = 30.f / float(std::max(1, terrain.numJ - 1));
  const float* heights = terrain.values.data();
  float* values = property.values.data();
  forRows(terrain.numJ, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      const float y = float(j) * scaleY;
      for (int i = 0; i < numI; ++i) {
        const int64_t k = int64_t(j) * numI + i;
        const float h = heights[k];
        if (!OivGrid2DView::isValid(h)) {
          // Passes the terrain's marker on, so the property has the same holes.
          values[k] = h;
          continue;
        }
        // Strata that follow the height, bent by a slow noise field.
        const float x = float(i) * scaleX;
        // Each 110 of height is one unit of value, and the pattern repeats after 16 units, or
        // 1760: without noise, a height of 2000 gives 18.18 and wraps to 2.18.
        float c = h / 110.f + 3.f * fbm(x * 0.2f, y * 0.2f, 3, 23u);
        c = std::fmod(c, 16.f);
        // std::fmod keeps the sign of its first argument, so -1.5 stays -1.5 and is moved to 14.5.
        if (c < 0.f)
          c += 16.f;
        // Adding 16 to a tiny negative number rounds to exactly 16 in a float; the cap keeps each
        // value below 16.
        values[k] = std::min(c, 15.999f);
      }
    }
  });
}

} // namespace zelvik_apps
