// The per-user settings store, in place of the registry the design keeps its settings in.
//
// A store holds keys (paths such as "SOFTWARE\...\CommonSettings\") and, under each key,
// named values of four types with the registry's meaning and byte layout: a text is its
// UTF-16 units, little-endian, followed by one zero unit; a number is 4 bytes,
// little-endian. Key paths and value names compare exactly: the program names them with
// fixed texts.
//
// The store lives in one file, by default $XDG_CONFIG_HOME/trelmoss/settings (or
// ~/.config/trelmoss/settings). Several viewers may share the file: a store remembers which
// values this run changed, and `Save` takes an advisory lock (on the file's ".lock"
// companion), reads the file afresh, applies only those changes to it and writes the result
// to a temporary file in the same folder that is renamed over the old one. So one viewer's
// save never drops what another saved meanwhile, and a crash never leaves a half-written file.
// The file is read only when it is a regular file of at most `kMaxFileBytes`.
//
// File layout (all numbers little-endian):
//
//   offset  width  field
//   0       8      signature "TRMSTNG" and version byte 1
//   8       ...    records, one after another to the end of the file:
//
//   key record                          value record (belongs to the last key record)
//   1   tag 'K'                         1   tag 'V'
//   2   n, bytes of the key path        1   type: 1 text, 2 expandable text, 3 bytes, 4 number
//   n   key path, UTF-8                 2   n, bytes of the value name
//                                       n   value name, UTF-8
//                                       4   m, bytes of the data
//                                       m   data
//
// A later record of the same key or value replaces an earlier one. The reader checks every
// length against the bytes left in the file. A value it cannot use (a text longer than 1000
// units, the most a reader of a text value accepts; bytes longer than `kMaxValueBytes`; an
// unknown type; a value before any key) is skipped and the reading goes on with the next
// record; at the first record whose lengths do not fit the file it stops and keeps what it
// read before. The writers refuse what the reader would skip.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value types, numbered as the registry numbers them.
enum class SettingType : uint8_t {
  kText = 1,        // REG_SZ
  kExpandText = 2,  // REG_EXPAND_SZ (never expanded)
  kBytes = 3,       // REG_BINARY
  kNumber = 4,      // REG_DWORD
};

struct SettingValue {
  SettingType type = SettingType::kBytes;
  std::vector<uint8_t> data;
};

enum class SettingsLoad {
  kRead,        // the file was read whole
  kMissing,     // there is no file: the store is empty
  kDamaged,     // the file is damaged: the store holds what came before the damage
  kUnreadable,  // the file exists but cannot be read: the store is empty
};

class SettingsStore {
 public:
  // Units a text value may hold, its terminating zero included.
  static constexpr size_t kMaxTextUnits = 1000;
  // Bytes a value of type bytes may hold.
  static constexpr size_t kMaxValueBytes = 64 * 1024;
  // The largest settings file read.
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

  // A store in memory only: `Save` fails.
  SettingsStore() = default;
  // A store over the file at `path`; nothing is read until `Load`.
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Reads the file, replacing what the store holds and forgetting its changes.
  SettingsLoad Load();
  // Under the file's lock: reads the file again, applies the values this store changed since
  // it was loaded or last saved (and only those), writes the result through a temporary file
  // that is renamed over the old one (creating the folder when missing) and makes it the
  // store's contents. False, leaving the old file as it was and the changes pending, when
  // that fails, when the file is there but cannot be read (not a regular file, too large),
  // when the result would be larger than `kMaxFileBytes`, or when the store has no file.
  bool Save();

  // The file form of the store, and its reader (which replaces what the store holds).
  std::vector<uint8_t> Encode() const;
  SettingsLoad Decode(std::span<const uint8_t> bytes);
  // Values the last `Decode` or `Load` skipped as unusable.
  size_t skipped_values() const { return skipped_; }
  // True when the store holds changes not yet saved.
  bool has_changes() const { return !changes_.empty(); }

  bool HasKey(std::u16string_view key) const;
  // Creates an empty key; an existing key is kept as it is.
  void CreateKey(std::u16string_view key);
  // The raw value, or null when the key or the value is missing.
  const SettingValue* Find(std::u16string_view key, std::u16string_view name) const;
  // Stores a raw value, creating the key when missing; a value equal to the one held is no
  // change. False, storing nothing, for a value the reader would skip (see above).
  bool Set(std::u16string_view key, std::u16string_view name, SettingType type, std::span<const uint8_t> data);
  bool Remove(std::u16string_view key, std::u16string_view name);

  // Typed reads, with the rules a registry reader applies. A text must be of type 1 or 2,
  // an even number of bytes ending in a zero unit (or no bytes at all: the empty text) and
  // at most `kMaxTextUnits` units with that zero; a number must be type 4 of 4 bytes; bytes
  // must be type 3 of at most `max_size` bytes. Anything else, a missing value included, is
  // a failed read.
  std::optional<std::u16string> ReadText(std::u16string_view key, std::u16string_view name) const;
  std::optional<uint32_t> ReadNumber(std::u16string_view key, std::u16string_view name) const;
  std::optional<std::vector<uint8_t>> ReadBytes(std::u16string_view key, std::u16string_view name,
                                                size_t max_size) const;

  // Typed writes: a text as type 1 with its zero unit (2 x (units + 1) bytes), a number as
  // type 4, bytes as type 3. False, keeping the value held, for a text of `kMaxTextUnits`
  // units or more or bytes over `kMaxValueBytes`.
  bool WriteText(std::u16string_view key, std::u16string_view name, std::u16string_view text);
  void WriteNumber(std::u16string_view key, std::u16string_view name, uint32_t value);
  bool WriteBytes(std::u16string_view key, std::u16string_view name, std::span<const uint8_t> bytes);

 private:
  using Values = std::map<std::u16string, SettingValue, std::less<>>;
  // A change of one value: the new value, or nothing for a removed one.
  using Changes = std::map<std::u16string, std::optional<SettingValue>, std::less<>>;
  void Apply(const std::map<std::u16string, Changes, std::less<>>& changes);

  std::map<std::u16string, Values, std::less<>> keys_;
  // The keys this store created or changed values of, since it was loaded or saved.
  std::map<std::u16string, Changes, std::less<>> changes_;
  size_t skipped_ = 0;
  std::string path_;
};

// $XDG_CONFIG_HOME/trelmoss/settings when that variable holds an absolute path, else
// $HOME/.config/trelmoss/settings; empty when neither is known.
std::string default_settings_path();

// The process-wide store of the program's settings: a store over `default_settings_path`,
// read on first use. Used on the user-interface thread only.
SettingsStore& user_settings();
// Makes `store` the process-wide store (tests); null returns to the default one.
void set_user_settings(SettingsStore* store);

}  // namespace platform
