/*
 * Separates a benchmark's own "name=value" options from the arguments it passes on.
 */
#include "BenchArguments.h"

#include <cstdlib>
#include <cstring>

namespace zelvik_bench {

const char* optionValue(const char* argument, const char* name)
{
  const size_t length = std::strlen(name);
  // With the name "--dir", "--dir=/x" gives "/x", while "--directory=/x" has 'e' at index 5 and
  // gives null.
  return std::strncmp(argument, name, length) == 0 && argument[length] == '='
           ? argument + length + 1
           : nullptr;
}

std::vector<char*> takeArguments(int argc, char** argv, std::string& dir,
                                 const std::function<bool(const char*)>& take)
{
  const char* tmp = std::getenv("TMPDIR");
  dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    // Index 0, the program name, is kept untested; the last --dir= wins.
    if (const char* value = k > 0 ? optionValue(argv[k], "--dir") : nullptr)
      dir = value;
    else if (k == 0 || !take || !take(argv[k]))
      rest.push_back(argv[k]);
  }
  return rest;
}

} // namespace zelvik_bench
