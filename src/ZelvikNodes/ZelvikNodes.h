#ifndef ZELVIKNODES_ZELVIKNODES_H
#define ZELVIKNODES_ZELVIKNODES_H

#include <ZelvikNodes/ZelvikNodesApi.h>

// Library initialiser. The host calls ZelvikNodes::init() once, after SoDB::init() and
// before it creates a ZelvikGrid2D. It registers the grid node class only: the host
// registers the point cloud node itself with ZelvikPointSet::initClass().
class ZELVIK_API ZelvikNodes {
public:
  static void init();

  ZelvikNodes& operator=(const ZelvikNodes&) { return *this; }

private:
  static bool initialized_;
};

#endif
