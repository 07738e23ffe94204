/*
 * Registers the grid node class on the first init() call, later calls returning at once, and
 * passes the thread cap through to ZelvikParallel.
 */
#include <ZelvikNodes/ZelvikNodes.h>

#include <ZelvikNodes/ZelvikGrid2D.h>

#include "ParallelFor.h"

bool ZelvikNodes::initialized_ = false;

void ZelvikNodes::init()
{
  if (initialized_)
    return;
  ZelvikGrid2D::initClass();
  initialized_ = true;
}

void ZelvikNodes::setMaxThreads(int count)
{
  ZelvikParallel::setThreadCap(count);
}

int ZelvikNodes::getMaxThreads()
{
  return ZelvikParallel::getThreadCap();
}
