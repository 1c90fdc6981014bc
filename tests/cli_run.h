#pragma once
// Running the kelvo program from a test: a shell command line, its exit code and both outputs.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cli_run {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs the program with the arguments (shell words) in dir; the outputs pass through files there.
inline Result Run(const std::filesystem::path& dir, const std::string& args) {
  const std::string cmd = "cd " + dir.string() + " && " + KELVO_BINARY + " " + args + " >out.txt 2>err.txt";
  const int status = std::system(cmd.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadAll(dir / "out.txt");
  r.err = ReadAll(dir / "err.txt");
  return r;
}

}  // namespace cli_run
