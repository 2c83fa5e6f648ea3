// Stands in for pelmo_nest_bench. PELMO_FAKE_BENCH_<case> (else PELMO_FAKE_BENCH) holds
// "<exit code>:<output>" with \n, \r and \xNN escapes; an exit code of "kill" ends by SIGKILL.
// With PELMO_FAKE_BENCH_GO set, the first output line is written and then the program waits
// for that file before writing the rest. It records its arguments and environment in
// <case folder>/seen.txt and leaves device files and a profile behind.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

extern char **environ;

namespace {

std::string unescape(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out.push_back('\n');
    } else if (next == 'r') {
      out.push_back('\r');
    } else if (next == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(next);
    }
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    return 1;
  }
  const fs::path out_folder = argv[2];
  const fs::path case_folder = out_folder.parent_path();
  const std::string name = case_folder.filename().string();
  {
    std::ofstream seen(case_folder / "seen.txt", std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      seen << "arg:" << argv[i] << "\n";
    }
    for (char **entry = environ; *entry != nullptr; ++entry) {
      seen << "env:" << *entry << "\n";
    }
  }
  fs::create_directories(out_folder / "sub");
  std::ofstream(out_folder / "sheet_1.prt") << "device";
  std::ofstream(out_folder / "sub" / "sheet_2.PRN") << "device";
  std::ofstream(out_folder / "sheet_1.prt.txt") << "kept";
  if (const char *profile = std::getenv("PELMO_RIP_PROFILE_JSONL")) {
    std::ofstream(profile) << "{\"stage\":\"fake\"}\n";
  }

  const char *own = std::getenv(("PELMO_FAKE_BENCH_" + name).c_str());
  const char *any = std::getenv("PELMO_FAKE_BENCH");
  const std::string directive = own != nullptr ? own : any != nullptr ? any : "0:";
  const std::size_t colon = directive.find(':');
  const std::string code = directive.substr(0, colon);
  const std::string output =
      colon == std::string::npos ? "" : unescape(directive.substr(colon + 1));

  std::size_t start = 0;
  if (const char *go = std::getenv("PELMO_FAKE_BENCH_GO")) {
    const std::size_t feed = output.find('\n');
    start = feed == std::string::npos ? output.size() : feed + 1;
    std::cout << output.substr(0, start) << std::flush;
    for (int i = 0; i < 200 && !fs::exists(go); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fs::exists(go)) {
      std::cout << "go file never came\n";
      return 9;
    }
  }
  std::cout << output.substr(start) << std::flush;
  if (code == "kill") {
    std::raise(SIGKILL);
  }
  return std::atoi(code.c_str());
}
