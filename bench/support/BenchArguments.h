#ifndef ZELVIK_BENCH_BENCHARGUMENTS_H
#define ZELVIK_BENCH_BENCHARGUMENTS_H

// The arguments a benchmark takes besides Google Benchmark's own.

#include <functional>
#include <string>
#include <vector>

namespace zelvik_bench {

// The text after "name=" when `argument` is that option, else null.
const char* optionValue(const char* argument, const char* name);

// The arguments left for Google Benchmark (argv[0] first) once --dir= is taken into `dir`
// (else the system's temporary directory: $TMPDIR, else /tmp) and those `take` answers
// true for are taken out.
std::vector<char*> takeArguments(int argc, char** argv, std::string& dir,
                                 const std::function<bool(const char*)>& take = nullptr);

} // namespace zelvik_bench

#endif
