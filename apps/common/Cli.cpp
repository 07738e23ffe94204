/*
 * Declares the command line the programs share, parses it and turns the result into scene and
 * input settings. The calls go in one order: addCommonOptions binds options to fields of the
 * caller's structs, parseCommandLine fills those fields, and finishCommonOptions then reads them
 * together with the parser's counts of which options were given. The structs are bound by
 * reference, so they must outlive the parse. A field whose option is not given keeps the value it
 * had before. Style texts are checked against word lists while parsing and become enum values only
 * in the last step.
 */
#include "Cli.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>

namespace zelvik_apps {

namespace {

// Positive and finite: CLI11's PositiveNumber lets "nan" and "inf" through.
const CLI::Validator kPositiveFinite(
  [](std::string& text) {
    char* end = nullptr;
    // The end pointer shows how much was read: "12abc" stops at the "a" and is refused, and an
    // empty text leaves `end` at its start. "1e999" overflows to infinity, which isfinite catches.
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || !(value > 0.0))
      return "wants a positive finite number, not \"" + text + "\"";
    // To CLI11 an empty answer means the text passed; anything else is the error message.
    return std::string();
  },
  "POSITIVE");

// Used alone where negative numbers are welcome, as for the azimuth, and ahead of range checks
// elsewhere. Comparisons with NaN are false, so a range test alone can let it pass.
const CLI::Validator kFinite(
  [](std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
      return "wants a finite number, not \"" + text + "\"";
    return std::string();
  },
  "FINITE");

} // namespace

// Set program-specific defaults in the structs before this call, since one help text below is
// built from them. The option defaults are changed before the first add_option because CLI11
// copies them into an option when it is created; an option added earlier would not take its last
// value.
void addCommonOptions(CLI::App& app, InputOptions& inputs, SceneOptions& scene,
                      CameraOptions& camera, StyleTexts& styles)
{
  // An option given twice takes its last value, so that scripts can append overrides.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("inputs", inputs.files,
                 "Grids (GeoTIFF, ESRI ASCII grid or any raster GDAL reads; raw float32 with "
                 "--size) and a point file (.las, .laz, .copc.laz, .ply, .xyz/.txt/.csv/.pts). A "
                 "second grid colours "
                 "the first. Without inputs the built-in data are drawn.");
  app.add_option("--size", inputs.rawSize, "Size NIxNJ of raw float32 grid files");
  app.add_option("--bounds", inputs.bounds,
                 "XMIN,YMIN,XMAX,YMAX in the point file's coordinates: keep the points inside "
                 "(a COPC file decodes only the octree nodes that meet the box)");
  app.add_option("--cache-dir", inputs.cacheDirectory,
                 "Where a LAZ file too large for memory keeps its decoded points (default "
                 "$XDG_CACHE_HOME/zelvik or ~/.cache/zelvik)");
  app.add_option("--index-dir", inputs.indexDirectory,
                 "Where the nodes keep what a first open of an input computes, so that the "
                 "next open reads it instead of the data (default $XDG_CACHE_HOME/zelvik/index "
                 "or ~/.cache/zelvik/index)");
  // The flag is worded as a negative but the field as a positive, so a callback clears it instead
  // of a direct binding. It runs during the parse and holds a reference to `inputs`.
  app.add_flag("--no-index", [&inputs](int64_t) { inputs.keepIndex = false; },
               "Keep no index: every open reads the data");
  app.add_option("--spacing", inputs.rawSpacing, "Point spacing of raw grids")
    ->check(kPositiveFinite);
  app.add_option("--map-raw", inputs.mapRaw,
                 "Read raw grids in place through a memory mapping: auto (files larger than a "
                 "quarter of memory), on, off")
    ->check(CLI::IsMember({"auto", "on", "off"}));
  // The range starts at 1, which leaves 0 to mean that no band was chosen: loadRasterGrid then
  // reads band 1 and notes that there are others.
  app.add_option("--band", inputs.band, "Raster band to read heights from (default 1)")
    ->check(CLI::Range(1, 65535));
  app.add_option("--crs", inputs.crs,
                 "Coordinate system of the grids (EPSG:CODE, WKT or a .prj file), for a raster "
                 "without one or in place of its own");
  app.add_option("--point-crs", inputs.pointCrs,
                 "Coordinate system of the point file, for one without it or in place of its own");
  app.add_option("--synthetic", inputs.synthetic, "Built-in data without inputs")
    ->check(CLI::IsMember({"terrain", "cloud", "both"}));
  app.add_option("--terrain-size", inputs.terrainSize, "Size NIxNJ of the built-in terrain");
  app.add_option("--cloud-points", inputs.cloudPoints, "Points of the built-in cloud")
    ->check(CLI::Range(int64_t(1), kMaxPoints));

  // Each word accepted here needs an entry in the matching map of finishCommonOptions. A word
  // without one would pass the check and then leave the scene's style as it was, with no message.
  // The same holds for the other style and colouring options.
  app.add_option("--style", styles.gridStyle, "Grid style: surface (or strips), lines, points, boxes")
    ->check(CLI::IsMember({"surface", "strips", "lines", "points", "boxes"}, CLI::ignore_case));
  app.add_option("--point-style", styles.cloudStyle,
                 "Point cloud style: points (buckets), full (every point), boxes")
    ->check(CLI::IsMember({"points", "full", "boxes"}, CLI::ignore_case));
  // Both spellings name one option, so counting "--colour" later also finds a "--color" on the
  // command line.
  app.add_option("--colour,--color", styles.colouring,
                 "Colour the surface by the property grid (or its height): none, table "
                 "(colour table, one colour per unit of value), ramp (1-D texture)")
    ->check(CLI::IsMember({"none", "table", "ramp"}, CLI::ignore_case));
  app.add_option("--point-colour,--point-color", styles.pointColouring,
                 "Colour the cloud by: rgb, intensity, classification (ASPRS class colours) or "
                 "height; by default rgb where the file has colours, else height")
    ->check(CLI::IsMember({"auto", "rgb", "intensity", "classification", "height"}, CLI::ignore_case));
  app.add_option("--budget", scene.budget, "Grid primitive budget of a frame")
    ->check(CLI::NonNegativeNumber);
  app.add_option("--max-points", scene.maxPoints, "Point budget of a frame")
    ->check(CLI::NonNegativeNumber);
  app.add_option("--culling", scene.culling, "Cull tiles and buckets outside the view (on/off)");
  app.add_option("--pixel-subsampling", scene.pixelSubSampling,
                 "Coarsen the grid where cells are small on screen (on/off)");
  app.add_option("--pixels-per-cell", scene.pixelsPerCell,
                 "Pixel threshold of pixel sub-sampling")
    ->check(CLI::PositiveNumber);
  app.add_option("--max-error", scene.maxError,
                 "Draw each grid tile at the coarsest step whose height error stays within "
                 "this many pixels on screen, in place of pixel sub-sampling (0, the default, "
                 "is off)")
    ->check(kFinite)
    ->check(CLI::NonNegativeNumber);
  // The help text depends on the value of scene.subSampling at this moment: where it is already
  // on, the bracket ends with ", and by default)".
  app.add_option("--subsampling", scene.subSampling,
                 std::string("Thin out to meet the budget (on/off; on when --budget or "
                             "--max-points is given") +
                   (scene.subSampling ? ", and by default)" : ")"));
  app.add_option("--sorting", scene.sorting, "Draw near parts first and finer (on/off)");
  app.add_option("--crack-free", scene.crackFree,
                 "Close the seams between grid tiles of different steps (on/off)");
  app.add_option("--edl", scene.eyeDome,
                 "Eye-dome lighting: shade points by the depth of their neighbours, so that "
                 "shape reads without normals (on/off)");
  app.add_option("--stable-thinning", scene.stableThinning,
                 "Thin a cloud to the same points every frame, without shimmer (on/off)");
  app.add_option("--zscale", scene.zScale, "Vertical exaggeration")->check(kPositiveFinite);
  app.add_option("--point-size", scene.pointSize, "Smallest point size in pixels")
    ->check(kFinite)
    ->check(CLI::Range(1.f, 64.f));
  app.add_option("--azimuth", camera.azimuth, "Camera azimuth in degrees (0 looks north)")
    ->check(kFinite);
  app.add_option("--elevation", camera.elevation, "Camera elevation in degrees")
    ->check(kFinite)
    ->check(CLI::Range(-90.f, 90.f));
  app.add_option("--zoom", camera.zoom, "Closer than view-all by this factor")
    ->check(kPositiveFinite);
}

namespace {

// The cast matters for bytes above 127: where char is signed they are negative, and std::tolower
// is undefined for negative values other than EOF.
std::string lower(std::string text)
{
  for (char& c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

} // namespace

void finishCommonOptions(const CLI::App& app, const StyleTexts& styles, InputOptions& inputs,
                         SceneOptions& scene)
{
  // A budget asked for is a budget met, unless sub-sampling is turned off in so many words.
  for (const char* budget : {"--max-points", "--budget"}) {
    if (app.count(budget) == 0)
      continue;
    // With "--budget 50000" alone, sub-sampling is switched on. With "--subsampling off" as well,
    // the user's word stands and a note says the budget is not met. With "--subsampling on" there
    // is nothing to do. The value tested is the parsed one, so the last of several --subsampling
    // options decides.
    if (app.count("--subsampling") == 0)
      scene.subSampling = true;
    else if (!scene.subSampling)
      inputs.optionNotes += std::string(budget) +
                            " is not met: --subsampling off draws every point (drop it, or "
                            "turn it on)\n";
  }
  // Names here must match options declared in addCommonOptions, because CLI11's count throws for a
  // name it does not know, and this runs outside the try block of parseCommandLine.
  static const char* const gridOnly[] = {"--style", "--colour", "--budget", "--pixel-subsampling",
                                         "--pixels-per-cell", "--crack-free", "--max-error", "--band",
                                         "--crs"};
  static const char* const cloudOnly[] = {"--point-colour", "--point-style", "--max-points",
                                          "--stable-thinning", "--point-size", "--point-crs",
                                          "--bounds", "--cache-dir"};
  // Both lists are rebuilt from scratch, so calling again does not enter a name twice.
  inputs.gridOnlyOptions.clear();
  inputs.cloudOnlyOptions.clear();
  for (const char* name : gridOnly)
    if (app.count(name) > 0)
      inputs.gridOnlyOptions.push_back(name);
  for (const char* name : cloudOnly)
    if (app.count(name) > 0)
      inputs.cloudOnlyOptions.push_back(name);

  // "surface" and "strips" are two words for one style. The keys are lower case because the texts
  // go through lower() before the lookup.
  static const std::map<std::string, GridStyle> gridStyles = {
    {"surface", GridStyle::SURFACE}, {"strips", GridStyle::SURFACE}, {"lines", GridStyle::LINES},
    {"points", GridStyle::POINTS},   {"boxes", GridStyle::BOXES}};
  static const std::map<std::string, CloudStyle> cloudStyles = {
    {"points", CloudStyle::POINTS}, {"full", CloudStyle::FULL}, {"boxes", CloudStyle::BOXES}};
  static const std::map<std::string, Colouring> colourings = {
    {"none", Colouring::NONE}, {"table", Colouring::TABLE}, {"ramp", Colouring::RAMP}};
  static const std::map<std::string, PointColouring> pointColourings = {
    {"auto", PointColouring::AUTO},
    {"rgb", PointColouring::RGB},
    {"intensity", PointColouring::INTENSITY},
    {"classification", PointColouring::CLASSIFICATION},
    {"height", PointColouring::HEIGHT}};
  // A text without an entry leaves the scene's own value in place; the lookups below work the same
  // way.
  auto pointColouring = pointColourings.find(lower(styles.pointColouring));
  if (pointColouring != pointColourings.end())
    scene.pointColouring = pointColouring->second;
  auto grid = gridStyles.find(lower(styles.gridStyle));
  if (grid != gridStyles.end())
    scene.gridStyle = grid->second;
  auto cloud = cloudStyles.find(lower(styles.cloudStyle));
  if (cloud != cloudStyles.end())
    scene.cloudStyle = cloud->second;
  auto colouring = colourings.find(lower(styles.colouring));
  if (colouring != colourings.end())
    scene.colouring = colouring->second;
}

// Only -1 means go on; a caller should return any other value from main at once, as the bound
// fields may then be only partly filled.
int parseCommandLine(CLI::App& app, int argc, char** argv)
{
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help requests are exceptions derived from ParseError, so their handlers have to stand before
    // the general one. Otherwise --help would be reported as a usage error with code 2. Here
    // exit() prints the help and gives 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The message is printed here instead of through app.exit, so that every usage error ends in
    // the same code 2 and not in CLI11's separate codes.
    std::fprintf(stderr, "%s: %s\nRun with --help for the options.\n", app.get_name().c_str(),
                 e.what());
    return 2;
  }
  return -1;
}

} // namespace zelvik_apps
