// A shared library that is no plug-in: it exports no "plugin_initialize".
extern "C" __attribute__((visibility("default"))) int plain_module_answer() { return 42; }
