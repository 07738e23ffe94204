#include "gl/GLEntryPoints.h"

#include <dlfcn.h>

namespace ZelvikGL {
namespace {

typedef void* (*GetCurrentContext)();
typedef void* (*GetProcAddress)(const char* name);

void* symbol(const char* name)
{
  return dlsym(RTLD_DEFAULT, name);
}

// A context reported current by the window-system function `currentName`, looked up
// through `loaderName`; null when that window system is absent or has no current context.
void* fromCurrentContext(const char* currentName, const char* loaderName, const char* name)
{
  GetCurrentContext current = reinterpret_cast<GetCurrentContext>(symbol(currentName));
  if (current == nullptr || current() == nullptr)
    return nullptr;
  GetProcAddress loader = reinterpret_cast<GetProcAddress>(symbol(loaderName));
  return loader != nullptr ? loader(name) : nullptr;
}

} // namespace

void* entryPoint(const char* name)
{
  if (void* p = fromCurrentContext("OSMesaGetCurrentContext", "OSMesaGetProcAddress", name))
    return p;
  if (void* p = fromCurrentContext("glXGetCurrentContext", "glXGetProcAddressARB", name))
    return p;
  return symbol(name);
}

} // namespace ZelvikGL
