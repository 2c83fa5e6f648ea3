/*
 * Gives each engine choke algorithm its name and maps a job's white-choke algorithm onto the
 * engine's, where only adaptive stays adaptive and everything else becomes production.
 */
#include "engine/rip_algorithm.h"

namespace pelmo {

const char *rip_algorithm_name(RipAlgorithm algorithm) {
  return algorithm == RipAlgorithm::adaptive ? "adaptive" : "production";
}

RipAlgorithm rip_algorithm_for(WhiteChokeAlgorithm job_algorithm) {
  return job_algorithm == WhiteChokeAlgorithm::adaptive ? RipAlgorithm::adaptive
                                                        : RipAlgorithm::production;
}

} // namespace pelmo
