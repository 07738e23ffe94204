#ifndef ZELVIK_APPS_INDEXCACHE_H
#define ZELVIK_APPS_INDEXCACHE_H

// Where the programs keep the nodes' index files (ZelvikPointSet::setIndexFile), and the
// identity of an input they are kept under.

#include <cstdint>
#include <string>

namespace zelvik_apps {

// $XDG_CACHE_HOME/zelvik/index, else ~/.cache/zelvik/index, else /var/tmp/zelvik-index.
std::string defaultIndexDirectory();

// The identity of the file at `path`: its resolved path, size and modification time and a hash
// of its first and last 64 KiB, folded with `context` (what else shapes the data the node
// gets: the origin, a box). False when the file cannot be read (a /vsi path among them).
bool fileIdentity(const std::string& path, const std::string& context, uint64_t& key);

// The index file of `key` for `kind` ("cloud", "grid") in `directory`, made when missing;
// empty, with `error` saying why, when the directory cannot be made.
std::string indexFilePath(const std::string& directory, uint64_t key, const char* kind,
                          std::string& error);

// The records' bounds of a LAS file (OivLasPointSetView::getRecordBounds) of `numPoints`
// points, kept at `path` so that a later open of the unchanged file need not scan it; false
// when `path` holds none for that many points.
bool readRecordBounds(const std::string& path, uint64_t numPoints, int32_t bounds[6]);
// Writes them under a temporary name, renamed when whole; false when it cannot.
bool writeRecordBounds(const std::string& path, uint64_t numPoints, const int32_t bounds[6]);

} // namespace zelvik_apps

#endif
