/*
 * Writes a scene graph to disk and runs ivcat on a file through a shell pipe.
 */
#include "SceneFiles.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvik_test {

bool writeScene(SoNode* root, const std::string& path)
{
  SoOutput out;
  if (!out.openFile(path.c_str()))
    return false;
  SoWriteAction write(&out);
  write.apply(root);
  out.closeFile();
  return true;
}

bool haveIvcat()
{
  return access("/usr/bin/ivcat", X_OK) == 0;
}

int runIvcat(const std::string& path, std::string& output)
{
  const std::string command = "/usr/bin/ivcat '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char buffer[4096];
  size_t n;
  // Reads to end of file before pclose(), and appends to whatever output already holds.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  const int status = pclose(pipe);
  // An exit with status 2 gives 2; death by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zelvik_test
