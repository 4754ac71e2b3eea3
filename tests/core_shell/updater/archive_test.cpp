// Unpacking as a stream: a package that inflates far beyond its size is refused at the cap, with the
// process's memory bounded by the unpacker's buffers rather than by what the package inflates to.
#include "core_shell/updater/archive.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_package.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Archive, BombIsRefusedAtTheCapWithBoundedMemory) {
  updater_test::TempDir tmp;
  // 96 MiB of zeros in four files, each under the cap, a few hundred KiB packed.
  std::vector<updater_test::TarEntry> entries = {{'0', "ulmaren", "x", "", 0755}};
  for (const char* name : {"resources/a.onnx", "resources/b.onnx", "resources/c.onnx", "resources/d.onnx"})
    entries.emplace_back('0', name, std::string(24 << 20, '\0'));
  const auto bomb = updater_test::package(entries);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  updater_test::write_bytes(tmp.path / "bomb.tar.gz", bomb);
  const fs::path out = tmp.path / "out";

  // In a child of its own, so that its peak memory is this unpacking's alone.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fs::create_directories(out);
    const long before = peak_rss_kib();
    auto unpacked = extract_tar_gz(tmp.path / "bomb.tar.gz", out, std::uint64_t{48} << 20);
    const long grown_mib = (peak_rss_kib() - before) / 1024;
    const bool refused = !unpacked && unpacked.error() == "the package unpacks to more than its limit";
    ::_exit(refused ? (grown_mib < 16 ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the package was not refused at the cap";
  EXPECT_NE(WEXITSTATUS(status), 2) << "unpacking grew the memory by 16 MiB or more";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Under the cap the same package unpacks whole.
  fs::create_directories(tmp.path / "whole");
  auto whole = extract_tar_gz(tmp.path / "bomb.tar.gz", tmp.path / "whole", std::uint64_t{128} << 20);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(fs::file_size(tmp.path / "whole" / "resources" / "d.onnx"), std::uint64_t{24} << 20);
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::updater
