#ifndef ZELVIK_TESTS_SCENEFILES_H
#define ZELVIK_TESTS_SCENEFILES_H

// Scene files for the write tests: a scene written with a real SoWriteAction, and the
// independent reader (SGI Open Inventor 2.1's ivcat, Debian package inventor-clients).

#include <string>

class SoNode;

namespace zelvik_test {

// Writes `root` to `path` as a text scene file; false when the file cannot be opened.
bool writeScene(SoNode* root, const std::string& path);

// Whether /usr/bin/ivcat is there to run.
bool haveIvcat();

// Runs ivcat on `path`; answers its exit status (or -1) and what it printed.
int runIvcat(const std::string& path, std::string& output);

} // namespace zelvik_test

#endif
