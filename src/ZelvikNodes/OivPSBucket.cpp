#include <ZelvikNodes/OivPSBucket.h>

#include <ZelvikNodes/OivPointSetView.h>

#include <GL/gl.h>

#include <new>

OivPSBucket::OivPSBucket(OivPointSetView* view, float xMin, float yMin, float zMin,
                         float xMax, float yMax, float zMax)
  : m_pointIndices(nullptr)
  , m_bbox(xMin, yMin, zMin, xMax, yMax, zMax)
  , m_view(view)
  , m_numPoints(0)
  , m_visible(false)
  , m_step(1)
{
}

OivPSBucket::~OivPSBucket()
{
  delete m_pointIndices;
}

void OivPSBucket::addPoint(int index)
{
  if (m_pointIndices == nullptr) {
    m_pointIndices = new (std::nothrow) SoMFInt32;
    if (m_pointIndices == nullptr)
      return;
    // A field outside any node has nobody to tell; skipping notification keeps filing cheap.
    m_pointIndices->enableNotify(FALSE);
  }
  m_pointIndices->set1Value(m_pointIndices->getNum(), index);
  ++m_numPoints;
}

const float* OivPSBucket::getPoint(int k) const
{
  return m_view->getPoint((*m_pointIndices)[k]);
}

void OivPSBucket::GLRenderBBox() const
{
  const SbVec3f& lo = m_bbox.getMin();
  const SbVec3f& hi = m_bbox.getMax();
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2];
  const float x1 = hi[0], y1 = hi[1], z1 = hi[2];
  glColor3f(0.5f, 0.5f, 1.0f);
  glBegin(GL_LINE_STRIP);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y1, z0);
  glVertex3f(x1, y1, z0);
  glVertex3f(x1, y0, z0);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y0, z1);
  glVertex3f(x0, y1, z1);
  glVertex3f(x1, y1, z1);
  glVertex3f(x1, y0, z1);
  glVertex3f(x0, y0, z1);
  glEnd();
}
