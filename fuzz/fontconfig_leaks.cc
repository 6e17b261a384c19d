// Linked into every fuzz target. fontconfig keeps parts of its loaded configuration behind
// encoded offsets, which the leak checker cannot follow: while the configuration is live, a
// few of its blocks look unreachable (it frees them itself when it finishes). libFuzzer checks
// for leaks after inputs, with the configuration live, so those blocks are not reported, for
// any target whose inputs may draw text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
