// The X display check of zelvik-view, in a file of its own: X11's header defines macros
// (KeyPress, None, Bool) that clash with Qt's names.
#include <X11/Xlib.h>

bool displayOpens()
{
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return false;
  XCloseDisplay(display);
  return true;
}
