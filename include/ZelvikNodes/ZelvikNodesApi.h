#ifndef ZELVIKNODES_API_H
#define ZELVIKNODES_API_H

// Marks the classes and functions that make up the library's boundary.
#if defined(_WIN32)
#  if defined(ZelvikNodes_EXPORTS)
#    define ZELVIK_API __declspec(dllexport)
#  else
#    define ZELVIK_API __declspec(dllimport)
#  endif
#else
#  define ZELVIK_API __attribute__((visibility("default")))
#endif

#endif
