// Sanitizer settings of the GUI test program, which loads GTK and WebKit.
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// Caches that the desktop libraries keep until the process ends.
const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\nleak:libgtk-3.so\n"
         "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libwebkit2gtk-4.1.so\n";
}
}
