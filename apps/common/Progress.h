#ifndef ZELVIK_APPS_PROGRESS_H
#define ZELVIK_APPS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zelvik_apps {

// A one-line progress bar on standard error, drawn only when standard error is a terminal,
// so that logs and tests see nothing of it.
class Progress {
public:
  Progress(const std::string& label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of `total` units are finished; redraws at most a few times a second.
  void update(uint64_t done);
  // For the library's progress callbacks: `share` (0 to 1) of the total is done;
  // `progress` is the Progress.
  static void updateShare(double share, void* progress);
  // Draws the full bar and ends the line.
  void finish();

  static bool enabled();

private:
  void draw(uint64_t done);

  std::string m_label;
  uint64_t m_total;
  bool m_active;
  bool m_finished = false;
  std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace zelvik_apps

#endif
