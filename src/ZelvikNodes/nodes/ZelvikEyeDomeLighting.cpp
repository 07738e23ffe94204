/*
 * Draws its children as a separator does, then darkens the finished picture from the depth buffer.
 * With shading on, both render entries go through renderAndShade(), which traverses the children
 * in a state of their own, keeps the projection and viewport they ended with and hands them to
 * shadeFrame(). There the depths are read back, EyeDomeShading makes shades from them, and the
 * shades are multiplied onto the colours. Without a depth buffer the picture stays unshaded.
 */
#include <ZelvikNodes/ZelvikEyeDomeLighting.h>

#include "registration/NodeRegistration.h"
#include "gl/EyeDomeShading.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoCacheElement.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/elements/SoProjectionMatrixElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoState.h>

#include <GL/gl.h>

#include <cmath>
#include <new>

ZELVIK_NODE_REGISTRATION_SOURCE_FROM(ZelvikEyeDomeLighting, SoSeparator, "Separator")

ZelvikEyeDomeLighting::ZelvikEyeDomeLighting()
  : m_creationType(SoType::badType())
  , m_on(true)
  , m_strength(1.f)
  , m_radius(1.5f)
  , m_shading(new (std::nothrow) ZelvikGL::EyeDomeShading)
  , m_allocationWarned(false)
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

ZelvikEyeDomeLighting::~ZelvikEyeDomeLighting()
{
  delete m_shading;
}

void ZelvikEyeDomeLighting::setOn(bool on)
{
  if (on == m_on)
    return;
  m_on = on;
  touch();
}

void ZelvikEyeDomeLighting::setStrength(float strength)
{
  // The negated comparison also refuses NaN, and a refused value leaves the old one. Zero is
  // allowed and makes renderAndShade() skip the shading.
  if (!(strength >= 0.f) || !std::isfinite(strength) || strength == m_strength)
    return;
  m_strength = strength;
  touch();
}

void ZelvikEyeDomeLighting::setRadius(float pixels)
{
  // Written as negations so that NaN fails too; the range is 1 to 64 pixels, ends included.
  if (!(pixels >= 1.f) || !(pixels <= 64.f) || pixels == m_radius)
    return;
  m_radius = pixels;
  touch();
}

void ZelvikEyeDomeLighting::GLRenderBelowPath(SoGLRenderAction* action)
{
  if (!m_on) {
    inherited::GLRenderBelowPath(action);
    return;
  }
  renderAndShade(action, false);
}

void ZelvikEyeDomeLighting::GLRenderInPath(SoGLRenderAction* action)
{
  int numIndices = 0;
  const int* indices = nullptr;
  // Only a node in the middle of the path is handled here; other path codes go to the base class.
  if (!m_on || action->getPathCode(numIndices, indices) != SoAction::IN_PATH) {
    inherited::GLRenderInPath(action);
    return;
  }
  renderAndShade(action, true);
}

void ZelvikEyeDomeLighting::renderAndShade(SoGLRenderAction* action, bool inPath)
{
  SoState* state = action->getState();
  // A cache above would replay the shaded picture over a frame whose depths differ.
  SoCacheElement::invalidate(state);
  SoGLCacheContextElement::shouldAutoCache(state, SoGLCacheContextElement::DONT_AUTO_CACHE);
  // Stands in for the base separator's own push and pop, which this route bypasses: what the
  // children set must not reach later siblings.
  state->push();
  if (inPath) {
    int numIndices = 0;
    const int* indices = nullptr;
    action->getPathCode(numIndices, indices);
    getChildren()->traverseInPath(action, numIndices, indices);
  } else {
    getChildren()->traverse(action);
  }
  // Read before the pop, and copied, because a camera among the children sets them only in the
  // pushed state.
  const SbMatrix projection = SoProjectionMatrixElement::get(state);
  const SbViewportRegion viewport = SoViewportRegionElement::get(state);
  state->pop();
  if (m_strength > 0.f && !action->hasTerminated())
    shadeFrame(viewport, projection[0]);
}

void ZelvikEyeDomeLighting::shadeFrame(const SbViewportRegion& viewport,
                                       const float projection[16])
{
  GLint depthBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  const SbVec2s origin = viewport.getViewportOriginPixels();
  const SbVec2s size = viewport.getViewportSizePixels();
  if (depthBits <= 0 || size[0] <= 0 || size[1] <= 0 || m_shading == nullptr)
    return;
  if (!m_shading->reserve(size[0], size[1])) {
    // The warning is given once per node, not on each frame.
    if (!m_allocationWarned)
      SoDebugError::postWarning("ZelvikEyeDomeLighting::GLRender",
                                "no memory for the depths of a %d x %d viewport: not shaded",
                                int(size[0]), int(size[1]));
    m_allocationWarned = true;
    return;
  }
  // Popped after the `if`, so both outcomes of shade() leave the host's pixel storage as it was.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(origin[0], origin[1], size[0], size[1], GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
               m_shading->depths());
  if (m_shading->shade(depthBits, projection, m_strength, m_radius)) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT |
                 GL_PIXEL_MODE_BIT | GL_TRANSFORM_BIT);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_COLOR_LOGIC_OP);
    // The shades multiply the colours already drawn.
    glEnable(GL_BLEND);
    // The new colour is the old one times the shade: a shade of 128 turns 200 into about 100, and
    // 255 leaves it.
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    glPixelZoom(1.f, 1.f);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, double(size[0]), 0.0, double(size[1]), -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Only the rectangle holding the darkened pixels: the shades outside it leave the
    // colours as they are.
    const ZelvikGL::EyeDomeShading::Rectangle& dark = m_shading->darkened();
    // Inside the rectangle's first pixel rather than on its edge, where it may be clipped.
    glRasterPos2f(float(dark.x0) + 0.25f, float(dark.y0) + 0.25f);
    // Shades are single bytes in rows of the full viewport width, so the skips pick out the
    // rectangle: with a width of 800, x0 = 10 and y0 = 2, reading starts at byte 1610.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, size[0]);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, dark.y0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, dark.x0);
    glDrawPixels(dark.x1 - dark.x0, dark.y1 - dark.y0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                 m_shading->shades());
    // Each pop needs its own matrix mode current, so both come before glPopAttrib() restores the
    // caller's mode.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
  }
  glPopClientAttrib();
}
