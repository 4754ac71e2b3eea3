// The local translation service's goals, measured on the real executable with Apertium's installed
// pairs, pinned to two cores (taskset -c 0,1) as a small machine would run it:
//   - one pass's request, a 40-line screen of English (≈ 2 KB), answered offline in ≤ 300 ms once warm,
//     with the source "general" (identified) and with the source named;
//   - its resident memory with the pairs in use, and with every installed pair and analyser started,
//     ≤ 150 MB (the service and its engine's programs together).
// Run from build/release/bin: ./translation_service_bench [rounds]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_memory.hpp"
#include "translation_service/raw_http.hpp"

// Starts the service as a child process, sends it translate requests over HTTP and prints latency
// and memory figures. Each Service object spawns one process, learns its port from a file the
// child writes, and stops it again on destruction. The entry point uses two of them in turn: the
// first is read idle, put through three timed request sets and read again, the second is read
// straight after a start with --warm. The order matters, because the readings after use include
// whatever the requests made the service start.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Screen lines of an English desktop: menus, dialogs, a document.
const std::vector<std::string> kLines = {
    "File Edit View History Bookmarks Tools Help",     "Open the door slowly and look inside the room",
    "Seven green apples are on the kitchen table",     "The weather report for today says it will rain",
    "Save your changes before you close the window",   "Do you want to replace the existing file?",
    "The printer is out of paper in the second tray",  "Press the button to start the download again",
    "Your password must contain at least eight letters", "The meeting was moved to Thursday afternoon",
    "Click here to read the full article online",      "The train to the city leaves every hour",
    "Settings have been saved successfully",           "An error occurred while opening the document",
    "The children played in the garden all morning",   "Check the spelling of the words in this page",
    "The new version brings faster search results",    "Please restart the computer to finish the update",
    "She wrote a long letter to her old friend",       "The library closes at six in the evening",
    "Select the files you want to send by mail",       "The price of the tickets went up this year",
    "Turn left at the next street and walk to the end", "The battery is low, connect the charger now",
    "He reads the newspaper every day after breakfast", "The results will be shown in a new window",
    "Remember to water the plants on the balcony",     "The shop sells fresh bread and cheese",
    "Add a new contact to your address book",          "The river flows quietly through the valley",
    "Download the latest drivers from the web site",   "The doctor will see you in ten minutes",
    "Copy the text and paste it into the editor",      "Our team won the game in the last minute",
    "The museum opens its doors on Sunday morning",    "Delete the old messages to free some space",
    "The cat sleeps on the warm chair by the window",  "Enter your name and address in the form below",
    "The film starts at eight o'clock tonight",        "Thank you for your order, it will arrive soon",
};

// One POST /translate to the service, as the program sends it.
service_test::RawReply translate(std::uint16_t port, const std::string& body) {
  return service_test::exchange(port, service_test::post("/translate", body));
}

// Owns one running service together with its temporary folder. A port of 0 after construction is
// the only sign of a failed start, so callers check it before sending anything.
struct Service {
  pid_t pid = -1;
  std::uint16_t port = 0;
  fs::path folder;

  explicit Service(bool warm_all) {
    // The process id keeps concurrent runs apart, and the suffix keeps the two services of one run
    // apart, so a port file found here was not left by the other one.
    folder = fs::temp_directory_path() / ("ulmaren-service-bench-" + std::to_string(::getpid()) + (warm_all ? "-warm" : ""));
    fs::create_directories(folder);
    const fs::path port_file = folder / "port";
    // The service is looked up beside this executable, whatever the current directory is.
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "ulmaren-translation-service";
    std::vector<std::string> args = {"taskset", "-c", "0,1", exe.string(), "--port-file", port_file.string()};
    if (warm_all) args.emplace_back("--warm");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must be complete before this loop: a
    // later emplace_back could move the strings and leave the pointers dangling. The list must end
    // with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // taskset sets the CPU affinity and then executes the service in the same process, so pid
    // becomes the service's own id and the programs it starts inherit the two cores. On failure
    // pid goes back to -1, which skips the wait below and the kill in the destructor.
    if (::posix_spawnp(&pid, "taskset", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (pid > 0 && Clock::now() < end && !fs::exists(port_file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the file never appeared within the 120 seconds, nothing is read and port keeps its 0.
    std::ifstream(port_file) >> port;
  }
  ~Service() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      // Waiting reaps the child and makes sure it has ended before its folder is deleted and
      // before a next service is measured.
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Resident and proportional memory of the service and its engine's programs, in MiB.
  [[nodiscard]] std::pair<double, double> memory_mib() const {
    // RSS counts a page shared by several processes once for each of them, while PSS splits it
    // among its users, so the RSS sum is the higher figure when programs share libraries.
    double rss = 0, pss = 0;
    for (const int process : bench::process_tree(pid)) {
      // A process that ended after the tree was listed has no status file left; it then adds
      // nothing to either sum.
      std::ifstream status("/proc/" + std::to_string(process) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) rss += std::stod(line.substr(6)) / 1024.0;
      pss += bench::pss_kib(process).value_or(0) / 1024.0;
    }
    return {rss, pss};
  }
};

// A program's menus and labels: words without the function words a sentence has, so their language is
// told by the dictionaries.
const std::vector<std::string> kLabels = [] {
  const std::vector<std::string> words = {"File", "Edit", "View", "Window", "Help", "Settings", "Open recent",
                                          "Save changes", "Print preview", "Export image", "Zoom", "Full screen"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 40; ++i) lines.push_back(words[i % words.size()] + " " + words[(i * 7 + 3) % words.size()]);
  return lines;
}();

// Without a source the key is left out of the body altogether, which is how the "source general"
// runs are sent.
std::string request(const std::optional<std::string>& source, const std::vector<std::string>& lines = kLines) {
  nlohmann::json body = {{"q", lines}, {"target", "es"}, {"format", "text"}, {"provider", ""}};
  if (source) body["source"] = *source;
  return body.dump();
}

// Times one request apart, then the same body again for each round, so start-up costs of the first
// request stay out of the warm figures. Needs rounds of at least 1, since the percentiles index
// into times.
void measure(const Service& service, const char* name, const std::optional<std::string>& source, int rounds,
             const std::vector<std::string>& lines = kLines) {
  const std::string body = request(source, lines);
  const auto first_start = Clock::now();
  const auto first = translate(service.port, body);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  // A first reply other than 200 ends this measurement only; the caller goes on with the next.
  if (first.status != 200) {
    std::printf("%s: status %d: %s\n", name, first.status, first.body.c_str());
    return;
  }
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const auto reply = translate(service.port, body);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.status != 200) std::printf("%s: round %d status %d\n", name, i, reply.status);
  }
  // Sorted so that an index gives a percentile: with 30 rounds the median is times[15] and p90 is
  // times[27].
  std::ranges::sort(times);
  std::printf("%-26s %zu lines, %zu bytes: first %.0f ms; warm median %.1f ms, p90 %.1f ms, max %.1f ms (goal <= 300)\n",
              name, lines.size(), body.size(), first_ms, times[times.size() / 2], times[times.size() * 9 / 10], times.back());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the lower bound turns into one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  {
    // The block ends this service before the second one starts, so the two never compete for the
    // same cores.
    Service service(false);
    if (service.port == 0) {
      std::puts("the service did not start");
      return 1;
    }
    const auto [idle_rss, idle_pss] = service.memory_mib();
    std::printf("started, nothing used: RSS %.1f MiB, PSS %.1f MiB\n", idle_rss, idle_pss);
    measure(service, "source general (en->es)", std::nullopt, rounds);
    measure(service, "source en (en->es)", std::string("en"), rounds);
    measure(service, "labels, source general", std::nullopt, rounds, kLabels);
    const auto [rss, pss] = service.memory_mib();
    std::printf("after use (en->es and the analysers for es): RSS %.1f MiB, PSS %.1f MiB, %zu processes\n", rss, pss,
                bench::process_tree(service.pid).size());
  }
  {
    Service service(true);
    if (service.port == 0) {
      std::puts("the service did not start with --warm");
      return 1;
    }
    const auto [rss, pss] = service.memory_mib();
    std::printf("every installed pair and analyser started: RSS %.1f MiB, PSS %.1f MiB, %zu processes (goal <= 150 MB)\n",
                rss, pss, bench::process_tree(service.pid).size());
  }
  return 0;
}
