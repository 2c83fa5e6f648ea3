/*
 * Runs xdotool through the shell in two ways. Synchronous runs capture their output in a scratch
 * file. Background scripts mark their end with a file.
 */
#include "support/xdo.h"

#include <cstdlib>
#include <filesystem>

namespace pelmo::test {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

} // namespace

bool xdotool_available() {
  // Probed once per process; later calls return the cached answer.
  static const bool available = std::system("xdotool version >/dev/null 2>&1") == 0;
  return available;
}

bool xdotool(const std::string &arguments, std::string *output) {
  TempFolder folder;
  const std::string out = folder.file("out");
  // `arguments` pass through the shell unquoted, so callers quote their own patterns. The scratch
  // folder and its output vanish when the function returns, after the output has been read.
  const int status = std::system(("xdotool " + arguments + " >'" + out + "' 2>/dev/null").c_str());
  if (output != nullptr) {
    *output = trimmed(read_whole_file(out));
  }
  return status == 0;
}

bool move_pointer(int x, int y) {
  // A synchronous move to where the pointer already is would wait for a motion that never comes.
  std::string at;
  if (xdotool("getmouselocation --shell", &at) &&
      at.find("X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n") == 0) {
    return true;
  }
  return xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
}

bool click_at(int x, int y, int clicks) {
  return move_pointer(x, y) &&
         xdotool("click --repeat " + std::to_string(clicks) + " --delay 80 1");
}

BackgroundInput::BackgroundInput(const std::string &script)
    : folder_(std::make_unique<TempFolder>()) {
  const std::string file = folder_->write_file("script.sh", script);
  const std::string out = folder_->file("out");
  const std::string done = folder_->file("done");
  // The subshell touches `done` after the script ends, whatever its exit status. The object keeps
  // the folder alive so that finished() and output() can read it.
  std::system(("( sh '" + file + "' >'" + out + "' 2>/dev/null; touch '" + done + "' ) &").c_str());
}

bool BackgroundInput::finished() const { return std::filesystem::exists(folder_->file("done")); }

std::string BackgroundInput::output() const {
  return trimmed(read_whole_file(folder_->file("out")));
}

} // namespace pelmo::test
