#ifndef ZELVIKNODES_READABLEVIEW_H
#define ZELVIKNODES_READABLEVIEW_H

// Internal: whether the point-set node may read its view, and the index its buckets borrow
// from, now.

#include <ZelvikNodes/OivPointSetView.h>

#include "points/BucketAttach.h"
#include "util/DegradedWarnings.h"

#include <Inventor/errors/SoDebugError.h>

namespace ZelvikPoints {

// Whether `view` is set and can be read now, and the mapped index of `kept` (when the
// buckets borrow from one) is still whole; the first time the view cannot, says so once.
inline bool readable(OivPointSetView* view, unsigned& warningsPosted, KeptIndex* kept = nullptr)
{
  if (view == nullptr)
    return false;
  if (kept != nullptr && kept->file != nullptr && !kept->file->isWhole("ZelvikPointSet"))
    return false;
  if (view->isReadable())
    return true;
  if (ZelvikUtil::firstTime(warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
    SoDebugError::postWarning("ZelvikPointSet", "the point-set view cannot be read; nothing is "
                                                "drawn or picked");
  return false;
}

} // namespace ZelvikPoints

#endif
