// The engine's configuration profile: named sections of key/value entries.
//
// The process-wide profile, named ".cnf", is never filled in this system: no file is read
// into it and no section is ever made, so every lookup gives its default (the empty text,
// 0) and the engine's start-up runs on built-in defaults. Its keys live in the section
// named by server_itf_name() ("qzd_srv"): "PluginsFolder", "Plugins.Number",
// "Plugin%d.Name", "Log.Number", "Log%d.Name", "Client.Number", ...
//
// Profiles take no lock; the engine's start-up and shutdown use them under the engine lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/str.h"
#include "db/base/hash_table.h"

namespace qzd {

using sunvex::str_t;

struct config_entry_t {
  str_t value;
  str_t extra;     // optional further text
  str_t key;       // a copy of the entry's key
  int32_t number;  // the decimal number at the start of the value (optional sign), or 0
};

struct config_section_t {
  explicit config_section_t(const char16_t* section_name) : name(section_name) {}
  ~config_section_t();
  config_section_t(const config_section_t&) = delete;
  config_section_t& operator=(const config_section_t&) = delete;

  str_t name;
  name_map_t entries;  // key -> config_entry_t*, owned
  std::unique_ptr<config_section_t> next;
};

class config_profile_t {
 public:
  explicit config_profile_t(const char16_t* name);
  ~config_profile_t();
  config_profile_t(const config_profile_t&) = delete;
  config_profile_t& operator=(const config_profile_t&) = delete;

  // The process-wide profile, made empty with the name ".cnf" on first use.
  static config_profile_t* instance();
  // The section of that name (exact, case-sensitive) in `profile` (null: the process-wide
  // one), or null.
  static config_section_t* find_section(config_profile_t* profile, const char16_t* name);
  // Frees the profile with its sections and entries and nulls the pointer; null (or a null
  // pointer) frees the process-wide profile, which a later instance() makes anew.
  static void free(config_profile_t** profile);

  // A new empty section at the end of the list, for a profile its owner fills (the
  // process-wide profile never gets one). An existing section of that name is returned as
  // it is.
  config_section_t* add_section(const char16_t* name);

  const str_t& name() const { return name_; }

 private:
  str_t name_;
  std::unique_ptr<config_section_t> first_section_;
};

// The entry's value, or the empty text when the section or key is missing.
str_t config_get_string(const char16_t* section, const char16_t* key,
                        config_profile_t* profile = nullptr);
// The entry's number, or 0.
int32_t config_get_int(const char16_t* section, const char16_t* key,
                       config_profile_t* profile = nullptr);
// Sets the value (and its number) of the entry, made when missing, and the extra text when
// one is given. 0, or -1 when the section does not exist (sections are never made here).
int config_set(const char16_t* section, const char16_t* key, const char16_t* value,
               const char16_t* extra = nullptr, config_profile_t* profile = nullptr);

}  // namespace qzd
