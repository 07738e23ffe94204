#ifndef ZELVIKNODES_READABLEVIEW_H
#define ZELVIKNODES_READABLEVIEW_H

// Internal: whether the point-set node may read its view now.

#include <ZelvikNodes/OivPointSetView.h>

#include "util/DegradedWarnings.h"

#include <Inventor/errors/SoDebugError.h>

namespace ZelvikPoints {

// Whether `view` is set and can be read now; the first time it cannot, says so once.
inline bool readable(OivPointSetView* view, unsigned& warningsPosted)
{
  if (view == nullptr)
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
