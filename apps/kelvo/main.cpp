// kelvo: the command-line host of the effect plug-ins.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "host/classdesc.h"
#include "plugins.h"

namespace {

// Every registered class: module, index, class name, superclass, Class_ID, category.
int ListClasses() {
  std::printf("%-8s %5s  %-28s %-10s %-23s %s\n", "module", "index", "class", "superclass", "class id", "category");
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    Class_ID id = c.desc->ClassID();
    std::printf("%-8s %5d  %-28s 0x%08X 0x%08X,0x%08X %s\n", c.module.c_str(), c.index, c.desc->ClassName(),
                static_cast<unsigned>(c.desc->SuperClassID()), static_cast<unsigned>(id.PartA()),
                static_cast<unsigned>(id.PartB()), c.desc->Category());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelvo: optical effects for rendered frames"};
  app.require_subcommand(1);
  CLI::App* classes = app.add_subcommand("classes", "List every registered class");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  std::vector<std::string> errors;
  LoadPlugins(argv[0], errors);
  for (const std::string& e : errors) std::fprintf(stderr, "kelvo: %s\n", e.c_str());
  if (classes->parsed()) return ListClasses();
  return 2;
}
