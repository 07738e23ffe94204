#ifndef ZELVIKNODES_BUCKETATTACH_H
#define ZELVIKNODES_BUCKETATTACH_H

// Internal: how the point-set node gets the buckets of a view it attaches. With a kept index
// named, the buckets come from the index when it holds this view's (BucketIndex.h), and no
// point is read; otherwise the points are filed (BucketBuild.h) and, with an index named,
// the index is written anew once the buckets are complete. A cloud larger than the node's
// in-memory limit is filed into the index instead (IndexBucketing.h), a temporary one,
// removed once mapped, when none is named or the named one cannot be written, and its
// buckets borrow from the mapping; where no index can be written it is filed in memory.

#include "io/IndexFile.h"
#include "points/BucketBuild.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OivPointSetView;
class SbPList;

namespace ZelvikPoints {

// A quarter of physical memory, or no limit when it cannot be told.
uint64_t defaultInMemoryLimit();

// The index file a node names, and its mapping while the buckets borrow from it.
struct KeptIndex {
  std::string path;
  uint64_t dataKey = 0;
  std::unique_ptr<ZelvikIO::IndexFile> file;
  // The last attach with a path took its buckets from the index.
  bool used = false;
};

class BucketAttach {
public:
  // `kept` may be null or name no file: the points are then filed and nothing is written.
  // Only the points `filter` shows are filed. A cloud of more than `inMemoryLimit` bytes
  // of points is filed into an index when `kept` is given.
  BucketAttach(OivPointSetView& view, KeptIndex* kept, const ClassFilter& filter = ClassFilter(),
               uint64_t inMemoryLimit = UINT64_MAX);

  int cellCount(int axis) const { return m_build->cellCount(axis); }
  // Takes the buckets from the index or files the points; false when memory runs out.
  bool run(PointDrawPipeline& drawing);
  // After a successful run: the caller owns the buckets and arrays from now on.
  BuiltBuckets take() { return m_build->take(); }
  // After take, once the caller has finished `buckets` (draw orders included): writes the
  // index of filed buckets where one is named, with a warning when that fails.
  void keepIndex(const SbPList& buckets) const;

private:
  // Files the points into the named index, else a temporary one, and takes the buckets
  // from it; false, with a warning, when neither can be written.
  bool fileIntoKeptIndex(PointDrawPipeline& drawing);
  // Files the points into the index at `path` and maps it into the node's index.
  bool mapFiledIndex(const std::string& path, std::string& why);

  OivPointSetView& m_view;
  // The node's index, and whether it names a file and the cloud is filed into it.
  KeptIndex* m_kept;
  bool m_named;
  bool m_inPasses;
  ClassFilter m_filter;
  std::optional<BucketBuild> m_build;
  ZelvikIO::IndexKey m_key;
  bool m_filed = false;
};

} // namespace ZelvikPoints

#endif
