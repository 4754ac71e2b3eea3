// Sanitizer settings for every test program, so that no environment variable is needed.
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// Memory that third-party libraries keep for the life of the process.
const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
}
