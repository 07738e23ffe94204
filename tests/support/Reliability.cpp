/*
 * Runs one Inventor action at a time over a scene and reduces its outcome to a number, a box or
 * text that a test can compare. The pick, box, callback and write helpers build a fresh action per
 * call, apply it to the root and finish pending GL work before reading the result, while rendering
 * goes through the context. HostArrayGuard works alongside them: it is built before the actions
 * run and asked afterwards.
 */
#include "Reliability.h"

#include "GLTestContext.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>

#include <cstdlib>
#include <cstring>

namespace zelvik_test {

namespace {

void* reallocBuffer(void* p, size_t size)
{
  return std::realloc(p, size);
}

void onTriangle(void* data, SoCallbackAction*, const SoPrimitiveVertex*,
                const SoPrimitiveVertex*, const SoPrimitiveVertex*)
{
  ++static_cast<PrimitiveCounts*>(data)->triangles;
}

void onLine(void* data, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*)
{
  ++static_cast<PrimitiveCounts*>(data)->lines;
}

void onPoint(void* data, SoCallbackAction*, const SoPrimitiveVertex*)
{
  ++static_cast<PrimitiveCounts*>(data)->points;
}

// Mesa 22's OSMesa crashes when a context is destroyed with immediate-mode vertices still
// unflushed; an action that drew by mistake must not take the test process down with it.
void flushGl()
{
  glFinish();
}

} // namespace

// Keeps the pointer as well as the copy, so the host's array must outlive the guard and stay at
// the same address.
HostArrayGuard::HostArrayGuard(const void* data, size_t bytes)
  : m_data(data), m_copy(static_cast<const unsigned char*>(data),
                         static_cast<const unsigned char*>(data) + bytes)
{
}

bool HostArrayGuard::unchanged() const
{
  // An empty copy counts as unchanged, and memcmp is then not handed a pointer that may be null.
  return m_copy.empty() || std::memcmp(m_data, m_copy.data(), m_copy.size()) == 0;
}

int renderLitPixels(OffscreenContext& context, SoNode* root)
{
  context.render(root);
  return context.countPixelsNot();
}

int pickCount(OffscreenContext& context, SoNode* root, SbVec2s pixel, float radius)
{
  SoRayPickAction action(context.viewport());
  action.setPoint(pixel);
  action.setRadius(radius);
  action.setPickAll(TRUE);
  action.apply(root);
  flushGl();
  return action.getPickedPointList().getLength();
}

SbBox3f boundingBox(OffscreenContext& context, SoNode* root)
{
  SoGetBoundingBoxAction action(context.viewport());
  action.apply(root);
  flushGl();
  return action.getBoundingBox();
}

PrimitiveCounts primitiveCounts(OffscreenContext& context, SoNode* root)
{
  PrimitiveCounts counts;
  SoCallbackAction action(context.viewport());
  // Registering for the SoShape base type also catches shapes of derived types, so one callback
  // per primitive kind is enough.
  action.addTriangleCallback(SoShape::getClassTypeId(), onTriangle, &counts);
  action.addLineSegmentCallback(SoShape::getClassTypeId(), onLine, &counts);
  action.addPointCallback(SoShape::getClassTypeId(), onPoint, &counts);
  action.apply(root);
  flushGl();
  return counts;
}

std::string writeScene(SoNode* root, bool* readBack)
{
  SoOutput out;
  // The buffer may move when it grows past 1024 bytes, so the address to read and free is the one
  // getBuffer() reports later.
  out.setBuffer(std::malloc(1024), 1024, reallocBuffer);
  SoWriteAction action(&out);
  action.apply(root);
  flushGl();
  void* buffer = nullptr;
  size_t bytes = 0;
  std::string text;
  if (out.getBuffer(buffer, bytes))
    text.assign(static_cast<const char*>(buffer), bytes);
  if (readBack != nullptr) {
    SoInput input;
    input.setBuffer(buffer, bytes);
    SoSeparator* read = SoDB::readAll(&input);
    *readBack = read != nullptr;
    // readAll() returns the tree with a reference count of zero; raising it to one and dropping it
    // again deletes the tree.
    if (read != nullptr) {
      read->ref();
      read->unref();
    }
  }
  std::free(buffer);
  return text;
}

} // namespace zelvik_test
