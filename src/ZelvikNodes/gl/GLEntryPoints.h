#ifndef ZELVIKNODES_GLENTRYPOINTS_H
#define ZELVIKNODES_GLENTRYPOINTS_H

namespace ZelvikGL {

// An OpenGL entry point of the context that is current: through OSMesa's loader when an
// OSMesa context is current, through GLX's when a GLX context is, else by name in the
// process's global symbol scope (the GL library the library's own gl calls bind to); null
// when none has it. Toolkit glue is not used: its pointers come from the GLX dispatch and
// do not reach an OSMesa context. Cheap enough to repeat on every render.
void* entryPoint(const char* name);

} // namespace ZelvikGL

#endif
