#include <string>
#include <vector>

#include "cli/nest_bench.h"

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return pelmo::nest_bench_main(args, pelmo::standard_cli_streams());
}
