#ifndef ZELVIKNODES_OIVLAZPOINTSETVIEW_H
#define ZELVIKNODES_OIVLAZPOINTSETVIEW_H

#include <ZelvikNodes/OivLasPointSetView.h>
#include <ZelvikNodes/OivPointSetView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Read-only point-set view over a compressed LAS file (LAZ, LAS 1.0 to 1.4, point formats 0
// to 10), a COPC file among them, or a plain LAS file read the same way (so that a box
// filters it). The points are decoded once, the file's chunks in parallel on the library's
// threads, into three floats per point (the record's integers times the header's scale
// plus its offset, in double, minus the origin) and the attributes asked for, nothing more.
// The decoded points live in memory, or, when they would take more than a quarter of the
// machine's memory, in a mapped cache file that the system can page out; a cache file is
// named after its source and reused only when its stored identity (the source's size,
// time, inode, header, chunk table and end, the options and origin) matches, written under
// a temporary name and renamed when complete.
//
// A box in file x and y keeps the points inside it (edges included); on a COPC file only
// the chunks whose octree node meets the box are decoded, so a region of a large file
// opens without the rest. The view owns its storage, reads may run on several threads at
// once, and it cannot be copied.
class ZELVIK_API OivLazPointSetView : public OivPointSetView {
public:
  struct Options {
    // The attributes decoded beside the positions; a layered chunk (formats 6 to 10)
    // decodes only the layers these need.
    bool colors = false;
    bool intensity = false;
    bool classification = false;
    // Keep the points with xMin <= x <= xMax and yMin <= y <= yMax, in file coordinates.
    bool hasBounds = false;
    double bounds[4] = {0.0, 0.0, 0.0, 0.0};
    // Where cache files go, and whether one stays for the next open (else it is removed
    // once mapped, and its space is freed when the view goes).
    std::string cacheDirectory = "/var/tmp";
    bool keepCache = true;
    // Decoded bytes above which the points go to a cache file; 0: a quarter of memory.
    std::size_t memoryLimit = 0;
  };

  typedef OivLasPointSetView::ProgressCallback ProgressCallback;

  // Opens and decodes `path`. With a NaN origin the view picks one: the whole values below
  // the smallest x and y of the points (z 0). Answers null on failure with `error` naming
  // the file, the chunk where there is one, and the cause (not a LAZ file, a cut file, a
  // chunk that does not decode, a COPC hierarchy that does not read, a box that meets no
  // point, a cache directory that cannot be written). `progress` hears the share of
  // points decoded, on the calling thread. The caller deletes the view.
  static OivLazPointSetView* open(const char* path, double originX, double originY,
                                  double originZ, const Options& options, std::string& error,
                                  ProgressCallback progress = nullptr,
                                  void* progressData = nullptr);

  ~OivLazPointSetView() override;
  OivLazPointSetView(const OivLazPointSetView&) = delete;
  OivLazPointSetView& operator=(const OivLazPointSetView&) = delete;

  // The point's three floats, alive as long as the view. An x that comes out as exactly
  // -100 is given the next float towards zero, since the node never draws an x of -100.
  const float* getPoint(int index) const override { return m_xyz + 3 * std::size_t(index); }

  // False once a cache file that holds the points has been found cut short (by another
  // program: this library never shortens one), with one warning naming it.
  bool isReadable() override;

  // The file's header; numPoints counts the file's points, getNum() those kept.
  const OivLasPointSetView::Header& getHeader() const { return m_header; }
  const double* getOrigin() const { return m_origin; }
  // The smallest and largest coordinates of the points kept, in file coordinates.
  void getFileBounds(double min[3], double max[3]) const;
  // Gives the points relative to another origin, their bounds with them (one pass over
  // the floats, each moved in double and rounded again). Call it before a node attaches
  // the view.
  void setOrigin(double x, double y, double z);
  // The point in file coordinates: its floats plus the origin.
  void getPointInFile(int index, double& x, double& y, double& z) const;

  // Whether colours were asked for and the format carries them (2, 3, 5, 7, 8, 10).
  bool hasColors() const { return m_rgb != nullptr; }
  bool hasIntensity() const { return m_intensity != nullptr; }
  bool hasClassification() const { return m_class != nullptr; }
  // Answers false, leaving r, g, b untouched, without colours.
  bool getColor(int index, uint16_t& r, uint16_t& g, uint16_t& b) const;
  // 0 when intensity was not decoded.
  uint16_t getIntensity(int index) const;
  // The ASPRS class as OivLasPointSetView gives it; 0 when classes were not decoded.
  uint8_t getClassification(int index) const;

  // What the open did: chunks of the file, chunks decoded (0 when a cache file served),
  // whether the file is COPC and whether the points live in a cache file, and its name.
  std::size_t getChunkCount() const { return m_chunkCount; }
  std::size_t getDecodedChunkCount() const { return m_decodedChunks; }
  bool isCopc() const { return m_copc; }
  bool isCached() const { return !m_cachePath.empty(); }
  const std::string& getCachePath() const { return m_cachePath; }

private:
  struct Storage;
  OivLazPointSetView();

  // Points the arrays into the storage and sets the count, origin and bounds.
  void attach(int num, const double origin[3], const double fileBounds[6]);

  OivLasPointSetView::Header m_header;
  Storage* m_storage;
  float* m_xyz;
  const uint16_t* m_rgb;
  const uint16_t* m_intensity;
  const uint8_t* m_class;
  double m_origin[3];
  double m_fileBounds[6];
  std::size_t m_chunkCount;
  std::size_t m_decodedChunks;
  bool m_copc;
  bool m_cacheShrank;
  std::string m_cachePath;
};

#endif
