#ifndef ZELVIK_APPS_CLI_H
#define ZELVIK_APPS_CLI_H

#include "Inputs.h"
#include "Scene.h"

#include <CLI/CLI.hpp>

namespace zelvik_apps {

// Option texts turned into scene options once parsed (finishCommonOptions).
struct StyleTexts {
  std::string gridStyle = "surface";
  std::string cloudStyle = "points";
  std::string colouring = "none";
  std::string pointColouring = "auto";
};

struct CameraOptions {
  float azimuth = 20.f;
  float elevation = 35.f;
  float zoom = 1.f;
};

// The inputs, node and camera options that zelvik-render and zelvik-view share.
void addCommonOptions(CLI::App& app, InputOptions& inputs, SceneOptions& scene,
                      CameraOptions& camera, StyleTexts& styles);
// Sets the styles and colouring of `scene` from their checked texts, turns budget
// sub-sampling on where a budget was given without --subsampling, and records in `inputs`
// which options that apply to a grid or a cloud only were given (and the notes on them).
void finishCommonOptions(const CLI::App& app, const StyleTexts& styles, InputOptions& inputs,
                         SceneOptions& scene);

// Runs the parser; answers -1 to go on, else the exit code (0 after --help, 2 after a
// usage error, whose message is printed on standard error).
int parseCommandLine(CLI::App& app, int argc, char** argv);

} // namespace zelvik_apps

#endif
