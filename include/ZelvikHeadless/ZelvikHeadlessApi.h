#ifndef ZELVIKHEADLESS_API_H
#define ZELVIKHEADLESS_API_H

// Marks the classes that make up the headless component's boundary.
#if defined(_WIN32)
#  if defined(ZelvikHeadless_EXPORTS)
#    define ZELVIK_HEADLESS_API __declspec(dllexport)
#  else
#    define ZELVIK_HEADLESS_API __declspec(dllimport)
#  endif
#else
#  define ZELVIK_HEADLESS_API __attribute__((visibility("default")))
#endif

#endif
