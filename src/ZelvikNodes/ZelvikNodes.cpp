#include <ZelvikNodes/ZelvikNodes.h>

#include <ZelvikNodes/ZelvikGrid2D.h>

bool ZelvikNodes::initialized_ = false;

void ZelvikNodes::init()
{
  if (initialized_)
    return;
  ZelvikGrid2D::initClass();
  initialized_ = true;
}
