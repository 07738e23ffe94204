#ifndef ZELVIKNODES_ZELVIKEYEDOMELIGHTING_H
#define ZELVIKNODES_ZELVIKEYEDOMELIGHTING_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/nodes/SoSeparator.h>

class SbRWMutex;
class SbViewportRegion;
class SoGLRenderAction;
namespace ZelvikRegistration {
struct ClassStatics;
}
namespace ZelvikGL {
class EyeDomeShading;
}

// Separator that shades what its children drew by depth alone (eye-dome lighting), as
// lidar viewers do: once the children are rendered, each pixel of the viewport is darkened
// by how far its neighbours `radius` pixels away lie in front of it, so that the shape of
// unlit points reads. It reads the depth buffer back and multiplies the colour buffer
// (OpenGL 1.1, in any context with a depth buffer), so it shades everything drawn into the
// viewport before it too, and nothing drawn after it. Other actions see a plain separator.
// The node caches no rendering: a separator above it renders it every frame.
class ZELVIK_API ZelvikEyeDomeLighting : public SoSeparator {
  typedef SoSeparator inherited;

public:
  static void initClass();
  static SoType getClassTypeId();
  virtual SoType getTypeId() const;

  ZelvikEyeDomeLighting();

  // Off, the children render as under a separator. On by default.
  void setOn(bool on);
  bool isOn() const { return m_on; }
  // How dark a depth step makes a pixel: 0 shades nothing, 1 (the default) darkens a
  // pixel a third of a per cent farther than all its neighbours to about a third.
  // Negative or not finite is ignored.
  void setStrength(float strength);
  float getStrength() const { return m_strength; }
  // Pixels between a pixel and the neighbours it is compared with, 1 to 64; 1.5 by
  // default. Larger radii draw wider outlines and bridge gaps between points.
  void setRadius(float pixels);
  float getRadius() const { return m_radius; }

protected:
  virtual ~ZelvikEyeDomeLighting();

  virtual const SoFieldData* getFieldData() const;
  static const SoFieldData** getFieldDataPtr();

  virtual void GLRenderBelowPath(SoGLRenderAction* action);
  virtual void GLRenderInPath(SoGLRenderAction* action);

  static void* createInstance(SoType* type);
  static SoFieldData* fieldData;
  static int firstInstance;

private:
  static void* createDefaultInstance();
  static ZelvikRegistration::ClassStatics registrationStatics();

  static SoType classTypeId;
  static const SoFieldData** parentFieldData;
  static bool m_Initialized;
  static SbRWMutex* classMutex;
  static int MT_Id;

  // Renders the children (all of them, or those on the action's path) between a push and
  // a pop of the state, then shades the frame.
  void renderAndShade(SoGLRenderAction* action, bool inPath);
  void shadeFrame(const SbViewportRegion& viewport, const float projection[16]);

  SoType m_creationType;
  bool m_on;
  float m_strength;
  float m_radius;
  ZelvikGL::EyeDomeShading* m_shading;
  bool m_allocationWarned;
};

#endif
