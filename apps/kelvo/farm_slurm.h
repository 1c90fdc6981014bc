#pragma once
// `kelvo farm slurm`: the command line of a farm job, read against the render's own options so
// that every render option passes through as given.
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// One render option as given: "--filter" and its value, or a flag alone.
struct RenderArg {
  // File: a queue or scene file the render reads, copied; Path: a colour config, named by its
  // absolute path (its LUTs lie beside it), not copied.
  enum Kind { Plain, FilterSettings, File, Path };
  std::string name, value;
  bool hasValue = false;
  Kind kind = Plain;
};

struct FarmRequest {
  std::string input, output, frames, script, kelvo, partition, time, mem, dependency;
  int chunk = 10, cpus = 4;
  bool submit = false;
  std::vector<RenderArg> render;
};

// Splits the words after `kelvo farm slurm` into the farm's options and the render's (known by
// `render`'s definition: which take a value, which are flags). False with why on an unknown
// option, a missing value, or a render option the farm sets itself.
bool ParseFarmArgs(const std::vector<std::string>& args, const CLI::App& render, FarmRequest& request,
                   std::string& why);

}  // namespace cli
