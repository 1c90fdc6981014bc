#pragma once
// Running the scheduler's programs (sbatch, squeue, scontrol) and the render's own dry run.
#include <string>
#include <vector>

namespace cli {

// Runs argv[0] (looked up on PATH) with the arguments, no shell between; out and err get what it
// printed. The exit code, or -1 with err saying why when it could not be started or was killed.
int RunProgram(const std::vector<std::string>& argv, std::string& out, std::string& err);

}  // namespace cli
