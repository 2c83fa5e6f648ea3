/*
 * Resolves output name clashes for a batch of jobs. Each job's planned files are reduced to
 * comparison keys and checked against the keys taken by earlier jobs and against the filesystem.
 * On a clash, a numbered and later a clock-based name variant is tried. Single-file jobs vary the
 * file name and keep its extension, while sheet jobs vary the base path, whose sheet files then
 * come from sheet_output_file_paths. The set of taken keys lives only for one
 * plan_output_collisions call, so jobs are settled strictly in list order.
 */
#include "jobs/output_collisions.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "foundation/text.h"
#include "jobs/output_paths.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Attempts 2 up to this value produce "_<n>" names; every attempt beyond it uses an automatic name
// with a growing counter k.
constexpr std::uint32_t kLastNumberedAttempt = 100000;

// The folder joined with a new file name, or the bare name when the path has no folder.
std::string with_file_name(const fs::path &original, const std::string &name) {
  const fs::path folder = original.parent_path();
  return folder.empty() ? name : (folder / name).string();
}

// Puts "_<suffix>" between the stem and the extension, so "out/a.prt" with "3" gives
// "out/a_3.prt"; an empty stem becomes "job".
std::string file_variant(const std::string &path, const std::string &suffix) {
  const fs::path p(path);
  std::string stem = p.stem().string();
  if (stem.empty()) {
    stem = "job";
  }
  return with_file_name(p, stem + "_" + suffix + p.extension().string());
}

// Appends to the whole last component, because a sheet base carries no extension of its own:
// "out/a" with "3" gives "out/a_3".
std::string base_variant(const std::string &base_path, const std::string &suffix) {
  const fs::path p(base_path);
  std::string last = p.filename().string();
  if (last.empty()) {
    last = "job";
  }
  return with_file_name(p, last + "_" + suffix);
}

// A status that cannot be read counts as free.
bool exists_on_disk(const std::string &path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

} // namespace

// An empty single-file path yields no files, so it is never checked and never collides.
std::vector<std::string> planned_output_paths(const JobOutputPlan &plan) {
  if (plan.is_single_file) {
    if (plan.output_path.empty()) {
      return {};
    }
    return {plan.output_path};
  }
  // Named exactly as the sheet runner writes them, so that existing files are seen.
  return sheet_output_file_paths(plan.base_path, std::max<std::uint64_t>(plan.sheet_count, 1),
                                 plan.extension.empty() ? std::string(".prt") : plan.extension);
}

// lexically_normal folds "." and ".." without touching the disk, so symbolic links are not
// resolved. Lower-casing makes "A.prt" and "a.prt" the same key. Any exception falls back to the
// lower-cased raw text.
std::string output_collision_key(const std::string &path) {
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) {
      absolute = fs::path(path);
    }
    return ascii_lower(absolute.lexically_normal().make_preferred().string());
  } catch (const std::exception &) {
    return ascii_lower(path);
  }
}

std::string numbered_file_variant(const std::string &path, std::uint32_t n) {
  return file_variant(path, std::to_string(n));
}

std::string numbered_base_variant(const std::string &base_path, std::uint32_t n) {
  return base_variant(base_path, std::to_string(n));
}

std::string auto_file_variant(const std::string &path, const std::string &auto_name) {
  return file_variant(path, auto_name);
}

std::string auto_base_variant(const std::string &base_path, const std::string &auto_name) {
  return base_variant(base_path, auto_name);
}

// The counter k keeps names apart even if two clock readings are equal.
std::string auto_output_name(std::uint32_t k) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return "auto_" + std::to_string(ns) + "_" + std::to_string(k);
}

void plan_output_collisions(std::vector<JobOutputPlan> &plans) {
  std::unordered_set<std::string> taken;
  for (auto &row : plans) {
    // Every candidate is built from this unchanged request, so suffixes never stack into names
    // like "a_2_3".
    const JobOutputPlan wanted = row;
    row.deconflict_applied = false;
    row.target_existed = false;
    std::uint32_t attempt = 1;
    std::uint32_t k = 0;
    for (;;) {
      JobOutputPlan candidate = wanted;
      candidate.deconflict_applied = attempt > 1;
      // target_existed carries over between attempts: once any attempt met an existing file, the
      // accepted plan keeps it true even though its own name is free.
      candidate.target_existed = row.target_existed;
      if (attempt > kLastNumberedAttempt) {
        const std::string name = auto_output_name(k);
        if (wanted.is_single_file) {
          candidate.output_path = auto_file_variant(wanted.output_path, name);
        } else {
          candidate.base_path = auto_base_variant(wanted.base_path, name);
        }
      } else if (attempt > 1) {
        if (wanted.is_single_file) {
          candidate.output_path = numbered_file_variant(wanted.output_path, attempt);
        } else {
          candidate.base_path = numbered_base_variant(wanted.base_path, attempt);
        }
      }

      const auto files = planned_output_paths(candidate);
      std::vector<std::string> keys;
      keys.reserve(files.size());
      bool collided = false;
      bool met_existing = false;
      for (const auto &file : files) {
        keys.push_back(output_collision_key(file));
        // The taken set is checked first, so a file claimed by an earlier job in the batch does
        // not count as existing on disk. The loop stops at the first clash.
        if (taken.count(keys.back()) != 0) {
          collided = true;
        } else if (exists_on_disk(file)) {
          collided = true;
          met_existing = true;
        }
        if (collided) {
          break;
        }
      }
      if (met_existing) {
        candidate.target_existed = true;
      }
      if (!collided) {
        row = std::move(candidate);
        // Every key of the accepted job is reserved, so later jobs avoid all of its sheet files.
        taken.insert(keys.begin(), keys.end());
        break;
      }
      if (met_existing) {
        row.target_existed = true;
      }
      // When attempt 100000 fails, attempt is pinned at 100001 and k becomes 1. The first
      // automatic name therefore uses k = 1, and each further failure raises k.
      if (attempt < kLastNumberedAttempt) {
        ++attempt;
      } else {
        attempt = kLastNumberedAttempt + 1;
        ++k;
      }
    }
  }
}

} // namespace pelmo
