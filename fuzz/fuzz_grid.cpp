// Fuzzes ZelvikGrid2D over array grid views built from the input: awkward dimensions,
// values and spacings, property views, colour tables, every configuration switch, views
// that stop answering resetGridReference, and every toolkit action.

#include "FuzzSupport.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/SbColor.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using zelvik_fuzz::awkwardFloat;
using zelvik_fuzz::awkwardInt;

// An array view whose data becomes unreadable after a number of passes.
class SwitchingView : public OivArrayToGrid2DAdaptor {
public:
  SwitchingView(float* values, int numI, int numJ, float incI, float incJ, bool caching,
                int readablePasses)
    : OivArrayToGrid2DAdaptor(values, numI, numJ, incI, incJ, caching),
      m_readablePasses(readablePasses)
  {
  }
  // Counts down one pass per call. With 2, it answers true twice and then false from then on, so a
  // grid can become unreadable between or during actions.
  bool resetGridReference() override
  {
    if (m_readablePasses < 0)
      return true;
    if (m_readablePasses == 0)
      return false;
    --m_readablePasses;
    return true;
  }

private:
  int m_readablePasses; // negative: always readable
};

// Half the draws are small sizes and half come from the table, which reaches sizes a small range
// would miss. The result is never negative, as makeGrid requires.
int dimension(FuzzedDataProvider& in)
{
  static const int sizes[] = {0, 1, 2, 3, 4, 5, 63, 64, 65, 66, 127, 129, 1921, 1985};
  if (in.ConsumeBool())
    return in.ConsumeIntegralInRange<int>(0, 24);
  // The upper bound follows the table: with 14 entries the index runs from 0 to 13.
  return sizes[in.ConsumeIntegralInRange<size_t>(0, sizeof sizes / sizeof sizes[0] - 1)];
}

float value(FuzzedDataProvider& in)
{
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0)
    return awkwardFloat(in);
  return in.ConsumeFloatingPointInRange<float>(-10.f, 10.f);
}

// Half the cases give an ordinary spacing between -3 and 3. The others give zero, -1 or an awkward
// float, so grids can be collapsed or mirrored.
float spacing(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
  case 0: return 0.f;
  case 1: return -1.f;
  case 2: return awkwardFloat(in);
  default: return in.ConsumeFloatingPointInRange<float>(-3.f, 3.f);
  }
}

// Owns the floats that the view and the snapshot refer to. Members are destroyed in reverse order,
// so the view goes before its values.
struct Grid {
  std::vector<float> values;
  std::unique_ptr<OivArrayToGrid2DAdaptor> view;
  zelvik_fuzz::HostArray snapshot;
};

// Fills the grid and attaches a view to it. Both dimensions must be zero or more, because they are
// converted to size_t before being multiplied.
void makeGrid(FuzzedDataProvider& in, Grid& grid, int numI, int numJ)
{
  grid.values.resize(size_t(numI) * size_t(numJ));
  const int fill = in.ConsumeIntegralInRange<int>(0, 3);
  const float constant = value(in);
  // A fill of 0 makes every cell equal, which gives a flat grid, or one made wholly of NaN or
  // absent values.
  for (float& v : grid.values)
    v = fill == 0 ? constant : value(in);
  const float incI = spacing(in);
  const float incJ = spacing(in);
  const bool caching = in.ConsumeBool();
  if (in.ConsumeBool())
    grid.view.reset(new SwitchingView(grid.values.data(), numI, numJ, incI, incJ, caching,
                                      in.ConsumeIntegralInRange<int>(-1, 12)));
  else
    grid.view.reset(
        new OivArrayToGrid2DAdaptor(grid.values.data(), numI, numJ, incI, incJ, caching));
  if (in.ConsumeBool()) {
    const int numColors = in.ConsumeIntegralInRange<int>(0, 20);
    // One entry more than numColors, so the pointer passed on refers to a real element even when
    // the count is 0.
    std::vector<SbColor> colors(size_t(numColors) + 1);
    for (SbColor& c : colors)
      c.setValue(in.ConsumeProbability<float>(), in.ConsumeProbability<float>(),
                 in.ConsumeProbability<float>());
    grid.view->setColorTable(numColors, colors.data(), awkwardInt(in));
  }
  if (in.ConsumeBool())
    grid.view->setDefaultColor(awkwardFloat(in), awkwardFloat(in), awkwardFloat(in));
  if (in.ConsumeBool())
    grid.view->setNormalsCaching(in.ConsumeBool());
  if (in.ConsumeBool())
    grid.view->updateNormals(awkwardInt(in), awkwardInt(in), awkwardInt(in), awkwardInt(in));
  // Taken last, when the vector has its final size and contents. Resizing it later would leave
  // both the snapshot and the view with a stale address.
  grid.snapshot.take(grid.values.data(), grid.values.size() * sizeof(float));
}

// Points at the Grid objects rather than their views, so a grid filled in a later round is checked
// without updating this.
struct Check {
  Grid* grids[3];
};

void verifyHostArrays(void* data)
{
  const Check* check = static_cast<const Check*>(data);
  for (const Grid* grid : check->grids)
    if (grid->view)
      grid->snapshot.verify("grid value");
}

// Used for the first setup and again between rounds. Settings behind a ConsumeBool may be left
// alone, in which case the node keeps its earlier value.
void configure(FuzzedDataProvider& in, ZelvikGrid2D* node)
{
  node->setRenderingStyle(ZelvikGrid2D::RenderingStyle(in.ConsumeIntegralInRange<int>(0, 7)));
  node->setRenderCulling(in.ConsumeBool());
  node->setPixelSubSampling(in.ConsumeBool(), awkwardInt(in));
  node->setSubSampling(in.ConsumeBool());
  node->setRenderSorting(in.ConsumeBool());
  if (in.ConsumeBool())
    node->setDrawingTarget(awkwardInt(in));
  else
    node->setDrawingTarget(in.ConsumeIntegralInRange<int>(0, 400));
  if (in.ConsumeBool())
    node->setDefaultPropertyValue(awkwardFloat(in));
  if (in.ConsumeBool())
    node->setDefaultColor(SbColor(awkwardFloat(in), awkwardFloat(in), awkwardFloat(in)));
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
  // The absent value is shared by the whole process, so it is saved here and put back at the end.
  // Otherwise one input would change how the next one behaves.
  const float savedAbsent = OivGrid2DView::m_AbsentValue;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    OivGrid2DView::setAbsentValue(awkwardFloat(in));

  int numI = dimension(in);
  int numJ = dimension(in);
  // Keeps a grid to 4096 cells so that each input stays quick. For 1985 by 1985, numJ becomes 4096
  // / 1985 = 2, or 3970 cells. The product is taken in 64 bits.
  if (int64_t(numI) * numJ > 4096)
    numJ = 4096 / (numI > 0 ? numI : 1);

  Grid geometry, property, other;
  makeGrid(in, geometry, numI, numJ);
  if (in.ConsumeBool())
    makeGrid(in, property, numI, numJ);
  Check check = {{&geometry, &property, &other}};

  ZelvikGrid2D* node = new ZelvikGrid2D;
  configure(in, node);
  // The Grid keeps ownership of the view, and the node is only lent the pointer.
  node->setGridView(geometry.view.get());
  if (property.view)
    node->setPropertyGridView(property.view.get());

  SoSeparator* root = zelvik_fuzz::buildScene(in, node);
  root->ref();
  const int rounds = in.ConsumeIntegralInRange<int>(1, 3);
  // Each round runs the actions and then changes the node, so the next round meets tiles and
  // caches built for the earlier state. A change in the last round is followed only by the release
  // of the scene.
  for (int round = 0; round < rounds; ++round) {
    zelvik_fuzz::applyActions(in, root, verifyHostArrays, &check);
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: node->setGridView(nullptr); break;
    case 1: node->setGridView(geometry.view.get()); break;
    case 2: {
      if (!other.view) {
        const bool sameSize = in.ConsumeBool();
        // Built at most once and reused by later rounds. With a different size it has at most 1985
        // * 3 = 5955 cells, so it needs no cap.
        makeGrid(in, other, sameSize ? numI : dimension(in), sameSize ? numJ : 3);
      }
      node->setGridView(other.view.get());
      break;
    }
    case 3:
      // Of any dimensions: one that differs from the grid's is not read.
      node->setPropertyGridView(in.ConsumeBool() ? nullptr : property.view.get());
      break;
    case 4: {
      // Starts may lie just past the grid and ends well past it. The start is drawn first because
      // it is the lower bound for the end, and it never exceeds numI + 2, so the range is valid.
      const int i0 = in.ConsumeIntegralInRange<int>(0, numI + 2);
      const int j0 = in.ConsumeIntegralInRange<int>(0, numJ + 2);
      node->updateBoundingBoxes(i0, in.ConsumeIntegralInRange<int>(i0, numI + 70), j0,
                                in.ConsumeIntegralInRange<int>(j0, numJ + 70));
      break;
    }
    case 5: configure(in, node); break;
    case 6: {
      // A copy takes the node's place: it shares the views and must own its tiles.
      ZelvikGrid2D* copy = in.ConsumeBool() ? new ZelvikGrid2D(*node) : new ZelvikGrid2D;
      // The two draws give a copy-constructed node, a copy that is then assigned over, a new node
      // that is assigned, or a new node left with its defaults and no view.
      if (!in.ConsumeBool())
        *copy = *node;
      root->replaceChild(node, copy);
      // replaceChild drops the scene's reference to the old node, which may destroy it, so the
      // variable must move to the copy.
      node = copy;
      break;
    }
    default: {
      // The host re-dimensions its view (it owns the array) and attaches it again.
      if (geometry.view && in.ConsumeBool()) {
        // The new size never exceeds the original numI and numJ, so the view stays inside the
        // allocated values. A later round may enlarge it again up to that size.
        const int newI = in.ConsumeIntegralInRange<int>(0, numI);
        const int newJ = numI > 0 ? in.ConsumeIntegralInRange<int>(0, numJ) : 0;
        geometry.view->reset(newI, newJ);
        // The extremes are computed again for the new dimensions before the node gets the view.
        geometry.view->findGridMinMax();
        node->setGridView(geometry.view.get());
      }
      break;
    }
    }
  }
  // Releases the nodes while the views they point to still exist, since the grids are destroyed on
  // return.
  root->unref();

  OivGrid2DView::setAbsentValue(savedAbsent);
  return 0;
}
