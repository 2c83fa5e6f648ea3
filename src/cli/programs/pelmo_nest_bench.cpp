/*
 * Benchmark program entry: drops the program name from argv and passes the remaining arguments to
 * nest_bench_main.
 */
#include <string>
#include <vector>

#include "cli/nest_bench.h"
#include "platform/memory_tuning.h"

int main(int argc, char **argv) {
  pelmo::keep_large_buffers_for_reuse();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return pelmo::nest_bench_main(args, pelmo::standard_cli_streams());
}
