#ifndef ZELVIKNODES_BUCKETATTACH_H
#define ZELVIKNODES_BUCKETATTACH_H

// Internal: how the point-set node gets the buckets of a view it attaches. With a kept index
// named, the buckets come from the index when it holds this view's (BucketIndex.h), and no
// point is read; otherwise the points are filed (BucketBuild.h) and, with an index named,
// the index is written anew once the buckets are complete.

#include "io/IndexFile.h"
#include "points/BucketBuild.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OivPointSetView;
class SbPList;

namespace ZelvikPoints {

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
  // Only the points `filter` shows are filed.
  BucketAttach(OivPointSetView& view, KeptIndex* kept, const ClassFilter& filter = ClassFilter());

  int cellCount(int axis) const { return m_build->cellCount(axis); }
  // Takes the buckets from the index or files the points; false when memory runs out.
  bool run(PointDrawPipeline& drawing);
  // After a successful run: the caller owns the buckets and arrays from now on.
  BuiltBuckets take() { return m_build->take(); }
  // After take, once the caller has finished `buckets` (draw orders included): writes the
  // index of filed buckets where one is named, with a warning when that fails.
  void keepIndex(const SbPList& buckets) const;

private:
  OivPointSetView& m_view;
  KeptIndex* m_kept;
  ClassFilter m_filter;
  std::optional<BucketBuild> m_build;
  ZelvikIO::IndexKey m_key;
  bool m_filed = false;
};

} // namespace ZelvikPoints

#endif
