#ifndef ZELVIKNODES_OIVMAPPEDGRID2DVIEW_H
#define ZELVIKNODES_OIVMAPPEDGRID2DVIEW_H

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

// Read-only grid view over a raw file of numI x numJ 32-bit floats in the host's byte
// order, point (i, j) at linear index i + j * numI, memory-mapped: the file is never copied.
// Point (i, j) lies at x = originX + i * incI, y = originY + j * incJ, z = its value.
//
// Normals are always computed, never cached: a cache would hold 12 bytes per point. Once
// the process's resident file pages pass the resident limit, the view gives the pages it
// has read back to the system (they stay in its file cache): it looks at the start of
// every pass over the data (all of them) and after every few thousand distinct pages read
// (each reading thread then gives back the pages it read since), so that a grid larger
// than memory can be scanned and drawn in any order. Its reads may run on
// several threads at once, so the whole-grid passes, a node's tile scan among them, use
// the library's threads. The view owns its
// mapping; it cannot be copied.
//
// While the view exists the host may read the file, write values into it in place (and
// then ask for the new state as for any view: updateBoundingBoxes, findGridMinMax), make it
// longer, or rename or delete it (the mapping keeps the file's data). It must not make the
// file shorter: a read of a mapped page past the end of the file kills the process. A file
// found shorter than the grid at the start of a render, pick or pass (resetGridReference)
// is not read again by this view: it warns once and answers false from then on, so nodes
// draw and pick nothing of it until the host attaches a view opened anew. A file cut short
// during a render or pass is not caught.
class ZELVIK_API OivMappedGrid2DView : public OivGrid2DView {
public:
  // Called during the range scan with the share of rows read so far, 0 to 1.
  typedef void (*ProgressCallback)(double done, void* userData);

  // Maps `path`, whose size must be exactly byteOffset + numI * numJ * 4 bytes, and, when
  // `scanRange` is set, scans it once for its range and absent count (otherwise the host
  // sets the range). Answers null with `error` naming the file and the cause on failure.
  // The caller deletes the view.
  static OivMappedGrid2DView* open(const char* path, int numI, int numJ, float incI,
                                   float incJ, float originX, float originY,
                                   std::string& error, uint64_t byteOffset = 0,
                                   bool scanRange = true, ProgressCallback progress = nullptr,
                                   void* progressData = nullptr);

  ~OivMappedGrid2DView() override;
  OivMappedGrid2DView(const OivMappedGrid2DView&) = delete;
  OivMappedGrid2DView& operator=(const OivMappedGrid2DView&) = delete;

  // False once the file has been found shorter than the grid; also gives back the pages
  // read since the last release once they pass the limit.
  bool resetGridReference() override;
  // The file fixes the dimensions: a reset to others is ignored.
  void reset(int numI, int numJ) override;
  bool isValidAt(int i, int j) override;
  // Every cell may be drawn.
  bool isCellValidAt(int i, int j) override;
  bool getValue(int i, int j, float& value) override;
  bool getVertex(int i, int j, float& x, float& y, float& z) override;
  void getVertex2(int i, int j, float& x, float& y) override;
  bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                 float& yMax) override;
  // Caching stays off whatever is asked.
  void setNormalsCaching(bool on) override;
  // Straight from the mapping, a part of a row at a time.
  void scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                     int64_t& numAbsent) override;
  void readRow(int i0, int i1, int j, float* values) override;

  // The raw value, absent or not.
  float getValue(int i, int j) const
  {
    float value;
    __builtin_memcpy(&value, valueAt(i, j), sizeof value);
    return value;
  }

  float getIncI() const { return m_incI; }
  float getIncJ() const { return m_incJ; }
  float getOriginX() const { return m_originX; }
  float getOriginY() const { return m_originY; }

  // Resident file-backed bytes of the process, above what it had when the view was opened,
  // past which the view gives its pages back; 256 MiB unless set.
  void setResidentLimit(std::size_t bytes) { m_residentLimit = bytes; }
  std::size_t getResidentLimit() const { return m_residentLimit; }

  // From now on, the values read since this call are reported as a share of the grid's
  // points, on the calling thread only, at the start of each pass over the data and as the
  // reads go on: the progress of a node's scan while it attaches the view (reads beyond
  // the points, such as tile borders read twice, can take it past 1). A null callback stops
  // the reports.
  void setReadProgress(ProgressCallback progress, void* userData);
  // Values read through the view since it was opened, give or take a few thousand for each
  // thread that read it.
  uint64_t getValuesRead() const { return m_valuesRead.load(std::memory_order_relaxed); }

private:
  const unsigned char* valueAt(int i, int j) const
  {
    return m_values + std::size_t(getIndex(i, j)) * sizeof(float);
  }

  // Counts `count` values read from `first` on: each thread adds its reads to m_valuesRead a
  // few thousand at a time, and its changes of page to m_pagesRead a few dozen at a time.
  void countReads(const unsigned char* first, uint32_t count);
  // Gives the mapping's pages back if the process's resident file pages pass the limit.
  void releaseIfOverLimit();
  // Gives back the pages the calling thread read since the last release it saw.
  void releaseReadRange();
  // Reports the share read to the host's callback, on the thread that set it.
  void reportProgress(bool always);

  OivMappedGrid2DView(int numI, int numJ, float incI, float incJ, float originX, float originY,
                      const unsigned char* map, std::size_t mapSize, uint64_t byteOffset,
                      int descriptor, const char* path);

  const unsigned char* m_map;
  std::size_t m_mapSize;
  // The mapped file, kept open so that its size can be asked at every pass.
  int m_descriptor;
  std::string m_path;
  bool m_fileShrank;
  const unsigned char* m_values;
  float m_incI;
  float m_incJ;
  float m_originX;
  float m_originY;
  std::size_t m_residentLimit;
  std::atomic<uint64_t> m_valuesRead;
  std::atomic<uint64_t> m_pagesRead;
  // Releases asked of the reading threads so far.
  std::atomic<uint32_t> m_releases;
  std::size_t m_pageSize;
  std::size_t m_residentAtOpen;
  ProgressCallback m_readProgress;
  void* m_readProgressData;
  uint64_t m_valuesReadAtProgressStart;
  std::thread::id m_progressThread;
  double m_lastShareReported;
};

#endif
