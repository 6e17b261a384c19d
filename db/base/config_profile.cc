/*
 * Keeps named sections in a linked list, each with a map of entries, and reads or sets entry
 * values through them. Lookups and config_set both go through find_section, which falls back to
 * the process-wide profile when none is given. The lock covers only the pointer to that profile,
 * not its contents, and instance() takes it, so find_section with a null profile must not be
 * called while it is held.
 */
#include "db/base/config_profile.h"

#include <algorithm>
#include <climits>
#include <mutex>

namespace qzd {

namespace {

std::mutex g_instance_lock;
config_profile_t* g_instance = nullptr;

// The decimal number at the start of the text, after an optional sign; 0 without one.
// Values beyond 32 bits are held at the nearest limit.
int32_t leading_number(const char16_t* text) {
  // Leading blanks are not skipped, so " 12" gives 0 while "-12ab" gives -12.
  bool negative = false;
  if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
  int64_t n = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    // The cap is one above INT32_MAX so that negating it still reaches INT32_MIN; it also keeps n
    // * 10 far from overflowing 64 bits on long runs of digits.
    n = std::min<int64_t>(n * 10 + (*text - u'0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) n = -n;
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

config_entry_t* find_entry(const char16_t* section, const char16_t* key,
                           config_profile_t* profile) {
  config_section_t* s = config_profile_t::find_section(profile, section);
  if (!s || !key) return nullptr;
  return static_cast<config_entry_t*>(s->entries.get(key));
}

}  // namespace

config_section_t::~config_section_t() {
  // The map holds untyped pointers, so the entries must be deleted here through their real type.
  entries.for_each([](const char16_t*, void* entry, void*) {
    delete static_cast<config_entry_t*>(entry);
  }, nullptr);
  // Unlink the rest of the list one section at a time: no recursion per section.
  while (next) next = std::move(next->next);
}

config_profile_t::config_profile_t(const char16_t* name) : name_(name) {}

config_profile_t::~config_profile_t() = default;

config_profile_t* config_profile_t::instance() {
  std::lock_guard<std::mutex> guard(g_instance_lock);
  if (!g_instance) g_instance = new config_profile_t(u".cnf");
  return g_instance;
}

config_section_t* config_profile_t::find_section(config_profile_t* profile,
                                                 const char16_t* name) {
  if (!profile) profile = instance();
  if (!name) return nullptr;
  for (config_section_t* s = profile->first_section_.get(); s; s = s->next.get()) {
    if (s->name == name) return s;
  }
  return nullptr;
}

void config_profile_t::free(config_profile_t** profile) {
  config_profile_t* doomed;
  {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    // Passing the process-wide profile explicitly takes the other branch, so that its global
    // pointer is cleared too and instance() does not hand out a deleted profile.
    if (profile && *profile && *profile != g_instance) {
      doomed = *profile;
    } else {
      doomed = g_instance;
      g_instance = nullptr;
    }
  }
  delete doomed;
  if (profile) *profile = nullptr;
}

config_section_t* config_profile_t::add_section(const char16_t* name) {
  if (config_section_t* existing = find_section(this, name)) return existing;
  std::unique_ptr<config_section_t>* link = &first_section_;
  while (*link) link = &(*link)->next;
  *link = std::make_unique<config_section_t>(name);
  return link->get();
}

str_t config_get_string(const char16_t* section, const char16_t* key,
                        config_profile_t* profile) {
  const config_entry_t* entry = find_entry(section, key, profile);
  return entry ? entry->value : str_t();
}

int32_t config_get_int(const char16_t* section, const char16_t* key, config_profile_t* profile) {
  const config_entry_t* entry = find_entry(section, key, profile);
  return entry ? entry->number : 0;
}

int config_set(const char16_t* section, const char16_t* key, const char16_t* value,
               const char16_t* extra, config_profile_t* profile) {
  config_section_t* s = config_profile_t::find_section(profile, section);
  if (!s || !key) return -1;
  auto* entry = static_cast<config_entry_t*>(s->entries.get(key));
  if (!entry) {
    entry = new config_entry_t{};
    if (!s->entries.insert(key, entry)) {
      // Until the insert succeeds the map does not own the entry, so a failure must delete it
      // here.
      delete entry;
      return -1;
    }
  }
  entry->value = value ? value : u"";
  entry->key = key;
  // A null value was stored as empty text and gives 0 here; a null extra keeps the earlier one.
  entry->number = leading_number(entry->value.c_str());
  if (extra) entry->extra = extra;
  return 0;
}

}  // namespace qzd
