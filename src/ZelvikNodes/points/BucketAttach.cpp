/*
 * Picks where a view's buckets come from: a named index that already fits, an index written and
 * mapped now for a large cloud, or lists filed in memory. The constructor lays the grid and
 * derives the key, run() tries the sources in that order, and keepIndex() may write the result
 * once take() has handed it over. Before each fallback run() starts a new BucketBuild, so no
 * half-filled cells carry over.
 */
#include "points/BucketAttach.h"

#include <ZelvikNodes/OivPointSetView.h>

#include "points/BucketIndex.h"
#include "points/FixedShuffle.h"
#include "points/IndexBucketing.h"

#include <Inventor/errors/SoDebugError.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace ZelvikPoints {

namespace {

// Temporary indexes made by this process, so that each has a name of its own.
std::atomic<unsigned> g_temporaryIndexes(0);

} // namespace

uint64_t defaultInMemoryLimit()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for what it cannot tell. With 16 GiB of memory the limit is 4 GiB; no size
  // exceeds UINT64_MAX.
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 4 : UINT64_MAX;
}

// Under a 4 GiB limit 357,913,941 points of 12 bytes stay in memory and one more goes to an index.
// A class filter rules that out, since fileIntoIndex is given no filter.
BucketAttach::BucketAttach(OivPointSetView& view, KeptIndex* kept, const ClassFilter& filter,
                           uint64_t inMemoryLimit)
  : m_view(view)
  , m_kept(kept)
  , m_named(kept != nullptr && !kept->path.empty())
  , m_inPasses(kept != nullptr && filter.classes == nullptr &&
               uint64_t(std::max(view.getNum(), 0)) * 3 * sizeof(float) > inMemoryLimit)
  , m_filter(filter)
{
  m_build.emplace(view, m_filter);
  m_key = bucketIndexKey(view, m_build->grid(), m_kept != nullptr ? m_kept->dataKey : 0);
}

bool BucketAttach::run(PointDrawPipeline& drawing)
{
  if (m_kept != nullptr)
    m_kept->used = false;
  if (m_named) {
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
  if (m_inPasses && fileIntoKeptIndex(drawing))
    return true;
  if (m_inPasses) {
    m_kept->file.reset();
    m_build.reset();
    m_build.emplace(m_view, m_filter);
  }
  // A cloud filed in passes has already had its try at the named index, so keepIndex() must not
  // write it again.
  m_filed = m_named && !m_inPasses;
  return m_build->run(drawing);
}

bool BucketAttach::fileIntoKeptIndex(PointDrawPipeline& drawing)
{
  // The index named, else (or where it cannot be written) a temporary one.
  std::string why;
  // Once the named index is mapped, a failure to take its buckets goes straight back to run(),
  // without trying a temporary file.
  if (m_named && mapFiledIndex(m_kept->path, why))
    return m_build->runFromIndex(*m_kept->file, drawing);
  if (m_named)
    SoDebugError::postWarning("ZelvikPointSet::setPointSetView", "%s", why.c_str());
  const char* directory = std::getenv("TMPDIR");
  const std::string path =
    std::string(directory != nullptr && *directory != '\0' ? directory : "/var/tmp") +
    "/zelvik-buckets-" + std::to_string(long(::getpid())) + "-" +
    std::to_string(g_temporaryIndexes.fetch_add(1)) + ".idx";
  const bool mapped = mapFiledIndex(path, why);
  // The mapping keeps a temporary index's data until the buckets let go of it.
  std::remove(path.c_str());
  if (mapped)
    return m_build->runFromIndex(*m_kept->file, drawing);
  SoDebugError::postWarning("ZelvikPointSet::setPointSetView", "%s; the points are filed in memory",
                            why.c_str());
  return false;
}

bool BucketAttach::mapFiledIndex(const std::string& path, std::string& why)
{
  if (fileIntoIndex(m_view, m_build->grid(), path, m_key, kOrderSeed, why))
    m_kept->file.reset(ZelvikIO::IndexFile::open(path, m_key, why));
  return m_kept->file != nullptr;
}

void BucketAttach::keepIndex(const SbPList& buckets) const
{
  std::string why;
  // The grid is still valid here: take() gives up the cells, list and arrays but leaves the build
  // in place.
  if (m_filed && m_kept != nullptr &&
      !writeBucketIndex(m_kept->path, m_key, m_view, m_build->grid(), buckets, why))
    SoDebugError::postWarning("ZelvikPointSet::setPointSetView", "%s", why.c_str());
}

} // namespace ZelvikPoints
