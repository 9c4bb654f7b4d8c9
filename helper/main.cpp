// The privileged helper: the installer's administrator script runs it as
// root after verifying its signature, as
//
//   installer-helper install IMAGE TARGET VERSION SHA256
//
// It trusts nothing the user's side prepared: it judges every argument,
// snapshots and re-verifies the image itself, and verifies the bundle before
// and after the transaction. On success it prints "installed VERSION" and
// exits 0; otherwise it prints the error's code and message on one line to
// standard error (which becomes the script's error text) and exits 1.
#include <cstdio>
#include <string>
#include <vector>

#include "helper/helper_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const installer::HelperOutcome outcome = installer::RunHelper(arguments);
  std::FILE* stream = outcome.exit_status == 0 ? stdout : stderr;
  std::fprintf(stream, "%s\n", outcome.line.c_str());
  return std::fflush(stream) == 0 ? outcome.exit_status : 1;
}
