#ifndef ZELVIKNODES_COPCWRITER_H
#define ZELVIKNODES_COPCWRITER_H

// Writes a COPC file: the records of a LAS 1.4 file of point formats 6 to 8 sorted into the
// nodes of an octree over their bounds, one LAZ chunk per node, the COPC info record first
// among the variable-length records and the hierarchy as the one extended record. Each
// record goes to a level drawn from its index (eight times as likely as the level above,
// as an octree's nodes are), down to `depth`, and into that level's cell around it. The
// nodes of levels 0 and 1 stand in the root hierarchy page; each level-1 node with deeper
// nodes under it has a page of its own, which holds it and its subtree.

#include "io/laz/LazFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

// `header` is the source's public header block (LAS 1.4, 375 bytes or more), `vlrs` its
// variable-length records (a LASzip or COPC record among them is dropped), `records` its
// `count` records. The file is written under a temporary name beside `path` and renamed
// when complete. False with `error` naming the file and the cause.
bool writeCopc(const std::string& path, const std::vector<unsigned char>& header,
               const std::vector<LazVlr>& vlrs, const unsigned char* records, uint64_t count,
               int depth, std::string& error);

} // namespace ZelvikIO

#endif
