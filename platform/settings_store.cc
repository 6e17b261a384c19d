/*
 * Holds typed settings in nested maps and converts them to and from one tagged binary file. Edits
 * made through Set, Remove and CreateKey change keys_ and are logged in changes_ as well; the
 * typed reads decode the raw bytes that Find returns. Load fills the maps through Decode, while
 * Save loads the file into a second store, replays changes_ on it, writes the encoded result and
 * takes over that store's keys. Set and Decode share one check of type and size, so Set refuses
 * what Decode would skip. Nothing from the file is visible before Load, which user_settings runs
 * when it creates the default store.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/file_system.h"
#include "platform/text_convert.h"

namespace platform {

namespace {

constexpr uint8_t kSignature[8] = {'T', 'R', 'M', 'S', 'T', 'N', 'G', 1};
constexpr uint8_t kKeyTag = 'K';
constexpr uint8_t kValueTag = 'V';

// Low byte first: 0x1234 is appended as 34 12. Higher bits are dropped, so callers pass a length
// already cut to 0xFFFF or a single UTF-16 unit.
void put_u16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Texts the store names are UTF-8 in the file; a name too long for its 16-bit length is
// cut at a character boundary (the program's names are short constants).
void put_name(std::vector<uint8_t>& out, std::u16string_view name) {
  std::string utf8 = utf16_to_utf8(name);
  if (utf8.size() > 0xFFFF) {
    // utf8[n] is the first byte to be dropped. If it continues a character, n moves back to that
    // character's lead byte, so the whole character goes: one occupying bytes 65534 to 65536 gives
    // n = 65534.
    size_t n = 0xFFFF;
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    utf8.resize(n);
  }
  put_u16(out, utf8.size());
  out.insert(out.end(), utf8.begin(), utf8.end());
}

// Reads the records of the file form; every length is checked against the bytes left.
class RecordReader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the reader and the spans that take hands out.
  explicit RecordReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }
  size_t left() const { return bytes_.size() - pos_; }

  bool u8(uint8_t* v) {
    if (left() < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool u16(size_t* v) {
    if (left() < 2) return false;
    *v = size_t{bytes_[pos_]} | size_t{bytes_[pos_ + 1]} << 8;
    pos_ += 2;
    return true;
  }
  bool u32(size_t* v) {
    if (left() < 4) return false;
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= uint32_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += 4;
    *v = x;
    return true;
  }
  bool take(size_t n, std::span<const uint8_t>* out) {
    // Comparing n with the bytes left, instead of adding it to pos_, cannot overflow however large
    // a length the file claims.
    if (left() < n) return false;
    *out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool name(std::u16string* out) {
    size_t n = 0;
    std::span<const uint8_t> raw;
    // When the length is read but the text does not fit, pos_ stays past the length. Decode stops
    // at the first failure, so it never reads on from there.
    if (!u16(&n) || !take(n, &raw)) return false;
    *out = utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

bool is_text_type(SettingType t) { return t == SettingType::kText || t == SettingType::kExpandText; }

// mkdir -p with private folders; true when the folder exists afterwards.
bool make_folders(const std::string& folder) {
  if (folder.empty() || is_directory(folder)) return true;
  const size_t slash = folder.find_last_of('/');
  // Parents are made first: for "/a/b/c" the call recurses with "/a/b", then "/a". The test slash
  // > 0 ends the recursion below the root.
  if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash))) return false;
  // EEXIST counts as success because another process may create the folder between the check above
  // and this call.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A value the reader keeps: a known type, a text of at most kMaxTextUnits units, bytes of at
// most kMaxValueBytes.
bool storable(uint8_t type, size_t size) {
  if (type < 1 || type > 4) return false;
  // The limit is in units and size is in bytes, so a text may take 2000 bytes. An odd size passes
  // here and is refused later by ReadText.
  if (is_text_type(static_cast<SettingType>(type))) return size <= 2 * SettingsStore::kMaxTextUnits;
  return size <= SettingsStore::kMaxValueBytes;
}

// The advisory lock on the settings file's ".lock" companion, held while a store reads the
// file afresh and replaces it. A lock another process keeps for seconds is given up on: the
// save fails instead of hanging the exit.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    // At most 1000 tries with 5 ms between them, so a busy lock is given up after roughly five
    // seconds.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes, so the loop goes on from done; an interrupted call
    // is repeated without advancing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Not owned. While it is null, user_settings falls back to the default store.
SettingsStore* g_installed = nullptr;

}  // namespace

std::vector<uint8_t> SettingsStore::Encode() const {
  std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
  // A value record does not name its key, so each key record must come directly before its values.
  // Key "A" holding number "n" = 5 gives 4B 01 00 41, then 56 04 01 00 6E 04 00 00 00 05 00 00 00.
  for (const auto& [key, values] : keys_) {
    out.push_back(kKeyTag);
    put_name(out, key);
    for (const auto& [name, value] : values) {
      out.push_back(kValueTag);
      out.push_back(static_cast<uint8_t>(value.type));
      put_name(out, name);
      put_u32(out, value.data.size());
      out.insert(out.end(), value.data.begin(), value.data.end());
    }
  }
  return out;
}

SettingsLoad SettingsStore::Decode(std::span<const uint8_t> bytes) {
  keys_.clear();
  changes_.clear();
  skipped_ = 0;
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
    return SettingsLoad::kDamaged;
  }
  RecordReader r(bytes.subspan(sizeof kSignature));
  Values* current = nullptr;
  while (!r.at_end()) {
    uint8_t tag = 0;
    // The result needs no check: at_end was false, so one byte is left.
    r.u8(&tag);
    if (tag == kKeyTag) {
      std::u16string key;
      if (!r.name(&key)) return SettingsLoad::kDamaged;
      // A repeated key record selects the same map again, so its values join those read earlier.
      // The pointer stays valid while more keys are added because std::map does not move its
      // elements.
      current = &keys_[key];
      continue;
    }
    uint8_t type = 0;
    std::u16string name;
    size_t size = 0;
    std::span<const uint8_t> data;
    if (tag != kValueTag || !r.u8(&type) || !r.name(&name) || !r.u32(&size) || !r.take(size, &data)) {
      return SettingsLoad::kDamaged;
    }
    // A value that cannot be used is passed over; the records after it are read as usual.
    if (current == nullptr || !storable(type, size)) {
      // The record's data has already been consumed by take, so the reader stands at the next tag.
      ++skipped_;
      continue;
    }
    SettingValue& v = (*current)[name];
    v.type = static_cast<SettingType>(type);
    v.data.assign(data.begin(), data.end());
  }
  return SettingsLoad::kRead;
}

SettingsLoad SettingsStore::Load() {
  keys_.clear();
  changes_.clear();
  skipped_ = 0;
  if (path_.empty()) return SettingsLoad::kMissing;
  const SmallFile file = read_small_file(path_, kMaxFileBytes);
  // Missing and unreadable are kept apart for Save, which starts a new file in the first case and
  // refuses to write in the second.
  if (file.status == SmallFileStatus::kMissing) return SettingsLoad::kMissing;
  if (file.status != SmallFileStatus::kRead) return SettingsLoad::kUnreadable;
  return Decode(std::span(reinterpret_cast<const uint8_t*>(file.bytes.data()), file.bytes.size()));
}

void SettingsStore::Apply(const std::map<std::u16string, Changes, std::less<>>& changes) {
  for (const auto& [key, values] : changes) {
    // Indexing creates the key even when its change list is empty; this is how a key made by
    // CreateKey alone reaches the file.
    Values& held = keys_[key];
    for (const auto& [name, value] : values) {
      if (value) {
        held[name] = *value;
      } else {
        held.erase(name);
      }
    }
  }
}

bool SettingsStore::Save() {
  if (path_.empty()) return false;
  const size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && !make_folders(path_.substr(0, slash))) return false;
  // Held until Save returns, so it covers both the fresh read and the rename. The lock is on a
  // companion file because the rename puts a new file in place of the settings file, and a lock on
  // the old one would no longer exclude anybody.
  const FileLock lock(path_ + ".lock");
  if (!lock.locked()) return false;

  // What other stores saved since this one read the file, with this store's changes on top.
  SettingsStore merged(path_);
  const SettingsLoad read = merged.Load();
  // A file that is there but cannot be read is left alone rather than replaced.
  if (read == SettingsLoad::kUnreadable) return false;
  merged.Apply(changes_);
  // A file the reader would refuse is never written.
  const std::vector<uint8_t> bytes = merged.Encode();
  if (bytes.size() > kMaxFileBytes) return false;

  // The temporary file sits beside the target so that the rename stays on one file system.
  std::string temp = path_ + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the settings name is not switched to contents that
  // are still unwritten.
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The store now also shows what other processes saved. Pointers obtained from Find before this
  // point are no longer valid.
  keys_ = std::move(merged.keys_);
  changes_.clear();
  return true;
}

bool SettingsStore::HasKey(std::u16string_view key) const { return keys_.find(key) != keys_.end(); }

void SettingsStore::CreateKey(std::u16string_view key) {
  if (HasKey(key)) return;
  keys_.emplace(std::u16string(key), Values{});
  // An empty entry marks the key as changed, so has_changes reports it although no value was set.
  changes_.try_emplace(std::u16string(key));
}

const SettingValue* SettingsStore::Find(std::u16string_view key, std::u16string_view name) const {
  const auto k = keys_.find(key);
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.find(name);
  return v == k->second.end() ? nullptr : &v->second;
}

bool SettingsStore::Set(std::u16string_view key, std::u16string_view name, SettingType type,
                        std::span<const uint8_t> data) {
  if (!storable(static_cast<uint8_t>(type), data.size())) return false;
  if (const SettingValue* held = Find(key, name);
      held != nullptr && held->type == type && std::equal(data.begin(), data.end(), held->data.begin(), held->data.end())) {
    // Nothing is logged for an equal value, so the next Save keeps whatever the file holds for it
    // by then, even if another process changed it.
    return true;
  }
  CreateKey(key);
  SettingValue& v = keys_.find(key)->second[std::u16string(name)];
  v.type = type;
  v.data.assign(data.begin(), data.end());
  auto changed = changes_.try_emplace(std::u16string(key)).first;
  // Replaces an earlier pending change of the same value, a removal included; only the last one is
  // replayed.
  changed->second.insert_or_assign(std::u16string(name), v);
  return true;
}

bool SettingsStore::Remove(std::u16string_view key, std::u16string_view name) {
  const auto k = keys_.find(key);
  if (k == keys_.end()) return false;
  const auto v = k->second.find(name);
  if (v == k->second.end()) return false;
  k->second.erase(v);
  auto changed = changes_.try_emplace(std::u16string(key)).first;
  // The empty optional tells Apply to erase the value from the freshly read file, where it would
  // otherwise reappear. The key itself stays, even without values.
  changed->second.insert_or_assign(std::u16string(name), std::nullopt);
  return true;
}

std::optional<std::u16string> SettingsStore::ReadText(std::u16string_view key, std::u16string_view name) const {
  const SettingValue* v = Find(key, name);
  if (v == nullptr || !is_text_type(v->type)) return std::nullopt;
  const std::vector<uint8_t>& d = v->data;
  // Must come before the next test, which indexes the last two bytes.
  if (d.empty()) return std::u16string();
  if (d.size() % 2 != 0 || d.size() > 2 * kMaxTextUnits || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) {
    return std::nullopt;
  }
  std::u16string text;
  text.reserve(d.size() / 2 - 1);
  // Stops before the final zero unit: the six bytes 48 00 69 00 00 00 give the units 0x48 and
  // 0x69, "Hi".
  for (size_t i = 0; i + 2 < d.size(); i += 2) text.push_back(static_cast<char16_t>(d[i] | d[i + 1] << 8));
  // A zero unit inside the text ends it, as it ends the text a registry reader gets.
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

std::optional<uint32_t> SettingsStore::ReadNumber(std::u16string_view key, std::u16string_view name) const {
  const SettingValue* v = Find(key, name);
  if (v == nullptr || v->type != SettingType::kNumber || v->data.size() != 4) return std::nullopt;
  const std::vector<uint8_t>& d = v->data;
  return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

std::optional<std::vector<uint8_t>> SettingsStore::ReadBytes(std::u16string_view key, std::u16string_view name,
                                                             size_t max_size) const {
  const SettingValue* v = Find(key, name);
  // Bytes over max_size make the read fail; they are not cut to fit.
  if (v == nullptr || v->type != SettingType::kBytes || v->data.size() > max_size) return std::nullopt;
  return v->data;
}

bool SettingsStore::WriteText(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  // The terminating zero needs a unit too, so 999 units is the longest text accepted: 1000 units
  // with the zero, 2000 bytes.
  if (text.size() >= kMaxTextUnits) return false;
  std::vector<uint8_t> data;
  data.reserve(2 * (text.size() + 1));
  for (char16_t u : text) put_u16(data, u);
  put_u16(data, 0);
  return Set(key, name, SettingType::kText, data);
}

void SettingsStore::WriteNumber(std::u16string_view key, std::u16string_view name, uint32_t value) {
  std::vector<uint8_t> data;
  put_u32(data, value);
  Set(key, name, SettingType::kNumber, data);
}

bool SettingsStore::WriteBytes(std::u16string_view key, std::u16string_view name, std::span<const uint8_t> bytes) {
  return Set(key, name, SettingType::kBytes, bytes);
}

std::string default_settings_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/trelmoss/settings";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/trelmoss/settings";
  // With an empty path, Load reports a missing file and Save fails, so the settings last only for
  // this run.
  return {};
}

SettingsStore& user_settings() {
  // Checked on every call, so a store installed before the first use keeps the default file from
  // being read at all.
  if (g_installed != nullptr) return *g_installed;
  static SettingsStore* const store = [] {
    auto* s = new SettingsStore(default_settings_path());  // lives until the process ends
    s->Load();
    return s;
  }();
  return *store;
}

// The caller keeps ownership, and the store must live until another one or null is set.
void set_user_settings(SettingsStore* store) { g_installed = store; }

}  // namespace platform
