#ifndef ZELVIKNODES_BANDPRETEST_H
#define ZELVIKNODES_BANDPRETEST_H

// Where a ray pick of the grid node looks: the tests that let it skip tiles and bands the
// pick volume cannot meet before their primitives reach the toolkit's intersection tests.

class OivGrid2DView;
class SoRayPickAction;

namespace ZelvikPick {

// The bands of one pick: a band the pick volume misses holds nothing the ray can hit.
class BandPreTest {
public:
  BandPreTest(SoRayPickAction* pick, OivGrid2DView* view)
    : m_pick(pick)
    , m_view(view)
  {
  }

  // Whether the pick volume meets the box of the present points of rows j0 and j1 between
  // columns i0 and i1 (all included). Reading a band is far cheaper than handing its
  // triangles or points to the toolkit.
  bool mayHit(int i0, int i1, int j0, int j1) const;

private:
  SoRayPickAction* m_pick;
  OivGrid2DView* m_view;
};

} // namespace ZelvikPick

#endif
