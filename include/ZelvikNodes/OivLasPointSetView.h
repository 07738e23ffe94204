#ifndef ZELVIKNODES_OIVLASPOINTSETVIEW_H
#define ZELVIKNODES_OIVLASPOINTSETVIEW_H

#include <ZelvikNodes/OivPointSetView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

// Read-only point-set view over the point records of an uncompressed LAS file (versions
// 1.0 to 1.4, point formats 0 to 10), memory-mapped: the file is never copied (a large one
// is read by calls, a run at a time) and nothing per point is kept. A point's coordinates are the record's integers times the header's
// scale plus its offset, in double, minus the host's origin, then rounded to float, so
// that a survey at coordinates in the millions keeps its centimetres.
//
// The view owns its mapping and releases it when deleted; it cannot be copied. While the
// view exists the host may read the file, make it longer, or rename or delete it (the
// mapping keeps the file's data); it must not make it shorter: a read of a mapped page past
// the end of the file kills the process. A file found too short for its point records when
// a node asks isReadable (every render, pick and primitive generation) is not read again by
// this view: it warns once and answers false from then on, so nodes draw and pick nothing
// of it until the host attaches a view opened anew. A file cut short during a render or
// pass is not caught. Its reads may run on several threads at
// once (each thread has its own scratch ring), so a node's bucketing uses the library's
// threads. Once the records read since the last release pass the resident limit, the view
// gives the pages it read back to the system (they stay in its file cache), so that a scan
// over a file larger than memory, such as a node's bucketing, does not hold the file
// resident. Records of more than a quarter of physical memory are read by calls instead
// (setMappedReads): a frame's scattered reads would otherwise bring the file's cached pages
// around each point into the process (the system maps up to 64 KiB around a page fault).
class ZELVIK_API OivLasPointSetView : public OivPointSetView {
public:
  // What the public header block says, as the file has it.
  struct Header {
    int versionMajor = 0;
    int versionMinor = 0;
    int pointFormat = 0;
    int recordLength = 0;
    int headerSize = 0;
    uint64_t pointOffset = 0;
    uint64_t numPoints = 0;
    double scale[3] = {0.0, 0.0, 0.0};
    double offset[3] = {0.0, 0.0, 0.0};
    // Minimum and maximum corner as the header states them, in file coordinates.
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
  };

  // Called during the bounds scan with the share of points read so far, 0 to 1.
  typedef void (*ProgressCallback)(double done, void* userData);

  // Reads and checks the header of `path` without mapping the points. On failure answers
  // false with `error` naming the file and the cause.
  static bool readHeader(const char* path, Header& header, std::string& error);

  // Maps `path` and scans its points once for the bounds. Answers null on failure with
  // `error` naming the file and the cause (no LAS signature, truncated header, version or
  // point format not read, record length too small for the format, more points than the
  // file holds, compressed LAS). The caller deletes the view.
  static OivLasPointSetView* open(const char* path, double originX, double originY,
                                  double originZ, std::string& error,
                                  ProgressCallback progress = nullptr,
                                  void* progressData = nullptr);
  // Like open, without the scan: the records' bounds are `recordBounds` as getRecordBounds
  // gave them for this file, which the host knows has not changed since.
  static OivLasPointSetView* openWithRecordBounds(const char* path,
                                                  const int32_t recordBounds[6], double originX,
                                                  double originY, double originZ,
                                                  std::string& error);
  // The records' extreme integers, the smallest coordinate's first, as the scan found them.
  void getRecordBounds(int32_t bounds[6]) const;

  ~OivLasPointSetView() override;
  OivLasPointSetView(const OivLasPointSetView&) = delete;
  OivLasPointSetView& operator=(const OivLasPointSetView&) = delete;

  // The point's three floats. A point whose x comes out as exactly -100 is given the next
  // float towards zero, since the point-set node never draws an x of -100. The pointer
  // stays valid for the calling thread's next SCRATCH_POINTS - 1 calls of any LAS view, so
  // a caller may fetch a batch of points before reading them.
  const float* getPoint(int index) const override;

  static const int SCRATCH_POINTS = 256;

  // False once the file has been found too short for its point records.
  bool isReadable() override;
  // Read by calls, asks the system to start reading the record from the disk, so that a
  // frame's scattered reads of an uncached file wait on many pages at once.
  void willRead(int index) const override;

  const Header& getHeader() const { return m_header; }
  const double* getOrigin() const { return m_origin; }
  // The smallest and largest coordinates of the records, scale and offset applied, as the
  // bounds scan found them: the data's own bounds, whatever the header's say (zeros
  // without points).
  void getFileBounds(double min[3], double max[3]) const;
  // Gives the points relative to another origin, their bounds with them, without a new
  // scan: for a host that picks its origin from getFileBounds. Call it before a node
  // attaches the view, since the node files the points by the bounds it sees then.
  void setOrigin(double x, double y, double z);
  // The point in file coordinates, scale and offset applied, no origin subtracted.
  void getPointInFile(int index, double& x, double& y, double& z) const;

  // Formats 2, 3, 5, 7, 8 and 10 carry 16-bit red, green and blue.
  bool hasColors() const { return m_colorOffset >= 0; }
  // Answers false, leaving r, g, b untouched, when the format has no colours.
  bool getColor(int index, uint16_t& r, uint16_t& g, uint16_t& b) const;
  uint16_t getIntensity(int index) const;
  // The ASPRS class: the low five bits of the class byte in formats 0 to 5 (from LAS 1.1
  // on; the whole byte in LAS 1.0), the class byte of formats 6 to 10.
  uint8_t getClassification(int index) const;

  // From now on, the records read since this call are reported as a share of the points,
  // on the calling thread only, for every thousandth of them: the progress of a node's
  // bucketing while it attaches the view. A null callback stops the reports.
  void setReadProgress(ProgressCallback progress, void* userData);

  // Bytes of records read after which the view gives its pages back; 256 MiB unless set.
  void setResidentLimit(std::size_t bytes);
  std::size_t getResidentLimit() const { return m_residentLimit; }
  // Whether records are read through the mapping (on unless they take more than a quarter
  // of physical memory) or by calls into a buffer of each thread's, which read a long run
  // ahead where a thread reads on from its last run. Off, no page of the file counts as the
  // process's memory, and a file cut short reads as zeros instead of faulting.
  void setMappedReads(bool on) { m_mappedReads = on; }
  bool getMappedReads() const { return m_mappedReads; }

  // The record of point `index` as the file holds it, recordLength bytes.
  const unsigned char* getRecord(int index) const
  {
    return m_points + std::size_t(index) * std::size_t(m_header.recordLength);
  }

private:
  OivLasPointSetView(const Header& header, const unsigned char* map, std::size_t mapSize,
                     const double origin[3], int descriptor, const char* path);

  Header m_header;
  const unsigned char* m_map;
  std::size_t m_mapSize;
  // The mapped file, kept open so that its size can be asked at every render.
  int m_descriptor;
  std::string m_path;
  bool m_fileShrank;
  const unsigned char* m_points;
  double m_origin[3];
  // The records' extreme integers per axis, the smallest coordinate's first.
  int32_t m_recordBounds[6];
  int m_colorOffset;
  int m_classOffset;
  uint8_t m_classMask;
  std::size_t m_residentLimit;
  // Records read (each thread adds its reads a few thousand at a time), and how many make
  // the limit.
  mutable std::atomic<uint64_t> m_recordsRead;
  std::size_t m_recordsPerRelease;
  ProgressCallback m_readProgress;
  void* m_readProgressData;
  uint64_t m_recordsAtProgressStart;
  std::thread::id m_progressThread;
  mutable double m_lastShareReported;
  bool m_mappedReads;
  // Tells this view's records apart in the threads' buffers.
  uint64_t m_serial;

  // The record, counted towards the resident limit.
  const unsigned char* readRecord(int index) const;
  // The record from the calling thread's buffer, read by a call when it is not there.
  const unsigned char* readByCall(int index) const;
  // Maps and checks `path`: the view without its bounds.
  static OivLasPointSetView* openUnscanned(const char* path, const double origin[3],
                                           std::string& error);
  // The scan for the bounds over every record, on the library's threads.
  void scanRecordBounds(ProgressCallback progress, void* progressData);
};

#endif
