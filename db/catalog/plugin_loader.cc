#include "db/catalog/plugin_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/field_types.h"
#include "db/base/config_profile.h"
#include "db/base/engine_log.h"
#include "platform/file_system.h"
#include "platform/program_path.h"
#include "platform/text_convert.h"

namespace qzd {

namespace {

struct plugin_record_t {
  std::u16string name;
  void* module = nullptr;
  int32_t uses = 0;
};

struct plugins_t {
  std::u16string folder;
  std::map<std::u16string, plugin_record_t> records;  // by library path
};

// Recursive: a plug-in's initialisation may load another plug-in.
std::recursive_mutex& plugin_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

std::unique_ptr<plugins_t> g_plugins;

// The folder of the program's file, or "" when it cannot be read.
std::u16string program_folder() {
  const std::optional<std::string> path = platform::program_path();
  if (!path) return u"";
  const size_t slash = path->rfind('/');
  if (slash == std::string::npos) return u"";
  return platform::utf8_to_utf16(path->substr(0, slash == 0 ? 1 : slash));
}

std::u16string number_text(int n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string profile_text(const std::u16string& key, config_profile_t* profile) {
  return std::u16string(config_get_string(server_itf_name(), key.c_str(), profile).c_str());
}

bool plain_file_name(const std::u16string& source) {
  if (source.empty() || source == u"." || source == u"..") return false;
  return source.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string::npos;
}

// Owned by the user or root and writable by nobody else.
bool private_to_user(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Loads "<folder>/<source>.so" when the rules of the header hold; null otherwise.
void* open_confined(const std::u16string& folder_text, const std::u16string& source_text) {
  const std::optional<std::string> folder = platform::utf16_to_utf8_exact(folder_text);
  const std::optional<std::string> source = platform::utf16_to_utf8_exact(source_text);
  if (!plain_file_name(source_text) || !folder || !source || folder->empty() || folder->front() != '/')
    return nullptr;
  const std::optional<std::string> real_folder = platform::resolved_path(*folder);
  if (!real_folder) return nullptr;
  const platform::OwnedFd dir(::open(real_folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) return nullptr;

  // The library, its links resolved, must lie directly in the folder.
  const std::optional<std::string> real_file = platform::resolved_path(*folder + "/" + *source + ".so");
  if (!real_file || *real_file == *real_folder || !platform::path_within(*real_file, *real_folder)) return nullptr;
  const std::string leaf = real_file->substr(real_folder->size() + (real_folder->back() == '/' ? 0 : 1));
  if (leaf.find('/') != std::string::npos) return nullptr;
  // Opened without following a link and without blocking (a FIFO put there is refused by
  // its type, not waited on) to check the file itself. It is then loaded by its resolved
  // path, which lies in a folder that only the user or root can change. (Not by the
  // descriptor's /proc name: the loader matches such names to whatever it loaded under
  // the same descriptor number before.)
  const platform::OwnedFd file(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to_user(st)) return nullptr;
  return ::dlopen(real_file->c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int plugin_startup(config_profile_t* profile) {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  if (g_plugins) return -1;
  g_plugins = std::make_unique<plugins_t>();

  const char16_t* section = server_itf_name();
  std::u16string folder = profile_text(u"PluginsFolder", profile);
  if (folder.empty()) {
    // Written back, then read again: without the section the write does not take.
    config_set(section, u"PluginsFolder", program_folder().c_str(), nullptr, profile);
    folder = profile_text(u"PluginsFolder", profile);
  } else if (folder[0] != u'/') {
    // Without the program's folder a relative folder names nothing (it is not taken from
    // the root instead).
    const std::u16string program = program_folder();
    folder = program.empty() ? std::u16string() : program + u"/" + folder;
  }
  g_plugins->folder = folder;

  const int count = config_get_int(section, u"Plugins.Number", profile);
  for (int i = 1; i <= count; ++i) {
    const std::u16string entry = u"Plugin" + number_text(i);
    plugin_load(profile_text(entry + u".Source", profile).c_str(), profile_text(entry + u".Name", profile).c_str());
  }
  return 0;
}

void plugin_shutdown() {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  g_plugins.reset();
}

int plugin_load(const char16_t* source, const char16_t* name) {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  if (!g_plugins) return -1;
  const std::u16string source_text = source ? source : u"";
  const std::u16string path = g_plugins->folder + u"/" + source_text + u".so";
  plugin_record_t& record = g_plugins->records[path];
  if (record.name.empty() && name) record.name = name;
  if (!record.module) {
    void* module = open_confined(g_plugins->folder, source_text);
    if (!module) {
      log_print(u"Cant dlopen '%ls'", path.c_str());
      g_plugins->records.erase(path);
      return -1;
    }
    auto initialize = reinterpret_cast<plugin_initialize_fn>(::dlsym(module, "plugin_initialize"));
    if (!initialize) {
      log_print(u"shared library is not plugable: %ls", path.c_str());
      ::dlclose(module);
      g_plugins->records.erase(path);
      return -1;
    }
    record.module = module;
    initialize(resource_lookup);
    if (!g_plugins) return 0;  // the initialisation shut the plug-ins down
  }
  // The record is looked up again: the initialisation may have loaded other plug-ins.
  ++g_plugins->records[path].uses;
  return 0;
}

std::u16string plugin_folder() {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  return g_plugins ? g_plugins->folder : std::u16string();
}

int32_t plugin_count() {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  return g_plugins ? static_cast<int32_t>(g_plugins->records.size()) : 0;
}

int32_t plugin_uses(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> guard(plugin_lock());
  if (!g_plugins) return -1;
  auto it = g_plugins->records.find(path);
  return it == g_plugins->records.end() ? -1 : it->second.uses;
}

}  // namespace qzd
