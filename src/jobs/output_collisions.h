#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo {

// One job of a batch sent to the RIP. The planner reads the first five fields and rewrites all.
struct JobOutputPlan {
  bool is_single_file = true;
  std::string output_path; // single-file job
  std::string base_path;   // sheet job, without extension
  std::uint64_t sheet_count = 0;
  std::string extension; // sheet job; ".prt" when empty
  bool deconflict_applied = false;
  bool target_existed = false;
};

// Gives every job of the batch, in order, output names that no earlier job uses and that do not
// exist on disk: numbered "_2" to "_100000", then clock-based automatic names.
void plan_output_collisions(std::vector<JobOutputPlan> &plans);

// The files a job writes (for a sheet job, named as the sheet runner names them).
std::vector<std::string> planned_output_paths(const JobOutputPlan &plan);

// Absolute, normalised, ASCII-lower-cased form under which two paths count as the same file.
std::string output_collision_key(const std::string &path);

std::string numbered_file_variant(const std::string &path, std::uint32_t n);
std::string numbered_base_variant(const std::string &base_path, std::uint32_t n);
std::string auto_file_variant(const std::string &path, const std::string &auto_name);
std::string auto_base_variant(const std::string &base_path, const std::string &auto_name);
// "auto_<steady clock in ns>_<k>".
std::string auto_output_name(std::uint32_t k);

} // namespace pelmo
