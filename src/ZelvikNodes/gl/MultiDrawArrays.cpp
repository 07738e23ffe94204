/*
 * Resolves glMultiDrawArrays for the current context; a failed lookup leaves the pointer null.
 */
#include "gl/MultiDrawArrays.h"

#include "gl/GLEntryPoints.h"

namespace ZelvikGL {

MultiDrawArrays MultiDrawArrays::lookUp()
{
  MultiDrawArrays entryPoint;
  entryPoint.draw = reinterpret_cast<Draw>(ZelvikGL::entryPoint("glMultiDrawArrays"));
  return entryPoint;
}

} // namespace ZelvikGL
