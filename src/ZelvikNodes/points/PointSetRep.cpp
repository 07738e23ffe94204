#include "points/PointSetRep.h"

#include "points/UndefinedPoint.h"

#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/OivPointSetView.h>

#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <cstddef>
#include <new>

namespace ZelvikPoints {

namespace {

// The toolkit's fields allocate with new, which throws when memory runs out: room for the
// points is asked for first, without throwing, and given back before the fields take it.
bool roomFor(std::size_t bytes)
{
  void* probe = ::operator new(bytes, std::nothrow);
  if (probe == nullptr)
    return false;
  ::operator delete(probe);
  return true;
}

} // namespace

int64_t bytesPerWrittenPoint(bool colors)
{
  return int64_t(3 * sizeof(float)) + (colors ? int64_t(sizeof(uint32_t)) : 0);
}

SoSeparator* makePointSetRep(const OivPointSetView& view, const OivPointColorView* colors)
{
  const int num = view.getNum() > 0 ? view.getNum() : 0;
  int drawn = 0;
  for (int k = 0; k < num; ++k) {
    const float* p = view.getPoint(k);
    if (!isUndefinedPoint(p) && !hasNaNCoordinate(p))
      ++drawn;
  }
  if (!roomFor(std::size_t(drawn) * std::size_t(bytesPerWrittenPoint(colors != nullptr)) + 1))
    return nullptr;

  SoVertexProperty* property = new SoVertexProperty;
  property->vertex.setNum(drawn);
  SbVec3f* vertices = property->vertex.startEditing();
  uint32_t* rgba = nullptr;
  if (colors != nullptr) {
    property->orderedRGBA.setNum(drawn);
    rgba = property->orderedRGBA.startEditing();
    property->materialBinding = SoVertexProperty::PER_VERTEX;
  }
  int at = 0;
  for (int k = 0; k < num; ++k) {
    const float* p = view.getPoint(k);
    if (isUndefinedPoint(p) || hasNaNCoordinate(p))
      continue;
    vertices[at].setValue(p[0], p[1], p[2]);
    if (rgba != nullptr) {
      const unsigned char* c = colors->getColor(k);
      rgba[at] = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | 0xFFu;
    }
    ++at;
  }
  property->vertex.finishEditing();
  if (rgba != nullptr)
    property->orderedRGBA.finishEditing();

  SoSeparator* root = new SoSeparator;
  // The node draws its points unlit, in their colours or the current one.
  SoLightModel* unlit = new SoLightModel;
  unlit->model = SoLightModel::BASE_COLOR;
  root->addChild(unlit);
  SoPointSet* points = new SoPointSet;
  points->vertexProperty = property;
  points->numPoints = drawn;
  root->addChild(points);
  return root;
}

} // namespace ZelvikPoints
