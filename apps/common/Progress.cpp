/*
 * Redraws a single 40-cell bar in place with a carriage return, from zero at construction to the
 * full bar that finish() or the destructor ends with a newline.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace zelvik_apps {

bool Progress::enabled()
{
  return isatty(STDERR_FILENO) != 0;
}

// A total of zero is stored as 1, because draw() divides by it.
Progress::Progress(const std::string& label, uint64_t total)
  : m_label(label), m_total(total == 0 ? 1 : total), m_active(enabled()),
    m_lastDraw(std::chrono::steady_clock::now())
{
  if (m_active)
    draw(0);
}

Progress::~Progress()
{
  finish();
}

void Progress::update(uint64_t done)
{
  if (!m_active || m_finished)
    return;
  const auto now = std::chrono::steady_clock::now();
  // Updates within 100 ms of the last drawn one are dropped; finish() bypasses this limit.
  if (now - m_lastDraw < std::chrono::milliseconds(100))
    return;
  m_lastDraw = now;
  draw(done);
}

void Progress::updateShare(double share, void* progress)
{
  Progress* self = static_cast<Progress*>(progress);
  const double clamped = share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
  self->update(uint64_t(clamped * double(self->m_total)));
}

void Progress::finish()
{
  if (!m_active || m_finished)
    return;
  draw(m_total);
  std::fputc('\n', stderr);
  m_finished = true;
}

void Progress::draw(uint64_t done)
{
  const int width = 40;
  if (done > m_total)
    done = m_total;
  // With 500 of 1000 done, 20 cells are filled and the line reads 50%.
  const int filled = int(done * width / m_total);
  char bar[width + 1];
  for (int k = 0; k < width; ++k)
    bar[k] = k < filled ? '#' : '.';
  bar[width] = '\0';
  std::fprintf(stderr, "\r%-18s [%s] %3d%%", m_label.c_str(), bar, int(done * 100 / m_total));
  std::fflush(stderr);
}

} // namespace zelvik_apps
