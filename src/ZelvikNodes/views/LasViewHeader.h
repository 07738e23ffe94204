#ifndef ZELVIKNODES_LASVIEWHEADER_H
#define ZELVIKNODES_LASVIEWHEADER_H

// Internal: the header a LAS or LAZ view reports, from the header its reader parsed.

#include <ZelvikNodes/OivLasPointSetView.h>

#include "io/LasHeader.h"

inline OivLasPointSetView::Header lasViewHeader(const ZelvikIO::LasHeader& h)
{
  OivLasPointSetView::Header out;
  out.versionMajor = h.versionMajor;
  out.versionMinor = h.versionMinor;
  out.pointFormat = h.pointFormat;
  out.recordLength = h.recordLength;
  out.headerSize = h.headerSize;
  out.pointOffset = h.pointOffset;
  out.numPoints = h.numPoints;
  for (int a = 0; a < 3; ++a) {
    out.scale[a] = h.scale[a];
    out.offset[a] = h.offset[a];
    out.min[a] = h.min[a];
    out.max[a] = h.max[a];
  }
  return out;
}

#endif
