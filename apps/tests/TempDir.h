/*
 * Gives a test its own directory and paths inside it; the destructor deletes the whole tree, so
 * the object must outlive each use of those paths.
 */
#ifndef ZELVIK_APPS_TESTS_TEMPDIR_H
#define ZELVIK_APPS_TESTS_TEMPDIR_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A fresh directory under /tmp for one test, removed with its files afterwards.
class TempDir {
public:
  TempDir()
  {
    // mkdtemp writes the name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/zelvik-apps-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? made : "/tmp";
  }
  ~TempDir()
  {
    // The path is /tmp itself when mkdtemp failed, which must not be deleted.
    if (m_path != "/tmp")
      std::system(("rm -rf '" + m_path + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return m_path + "/" + name; }

  std::string write(const std::string& name, const std::string& bytes) const
  {
    const std::string path = file(name);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    return path;
  }

private:
  std::string m_path;
};

#endif
