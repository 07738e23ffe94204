#include <ZelvikNodes/PointParameters.h>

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

void* entryPoint(const char* name)
{
  if (void* p = fromCurrentContext("OSMesaGetCurrentContext", "OSMesaGetProcAddress", name))
    return p;
  if (void* p = fromCurrentContext("glXGetCurrentContext", "glXGetProcAddressARB", name))
    return p;
  return symbol(name);
}

} // namespace

void PointParameters::attenuate(float referenceDistance, float smallest, float largest) const
{
  // OpenGL scales the size by 1 / sqrt(c d^2), that is by referenceDistance / d.
  const GLfloat coefficients[3] = {0.0f, 0.0f, 1.0f / (referenceDistance * referenceDistance)};
  pointParameterfv(DISTANCE_ATTENUATION_EXT, coefficients);
  pointParameterf(POINT_SIZE_MIN_EXT, smallest);
  pointParameterf(POINT_SIZE_MAX_EXT, largest);
}

PointParameters PointParameters::lookUp()
{
  PointParameters entryPoints;
  entryPoints.pointParameterf = reinterpret_cast<SetFloat>(entryPoint("glPointParameterfEXT"));
  entryPoints.pointParameterfv =
    reinterpret_cast<SetFloatVector>(entryPoint("glPointParameterfvEXT"));
  return entryPoints;
}

} // namespace ZelvikGL
