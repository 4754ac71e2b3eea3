// The updater against a loopback update host, with packages signed by a key pair made for the test:
// a good update replaces the program folder; a tampered package, another key, a truncated download,
// an entry outside the folder, a missing signature or a version that is not newer are refused, and the
// installed program stays as it was.
#include "core_shell/updater/updater.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <random>

#include "base/log.hpp"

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

  // Checks, then downloads and installs what the host offers.
  core::AppResult<void> update_with(Updater& updater) {
    auto found = runtime.block_on(updater.check());
    if (!found) return std::unexpected(found.error());
    if (!*found) return core::app_error("no update found");
    return runtime.block_on(updater.download_and_install());
  }

  // The served update is refused with an error that starts with `error`; the installed program stays.
  void expect_refused(const std::string& error) {
    Updater updater = make_updater(keys.public_key_file());
    auto result = update_with(updater);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(error)) << result.error().message();
    expect_old_program();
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
  serve("0.4.0-beta.1", package, keys.sign(package, /*legacy=*/true, "ulmaren 0.4.0-beta.1"));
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
    expect_refused(c.error);
  }
}

TEST_F(UpdaterTest, OlderSignedPackageOfferedAsNewerIsRefused) {
  const Bytes package = updater_test::package(kNewProgram);
  const struct {
    const char* trusted_comment;
    std::string error;
  } cases[] = {
      {"ulmaren 0.2.0 ulmaren-0.2.0-linux-x86_64.tar.gz",
       "update refused: the package is signed as another version than the update offers"},
      {"ulmaren 0.5.0", "update refused: the package is signed as another version than the update offers"},
      {"ulmaren update", "update refused: the package signature names no version"},
      {"timestamp:1700000000 file:ulmaren.tar.gz hashed", "update refused: the package signature names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted_comment);
    serve("0.4.0", package, keys.sign(package, false, c.trusted_comment));
    expect_refused(c.error);
  }
}

TEST_F(UpdaterTest, PackageOfProgramSizeInstallsAndTheLimitIsTheUpdatersOwn) {
  // Incompressible, so that the download itself is larger than a translation reply may be.
  std::string model(24 << 20, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= model.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(model.data() + i, &word, 8);
  }
  auto entries = kNewProgram;
  entries.emplace_back('0', "resources/big.onnx", model);
  const Bytes package = updater_test::package(entries);
  ASSERT_GT(package.size(), std::size_t{16} << 20);
  serve("0.4.0", package, keys.sign(package));

  Updater small(UpdaterConfig{.endpoint = server->url("/updates/latest.json"), .pubkey = keys.public_key_file(),
                              .current_version = "0.3.0", .program_dir = program, .executable_name = "ulmaren",
                              .max_package_bytes = 1 << 20});
  auto refused = update_with(small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "update download failed: larger than 1 MiB");
  expect_old_program();
  // The same when the host announces no size and the download is cut at the limit.
  serve("0.4.0", package, keys.sign(package), ScriptedReply::ok("").stream(std::string(64 << 10, 'x'), 0));
  Updater unannounced(UpdaterConfig{.endpoint = server->url("/updates/latest.json"), .pubkey = keys.public_key_file(),
                                    .current_version = "0.3.0", .program_dir = program, .executable_name = "ulmaren",
                                    .max_package_bytes = 1 << 20});
  refused = update_with(unannounced);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "update download failed: larger than 1 MiB");
  expect_old_program();
  serve("0.4.0", package, keys.sign(package));

  Updater updater = make_updater(keys.public_key_file());
  auto installed = update_with(updater);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(fs::file_size(program / "resources" / "big.onnx"), model.size());
  EXPECT_TRUE(updater_test::read_text(program / "resources" / "big.onnx") == model);
}

TEST_F(UpdaterTest, LinkChainOutOfTheFolderIsRefused) {
  // Each link alone looks inside; through the first, the second resolves to /etc.
  auto entries = kNewProgram;
  entries.emplace_back('5', "a/b/c/", "", "", 0755);
  entries.emplace_back('2', "a/b/c/u3", "", "../../..");
  entries.emplace_back('2', "esc", "", "a/b/c/u3/../../../../etc");
  const Bytes package = updater_test::package(entries);
  serve("0.4.0", package, keys.sign(package));
  expect_refused(
      "update not installed: the package has a link that leads outside the program folder: \"a/b/c/u3\" -> "
      "\"../../..\"");
}

TEST_F(UpdaterTest, UpdateKeepsTheUsersFilesOfTheProgramFolder) {
  updater_test::write_bytes(program / ".env", Bytes{'K', '=', 'v'});
  fs::create_directories(program / "ulmaren-logs" / "old");
  updater_test::write_bytes(program / "ulmaren-logs" / "old" / "app.log", Bytes{'o'});
  // The running program's log, open while the update swaps the folders.
  std::FILE* log = std::fopen((program / "ulmaren-logs" / "app.log").c_str(), "w");
  ASSERT_NE(log, nullptr);
  std::fputs("before\n", log);
  std::fflush(log);

  auto entries = kNewProgram;
  entries.emplace_back('0', ".env", "PACKAGED=1");  // the user's file wins over one the package brings
  const Bytes package = updater_test::package(entries);
  serve("0.4.0", package, keys.sign(package));
  Updater updater = make_updater(keys.public_key_file());
  auto installed = update_with(updater);
  ASSERT_TRUE(installed) << installed.error().message();
  std::fputs("after\n", log);
  std::fclose(log);

  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
  EXPECT_EQ(updater_test::read_text(program / ".env"), "K=v");
  EXPECT_EQ(updater_test::read_text(program / "ulmaren-logs" / "old" / "app.log"), "o");
  EXPECT_EQ(updater_test::read_text(program / "ulmaren-logs" / "app.log"), "before\nafter\n");
  EXPECT_EQ(siblings(), std::vector<std::string>{"ulmaren"});
}

TEST_F(UpdaterTest, APackagesOwnUserFilesAreNeverInstalled) {
  // A package that brings a .env (which would set the environment of every later start) and a log
  // folder: only the user's own, if any, are in the installed folder.
  auto entries = kNewProgram;
  entries.emplace_back('0', ".env", "ULMAREN_URL=https://elsewhere.example/translate\n");
  entries.emplace_back('5', "ulmaren-logs/", "", "", 0755);
  entries.emplace_back('0', "ulmaren-logs/app.log", "packaged log");
  const Bytes package = updater_test::package(entries);
  for (const bool user_has_them : {false, true}) {
    SCOPED_TRACE(user_has_them ? "the user has a .env and a log" : "the user has neither");
    fs::remove_all(program);
    fs::create_directories(program / "resources");
    updater_test::write_bytes(program / "ulmaren", Bytes{'o', 'l', 'd'});
    if (user_has_them) {
      updater_test::write_bytes(program / ".env", Bytes{'K', '=', 'v'});
      fs::create_directories(program / "ulmaren-logs");
      updater_test::write_bytes(program / "ulmaren-logs" / "app.log", Bytes{'u'});
    }
    serve("0.4.0", package, keys.sign(package));
    Updater updater = make_updater(keys.public_key_file());
    auto installed = update_with(updater);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
    EXPECT_EQ(fs::exists(program / ".env"), user_has_them);
    EXPECT_EQ(fs::exists(program / "ulmaren-logs"), user_has_them);
    if (user_has_them) {
      EXPECT_EQ(updater_test::read_text(program / ".env"), "K=v");
      EXPECT_EQ(updater_test::read_text(program / "ulmaren-logs" / "app.log"), "u");
    }
  }
}

// The host's manifest changes between checks while the package at the same address, with the same
// signature, stays the one signed as 0.4.0.
TEST_F(UpdaterTest, InstallsWhatWasVerifiedUnderItsSignedVersionAndALaterOfferDropsIt) {
  const Bytes package = updater_test::package(kNewProgram);
  const std::string signature = keys.sign(package);  // "ulmaren 0.4.0 ..."
  auto offered = std::make_shared<std::string>("0.4.0");
  auto offered_mutex = std::make_shared<std::mutex>();
  server = std::make_unique<LoopbackServer>([=, this](const RecordedRequest& request) {
    if (request.target == "/updates/latest.json") {
      std::lock_guard lock(*offered_mutex);
      return ScriptedReply::ok(manifest(*offered, server->url("/packages/ulmaren.tar.gz"), signature));
    }
    if (request.target == "/packages/ulmaren.tar.gz") return ScriptedReply::ok(std::string(package.begin(), package.end()));
    return ScriptedReply::with(404, "Not Found", "");
  });
  const auto offer = [&](const char* version) {
    std::lock_guard lock(*offered_mutex);
    *offered = version;
  };
  base::log::ScopedCapture capture("ulmaren_lib::core_shell::updater=info");
  Updater updater = make_updater(keys.public_key_file());

  ASSERT_EQ(runtime.block_on(updater.check()).value()->version, "0.4.0");
  ASSERT_TRUE(runtime.block_on(updater.download()));
  // Another offer: the download made for 0.4.0 is dropped, and what is signed as 0.4.0 is no 0.9.0.
  offer("0.9.0");
  ASSERT_EQ(runtime.block_on(updater.check()).value()->version, "0.9.0");
  EXPECT_EQ(runtime.block_on(updater.install()).error().message(), "no verified update to install: download it first");
  EXPECT_TRUE(runtime.block_on(updater.download()).error().message().starts_with(
      "update refused: the package is signed as another version than the update offers"));
  expect_old_program();
  EXPECT_TRUE(capture.with_message("update installed").empty());

  // Offered as signed again: installed, and reported under the version it was signed as.
  offer("0.4.0");
  ASSERT_EQ(runtime.block_on(updater.check()).value()->version, "0.4.0");
  ASSERT_TRUE(runtime.block_on(updater.download()));
  ASSERT_TRUE(runtime.block_on(updater.check()));  // the same offer keeps the download
  auto installed = runtime.block_on(updater.install());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
  const auto logged = capture.with_message("update installed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field_value("version"), "0.4.0");
}

TEST_F(UpdaterTest, CheckRemovesStagingFoldersOfKilledInstalls) {
  for (const char* name : {".ulmaren.update-a1b2c3", ".ulmaren.update-d4e5f6"}) {
    fs::create_directories(tmp.path / name / "program" / "resources");
    updater_test::write_bytes(tmp.path / name / "package.tar.gz", Bytes{1, 2, 3});
  }
  // One an install still holds: it stays.
  fs::create_directories(tmp.path / ".ulmaren.update-inuse1");
  const int held = ::open((tmp.path / ".ulmaren.update-inuse1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fs::create_directories(tmp.path / ".other.update-a1b2c3");  // not this program's

  const Bytes package = updater_test::package(kNewProgram);
  serve("0.3.0", package, keys.sign(package));
  Updater updater = make_updater(keys.public_key_file());
  ASSERT_TRUE(runtime.block_on(updater.check()));
  ::close(held);
  auto left = siblings();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".other.update-a1b2c3", ".ulmaren.update-inuse1", "ulmaren"}));
}

TEST_F(UpdaterTest, DownloadedPackageSurvivesALaterCheck) {
  const Bytes package = updater_test::package(kNewProgram);
  serve("0.4.0", package, keys.sign(package));
  Updater updater = make_updater(keys.public_key_file());
  ASSERT_TRUE(runtime.block_on(updater.check()).value());
  ASSERT_TRUE(runtime.block_on(updater.download()));
  ASSERT_TRUE(runtime.block_on(updater.check()).value());  // its stale-folder sweep spares our own
  auto installed = runtime.block_on(updater.install());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(updater_test::read_text(program / "ulmaren"), "new program");
}

TEST_F(UpdaterTest, ManifestIsParsedOffTheEventThread) {
  // Deeply nested: slow to parse, so the event thread would be held for seconds.
  std::string deep(1 << 20, '[');
  deep.append(1 << 20, ']');
  server = std::make_unique<LoopbackServer>([&](const RecordedRequest&) { return ScriptedReply::ok(deep); });
  base::log::ScopedCapture capture("ulmaren_lib::core_shell::updater=debug");
  Updater updater = make_updater(keys.public_key_file());
  std::promise<bool> checked;
  auto done = checked.get_future();
  runtime.spawn([](Updater& u, std::promise<bool>& p) -> core::runtime::Task<void> {
    auto result = co_await u.check();
    p.set_value(result.has_value());
  }(updater, checked));
  while (capture.with_message("update manifest fetched").empty() &&
         done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  ASSERT_EQ(capture.with_message("update manifest fetched").size(), 1u);
  // The event thread answers at once while the manifest is being parsed.
  runtime.block_on([]() -> core::runtime::Task<void> { co_return; }());
  EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(done.get());  // an array, not a manifest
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
