/*
 * Registers two node classes on the first init call, a flag making later calls return early, and
 * forwards the thread cap to the threading utility.
 */
#include <ZelvikNodes/ZelvikNodes.h>

#include <ZelvikNodes/ZelvikEyeDomeLighting.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include "util/ParallelFor.h"

bool ZelvikNodes::initialized_ = false;

void ZelvikNodes::init()
{
  if (initialized_)
    return;
  ZelvikGrid2D::initClass();
  ZelvikEyeDomeLighting::initClass();
  initialized_ = true;
}

void ZelvikNodes::setMaxThreads(int count)
{
  ZelvikUtil::setThreadCap(count);
}

int ZelvikNodes::getMaxThreads()
{
  return ZelvikUtil::getThreadCap();
}
