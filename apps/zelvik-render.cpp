// Renders grids and point clouds headless (OSMesa) to a PNG and prints what each frame did:
// zelvik-render [INPUT ...] -o OUT.png [options]; without inputs the built-in terrain.
#include "common/Allocator.h"
#include "common/Cli.h"
#include "common/Inputs.h"
#include "common/OutputFile.h"
#include "common/Overlay.h"
#include "common/Picking.h"
#include "common/Scene.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <vector>
#include <unistd.h>

namespace {

// Options of this program alone; the ones added by addCommonOptions live in their own structs. An
// empty writeIv means no scene file, an empty writeFormat that the extension decides.
struct RenderArgs {
  std::string output;
  std::string image = "1024x768";
  std::string writeIv;
  std::string writeFormat;
  int frames = 1;
  // Off by default: the picture then holds the data alone, pixel for pixel.
  bool legend = false;
  float background[3] = {0.08f, 0.09f, 0.12f};
};

// Pixels of the RGBA image of width x height pixels that differ from the background,
// outside the overlay's panels.
int64_t pixelsDrawn(const unsigned char* rgba, int width, int height, const float* background,
                    const zelvik_apps::Overlay* overlay)
{
  // The background as 8-bit values, rounded to nearest: the default 0.08, 0.09, 0.12 becomes 20,
  // 23, 31.
  int clear[3];
  for (int c = 0; c < 3; ++c)
    clear[c] = int(background[c] * 255.f + 0.5f);
  int64_t drawn = 0;
  // The three channel differences are summed and must exceed 3, so a pixel one step off in each
  // channel still counts as background. Alpha is ignored.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, rgba += 4)
      drawn += (std::abs(int(rgba[0]) - clear[0]) + std::abs(int(rgba[1]) - clear[1]) +
                std::abs(int(rgba[2]) - clear[2])) > 3 &&
               (overlay == nullptr || !overlay->covers(x, y));
  return drawn;
}

// The size test comes first because the subtraction would wrap round for a text shorter than the
// suffix. The comparison is case-sensitive.
bool endsWith(const std::string& text, const std::string& suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A picture name without an extension (a device, say) or ending in .png: the picture is
// PNG data whatever its name, and a name that promises another format would mislead.
bool pngName(const std::string& path)
{
  // A dot before the last slash belongs to a directory, so "out.d/picture" has no extension and
  // passes. "a.PNG" passes too, being lowered first, while "a." has an empty extension and is
  // refused.
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return true;
  std::string ext = path.substr(dot + 1);
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (char& c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png";
}

} // namespace

// Runs in stages: parse, check the names and the image size, load, build, frame the camera,
// render, then write the picture and the optional scene file. What can be refused from the command
// line alone is refused before the inputs are loaded. The exit status is 2 for a bad image size, 1
// for later failures, and otherwise what the parser returned or 0.
int main(int argc, char** argv)
{
  using namespace zelvik_apps;
  keepFreedHeapMemory();
  CLI::App app("Renders height-field grids and point clouds with ZelvikNodes to a PNG, "
               "headless (OSMesa).",
               "zelvik-render");
  InputOptions inputs;
  SceneOptions sceneOptions;
  CameraOptions camera;
  StyleTexts styles;
  RenderArgs args;
  addCommonOptions(app, inputs, sceneOptions, camera, styles);
  app.add_option("-o,--output", args.output, "PNG file to write")->required();
  app.add_option("--image", args.image, "Image size WxH in pixels");
  app.add_option("--legend", args.legend,
                 "A legend of what the colours mean and a scale bar in the picture (on/off; "
                 "off by default)");
  app.add_option("--frames", args.frames, "Frames to render (figures of each)")
    ->check(CLI::Range(1, 100));
  app.add_option("--write", args.writeIv,
                 "Also write the grid's surface and the cloud as a scene file (.iv; .ivb is the "
                 "toolkit's binary format)");
  app.add_option("--write-format", args.writeFormat,
                 "Format of the --write file: text or binary (default: by its extension)")
    ->check(CLI::IsMember({"text", "binary"}));
  // A negative result means carry on; anything else is the exit status to return at once.
  const int parsed = parseCommandLine(app, argc, argv);
  if (parsed >= 0)
    return parsed;
  finishCommonOptions(app, styles, inputs, sceneOptions);
  // The loader needs the point colouring as well as the scene, so it is copied over once the
  // options are final and before loadInputs.
  inputs.pointColouring = sceneOptions.pointColouring;

  int width = 0, height = 0;
  // The upper limit bounds the image: 8192x8192 at 4 bytes a pixel is already 256 MiB.
  if (!parseGridSize(args.image, width, height) || width > 8192 || height > 8192) {
    std::fprintf(stderr, "zelvik-render: --image wants WxH between 1x1 and 8192x8192, not \"%s\"\n",
                 args.image.c_str());
    return 2;
  }
  std::string error;
  // Both output names are compared with the inputs and with each other before anything is written.
  std::vector<std::string> outputs{args.output};
  if (!args.writeIv.empty())
    outputs.push_back(args.writeIv);
  if (!checkOutputsApart(inputs.files, outputs, error)) {
    std::fprintf(stderr, "zelvik-render: %s\n", error.c_str());
    return 1;
  }
  if (!pngName(args.output)) {
    std::fprintf(stderr,
                 "zelvik-render: the picture is written as PNG: name it .png, not %s\n",
                 args.output.c_str());
    return 1;
  }
  // Done before loading, so that an unusable path does not cost a long load first.
  if (!checkOutputPath(args.output, error) ||
      (!args.writeIv.empty() && !checkOutputPath(args.writeIv, error))) {
    std::fprintf(stderr, "zelvik-render: %s\n", error.c_str());
    return 1;
  }
  // An explicit --write-format wins over the name: "text" with an .ivb file writes text. The
  // extension counts only when the option is absent.
  const bool binaryScene =
    args.writeFormat == "binary" || (args.writeFormat.empty() && endsWith(args.writeIv, ".ivb"));
  inputs.wantProperty = sceneOptions.colouring != Colouring::NONE;

  // The toolkit first, then the node classes, and both before the Scene below is created.
  SoDB::init();
  ZelvikNodes::init();
  ZelvikPointSet::initClass();

  // The time printed as "loaded and tiled" runs from here to the end of scene.build, so it
  // includes setting up the renderer.
  const auto loadStart = std::chrono::steady_clock::now();
  // Held by pointer so that it can be destroyed by hand at the end. Declared before the renderer,
  // it would otherwise outlive it, as locals are destroyed in reverse order.
  std::unique_ptr<Scene> ownedScene(new Scene);
  Scene& scene = *ownedScene;
  std::string notes;
  if (!loadInputs(inputs, scene, notes, error)) {
    std::fprintf(stderr, "zelvik-render: %s\n", error.c_str());
    return 1;
  }
  std::fputs(notes.c_str(), stdout);
  // Only loading tells whether there is a grid or a cloud, so this check cannot stand with the
  // earlier ones. It still comes before the rendering, so no picture is left behind by a run that
  // must fail.
  if (!args.writeIv.empty() && !scene.hasGridData() && scene.pointData().count() == 0) {
    std::fprintf(stderr,
                 "zelvik-render: --write %s writes a grid's surface or a cloud, and there is "
                 "neither\n",
                 args.writeIv.c_str());
    return 1;
  }
  // The surface is built whole in memory before it is written, some 40 bytes a grid point
  // (position, normal, texture coordinate, indices), and the cloud 16 bytes a point
  // (position, colour): data read in place may be far larger.
  const uint64_t surfaceBytes = uint64_t(scene.gridData().size()) * 40;
  const uint64_t cloudBytes = uint64_t(scene.pointData().count()) * 16;
  if (!args.writeIv.empty() && !fitsInMemory(surfaceBytes + cloudBytes)) {
    // Names whichever parts are present, joined by "and" when there are two; the flag below then
    // picks the plural verbs for the message.
    std::string what;
    if (scene.hasGridData())
      what = "the surface of a " + std::to_string(scene.gridData().numI) + "x" +
             std::to_string(scene.gridData().numJ) + " grid";
    if (scene.pointData().count() > 0)
      what += (what.empty() ? "" : " and ") + std::string("a cloud of ") +
              std::to_string(scene.pointData().count()) + " points";
    const bool both = scene.hasGridData() && scene.pointData().count() > 0;
    std::fprintf(stderr,
                 "zelvik-render: --write %s: %s %s built in memory before %s written (about "
                 "%.0f GB), more than this machine has\n",
                 args.writeIv.c_str(), what.c_str(), both ? "are" : "is", both ? "they are" : "it is",
                 double(surfaceBytes + cloudBytes) / 1e9);
    return 1;
  }
  ZelvikHeadlessRenderer renderer(width, height);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "zelvik-render: %s\n", renderer.getErrorMessage().c_str());
    return 1;
  }
  renderer.setBackgroundColor(SbColor(args.background));
  // Comes after the memory check and the renderer's, so a run that cannot finish does not build
  // the scene.
  scene.build(sceneOptions);
  const double loadMs =
    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();
  std::printf("loaded and tiled in %.0f ms\n", loadMs);

  // Sets the camera, which the legend's scale below is measured from. The overlay joins the graph
  // only afterwards, so it is not there while the view is framed.
  scene.frame(renderer.getViewportRegion(), camera.azimuth, camera.elevation, camera.zoom);
  std::unique_ptr<Overlay> overlay;
  if (args.legend) {
    // The local frame is in metres whenever a geographic input set it.
    const std::string units = scene.origin().geographic
                                ? std::string("m")
                                : crsUnits(sceneCrs(inputs, scene), inputs);
    overlay.reset(new Overlay);
    overlay->setViewport(width, height);
    const Legend legend = legendOf(scene, units);
    overlay->setLegend(legend);
    // One scale is worked out here for both the overlay's bar and the printed line, so the two
    // rest on the same figure. The camera must not move after this.
    const double perPixel = unitsPerPixel(scene.camera(), height);
    overlay->setScale(perPixel, units);
    scene.root()->addChild(overlay->root());
    if (!legend.empty())
      std::printf("%s\n", legend.describe().c_str());
    double barPixels = 0.0;
    const double bar = niceLength(perPixel, 150.0, barPixels);
    if (bar > 0.0)
      std::printf("scale bar: %g %s over %.0f pixels\n", bar, units.empty() ? "units" : units.c_str(),
                  barPixels);
  }
  // Each pass renders the same scene and view again and prints its own time and figures. The
  // picture written below is taken from the buffer as the last frame left it.
  for (int f = 1; f <= args.frames; ++f) {
    const auto start = std::chrono::steady_clock::now();
    renderer.render(scene.root());
    const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    std::printf("frame %d: %.1f ms at %dx%d\n%s", f, ms, width, height, scene.figures().c_str());
  }

  int status = 0;
  // The overlay's panels are left out of the count, so a legend over an otherwise blank picture is
  // still reported as nothing drawn. The pointer is null without --legend.
  const int64_t drawn =
    pixelsDrawn(renderer.getBuffer(), width, height, args.background, overlay.get());
  // An all-background picture counts as a failure, and then neither the PNG nor the scene file is
  // written.
  if (drawn == 0) {
    std::fprintf(stderr,
                 "zelvik-render: the frame drew nothing: every pixel of %s would be the "
                 "background (no picture written)\n",
                 args.output.c_str());
    status = 1;
  } else if (!renderer.writePng(args.output, error)) {
    std::fprintf(stderr, "zelvik-render: %s\n", error.c_str());
    status = 1;
  } else {
    std::printf("wrote %s\n", args.output.c_str());
  }
  // The scene file is written only once the picture has succeeded. If it fails in turn, the
  // picture stays on disk and the status is 1.
  if (status == 0 && !args.writeIv.empty()) {
    if (!scene.writeScene(args.writeIv, binaryScene, error)) {
      std::fprintf(stderr, "zelvik-render: %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("wrote %s\n", args.writeIv.c_str());
    }
  }
  // The scene's GL resources go while their context is current, before the renderer.
  renderer.makeCurrent();
  ownedScene.reset();
  // Failures after rendering set the status rather than return, so that they too pass through the
  // ordered release above.
  return status;
}
