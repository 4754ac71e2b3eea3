#pragma once
// What a figure taken on a shared machine needs beside it: the machine's load, and the CPU time the
// measured work itself used (the wall time says more about the others' load than about the work).
#include <sys/resource.h>
#include <time.h>

#include <fstream>
#include <string>

namespace bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// CPU time of `clock` (CLOCK_PROCESS_CPUTIME_ID: all threads of this process; CLOCK_THREAD_CPUTIME_ID:
// the calling thread) in milliseconds.
inline double cpu_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time of this process's ended and waited-for children (programs it ran), in milliseconds.
inline double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace bench
