// The package a distributor ships, as scripts/package makes it from this build (whose executable stands
// in for the release one, which CI does not build): what it refuses to pack, the same bytes when packed
// again, and, unpacked into a fresh folder, a valid desktop entry with its icons, the third-party
// notices, an executable without paths of the build machine, and the per-user install of the README,
// whose entry starts the program with the window class the entry names.
#include <cstring>
#include <ctime>
#include <set>

#include "app_gui/packaging.hpp"  // first: gtest before Xlib's macros
#include "app_gui/cloud_emulators.hpp"
#include "core_shell/updater/update_package.hpp"
// After the test headers: Xlib's macros would break them.
#include <X11/Xutil.h>

namespace e2e {
namespace {

constexpr const char* kEntryName = "com.dalvet.ulmaren.desktop";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The value of `key` in a desktop entry, or empty.
std::string entry_value(const fs::path& entry, const std::string& key) {
  for (const auto& line : lines_of(read_file(entry)))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// desktop-file-validate's complaints about `entry` (errors, warnings and hints); empty when it passes.
std::string validation_complaints(const fs::path& entry) {
  const std::string output = command_output("desktop-file-validate " + quoted(entry) + " 2>&1; echo \"status=$?\"");
  return output.ends_with("status=0") && output.size() == std::strlen("status=0") ? "" : output;
}

// Width and height of a PNG file, from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
  };
  return {be32(16), be32(20)};
}

// The WM_CLASS class of a window.
std::string window_class(::Window window) {
  Display* dpy = XOpenDisplay(nullptr);
  XClassHint hint{};
  std::string result;
  if (XGetClassHint(dpy, window, &hint)) {
    result = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  XCloseDisplay(dpy);
  return result;
}

TEST(PackageRefusals, ReleaseAndRelabelledPackagesAreRefusedWithWhatToSet) {
  if (!frontend_uses_emulators(ULMAREN_UI_DIST))
    GTEST_SKIP() << "this build's pages were built for a real cloud project: nothing to refuse";
  const TempHome home;
  const updater_test::KeyPair keys(home.path / "keys");
  const std::string version = built_version();
  ASSERT_FALSE(version.empty()) << "the program does not tell its version";
  const std::string signing = "--secret-key " + quoted(keys.dir / "key.sec") + " --base-url https://updates.example/u";

  struct Case {
    std::string arguments;
    std::vector<std::string> told;  // what the refusal names
  };
  const std::vector<Case> refused = {
      // A release package of a build made without cloud settings and without a translation service.
      {signing, {"local emulators", "VITE_FIREBASE_PROJECT_ID", "-DULMAREN_TRANSLATION_URL=", "--local-test"}},
      {signing + " --version " + version, {"local emulators", "-DULMAREN_TRANSLATION_URL=", "--local-test"}},
      // Another version than the program's, signed or not: it would run as its own and be offered again.
      {"--version 9.8.7", {"is version " + version + ", not 9.8.7", "app-config/app_context.cpp"}},
      {"--local-test --version 9.8.7 " + signing, {"is version " + version + ", not 9.8.7"}},
  };
  for (const auto& [arguments, told] : refused) {
    SCOPED_TRACE(arguments);
    const fs::path out = home.path / "out";
    const PackageRun packed = package(arguments + " --out " + quoted(out));
    EXPECT_NE(packed.status, 0);
    for (const auto& text : told) EXPECT_NE(packed.output.find(text), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out / package_name(version))) << "a package was made all the same";
    EXPECT_FALSE(fs::exists(out / package_name("9.8.7"))) << "a package was made all the same";
    fs::remove_all(out);
  }
}

using PackageContents = PackagedProgramTest;

TEST_F(PackageContents, UnpackedPackageIsCompleteReproducibleAndStartsFromItsInstalledEntry) {
  const std::string version = built_version();
  ASSERT_FALSE(version.empty()) << "the program does not tell its version";
  const updater_test::KeyPair keys(home_.path / "keys");

  // Packed twice, the second time signed (for this machine only) and a clock second later, so that
  // files dated at packing time would differ: the two packages are the same bytes.
  const auto first_second = std::time(nullptr);
  ASSERT_EQ(package("--out " + quoted(home_.path / "a")).status, 0);
  ASSERT_TRUE(wait_until([&] { return std::time(nullptr) > first_second + 1; }, 5s));
  ASSERT_EQ(package("--local-test --version " + version + " --out " + quoted(home_.path / "b") + " --secret-key " +
                    quoted(keys.dir / "key.sec") + " --base-url https://updates.example/u").status,
            0);
  const fs::path tarball = home_.path / "a" / package_name(version);
  ASSERT_TRUE(fs::is_regular_file(tarball));
  EXPECT_TRUE(read_file(tarball) == read_file(home_.path / "b" / package_name(version)))
      << "two packages of one build differ";
  EXPECT_TRUE(fs::is_regular_file(home_.path / "b" / (package_name(version) + ".minisig")));

  // Every entry owned by 0/0 and dated alike ("-rw-r--r-- 0/0 1234 2026-12-17 16:54 ./name").
  const auto listing = lines_of(command_output("tar --numeric-owner -tvzf " + quoted(tarball)));
  ASSERT_FALSE(listing.empty());
  std::set<std::string> dates;
  for (const auto& line : listing) {
    std::istringstream fields(line);
    std::string mode, owner, size, day, time;
    fields >> mode >> owner >> size >> day >> time;
    EXPECT_EQ(owner, "0/0") << line;
    dates.insert(day + " " + time);
  }
  EXPECT_EQ(dates.size(), 1u) << "entries dated differently";

  // Unpacked as the README says, into a folder of the user's.
  const fs::path folder = home_.path / "apps" / "ulmaren";
  fs::create_directories(folder);
  ASSERT_EQ(run("tar -xzf " + quoted(tarball) + " -C " + quoted(folder)), 0);

  const fs::path entry = folder / "share" / "applications" / kEntryName;
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(validation_complaints(entry), "");
  for (const std::uint32_t size : {32u, 128u, 256u}) {
    const std::string sized = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(folder / "share/icons/hicolor" / sized / "apps/com.dalvet.ulmaren.png"), std::pair(size, size))
        << sized;
  }

  const std::string notices = read_file(folder / "notices" / "THIRD-PARTY-NOTICES.txt");
  for (const char* part : {"ONNX Runtime", "Copyright (c) Microsoft Corporation", "PP-OCRv4", "Apache License"})
    EXPECT_NE(notices.find(part), std::string::npos) << part;
  EXPECT_NE(read_file(folder / "notices" / "Apache-2.0.txt").find("TERMS AND CONDITIONS"), std::string::npos);
  const std::string npm = read_file(folder / "notices" / "npm-packages.txt");
  for (const char* bundled : {"\n== preact ", "\n== i18next ", "\n== @firebase/auth "})
    EXPECT_NE(npm.find(bundled), std::string::npos) << bundled;

  // No path of the machine that built it: neither the source and build folders nor the dependencies'.
  // A sanitized build (the CI stand-in) also names the source files and headers its checks point at by
  // the path they were compiled under, which GCC does not map: names of files alone are let through there.
  const std::string binary = read_file(folder / "ulmaren");
  ASSERT_GT(binary.size(), 1000000u);
  const bool sanitized = binary.find("__asan_init") != std::string::npos;
  std::vector<std::string> build_paths = {ULMAREN_SOURCE_DIR, ULMAREN_BUILD_DIR};
  std::error_code error;
  if (const auto deps = fs::canonical(fs::path(ULMAREN_SOURCE_DIR) / ".deps", error); !error)
    build_paths.push_back(deps.string());
  std::set<std::string> found;
  for (const auto& path : build_paths)
    for (auto at = binary.find(path); at != std::string::npos; at = binary.find(path, at + 1)) {
      const std::string text = binary.substr(at, binary.find('\0', at) - at);
      if (!(sanitized && fs::is_regular_file(text))) found.insert(text);
    }
  EXPECT_TRUE(found.empty()) << "build paths in the executable, e.g. " << *found.begin() << " (" << found.size() << ")";

  // The per-user install, then the program started as the desktop would start it from that entry.
  ASSERT_EQ(run("env -u XDG_DATA_HOME HOME=" + quoted(home_.path) + " " + quoted(folder / "install-desktop-entry")), 0);
  const fs::path installed = home_.path / ".local/share/applications" / kEntryName;
  ASSERT_TRUE(fs::is_regular_file(installed));
  EXPECT_EQ(validation_complaints(installed), "");
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fs::is_regular_file(home_.path / ".local/share/icons/hicolor" / size / "apps/com.dalvet.ulmaren.png"))
        << size;
  const std::string exec = entry_value(installed, "Exec");
  ASSERT_EQ(exec, "\"" + (folder / "ulmaren").string() + "\"");

  const auto login = start_program(exec.substr(1, exec.size() - 2), "package-entry-login");
  ASSERT_TRUE(login);
  // Docks tie the window to its launcher through the entry's window class.
  EXPECT_EQ(window_class(login->id), entry_value(installed, "StartupWMClass"));
}

}  // namespace
}  // namespace e2e
