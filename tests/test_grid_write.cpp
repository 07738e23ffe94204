// Writing the grid node with a real SoWriteAction: the file holds standard nodes only, reads
// back with SoDB::readAll into the same vertices and strip indices, and is accepted by an
// independent reader (SGI Open Inventor 2.1's ivcat).

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"
#include "SceneFiles.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/SbColor.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelvik_test;

// The process id keeps test programs running side by side from writing to one another's files.
// Within a process the names must differ, as the tests' own names and the case names do.
std::string tempPath(const char* name)
{
  return ::testing::TempDir() + "zelvik_" + std::to_string(long(getpid())) + "_" + name + ".iv";
}

// Loads the file in one go through its stream buffer. A file that cannot be opened gives an empty
// string, in which any search for a name finds nothing, so callers assert first that the write
// succeeded.
std::string readText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One strip set as read back from a file.
struct StripSet {
  // The three per-point arrays stay empty when the strip set carries no SoVertexProperty.
  std::vector<SbVec3f> vertices;
  std::vector<SbVec3f> normals;
  std::vector<SbVec2f> texCoords;
  // Indices into vertices, with -1 closing a strip.
  std::vector<int> coordIndex;
};

// What a written file reads back as: its strip sets in file order, and whether it holds a
// separator without children.
struct ReadBack {
  // Stays false when the file cannot be opened or parsed, which tells a failed read apart from a
  // file without strip sets.
  bool read = false;
  std::vector<StripSet> stripSets;
  bool emptySeparator = false;
};

// Parses the file into a scene graph, searches it twice, and copies the field values out so that
// the result does not depend on the graph's lifetime.
ReadBack readBack(const std::string& path)
{
  ReadBack result;
  SoInput in;
  if (!in.openFile(path.c_str()))
    return result;
  SoSeparator* root = SoDB::readAll(&in);
  if (root == nullptr)
    return result;
  // readAll returns a root without a reference. Taking one keeps the graph alive while the actions
  // below are applied to it.
  root->ref();
  result.read = true;

  SoSearchAction search;
  search.setType(SoIndexedTriangleStripSet::getClassTypeId());
  // The default interest stops at the first match. ALL gives one path per occurrence, so a node
  // shared by two parents counts twice, which the test with the node used twice relies on.
  search.setInterest(SoSearchAction::ALL);
  search.apply(root);
  const SoPathList& paths = search.getPaths();
  for (int p = 0; p < paths.getLength(); ++p) {
    SoIndexedTriangleStripSet* strips =
      static_cast<SoIndexedTriangleStripSet*>(paths[p]->getTail());
    StripSet set;
    set.coordIndex.assign(strips->coordIndex.getValues(0),
                          strips->coordIndex.getValues(0) + strips->coordIndex.getNum());
    // The field is null when the strip set has no vertex property; the arrays of the set are then
    // left empty.
    SoVertexProperty* property = static_cast<SoVertexProperty*>(strips->vertexProperty.getValue());
    if (property != nullptr) {
      set.vertices.assign(property->vertex.getValues(0),
                          property->vertex.getValues(0) + property->vertex.getNum());
      set.normals.assign(property->normal.getValues(0),
                         property->normal.getValues(0) + property->normal.getNum());
      set.texCoords.assign(property->texCoord.getValues(0),
                           property->texCoord.getValues(0) + property->texCoord.getNum());
    }
    result.stripSets.push_back(set);
  }

  // The root is searched too, so it would count if it had no children itself.
  SoSearchAction separators;
  separators.setType(SoSeparator::getClassTypeId());
  separators.setInterest(SoSearchAction::ALL);
  separators.apply(root);
  for (int p = 0; p < separators.getPaths().getLength(); ++p)
    if (static_cast<SoSeparator*>(separators.getPaths()[p]->getTail())->getNumChildren() == 0)
      result.emptySeparator = true;
  root->unref();
  return result;
}

// Initialises the toolkit before the members that create nodes.
struct Toolkit {
  // A base class is constructed before the members of the class derived from it, so inheriting
  // from this runs initToolkit() before WriteScene's initialiser list reaches new TestGrid.
  Toolkit() { initToolkit(); }
};

// A grid node in a scene root, with its data.
struct WriteScene : Toolkit {
  WriteScene(int numI, int numJ, const std::function<float(int, int)>& value,
             ZelvikGrid2D::RenderingStyle style)
    : data(numI, numJ, value), grid(new TestGrid)
  {
    // The scene holds its own reference to the grid, apart from the one its parent takes, so tests
    // can look at the node's members for as long as the WriteScene lives.
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(style);
    // The camera spans the point positions, 0 to numI - 1 and 0 to numJ - 1. No ref() follows here
    // although the destructor calls unref(), so makeGridScene has to hand back a root that is
    // already referenced.
    root = makeGridScene(makeTopDownCamera(0.f, float(numI - 1), 0.f, float(numJ - 1)), grid);
  }
  ~WriteScene()
  {
    // Members are destroyed after this body, so the data behind the grid's view is still there
    // while the nodes are released.
    root->unref();
    grid->unref();
  }

  GeneratedGrid data;
  TestGrid* grid;
  SoSeparator* root = nullptr;
};

// A sloping plane: one step along i adds 1 and one step along j adds 10. On a 3 x 3 grid the
// heights run from 0 to 22 and differ at each point, so swapped rows and columns show up.
float rising(int i, int j)
{
  return float(i) + 10.f * float(j);
}

struct ThreeByThreeCase {
  // Serves as the test's name suffix and as part of the file name, so it has to be unique and made
  // of characters valid in both.
  const char* name;
  bool absentPoint; // point (1, 0)
  // The expected indices, where point (i, j) has index j * 3 + i.
  std::vector<int> coordIndex;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const ThreeByThreeCase& c, std::ostream* os)
{
  *os << c.name;
}

class WriteThreeByThree : public ::testing::TestWithParam<ThreeByThreeCase> {};

TEST_P(WriteThreeByThree, readsBackAsTheSameStrips)
{
  const ThreeByThreeCase& c = GetParam();
  const bool absent = c.absentPoint;
  WriteScene s(
    3, 3,
    [absent](int i, int j) { return absent && i == 1 && j == 0 ? absentValue() : rising(i, j); },
    ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  const std::string path = tempPath(c.name);
  ASSERT_TRUE(writeScene(s.root, path));
  // The nodes built for writing must not stay attached to the grid once the action is done.
  EXPECT_EQ(s.grid->m_alternateRep, nullptr);
  EXPECT_EQ(readText(path).find("ZelvikGrid2D"), std::string::npos);

  const ReadBack file = readBack(path);
  ASSERT_TRUE(file.read);
  ASSERT_EQ(file.stripSets.size(), 1u);
  const StripSet& set = file.stripSets[0];
  EXPECT_EQ(set.coordIndex, c.coordIndex);
  ASSERT_EQ(set.vertices.size(), 9u);
  ASSERT_EQ(set.normals.size(), 9u);
  ASSERT_EQ(set.texCoords.size(), 9u);
  OivGrid2DView* view = s.data.view();
  // Texture s is the height's place between the view's minimum and maximum: with minimum 0 and
  // range 22, the height 11 at point (1, 1) gives 0.5.
  const float min = view->getMinValue();
  const float range = view->getMaxValue() - view->getMinValue();
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "point (" << i << ", " << j << ")");
      const size_t n = size_t(j * 3 + i);
      // An absent point keeps its slot in the arrays, so the indices of the points after it do not
      // shift. The slot holds filler values, and index 1 does not occur in the expected strips of
      // this case.
      if (absent && i == 1 && j == 0) {
        EXPECT_EQ(set.vertices[n], SbVec3f(1.f, 0.f, -1.f));
        EXPECT_EQ(set.normals[n], SbVec3f(0.f, 0.f, 1.f));
        EXPECT_EQ(set.texCoords[n], SbVec2f(0.5f, 0.5f));
        continue;
      }
      // Exact comparison works because the coordinates are small whole numbers, which a float and
      // its text form hold without loss. The normals and quotients below are rounded, hence their
      // tolerance.
      EXPECT_EQ(set.vertices[n], SbVec3f(float(i), float(j), rising(i, j)));
      float nx, ny, nz;
      view->getNormal(i, j, nx, ny, nz, 1);
      // The view's normal, which faces up here (away from the ground).
      ASSERT_GT(nz, 0.f);
      EXPECT_TRUE(set.normals[n].equals(SbVec3f(nx, ny, nz), 1e-5f));
      EXPECT_NEAR(set.texCoords[n][0], (rising(i, j) - min) / range, 1e-5f);
      // With the height carried by s alone, t stays in the middle of the texture at every present
      // point.
      EXPECT_FLOAT_EQ(set.texCoords[n][1], 0.5f);
    }

  // The external reader is optional: without it, the checks above still count and the test does
  // not fail.
  if (haveIvcat()) {
    std::string output;
    EXPECT_EQ(runIvcat(path, output), 0) << output;
    EXPECT_NE(output.find("IndexedTriangleStripSet"), std::string::npos) << output;
  }
  std::remove(path.c_str());
}

// Strips pair a lower with an upper point, column by column. In the second case 0, 3, 4 and 4, 5,
// 2 both wind clockwise seen from +z; starting the second strip as 4, 2, 5 would reverse its
// triangle. The band above does not touch point (1, 0) and so is the same in both cases.
INSTANTIATE_TEST_SUITE_P(
  Grid3x3, WriteThreeByThree,
  ::testing::Values(ThreeByThreeCase{"allPresent",
                                     false,
                                     {0, 3, 1, 4, 2, 5, -1, 3, 6, 4, 7, 5, 8, -1}},
                    // Column 1 has only its upper point (4): it ends the first strip, and
                    // column 2 opens one that starts with it, upper first.
                    ThreeByThreeCase{"lowerPointAbsent",
                                     true,
                                     {0, 3, 4, -1, 4, 5, 2, -1, 3, 6, 4, 7, 5, 8, -1}}),
  [](const ::testing::TestParamInfo<ThreeByThreeCase>& caseInfo) { return caseInfo.param.name; });

TEST(GridWrite, independentReaderAcceptsTheFile)
{
  if (!haveIvcat())
    GTEST_SKIP() << "/usr/bin/ivcat is missing (Debian package inventor-clients)";
  // 100 columns exceed one tile, so the reader is given a file with more than one strip set.
  WriteScene s(100, 10, rising, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  const std::string path = tempPath("ivcat");
  ASSERT_TRUE(writeScene(s.root, path));
  std::string output;
  EXPECT_EQ(runIvcat(path, output), 0) << output;
  EXPECT_NE(output.find("IndexedTriangleStripSet"), std::string::npos);
  EXPECT_NE(output.find("VertexProperty"), std::string::npos);
  std::remove(path.c_str());
}

// One variant of the lit drawing; the name also goes into the path of its file.
struct ReaderCase {
  const char* name;
  bool colorTable;
  bool southUp; // rows run towards -y: the view's normals face down
};

// The written surface, read back by the toolkit alone and drawn under its defaults (no
// shape hints, so one side lit), lit from above: it shows, in its table colours when it has
// them, as it shows in the node. The independent reader takes the colours too.
TEST(GridWrite, fileReadBackShowsLitFromAboveInItsTableColours)
{
  const ReaderCase cases[] = {{"plain", false, false},
                              {"colorTable", true, false},
                              {"southUpRows", false, true}};
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenContext context(64, 64);
    // Heights rise along i from 0 to 8; table entries 0 to 3 are red, 4 to 8 green.
    GeneratedGrid data(17, 17, [](int i, int) { return 0.5f * float(i); }, 1.f,
                       c.southUp ? -1.f : 1.f);
    SbColor table[9];
    for (int k = 0; k < 9; ++k)
      table[k] = k < 4 ? SbColor(1.f, 0.f, 0.f) : SbColor(0.f, 1.f, 0.f);
    // Without a table the test checks brightness alone, and with one also which colour appears
    // where.
    if (c.colorTable)
      data.view()->setColorTable(9, table, 0);
    TestGrid* grid = new TestGrid;
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    const std::string path = tempPath(c.name);
    ASSERT_TRUE(writeScene(grid, path));
    // This drops the test's reference before anything is drawn, so the picture comes from the
    // file's nodes and not from the grid.
    grid->unref();

    SoInput in;
    ASSERT_TRUE(in.openFile(path.c_str()));
    SoSeparator* file = SoDB::readAll(&in);
    ASSERT_NE(file, nullptr);
    SoSeparator* root = new SoSeparator;
    root->ref();
    // Camera and light go in ahead of the file's nodes, because traversal applies them just to
    // what follows. With southUp the rows lie at y from 0 to -16, so the camera covers that range
    // instead.
    root->addChild(c.southUp ? makeTopDownCamera(0.f, 16.f, -16.f, 0.f)
                             : makeTopDownCamera(0.f, 16.f, 0.f, 16.f));
    SoDirectionalLight* light = new SoDirectionalLight;
    // The light shines straight down, so a surface whose normals were written facing down would
    // receive no diffuse light and fail the brightness checks.
    light->direction.setValue(0.f, 0.f, -1.f);
    root->addChild(light);
    root->addChild(file);
    context.render(root);
    for (int y = 4; y < 64; y += 8)
      for (int x = 4; x < 64; x += 8) {
        const Rgba p = context.pixel(x, y);
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
        if (!c.colorTable) {
          // The slope of 0.5 gives a unit normal with z near 0.89; times the default diffuse of
          // 0.8 that is about 180 of 255, well above the limit.
          EXPECT_GT(p.r, 100);
          continue;
        }
        // 16 columns over 64 pixels make 4 pixels per column, so x = 32 is column 8, height 4,
        // where green begins. The samples lie at 4, 12, 20 and so on; the nearest to the border
        // are 28 (height 3.5) and 36 (height 4.5), one on either side.
        const bool green = x > 32;
        EXPECT_GT(green ? p.g : p.r, 100);
        EXPECT_LT(green ? p.r : p.g, 60);
      }
    root->unref();

    // The two names in the reader's output show that it took in the packed colours and their
    // binding through indices.
    if (c.colorTable && haveIvcat()) {
      std::string output;
      EXPECT_EQ(runIvcat(path, output), 0) << output;
      EXPECT_NE(output.find("orderedRGBA"), std::string::npos) << output;
      EXPECT_NE(output.find("PER_VERTEX_INDEXED"), std::string::npos) << output;
    }
    std::remove(path.c_str());
  }
}

TEST(GridWrite, tilesShareTheirBorderColumn)
{
  // 100 x 10 points, tile size 64: columns 0 to 64 and 64 to 99.
  WriteScene s(100, 10, rising, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  const std::string path = tempPath("twoTiles");
  ASSERT_TRUE(writeScene(s.root, path));
  const ReadBack file = readBack(path);
  ASSERT_TRUE(file.read);
  ASSERT_EQ(file.stripSets.size(), 2u);

  struct Expected {
    int firstColumn;
    int columns;
  };
  // Columns 0 to 64 are 65 points and columns 64 to 99 are 36. Column 64 is the last of the first
  // tile and the first of the second, so the tiles meet without a gap.
  const Expected expected[2] = {{0, 65}, {64, 36}};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(::testing::Message() << "tile " << t);
    const StripSet& set = file.stripSets[size_t(t)];
    const int cols = expected[t].columns;
    ASSERT_EQ(set.vertices.size(), size_t(cols * 10));
    for (int j = 0; j < 10; ++j)
      for (int c = 0; c < cols; ++c) {
        const int i = expected[t].firstColumn + c;
        // Indices restart at 0 in each tile: grid column 64 is local column 64 in the first tile
        // and local column 0 in the second, at the same position.
        ASSERT_EQ(set.vertices[size_t(j * cols + c)], SbVec3f(float(i), float(j), rising(i, j)));
      }
    // Nine bands, one strip each, lower index first.
    ASSERT_EQ(set.coordIndex.size(), size_t(9 * (2 * cols + 1)));
    // A strip takes two indices per column plus the closing -1: 131 for the first tile, 73 for the
    // second. Band b joins rows b and b + 1, so band 1 of the first tile starts with 65, 130.
    for (int b = 0; b < 9; ++b) {
      const size_t start = size_t(b * (2 * cols + 1));
      for (int c = 0; c < cols; ++c) {
        ASSERT_EQ(set.coordIndex[start + size_t(2 * c)], b * cols + c);
        ASSERT_EQ(set.coordIndex[start + size_t(2 * c + 1)], (b + 1) * cols + c);
      }
      ASSERT_EQ(set.coordIndex[start + size_t(2 * cols)], -1);
    }
  }
  std::remove(path.c_str());
}

TEST(GridWrite, pointStyleIsWrittenAsAnEmptySeparator)
{
  WriteScene s(20, 20, rising, ZelvikGrid2D::TILE_POINT_SET);
  const std::string path = tempPath("points");
  ASSERT_TRUE(writeScene(s.root, path));
  EXPECT_EQ(s.grid->m_alternateRep, nullptr);
  EXPECT_EQ(readText(path).find("ZelvikGrid2D"), std::string::npos);
  const ReadBack file = readBack(path);
  ASSERT_TRUE(file.read);
  EXPECT_TRUE(file.stripSets.empty());
  // The root has the camera and the grid's replacement as children, so the empty separator found
  // is the one standing in the grid's place.
  EXPECT_TRUE(file.emptySeparator);
  std::remove(path.c_str());
}

TEST(GridWrite, eachWriteBuildsAFreshRepresentation)
{
  WriteScene s(3, 3, rising, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  const std::string first = tempPath("first");
  const std::string second = tempPath("second");
  ASSERT_TRUE(writeScene(s.root, first));
  EXPECT_EQ(s.grid->m_alternateRep, nullptr);
  // The height changes between the two writes with no call on the grid itself. A representation
  // kept from the first write would put the old height, 11, into the second file.
  s.data.view()->setValue(1, 1, 42.0);
  ASSERT_TRUE(writeScene(s.root, second));
  EXPECT_EQ(s.grid->m_alternateRep, nullptr);

  const ReadBack before = readBack(first);
  const ReadBack after = readBack(second);
  ASSERT_EQ(before.stripSets.size(), 1u);
  ASSERT_EQ(after.stripSets.size(), 1u);
  // Index 4 is the middle point: row 1 times 3 columns plus column 1.
  EXPECT_EQ(before.stripSets[0].vertices[4], SbVec3f(1.f, 1.f, rising(1, 1)));
  EXPECT_EQ(after.stripSets[0].vertices[4], SbVec3f(1.f, 1.f, 42.f));
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(GridWrite, stripsTurnedToLinesByLowComplexityAreWrittenAsASurface)
{
  OffscreenContext context(64, 64);
  WriteScene s(3, 3, rising, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SoComplexity* complexity = new SoComplexity;
  complexity->value = 0.1f;
  // Complexity affects nodes traversed after it, so it is inserted just before the last child, the
  // grid.
  s.root->insertChild(complexity, s.root->getNumChildren() - 1);
  // Rendering makes the node work out its effective style, which here departs from the style that
  // was set. The write below must follow the style that was set.
  context.render(s.root);
  ASSERT_EQ(s.grid->m_effectiveStyle, ZelvikGrid2D::TILE_LINE_SET);

  const std::string path = tempPath("lowComplexity");
  ASSERT_TRUE(writeScene(s.root, path));
  const ReadBack file = readBack(path);
  ASSERT_EQ(file.stripSets.size(), 1u);
  EXPECT_EQ(file.stripSets[0].coordIndex,
            (std::vector<int>{0, 3, 1, 4, 2, 5, -1, 3, 6, 4, 7, 5, 8, -1}));
  // The render found no one-texel-high texture: coordinates follow the position, over the
  // grid's extent of 2 x 2.
  ASSERT_FALSE(s.grid->m_texture1D);
  ASSERT_EQ(file.stripSets[0].texCoords.size(), 9u);
  // n % 3 is the column and n / 3, an integer division, the row. Dividing by the extent of 2 gives
  // steps of 0.5: n = 5 is column 2, row 1, so (1, 0.5).
  for (int n = 0; n < 9; ++n)
    EXPECT_EQ(file.stripSets[0].texCoords[size_t(n)], SbVec2f(0.5f * (n % 3), 0.5f * (n / 3)));
  std::remove(path.c_str());
}

// The scene is built by hand because WriteScene sets a view on its grid. The root alone holds the
// grid, which goes with it at root->unref().
TEST(GridWrite, nodeWithoutViewIsWrittenAsAnEmptySeparator)
{
  initToolkit();
  TestGrid* grid = new TestGrid;
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 1.f, 0.f, 1.f), grid);
  const std::string path = tempPath("noView");
  ASSERT_TRUE(writeScene(root, path));
  const ReadBack file = readBack(path);
  ASSERT_TRUE(file.read);
  EXPECT_TRUE(file.stripSets.empty());
  EXPECT_TRUE(file.emptySeparator);
  root->unref();
  std::remove(path.c_str());
}

TEST(GridWrite, nodeUsedTwiceInTheSceneIsWrittenInBothPlaces)
{
  WriteScene s(3, 3, rising, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  // The same node now hangs twice under the root. A write action first counts references and then
  // writes, and meets the node twice in each pass; both places must still come out complete, with
  // no representation left on the node.
  s.root->addChild(s.grid);
  const std::string path = tempPath("twice");
  ASSERT_TRUE(writeScene(s.root, path));
  EXPECT_EQ(s.grid->m_alternateRep, nullptr);
  const ReadBack file = readBack(path);
  ASSERT_TRUE(file.read);
  // The count is two whether the file repeats the strips or refers back to the first, since the
  // search reports a path for each place.
  ASSERT_EQ(file.stripSets.size(), 2u);
  for (const StripSet& set : file.stripSets) {
    EXPECT_EQ(set.coordIndex, (std::vector<int>{0, 3, 1, 4, 2, 5, -1, 3, 6, 4, 7, 5, 8, -1}));
    EXPECT_EQ(set.vertices.size(), 9u);
  }
  if (haveIvcat()) {
    std::string output;
    EXPECT_EQ(runIvcat(path, output), 0) << output;
  }
  std::remove(path.c_str());
}

} // namespace
