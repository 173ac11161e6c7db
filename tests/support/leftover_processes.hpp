#pragma once
// No test leaves a process running. Every process a test starts, and every
// process those start, inherits a mark in its environment that names this
// test program's run, also once its parent has ended and it has been handed
// to another; it is found by that mark, not by its parent. After each test,
// the processes that carry the mark and still run are given a while to end
// (a program that was just stopped, a shell that sees its sandbox gone);
// those still running then fail the test, named by their command lines, and
// are killed. On POSIX only: a Windows program under wine carries no mark of
// its own that the host can read.

#include <string>
#include <vector>

namespace kest::test {

struct MarkedProcess {
  long pid = 0;
  std::string command;  // its command line, words separated by blanks
};

// The processes other than this one that carry this run's mark and have not
// ended (a zombie waiting for its parent has).
std::vector<MarkedProcess> marked_processes();

}  // namespace kest::test
