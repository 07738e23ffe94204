/*
 * Turns fuzzer input into awkward numbers and scenes, and runs Coin's actions over them with one
 * renderer shared by the whole process. initProcess must come first, because picking, bounding
 * boxes, callbacks and camera fitting take their viewport from g_renderer. A target then wraps its
 * shape with buildScene, references the root and passes it to applyActions, which calls the target
 * back so that HostArray can compare the host's data with its snapshot. Once the input is used up,
 * ranged draws return their lower bound and ConsumeBool returns false, so a short input still
 * gives a complete scene.
 */
#include "FuzzSupport.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOutput.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/details/SoDetail.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTextureCoordinatePlane.h>
#include <Inventor/nodes/SoTransform.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zelvik_fuzz {

namespace {

const int kSize = 48;
// Lives as long as the process: the fuzzer never returns from its loop.
ZelvikHeadlessRenderer* g_renderer = nullptr;

// SoOutput grows its memory through this, so the block must start out from malloc and end in free.
void* reallocBuffer(void* p, size_t size) { return std::realloc(p, size); }

// Coin writes non-finite floats it cannot read back: expected with these inputs, not a finding.
void ignoreReadError(const SoError*, void*) {}

void countTriangle(void* data, SoCallbackAction*, const SoPrimitiveVertex*,
                   const SoPrimitiveVertex*, const SoPrimitiveVertex*)
{
  ++*static_cast<long*>(data);
}

void countLine(void* data, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*)
{
  ++*static_cast<long*>(data);
}

void countPoint(void* data, SoCallbackAction*, const SoPrimitiveVertex*)
{
  ++*static_cast<long*>(data);
}

const SbViewportRegion& viewport() { return g_renderer->getViewportRegion(); }

void render(SoNode* root) { g_renderer->render(root); }

// Picks at a point up to 4 pixels outside the 48-pixel window, so rays that miss the viewport are
// tried as well as hits.
void pick(FuzzedDataProvider& in, SoNode* root)
{
  SoRayPickAction action(viewport());
  action.setPoint(SbVec2s(in.ConsumeIntegralInRange<short>(-4, kSize + 4),
                          in.ConsumeIntegralInRange<short>(-4, kSize + 4)));
  action.setRadius(in.ConsumeFloatingPointInRange<float>(0.f, 20.f));
  action.setPickAll(in.ConsumeBool());
  action.apply(root);
  const SoPickedPointList& hits = action.getPickedPointList();
  for (int k = 0; k < hits.getLength(); ++k) {
    const SoDetail* detail = hits[k]->getDetail();
    // The detail belongs to its picked point, but copy() returns a new object that the caller must
    // delete. Copying also exercises the detail class itself.
    if (detail != nullptr)
      delete detail->copy();
  }
}

void boundingBox(SoNode* root)
{
  SoGetBoundingBoxAction action(viewport());
  action.apply(root);
  // The volatile store keeps the compiler from dropping the reads of the box and the centre.
  volatile float sink = action.getBoundingBox().getMin()[0] + action.getCenter()[1];
  (void)sink;
}

// Registering for SoShape covers every class derived from it, and having callbacks for all three
// kinds of primitive makes the shape generate them. The total itself is not checked.
void callbacks(SoNode* root)
{
  long count = 0;
  SoCallbackAction action(viewport());
  action.addTriangleCallback(SoShape::getClassTypeId(), countTriangle, &count);
  action.addLineSegmentCallback(SoShape::getClassTypeId(), countLine, &count);
  action.addPointCallback(SoShape::getClassTypeId(), countPoint, &count);
  action.apply(root);
}

void writeAndReadBack(SoNode* root)
{
  SoOutput out;
  out.setBuffer(std::malloc(1024), 1024, reallocBuffer);
  SoWriteAction action(&out);
  action.apply(root);
  // The buffer may have moved while it grew, so its current address is asked for instead of
  // keeping the one from malloc.
  void* buffer = nullptr;
  size_t bytes = 0;
  if (out.getBuffer(buffer, bytes) && bytes > 0) {
    SoInput input;
    input.setBuffer(buffer, bytes);
    SoSeparator* read = SoDB::readAll(&input);
    if (read != nullptr) {
      // readAll returns a root with no references, so taking one and dropping it destroys the
      // scene just read.
      read->ref();
      read->unref();
    }
  }
  // The SoInput above reads straight from this memory, so it is released only after that object
  // has gone out of scope.
  std::free(buffer);
}

} // namespace

void initProcess()
{
  // Makes repeated calls harmless: the toolkit and the renderer are set up once and g_renderer is
  // not replaced.
  static bool done = false;
  if (done)
    return;
  if (std::freopen("/dev/null", "w", stdout) == nullptr)
    std::fprintf(stderr, "fuzz: standard output stays open\n");
  // The toolkit must be up before node classes can register their types, and both must be done
  // before a renderer is created.
  SoDB::init();
  SoReadError::setHandlerCallback(ignoreReadError, nullptr);
  ZelvikNodes::init();
  ZelvikPointSet::initClass();
  g_renderer = new ZelvikHeadlessRenderer(kSize, kSize);
  // Without a working context no input could be rendered, so the process stops here with the
  // renderer's message.
  if (!g_renderer->isValid()) {
    std::fprintf(stderr, "fuzz: %s\n", g_renderer->getErrorMessage().c_str());
    std::abort();
  }
  done = true;
}

float awkwardFloat(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
  case 0: return std::numeric_limits<float>::quiet_NaN();
  case 1: return std::numeric_limits<float>::infinity();
  case 2: return -std::numeric_limits<float>::infinity();
  // Read at the time of the call, so it follows a target that has changed the absent value for the
  // current input.
  case 3: return OivGrid2DView::m_AbsentValue;
  case 4: return FLT_MAX;
  case 5: return -FLT_MAX;
  case 6: return FLT_MIN;
  case 7: return std::numeric_limits<float>::denorm_min();
  case 8: return 0.f;
  case 9: return -0.f;
  case 10: return -100.f;
  case 11: return 1e30f;
  case 12: return -1e-30f;
  case 13: return 1.f;
  case 14: return float(in.ConsumeIntegralInRange<int>(-1000, 1000));
  default: {
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float f;
    // Copying the bits reaches every float pattern, including NaN payloads, without breaking the
    // aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  }
}

// About one draw in eight is awkward. With the input used up, both draws return 0 and the result
// is NaN.
float coordinate(FuzzedDataProvider& in)
{
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    return awkwardFloat(in);
  return in.ConsumeFloatingPointInRange<float>(-50.f, 50.f);
}

int awkwardInt(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 6)) {
  case 0: return 0;
  case 1: return 1;
  case 2: return -1;
  case 3: return INT_MIN;
  case 4: return INT_MAX;
  case 5: return in.ConsumeIntegralInRange<int>(-100, 100);
  default: return in.ConsumeIntegral<int>();
  }
}

// Returns a root with no references, so the caller must ref() it before applying actions. The root
// takes its own reference to the shape, which then lives as long as the scene holds it.
SoSeparator* buildScene(FuzzedDataProvider& in, SoNode* shape)
{
  SoSeparator* root = new SoSeparator;
  // With caching and culling off, each traversal reaches the shape instead of replaying a cache or
  // skipping it.
  root->renderCaching = SoSeparator::OFF;
  root->boundingBoxCaching = SoSeparator::OFF;
  root->pickCulling = SoSeparator::OFF;
  root->renderCulling = SoSeparator::OFF;
  SoCamera* camera = nullptr;
  if (in.ConsumeBool())
    camera = new SoOrthographicCamera;
  else
    camera = new SoPerspectiveCamera;
  // State affects only the nodes that come after it, so the camera, light and optional nodes go in
  // before the shape.
  root->addChild(camera);
  root->addChild(new SoDirectionalLight);

  // Each of the low five bits switches one optional node on: 5 is 1 + 4, which adds the complexity
  // and the texture.
  const int extras = in.ConsumeIntegral<uint8_t>();
  if (extras & 1) {
    SoComplexity* complexity = new SoComplexity;
    complexity->value = in.ConsumeFloatingPointInRange<float>(0.f, 1.f);
    root->addChild(complexity);
  }
  if (extras & 2) {
    SoDrawStyle* style = new SoDrawStyle;
    style->style = in.ConsumeIntegralInRange<int>(0, 3);
    style->pointSize = in.ConsumeFloatingPointInRange<float>(0.f, 8.f);
    root->addChild(style);
  }
  if (extras & 4) {
    SoTexture2* texture = new SoTexture2;
    const short height = in.ConsumeBool() ? 1 : 2;
    // Sized for the taller image, 48 bytes. A height of 1 uses the first 24, though all 48 are
    // drawn from the input. The array can be local because the image field copies the pixels.
    unsigned char texels[8 * 2 * 3];
    for (unsigned char& t : texels)
      t = in.ConsumeIntegral<uint8_t>();
    texture->image.setValue(SbVec2s(8, height), 3, texels);
    root->addChild(texture);
  }
  if (extras & 8)
    root->addChild(new SoTextureCoordinatePlane);
  if (extras & 16) {
    SoTransform* transform = new SoTransform;
    transform->translation.setValue(coordinate(in), coordinate(in), coordinate(in));
    transform->scaleFactor.setValue(coordinate(in), coordinate(in), coordinate(in));
    root->addChild(transform);
  }
  root->addChild(shape);

  if (in.ConsumeBool()) {
    // Fitting needs the shape already in the scene with its view attached, since it works from the
    // bounding box.
    camera->viewAll(root, viewport());
  } else {
    camera->position.setValue(coordinate(in), coordinate(in), coordinate(in));
    camera->pointAt(SbVec3f(coordinate(in), coordinate(in), coordinate(in)));
    // The two ranges overlap, so the near plane can lie behind the eye or beyond the far plane.
    camera->nearDistance = in.ConsumeFloatingPointInRange<float>(-1.f, 10.f);
    camera->farDistance = in.ConsumeFloatingPointInRange<float>(-1.f, 1000.f);
    // Only the orthographic camera has a height field, so the type is tested before the cast.
    if (camera->isOfType(SoOrthographicCamera::getClassTypeId()))
      static_cast<SoOrthographicCamera*>(camera)->height = coordinate(in);
  }
  return root;
}

// Runs 1 to 8 chosen actions and then a fixed pass of five, so 6 to 13 in all. Rendering has two
// of the six cases and is drawn about twice as often as the others.
void applyActions(FuzzedDataProvider& in, SoNode* root, void (*check)(void*), void* checkData)
{
  const int count = in.ConsumeIntegralInRange<int>(1, 8);
  for (int k = 0; k < count; ++k) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
    case 1: render(root); break;
    case 2: pick(in, root); break;
    case 3: boundingBox(root); break;
    case 4: callbacks(root); break;
    default: writeAndReadBack(root); break;
    }
    check(checkData);
  }
  // Every action at least once, the render first so that picking has a selection.
  render(root);
  check(checkData);
  pick(in, root);
  check(checkData);
  // The last check covers these three actions together.
  boundingBox(root);
  callbacks(root);
  writeAndReadBack(root);
  check(checkData);
}

// Keeps the address as well as a copy, so the array must stay where it is until the last verify().
// Call it once the contents are final.
void HostArray::take(const void* p, size_t n)
{
  data = p;
  bytes = n;
  copy.assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
}

void HostArray::verify(const char* what) const
{
  // Comparing bytes lets an unchanged NaN match itself and tells 0 from -0. The size test keeps a
  // null pointer of an empty array away from memcmp.
  if (bytes != 0 && std::memcmp(data, copy.data(), bytes) != 0) {
    std::fprintf(stderr, "fuzz: a node wrote the host's %s array\n", what);
    std::abort();
  }
}

} // namespace zelvik_fuzz
