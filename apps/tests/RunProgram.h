/*
 * Runs a command line through the shell and hands back its merged output and one exit figure for
 * tests to compare.
 */
#ifndef ZELVIK_APPS_TESTS_RUNPROGRAM_H
#define ZELVIK_APPS_TESTS_RUNPROGRAM_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ProgramRun {
  // Stays -1 when the pipe could not be opened.
  int exitCode = -1;
  std::string output;
};

// Runs `program` with `arguments` (a shell word list), standard error with the output.
inline ProgramRun runProgram(const std::string& program, const std::string& arguments)
{
  ProgramRun run;
  const std::string command = program + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  // An end by signal gives 128 plus its number: 11 gives 139.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

#endif
