#ifndef ZELVIKNODES_ZELVIKNODES_H
#define ZELVIKNODES_ZELVIKNODES_H

#include <ZelvikNodes/ZelvikNodesApi.h>

// Library initialiser. The host calls ZelvikNodes::init() once, after SoDB::init() and
// before it creates a ZelvikGrid2D. It registers the grid node and ZelvikEyeDomeLighting:
// the host registers the point cloud node itself with ZelvikPointSet::initClass().
class ZELVIK_API ZelvikNodes {
public:
  static void init();

  // Most threads the library's passes over whole data sets use at once: the value range of
  // an array view, a view's normals cache, a grid node's tile boxes and a point node's
  // buckets, all done when a view is attached or a cache is first built. 0 (the default)
  // uses every core the process may run on; 1 keeps every pass on the calling thread.
  // Results are the same for any count. Set it before attaching views; it is read at the
  // start of each pass.
  static void setMaxThreads(int count);
  // The count last set, 0 when none was.
  static int getMaxThreads();

  ZelvikNodes& operator=(const ZelvikNodes&) { return *this; }

private:
  static bool initialized_;
};

#endif
