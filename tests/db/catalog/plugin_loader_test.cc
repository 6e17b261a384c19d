// test-label: catalog
// Plug-ins named by a test-filled profile, loaded from a private folder: the plug-in is
// initialised once with a lookup that finds the engine's resources, loads are counted per
// library, a library without the plug-in export is refused and unloaded, and every name or
// file outside the folder's rules is refused without loading anything.
#include "db/catalog/plugin_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/field_types.h"
#include "db/base/config_profile.h"
#include "db/catalog/engine_start.h"
#include "platform/program_path.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

struct plugin_state_t {
  int initialize_calls;
  int lookups_found;
};

// What the counting plug-in published through the resources, or null before its first
// initialisation in this run of the engine.
std::optional<plugin_state_t> plugin_state() {
  auto answer = reinterpret_cast<const int* (*)()>(qzd::vm_slot_lookup(u"test_plugin", u"state"));
  if (!answer) return std::nullopt;
  const int* counts = answer();
  return plugin_state_t{counts[0], counts[1]};
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Copies a built module with the given mode, whatever the umask and the build tree's modes.
void copy_module(const std::string& from, const std::string& to, mode_t mode) {
  const storage_test::bytes_t bytes = storage_test::read_bytes(from);
  ASSERT_FALSE(bytes.empty()) << from;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << to;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

void make_folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A private folder "plugins" (0700) with the modules and the traps beside and inside it:
//   plugins/counting.so   the plug-in          plugins/plain.so    no plug-in export
//   plugins/shared.so     group-writable copy  plugins/link.so     link to ../outside.so
//   plugins/fifo.so       a FIFO               plugins/dir.so      a folder
//   plugins/sub/counting.so                    outside.so          copy beside the folder
//   open/counting.so      copy inside a group-writable folder
class PluginFolder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir_.file("").c_str(), 0700), 0);
    folder = dir_.file("plugins");
    make_folder(folder, 0700);
    copy_module(COUNTING_PLUGIN, folder + "/counting.so", 0600);
    copy_module(PLAIN_MODULE, folder + "/plain.so", 0600);
    copy_module(COUNTING_PLUGIN, folder + "/shared.so", 0620);
    copy_module(COUNTING_PLUGIN, dir_.file("outside.so"), 0600);
    ASSERT_EQ(::symlink("../outside.so", (folder + "/link.so").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/fifo.so").c_str(), 0600), 0);
    make_folder(folder + "/dir.so", 0700);
    make_folder(folder + "/sub", 0700);
    copy_module(COUNTING_PLUGIN, folder + "/sub/counting.so", 0600);
    open_folder = dir_.file("open");
    make_folder(open_folder, 0770);
    copy_module(COUNTING_PLUGIN, open_folder + "/counting.so", 0600);

    ASSERT_EQ(qzd::engine_start(), 0);
    qzd::plugin_shutdown();  // started on the empty process-wide profile; restarted per case
  }
  void TearDown() override {
    qzd::plugin_shutdown();
    qzd::engine_stop_clients();
    qzd::engine_stop();
  }

  // A profile with the engine's section: the folder and the sources in order.
  static qzd::config_profile_t* profile_for(const std::u16string& plugins_folder,
                                            const std::vector<std::u16string>& sources) {
    auto* profile = new qzd::config_profile_t(u"test");
    profile->add_section(qzd::server_itf_name());
    auto set = [&](const std::u16string& key, const std::u16string& value) {
      EXPECT_EQ(qzd::config_set(qzd::server_itf_name(), key.c_str(), value.c_str(), nullptr, profile), 0);
    };
    if (!plugins_folder.empty()) set(u"PluginsFolder", plugins_folder);
    set(u"Plugins.Number", wide(std::to_string(sources.size())));
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::u16string entry = u"Plugin" + wide(std::to_string(i + 1));
      set(entry + u".Source", sources[i]);
      set(entry + u".Name", u"plug-in " + wide(std::to_string(i + 1)));
    }
    return profile;
  }

  // Whether a library file is mapped in this process (never opens a FIFO or a folder).
  static bool loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  }

  std::string folder;
  std::string open_folder;

 private:
  storage_test::temp_dir_t dir_;
};

TEST_F(PluginFolder, PluginsLoadOnlyFromThePrivateFolderByPlainName) {
  struct case_t {
    const char* what;
    bool open_folder;                    // the group-writable folder instead of the private one
    std::vector<std::u16string> sources;  // loaded in order (each answers 0, or -1 when refused)
    int initialize_calls;                // plugin_initialize calls this case adds
    std::vector<int32_t> uses;           // use count of each source's record, -1: none
    std::string message;                 // printed for the last source ("" none)
  };
  const case_t cases[] = {
      {"a plug-in", false, {u"counting"}, 1, {1}, ""},
      {"loaded twice", false, {u"counting", u"counting"}, 1, {2, 2}, ""},
      {"no plug-in export", false, {u"plain"}, 0, {-1}, "shared library is not plugable: %s/plain.so"},
      {"a missing file", false, {u"missing"}, 0, {-1}, "Cant dlopen '%s/missing.so'"},
      {"a parent folder", false, {u"../outside"}, 0, {-1}, "Cant dlopen '%s/../outside.so'"},
      {"a subfolder", false, {u"sub/counting"}, 0, {-1}, "Cant dlopen '%s/sub/counting.so'"},
      {"a backslash", false, {u"sub\\counting"}, 0, {-1}, "Cant dlopen '%s/sub\\counting.so'"},
      {"an empty name", false, {u""}, 0, {-1}, "Cant dlopen '%s/.so'"},
      {"a group-writable file", false, {u"shared"}, 0, {-1}, "Cant dlopen '%s/shared.so'"},
      {"a link out of the folder", false, {u"link"}, 0, {-1}, "Cant dlopen '%s/link.so'"},
      {"a FIFO", false, {u"fifo"}, 0, {-1}, "Cant dlopen '%s/fifo.so'"},
      {"a folder", false, {u"dir"}, 0, {-1}, "Cant dlopen '%s/dir.so'"},
      {"a group-writable folder", true, {u"counting"}, 0, {-1}, "Cant dlopen '%s/counting.so'"},
  };
  int calls_so_far = 0;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string used_folder = c.open_folder ? open_folder : folder;
    qzd::config_profile_t* profile = profile_for(wide(used_folder), {});
    ASSERT_EQ(qzd::plugin_startup(profile), 0);
    EXPECT_EQ(qzd::plugin_folder(), wide(used_folder));
    testing::internal::CaptureStderr();
    for (const std::u16string& source : c.sources)
      EXPECT_EQ(qzd::plugin_load(source.c_str(), u"name"), c.uses.back() > 0 ? 0 : -1);
    const std::string printed = testing::internal::GetCapturedStderr();

    int32_t records = 0;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      const int32_t uses = qzd::plugin_uses(wide(used_folder) + u"/" + c.sources[i] + u".so");
      EXPECT_EQ(uses, c.uses[i]) << i;
      if (uses > 0 && (i == 0 || c.sources[i] != c.sources[i - 1])) ++records;
    }
    EXPECT_EQ(qzd::plugin_count(), records);
    if (c.message.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      std::string expected = c.message;
      expected.replace(expected.find("%s"), 2, used_folder);
      EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    }

    calls_so_far += c.initialize_calls;
    const std::optional<plugin_state_t> state = plugin_state();
    ASSERT_TRUE(state) << "the plug-in was never initialised";
    EXPECT_EQ(state->initialize_calls, calls_so_far);
    EXPECT_EQ(state->lookups_found, calls_so_far) << "the lookup did not find InstantiateInterface";
    // No copy of a module outside the rules was ever mapped.
    for (const char* copy : {"/shared.so", "/sub/counting.so"}) EXPECT_FALSE(loaded(folder + copy)) << copy;
    EXPECT_FALSE(loaded(open_folder + "/counting.so"));
    EXPECT_FALSE(loaded(folder + "/../outside.so"));

    qzd::plugin_shutdown();
    EXPECT_EQ(qzd::plugin_count(), 0);
    qzd::config_profile_t::free(&profile);
  }
  // The module without the export was unloaded again.
  EXPECT_FALSE(loaded(folder + "/plain.so"));
}

TEST_F(PluginFolder, TheFolderIsSettledFromTheProgramsFolder) {
  const std::optional<std::string> program = platform::program_path();
  ASSERT_TRUE(program);
  const std::string program_folder = std::filesystem::path(*program).parent_path().string();

  // No folder: the program's, written back into the profile.
  qzd::config_profile_t* profile = profile_for(u"", {});
  ASSERT_EQ(qzd::plugin_startup(profile), 0);
  EXPECT_EQ(qzd::plugin_folder(), wide(program_folder));
  EXPECT_EQ(std::u16string(qzd::config_get_string(qzd::server_itf_name(), u"PluginsFolder", profile).c_str()),
            wide(program_folder));
  EXPECT_EQ(qzd::plugin_startup(profile), -1) << "a second start is refused";
  qzd::plugin_shutdown();
  qzd::config_profile_t::free(&profile);

  // A relative folder lies below the program's folder, and the plug-in loads from there.
  const std::string relative = std::filesystem::relative(folder, program_folder).string();
  ASSERT_NE(relative.front(), '/');
  profile = profile_for(wide(relative), {u"counting"});
  testing::internal::CaptureStderr();
  ASSERT_EQ(qzd::plugin_startup(profile), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::u16string settled = wide(program_folder + "/" + relative);
  EXPECT_EQ(qzd::plugin_folder(), settled);
  EXPECT_EQ(qzd::plugin_uses(settled + u"/counting.so"), 1);
  qzd::plugin_shutdown();
  qzd::config_profile_t::free(&profile);
}

TEST_F(PluginFolder, TheEmptyProcessWideProfileLoadsNothing) {
  // The process-wide profile has no section, so the folder written back does not take and
  // stays empty: no library can be named, not even one that exists.
  ASSERT_EQ(qzd::plugin_startup(), 0);
  EXPECT_EQ(qzd::plugin_folder(), u"");
  EXPECT_EQ(qzd::plugin_count(), 0);
  EXPECT_EQ(qzd::config_profile_t::find_section(nullptr, qzd::server_itf_name()), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::plugin_load(u"counting", u"counting"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cant dlopen '/counting.so'"), std::string::npos);
  EXPECT_EQ(qzd::plugin_count(), 0);
  // Without a start nothing loads at all.
  qzd::plugin_shutdown();
  EXPECT_EQ(qzd::plugin_load(u"counting", u"counting"), -1);
}

}  // namespace
