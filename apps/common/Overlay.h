#ifndef ZELVIK_APPS_OVERLAY_H
#define ZELVIK_APPS_OVERLAY_H

#include <cstdint>
#include <string>
#include <vector>

class SoCamera;
class SoCallback;
class SoSeparator;
class SoText2;
class SoTranslation;
class SoAction;

namespace zelvik_apps {

class Scene;

// What the colours of the picture mean: a ramp from `low` to `high` (in `units`), or one
// swatch per class. Empty (no title) when the colours are the data's own or mean nothing.
struct Legend {
  std::string title;
  std::string units;
  // RGB triples from the lowest value to the highest.
  std::vector<unsigned char> ramp;
  double low = 0.0;
  double high = 0.0;
  struct Swatch {
    unsigned char rgb[3];
    std::string label;
  };
  std::vector<Swatch> classes;

  bool empty() const { return title.empty(); }
  // "legend: height 12.5 to 80 m" or "legend: classification 2 ground, 6 building".
  std::string describe() const;
};

// The legend of the scene's colours as they are now: the cloud's when it is coloured by
// height, intensity or class, else the grid's colour table or ramp; `heightUnits` names
// the unit of heights ("m").
Legend legendOf(const Scene& scene, const std::string& heightUnits);

// Scene units per pixel at the camera's focal distance in a viewport `height` pixels high.
double unitsPerPixel(const SoCamera* camera, int height);

// A "nice" length (1, 2 or 5 times a power of ten) of about `pixels` pixels at
// `unitsPerPixel`, and its length in pixels.
double niceLength(double unitsPerPixel, double pixels, double& lengthPixels);

// What the programs draw over the scene, in pixels of the viewport: lines of text on a dark
// backdrop in the top-left corner, the legend on the right, a scale bar at the bottom left.
// Drawn with OpenGL 1.1 and the toolkit's screen-aligned text, so in a window and headless.
class Overlay {
public:
  Overlay();
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  SoSeparator* root() const { return m_root; }
  // Lays everything out for a viewport of width x height pixels.
  void setViewport(int width, int height);
  int width() const { return m_width; }
  int height() const { return m_height; }
  void setLines(const std::vector<std::string>& lines);
  void setLegend(const Legend& legend);
  // A scale bar for `unitsPerPixel` at the scene's centre; 0 or less shows none.
  void setScale(double unitsPerPixel, const std::string& units);
  double scale() const { return m_unitsPerPixel; }
  // Whether pixel (x, y), from the bottom left, lies under one of the overlay's panels.
  bool covers(int x, int y) const;

private:
  struct Box {
    int x0, y0, x1, y1;
  };
  static void drawBackground(void* data, SoAction* action);
  void layout();
  // The panels behind the text, the legend and the scale bar.
  Box textBox() const;
  Box legendBox() const;
  Box scaleBox() const;
  // Whether the viewport has room for the legend and the scale bar beside the data.
  bool roomy() const;

  SoSeparator* m_root;
  SoText2* m_text;
  SoTranslation* m_textPlace;
  SoSeparator* m_labels;
  int m_width = 1;
  int m_height = 1;
  std::vector<std::string> m_lines;
  Legend m_legend;
  double m_unitsPerPixel = 0.0;
  std::string m_scaleUnits;
};

} // namespace zelvik_apps

#endif
