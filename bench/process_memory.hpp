#pragma once
// A program's processes and their memory, from /proc: the program with its descendants (the web and
// network processes of its web views) and each one's proportional set size.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// `root` and every process below it, `root` first.
inline std::vector<int> process_tree(int root) {
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", error)) {
      std::ifstream children(task.path() / "children");
      for (int child; children >> child;) out.push_back(child);
    }
  }
  return out;
}

// The process's PSS in KiB; none when it is gone.
inline std::optional<double> pss_kib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Pss:")) return std::stod(line.substr(4));
  return std::nullopt;
}

}  // namespace bench
