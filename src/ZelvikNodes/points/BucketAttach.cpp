#include "points/BucketAttach.h"

#include "points/BucketIndex.h"

#include <Inventor/errors/SoDebugError.h>

namespace ZelvikPoints {

BucketAttach::BucketAttach(OivPointSetView& view, KeptIndex* kept, const ClassFilter& filter)
  : m_view(view)
  , m_kept(kept != nullptr && !kept->path.empty() ? kept : nullptr)
  , m_filter(filter)
{
  m_build.emplace(view, m_filter);
  m_key = bucketIndexKey(view, m_build->grid(), m_kept != nullptr ? m_kept->dataKey : 0);
}

bool BucketAttach::run(PointDrawPipeline& drawing)
{
  if (m_kept != nullptr) {
    std::string why;
    m_kept->file.reset(ZelvikIO::IndexFile::open(m_kept->path, m_key, why));
    m_kept->used = m_kept->file != nullptr && m_build->runFromIndex(*m_kept->file, drawing);
    if (m_kept->used)
      return true;
    // A fresh build, whatever the index left in the first.
    m_kept->file.reset();
    m_build.reset();
    m_build.emplace(m_view, m_filter);
  }
  m_filed = true;
  return m_build->run(drawing);
}

void BucketAttach::keepIndex(const SbPList& buckets) const
{
  std::string why;
  if (m_filed && m_kept != nullptr &&
      !writeBucketIndex(m_kept->path, m_key, m_view, m_build->grid(), buckets, why))
    SoDebugError::postWarning("ZelvikPointSet::setPointSetView", "%s", why.c_str());
}

} // namespace ZelvikPoints
