// The updater against a loopback update host, with packages signed by a key pair made for the test:
// a good update replaces the program folder; a tampered package, another key, a truncated download,
// an entry outside the folder, a missing signature or a version that is not newer are refused, and the
// installed program stays as it was.
#include "core_shell/updater/updater.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "common/loopback_server.hpp"
#include "update_package.hpp"

namespace ulmaren_lib::core_shell::updater {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using updater_test::Bytes;
using updater_test::TarEntry;

const std::vector<TarEntry> kNewProgram = {
    {'5', "resources/", "", "", 0755},
    {'0', "ulmaren", "new program", "", 0755},
    {'0', "resources/model.onnx", "new model"},
    {'2', "resources/current.onnx", "", "model.onnx"},
};

std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return nlohmann::json{{"version", version}, {"url", url}, {"signature", signature}, {"notes", "x"}}.dump();
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = tmp.path / "ulmaren";
    fs::create_directories(program / "resources");
    updater_test::write_bytes(program / "ulmaren", Bytes{'o', 'l', 'd'});
    updater_test::write_bytes(program / "resources" / "model.onnx", Bytes{'m'});
  }

  // Serves the manifest and the package; `package_reply` may replace the package's reply.
  void serve(std::string version, const Bytes& package, std::string signature,
             std::optional<ScriptedReply> package_reply = std::nullopt) {
    server = std::make_unique<LoopbackServer>([=, this](const RecordedRequest& request) {
      if (request.target == "/updates/latest.json")
        return ScriptedReply::ok(manifest(version, server->url("/packages/ulmaren.tar.gz"), signature));
      if (request.target == "/packages/ulmaren.tar.gz")
        return package_reply ? *package_reply : ScriptedReply::ok(std::string(package.begin(), package.end()));
      return ScriptedReply::with(404, "Not Found", "");
    });
  }

  Updater make_updater(std::string pubkey) {
    return Updater(UpdaterConfig{.endpoint = server->url("/updates/latest.json"),
                                 .pubkey = std::move(pubkey),
                                 .current_version = "0.3.0",
                                 .program_dir = program,
                                 .executable_name = "ulmaren",
                                 .check_timeout = std::chrono::seconds(10),
                                 .download_timeout = std::chrono::seconds(10)});
  }

  // Everything beside the program folder (the staging and old folders must be gone).
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path))
      if (entry.path().filename() != "keys" && entry.path().filename() != "other") names.push_back(entry.path().filename());
    return names;
  }

  void expect_old_program() const {
    EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "old");
    EXPECT_EQ(updater_test::read_text(program / "resources" / "model.onnx"), "m");
    EXPECT_EQ(siblings(), std::vector<std::string>{"ulmaren"});
    EXPECT_FALSE(fs::exists(tmp.path / "evil"));
    EXPECT_FALSE(fs::exists(tmp.path.parent_path() / "evil"));
  }

  updater_test::TempDir tmp;
  fs::path program;
  std::unique_ptr<LoopbackServer> server;
  core::runtime::Runtime runtime;
  const updater_test::KeyPair keys{tmp.path / "keys"};
};

TEST_F(UpdaterTest, GoodUpdateReplacesTheProgramFolder) {
  const Bytes package = updater_test::package(kNewProgram);
  serve("0.4.0", package, keys.sign(package));
  Updater updater = make_updater(keys.public_key_file());
  // A file of the running program stays readable through the swap.
  std::ifstream still_open(program / "ulmaren");

  auto found = runtime.block_on(updater.check());
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.4.0");
  auto installed = runtime.block_on(updater.download_and_install());
  ASSERT_TRUE(installed) << installed.error().message();

  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
  EXPECT_EQ(fs::status(program / "ulmaren").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(updater_test::read_text(program / "resources" / "current.onnx"), "new model");
  EXPECT_EQ(siblings(), std::vector<std::string>{"ulmaren"});  // the old folder is gone
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still_open), {}), "old");

  // Installed once: the package is not installed again.
  EXPECT_EQ(runtime.block_on(updater.install()).error().message(), "no verified update to install: download it first");
}

TEST_F(UpdaterTest, SeparateDownloadThenInstall) {
  const Bytes package = updater_test::package(kNewProgram);
  serve("0.4.0-beta.1", package, keys.sign(package, /*legacy=*/true));
  Updater updater = make_updater(keys.public_key_file());
  EXPECT_EQ(runtime.block_on(updater.download()).error().message(), "no update to download: check for updates first");
  ASSERT_TRUE(runtime.block_on(updater.check()).value());
  ASSERT_TRUE(runtime.block_on(updater.download()));
  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "old");  // nothing unpacked by a download
  ASSERT_TRUE(runtime.block_on(updater.install()));
  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
}

TEST_F(UpdaterTest, VersionsNotNewerAreNoUpdate) {
  for (const char* version : {"0.3.0", "0.2.9", "0.3.0-rc.1", "v0.3.0+build.2"}) {
    const Bytes package = updater_test::package(kNewProgram);
    serve(version, package, keys.sign(package));
    Updater updater = make_updater(keys.public_key_file());
    auto found = runtime.block_on(updater.check());
    ASSERT_TRUE(found) << version;
    EXPECT_FALSE(*found) << version;
    EXPECT_EQ(runtime.block_on(updater.download_and_install()).error().message(),
              "no update to download: check for updates first");
    expect_old_program();
  }
}

struct RefusedCase {
  const char* name;
  std::function<Bytes()> served;                       // the package the host serves
  std::function<std::string(const updater_test::KeyPair&, const updater_test::KeyPair&, const Bytes&)> signature;
  std::string error;  // the start of the page's error text
  std::optional<ScriptedReply> reply = std::nullopt;
};

TEST_F(UpdaterTest, RefusedPackagesLeaveTheInstalledProgramAlone) {
  const updater_test::KeyPair other(tmp.path / "other");
  const Bytes good = updater_test::package(kNewProgram);
  const auto own = [](const updater_test::KeyPair& k, const updater_test::KeyPair&, const Bytes& p) { return k.sign(p); };
  const auto with_entries = [&](std::vector<TarEntry> extra) {
    return [=] {
      auto entries = kNewProgram;
      entries.insert(entries.end(), extra.begin(), extra.end());
      return updater_test::package(entries);
    };
  };
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const std::vector<RefusedCase> cases = {
      {"tampered package", [&] { Bytes b = good; b[b.size() / 2] ^= 0x40; return b; },
       [&](auto& k, auto&, auto&) { return k.sign(good); }, "update refused: the package signature does not verify"},
      {"signed with another key", [&] { return good; }, [](auto&, auto& o, auto& p) { return o.sign(p); },
       "update refused: the package was signed with another key"},
      {"missing signature", [&] { return good; }, [](auto&, auto&, auto&) { return std::string(); },
       "update refused: the package signature is not a minisign signature"},
      {"truncated download, cut short by the host", [&] { return good; }, own, "update download failed",
       ScriptedReply::ok(std::string(truncated.begin(), truncated.end()))
           .header("Content-Length", std::to_string(good.size()))},
      {"truncated download, served whole", [&] { return truncated; }, [&](auto& k, auto&, auto&) { return k.sign(good); },
       "update refused: the package signature does not verify"},
      {"entry with ..", with_entries({{'0', "../evil", "x"}}), own, "update not installed: the package has an entry outside"},
      {"entry deeper with ..", with_entries({{'0', "resources/../../evil", "x"}}), own,
       "update not installed: the package has an entry outside"},
      {"absolute entry", with_entries({{'0', "/tmp/evil", "x"}}), own,
       "update not installed: the package has an entry outside"},
      {"link leading out", with_entries({{'2', "resources/up", "", "../../.."}}), own,
       "update not installed: the package has a link that leads outside"},
      {"absolute link", with_entries({{'2', "etc", "", "/etc"}}), own,
       "update not installed: the package has a link that leads outside"},
      {"entry through a link", with_entries({{'2', "here", "", "."}, {'2', "here/x/up", "", "../../evil"}}), own,
       "update not installed: the package has an entry inside a link"},
      {"file over a link", with_entries({{'2', "lib", "", "resources"}, {'0', "lib", "x"}}), own,
       "update not installed: the package has two entries named"},
      {"hard link", with_entries({{'1', "copy", "", "ulmaren"}}), own,
       "update not installed: the package has an entry of a kind"},
      {"no program in the package", [] { return updater_test::package({{'0', "readme", "x"}}); }, own,
       "update not installed: the package does not contain the program"},
      {"not a tar.gz", [] { return Bytes{'P', 'K', 3, 4, 0, 0}; }, own,
       "update not installed: the package is not a complete gzip stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes served = c.served();
    serve("0.4.0", served, c.signature(keys, other, served), c.reply);
    Updater updater = make_updater(keys.public_key_file());
    ASSERT_TRUE(runtime.block_on(updater.check()).value());
    auto result = runtime.block_on(updater.download_and_install());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
    expect_old_program();
  }
}

TEST_F(UpdaterTest, UnconfiguredOrUnreachableHostAnswersClearly) {
  serve("0.4.0", {}, "");
  Updater no_host(UpdaterConfig{.pubkey = keys.public_key_file(), .current_version = "0.3.0"});
  EXPECT_EQ(runtime.block_on(no_host.check()).error().message(),
            "the updater is not configured: this build has no update host");
  EXPECT_EQ(runtime.block_on(make_updater("").check()).error().message(),
            "the updater is not configured: this build has no update key");

  Updater missing(UpdaterConfig{.endpoint = server->url("/nothing.json"), .pubkey = "x", .current_version = "0.3.0"});
  EXPECT_EQ(runtime.block_on(missing.check()).error().message(),
            "update check failed: the update host answered 404 Not Found");
  // Plain http only to this machine: the HTTP client's rule.
  Updater plain(UpdaterConfig{.endpoint = "http://example.com/updates/latest.json", .pubkey = "x",
                              .current_version = "0.3.0"});
  EXPECT_EQ(runtime.block_on(plain.check()).error().message(), "update check failed");
}

}  // namespace
}  // namespace ulmaren_lib::core_shell::updater
