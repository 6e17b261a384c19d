// The per-user settings store, in place of the registry the design keeps its settings in.
//
// A store holds keys (paths such as "SOFTWARE\...\CommonSettings\") and, under each key,
// named values of four types with the registry's meaning and byte layout: a text is its
// UTF-16 units, little-endian, followed by one zero unit; a number is 4 bytes,
// little-endian. Key paths and value names compare exactly: the program names them with
// fixed texts.
//
// The store lives in one file, by default $XDG_CONFIG_HOME/trelmoss/settings (or
// ~/.config/trelmoss/settings). `Save` writes the whole store to a temporary file in the same
// folder and renames it over the old one, so a crash never leaves a half-written file.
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
// length against the bytes left in the file and refuses a text longer than 1000 units (the
// most a reader of a text value accepts); at the first damaged record it stops and keeps
// what it read before.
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

  // A store in memory only: `Save` fails.
  SettingsStore() = default;
  // A store over the file at `path`; nothing is read until `Load`.
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Reads the file, replacing what the store holds.
  SettingsLoad Load();
  // Writes the whole store (creating the folder when missing) through a temporary file that
  // is renamed over the old one. False, leaving the old file as it was, when that fails or
  // the store has no file.
  bool Save() const;

  // The file form of the store, and its reader (which replaces what the store holds).
  std::vector<uint8_t> Encode() const;
  SettingsLoad Decode(std::span<const uint8_t> bytes);

  bool HasKey(std::u16string_view key) const;
  // Creates an empty key; an existing key is kept as it is.
  void CreateKey(std::u16string_view key);
  // The raw value, or null when the key or the value is missing.
  const SettingValue* Find(std::u16string_view key, std::u16string_view name) const;
  // Stores a raw value, creating the key when missing.
  void Set(std::u16string_view key, std::u16string_view name, SettingType type, std::span<const uint8_t> data);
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
  // type 4, bytes as type 3.
  void WriteText(std::u16string_view key, std::u16string_view name, std::u16string_view text);
  void WriteNumber(std::u16string_view key, std::u16string_view name, uint32_t value);
  void WriteBytes(std::u16string_view key, std::u16string_view name, std::span<const uint8_t> bytes);

 private:
  using Values = std::map<std::u16string, SettingValue, std::less<>>;
  std::map<std::u16string, Values, std::less<>> keys_;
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
