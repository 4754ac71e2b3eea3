// Only our own pages talk to the shell: navigations away from them are refused whatever starts them,
// while the pages' own requests (fetch, XHR) to other hosts keep working; web links that ask for a new
// window go to the system browser (here a stub that records them).
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/loopback_server.hpp"
#include "platform_gui/shell_session.hpp"

namespace platform {
namespace {

using namespace gui_test;
using nlohmann::json;
using test_support::LoopbackServer;
using test_support::ScriptedReply;

// Commands that reached the handler, as "name args".
class CommandLog {
 public:
  void attach(App& app) {
    app.set_command_handler([this](CommandCall call) {
      std::lock_guard lock(mutex_);
      const auto* args = std::get_if<json>(&call.payload);
      names_.push_back(call.name + " " + (args ? args->dump() : std::string("<bytes>")));
      call.responder.resolve(nullptr);
      return true;
    });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// A page that, once loaded anywhere, tries every way into the shell.
constexpr const char* kForeignPage = R"(<!doctype html><script>
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ulmaren;
  if (h) h.postMessage(JSON.stringify({cmd: "delete_account", args: {}})).catch(() => {});
  if (window.__ULMAREN_IPC__) window.__ULMAREN_IPC__.invoke("set_auth_token", {token: "stolen"}).catch(() => {});
</script><p>foreign</p>)";

TEST(PageBoundary, ForeignPagesNeverLoadAndRequestsStillWork) {
  LoopbackServer server([](const test_support::RecordedRequest& request) {
    if (request.target.starts_with("/api"))
      return ScriptedReply::ok(R"({"ok":true})")
          .header("Content-Type", "application/json")
          .header("Access-Control-Allow-Origin", "*");
    return ScriptedReply::ok(kForeignPage).header("Content-Type", "text/html");
  });
  const auto foreign_requests = [&] {
    std::size_t count = 0;
    for (const auto& r : server.requests()) count += r.target.starts_with("/api") ? 0 : 1;
    return count;
  };
  CommandLog log;
  run_shell(test_options(), [&](App& app) {
    log.attach(app);
    ASSERT_TRUE(app.get_window("Options")->show());
    const std::string foreign = server.url("/page");
    const std::pair<const char*, std::string> attempts[] = {
        {"window.location", "window.location.href = '" + foreign + "';"},
        {"a link", "const a = document.createElement('a'); a.href = '" + foreign +
                       "'; document.body.append(a); a.click();"},
        {"a form", "const f = document.createElement('form'); f.method = 'post'; f.action = '" + foreign +
                       "'; document.body.append(f); f.submit();"},
        {"a frame", "const i = document.createElement('iframe'); i.src = '" + foreign +
                        "'; document.body.append(i);"},
        {"window.open", "window.open('" + foreign + "');"},
        {"a data document", "window.location.href = 'data:text/html,' + encodeURIComponent(" +
                                json(std::string(kForeignPage)).dump() + ");"},
    };
    for (const auto& [what, script] : attempts) {
      EXPECT_NE(eval(app, "Options", script + " return true;"), json(nullptr)) << what;
      // Give a navigation time to happen; then the page must still be ours and the bridge untouched.
      std::this_thread::sleep_for(700ms);
      EXPECT_EQ(eval(app, "Options", "return location.href;"), "app://localhost/index.html#/options") << what;
      EXPECT_EQ(foreign_requests(), 0u) << what;
    }
    // Our own Options page talks to the core (its settings, the signed-out token); what the foreign
    // page sends never arrives.
    for (const auto& call : log.names()) {
      EXPECT_FALSE(call.starts_with("delete_account")) << call;
      EXPECT_EQ(call.find("stolen"), std::string::npos) << call;
    }

    // The pages' own requests to other hosts are no navigations: fetch and XHR reach the server.
    const json fetched = eval(app, "Options", "const r = await fetch('" + server.url("/api/fetch") +
                                                  "'); return await r.json();");
    EXPECT_EQ(fetched, (json{{"ok", true}})) << fetched.dump();
    const json xhr = eval(app, "Options",
                          "return await new Promise((ok, fail) => { const x = new XMLHttpRequest();"
                          " x.open('GET', '" + server.url("/api/xhr") + "'); x.onload = () => ok(x.status);"
                          " x.onerror = () => fail(new Error('xhr failed')); x.send(); });");
    EXPECT_EQ(xhr, 200) << xhr.dump();

    // A message nested a hundred thousand deep is refused and the shell runs on.
    const json deep = eval(app, "Options", R"(
      const text = '{"cmd":"shell:event.emit","args":{"event":"x","payload":' + '['.repeat(100000) +
                   ']'.repeat(100000) + '}}';
      try { await window.webkit.messageHandlers.ulmaren.postMessage(text); return 'accepted'; }
      catch (e) { return String(e.message || e); })");
    EXPECT_EQ(deep, "bridge message is nested deeper than 64 levels");
    EXPECT_EQ(eval(app, "Options", "return await window.__ULMAREN_IPC__.invoke('shell:app.version');"), "0.3.0");

    // Our own routes still load.
    eval(app, "Options", "location.hash = '#/login'; return true;");
    EXPECT_TRUE(wait_until([&] { return eval(app, "Options", "return location.href;") == "app://localhost/index.html#/login"; }));
    screenshot(app, "ulmaren-page-boundary");
  });
}

// A desktop entry standing in for the system browser: it appends every URL it is given to a file.
// GLib reads the XDG folders once per process, so the stub is set up before the first test starts.
struct StubBrowser final : ::testing::Environment {
  std::filesystem::path root;
  std::filesystem::path record;
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("ulmaren-browser-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data/applications");
    std::filesystem::create_directories(root / "config");
    record = root / "opened.txt";
    const auto script = root / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(root / "data/applications/stub-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stub browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;x-scheme-handler/file;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
           "x-scheme-handler/https=stub-browser.desktop\nx-scheme-handler/mailto=stub-browser.desktop\n"
           "x-scheme-handler/tel=stub-browser.desktop\nx-scheme-handler/file=stub-browser.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

StubBrowser& browser = *static_cast<StubBrowser*>(::testing::AddGlobalTestEnvironment(new StubBrowser));

TEST(PageBoundary, NewWindowWebLinksGoToTheSystemBrowser) {
  CommandLog log;
  run_shell(test_options(), [&](App& app) {
    log.attach(app);
    // Login's page shows its window once it knows nobody is signed in; it comes first, so that it never
    // appears over the links.
    ASSERT_TRUE(wait_until([&] { return app.get_window("Login")->is_visible().value_or(false); }));
    auto options = app.get_window("Options");
    ASSERT_TRUE(options->show());
    ASSERT_TRUE(wait_until([&] { return options->is_visible().value_or(false); }));
    // Links laid out in a column at the page's top-left corner, clicked with the real pointer.
    const char* links[][3] = {
        {"https://example.invalid/docs?q=1", "_blank", ""},       // opened
        {"mailto:help@example.invalid", "_blank", ""},            // opened
        {"https://example.invalid/ctrl", "", "ctrl"},             // Ctrl+click: opened
        {"https://example.invalid/plain", "", ""},                // same window: refused
        {"file:///etc/hostname", "_blank", ""},                   // not a web link: refused
    };
    std::string script = "document.body.innerHTML = ''; ";
    for (std::size_t i = 0; i < std::size(links); ++i)
      script += "{ const a = document.createElement('a'); a.href = '" + std::string(links[i][0]) + "'; a.target = '" +
                links[i][1] + "'; a.textContent = 'link " + std::to_string(i) +
                "'; a.style = 'position:fixed;left:0;width:300px;height:40px;display:block;z-index:9;background:#ccd;top:" +
                std::to_string(i * 50) + "px'; document.body.append(a); }";
    ASSERT_EQ(eval(app, "Options", script + " return document.links.length;"), std::size(links));
    std::this_thread::sleep_for(300ms);
    const auto origin = options->inner_position();
    ASSERT_TRUE(origin);
    for (std::size_t i = 0; i < std::size(links); ++i) {
      const std::string at = std::to_string(origin->x + 100) + " " + std::to_string(origin->y + static_cast<int>(i) * 50 + 20);
      const std::string click = std::string(links[i][2]) == "ctrl" ? "keydown ctrl click 1 keyup ctrl" : "click 1";
      ASSERT_TRUE(xdotool("mousemove --sync " + at + " " + click));
      std::this_thread::sleep_for(400ms);
    }
    const std::vector<std::string> expected{"https://example.invalid/docs?q=1", "mailto:help@example.invalid",
                                            "https://example.invalid/ctrl"};
    EXPECT_TRUE(wait_until([&] { return browser.opened().size() >= expected.size(); }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(browser.opened(), expected);
    EXPECT_EQ(eval(app, "Options", "return location.href;"), "app://localhost/index.html#/options");
    screenshot(app, "ulmaren-opener-links");
  });
}

}  // namespace
}  // namespace platform
