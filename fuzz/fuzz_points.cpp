// Fuzzes ZelvikPointSet over array point views built from the input: no, one, two or many
// points, coinciding points, zero extents, NaN and infinite coordinates, undefined points
// (x = -100), every configuration switch and every toolkit action.

#include "FuzzSupport.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoSeparator.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using zelvik_fuzz::awkwardFloat;
using zelvik_fuzz::awkwardInt;
using zelvik_fuzz::coordinate;

// The view and the snapshot refer to the floats in the vector, which must not be resized after
// makeCloud. The view is destroyed before the values.
struct Cloud {
  std::vector<float> values;
  std::unique_ptr<OivArrayToPointSetAdaptor> view;
  zelvik_fuzz::HostArray snapshot;
};

// Small counts get a case each, because a range up to 3000 would seldom hit them.
int pointCount(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
  case 0: return 0;
  case 1: return 1;
  case 2: return 2;
  case 3: return 3;
  default: return in.ConsumeIntegralInRange<int>(0, 3000);
  }
}

void makeCloud(FuzzedDataProvider& in, Cloud& cloud)
{
  const int num = pointCount(in);
  cloud.values.resize(size_t(num) * 3);
  // 0: random, 1: all coincide, 2: a flat axis, 3: a line, 4: repeat a few points.
  const int shape = in.ConsumeIntegralInRange<int>(0, 4);
  // All three are drawn whatever the shape, and they supply the coordinates that stay constant.
  const float fixed[3] = {coordinate(in), coordinate(in), coordinate(in)};
  const int flatAxis = in.ConsumeIntegralInRange<int>(0, 2);
  for (int p = 0; p < num; ++p) {
    float* point = &cloud.values[size_t(p) * 3];
    for (int a = 0; a < 3; ++a) {
      switch (shape) {
      case 1: point[a] = fixed[a]; break;
      // Holding one axis still gives a plane, while the next case lets only that axis vary and
      // gives a line. With flatAxis 2, the first has a constant z and the second varies in z
      // alone.
      case 2: point[a] = a == flatAxis ? fixed[a] : coordinate(in); break;
      case 3: point[a] = a == flatAxis ? coordinate(in) : fixed[a]; break;
      // The first four points are drawn and the rest repeat them, so point 9 copies point 1. An x
      // of -100 set on one of the four is copied too.
      case 4: point[a] = p >= 4 ? cloud.values[size_t(p % 4) * 3 + a] : coordinate(in); break;
      default: point[a] = coordinate(in); break;
      }
    }
    // Marks about one point in sixteen as undefined. Once the input runs out the draw is always 0,
    // so all remaining points are marked.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
      point[0] = -100.f;
  }
  cloud.view.reset(new OivArrayToPointSetAdaptor(cloud.values.data(), num));
  cloud.snapshot.take(cloud.values.data(), cloud.values.size() * sizeof(float));
}

// Holds the clouds rather than their views, so the second cloud is checked as soon as it has been
// built.
struct Check {
  Cloud* clouds[2];
};

void verifyHostArrays(void* data)
{
  const Check* check = static_cast<const Check*>(data);
  for (const Cloud* cloud : check->clouds)
    if (cloud->view)
      cloud->snapshot.verify("point");
}

void configure(FuzzedDataProvider& in, ZelvikPointSet* node)
{
  // 0 is outside the named styles but inside the enumeration's range of values (0 to 3).
  node->setRenderingStyle(ZelvikPointSet::RenderingStyle(in.ConsumeIntegralInRange<int>(0, 3)));
  node->setRenderCulling(in.ConsumeBool());
  node->setRenderSorting(in.ConsumeBool());
  node->setSubSampling(in.ConsumeBool());
  if (in.ConsumeBool())
    node->setMaxPoint(awkwardInt(in));
  else
    node->setMaxPoint(in.ConsumeIntegralInRange<int>(0, 3000));
  // When this draw is false the radius stays as it was, so a later call can keep a value set in an
  // earlier round.
  if (in.ConsumeBool())
    node->setHackPickRadius(in.ConsumeBool() ? awkwardFloat(in)
                                             : in.ConsumeFloatingPointInRange<float>(0.f, 20.f));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zelvik_fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzedDataProvider in(data, size);
  Cloud first, second;
  makeCloud(in, first);
  Check check = {{&first, &second}};

  ZelvikPointSet* node = new ZelvikPointSet;
  configure(in, node);
  // About one input in eight starts with no view attached, which takes the scene setup and the
  // first actions through an empty node.
  if (in.ConsumeIntegralInRange<int>(0, 7) != 0)
    node->setPointSetView(first.view.get());

  SoSeparator* root = zelvik_fuzz::buildScene(in, node);
  root->ref();
  const int rounds = in.ConsumeIntegralInRange<int>(1, 3);
  // The node is changed after each set of actions, so the next round starts from whatever the node
  // kept from the earlier view and settings.
  for (int round = 0; round < rounds; ++round) {
    zelvik_fuzz::applyActions(in, root, verifyHostArrays, &check);
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: node->setPointSetView(nullptr); break;
    case 1: node->setPointSetView(first.view.get()); break;
    case 2:
      // Built on first use only. Later rounds attach the same cloud again, so its snapshot stays
      // valid.
      if (!second.view)
        makeCloud(in, second);
      node->setPointSetView(second.view.get());
      break;
    case 3: configure(in, node); break;
    case 4: {
      // A copy takes the node's place: it shares the view and must own its buckets.
      ZelvikPointSet* copy = in.ConsumeBool() ? new ZelvikPointSet(*node) : new ZelvikPointSet;
      // Together the two draws cover copy construction, assignment, both in turn, and a new node
      // that receives nothing.
      if (!in.ConsumeBool())
        *copy = *node;
      // The scene may hold the last reference to the old node, so it must not be used after this
      // call.
      root->replaceChild(node, copy);
      node = copy;
      break;
    }
    default: break;
    }
  }
  // The scene goes first, while the clouds that own the views are still alive.
  root->unref();
  return 0;
}
