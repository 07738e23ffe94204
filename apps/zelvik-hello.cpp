// Registers both node types, renders one frame of a small scene headless (OSMesa) and
// writes it as a PNG: zelvik-hello OUT.png
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <GL/osmesa.h>
#include <stb_image_write.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvik-hello OUT.png\n");
    return 2;
  }
  const int width = 640, height = 480;
  // The toolkit must be up before any node class is registered, and the classes registered before
  // their nodes are created below.
  SoDB::init();
  ZelvikNodes::init();
  ZelvikPointSet::initClass();

  // OSMesa draws straight into this memory, 4 bytes a pixel, so it must stay allocated and
  // unresized while the context is in use.
  std::vector<unsigned char> pixels(size_t(width) * height * 4);
  // 24 depth bits, no stencil and no accumulation buffer.
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (context == nullptr ||
      !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
    std::fprintf(stderr, "zelvik-hello: cannot create an OSMesa context\n");
    return 1;
  }

  SoSeparator* root = new SoSeparator;
  // Actions reference and release the node they are applied to; without a reference held here, the
  // first one would delete the graph when it finished.
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  root->addChild(camera);
  root->addChild(new SoDirectionalLight);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(0.3f, 0.6f, 0.9f);
  root->addChild(material);
  root->addChild(new SoCone);
  root->addChild(new ZelvikGrid2D);
  root->addChild(new ZelvikPointSet);
  const SbViewportRegion viewport(width, height);
  // Comes after all the children are added, so that the camera is fitted to the bounds of the
  // complete scene.
  camera->viewAll(root, viewport);

  glClearColor(0.1f, 0.1f, 0.12f, 1.f);
  // The render action does not clear the buffers itself.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SoGLRenderAction render(viewport);
  // GL caches are kept per context number, so this context gets one that no other uses.
  render.setCacheContext(SoGLCacheContextElement::getUniqueCacheContext());
  render.apply(root);
  // Drawing must be complete before the pixels are read from memory.
  glFinish();

  // OSMesa's first row is the bottom of the picture, PNG's the top.
  stbi_flip_vertically_on_write(1);
  const int ok = stbi_write_png(argv[1], width, height, 4, pixels.data(), width * 4);
  // The scene is released before the context its GL resources belong to.
  root->unref();
  OSMesaDestroyContext(context);
  if (!ok) {
    std::fprintf(stderr, "zelvik-hello: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("zelvik-hello: wrote %s (%dx%d)\n", argv[1], width, height);
  return 0;
}
