// test-label: engine
#include "db/base/config_profile.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/field_types.h"

namespace {

using qzd::config_get_int;
using qzd::config_get_string;
using qzd::config_profile_t;
using qzd::config_set;

TEST(ConfigProfile, TheProcessWideProfileIsEmpty) {
  config_profile_t* profile = config_profile_t::instance();
  EXPECT_EQ(profile->name(), u".cnf");
  EXPECT_EQ(config_profile_t::instance(), profile);
  const char16_t* section = qzd::server_itf_name();
  for (const char16_t* key : {u"PluginsFolder", u"Log.Number", u"Log1.Name", u"Client.Number"}) {
    EXPECT_TRUE(config_get_string(section, key).empty());
    EXPECT_EQ(config_get_int(section, key), 0);
  }
  // A null profile is accepted and simply has no sections.
  EXPECT_EQ(config_profile_t::find_section(nullptr, section), nullptr);
  // config_set does not create a missing section; it returns -1 and stores nothing.
  EXPECT_EQ(config_set(section, u"PluginsFolder", u"plugins"), -1);
  EXPECT_TRUE(config_get_string(section, u"PluginsFolder").empty());

  // free takes the address of a pointer, so null here means that no pointer was passed; instance()
  // must still give a usable profile afterwards.
  config_profile_t::free(nullptr);
  config_profile_t* again = config_profile_t::instance();
  EXPECT_EQ(again->name(), u".cnf");
  config_profile_t::free(&again);
  EXPECT_EQ(again, nullptr);
}

TEST(ConfigProfile, EntriesOfAFilledProfile) {
  auto* profile = new config_profile_t(u"test.cnf");
  ASSERT_NE(profile->add_section(u"qzd_srv"), nullptr);
  // Adding a name twice returns the section that is already there instead of a second one.
  EXPECT_EQ(profile->add_section(u"qzd_srv"), config_profile_t::find_section(profile, u"qzd_srv"));
  EXPECT_EQ(config_profile_t::find_section(profile, u"QZD_SRV"), nullptr);  // case-sensitive

  struct Row {
    const char16_t* value;
    int32_t number;
  };
  // A number is an optional sign and digits up to the first other character, so +5x gives 5 and
  // 12.5 gives 12. Text that does not start this way, even with just a blank in front, gives 0,
  // and values beyond 32 bits stop at INT32_MAX or INT32_MIN.
  const Row rows[] = {
      {u"42", 42},        {u"-7", -7},   {u"+5x", 5},  {u"x5", 0},
      {u"", 0},           {u" 5", 0},    {u"12.5", 12},
      {u"99999999999", INT32_MAX},       {u"-99999999999", INT32_MIN},
  };
  for (const Row& row : rows) {
    // Rewrites one key in every round, so this also shows that a new value replaces the old one.
    ASSERT_EQ(config_set(u"qzd_srv", u"Log.Number", row.value, nullptr, profile), 0);
    EXPECT_EQ(config_get_string(u"qzd_srv", u"Log.Number", profile), row.value);
    EXPECT_EQ(config_get_int(u"qzd_srv", u"Log.Number", profile), row.number)
        << "row " << (&row - rows);
  }

  ASSERT_EQ(config_set(u"qzd_srv", u"PluginsFolder", u"a", u"note", profile), 0);
  ASSERT_EQ(config_set(u"qzd_srv", u"PluginsFolder", u"b", nullptr, profile), 0);
  // Looks at the entry itself because config_get_string gives only the value, not the extra text.
  auto* entry = static_cast<qzd::config_entry_t*>(
      config_profile_t::find_section(profile, u"qzd_srv")->entries.get(u"PluginsFolder"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value, u"b");
  EXPECT_EQ(entry->extra, u"note");  // kept when no new extra text is given
  EXPECT_EQ(entry->key, u"PluginsFolder");

  EXPECT_EQ(config_set(u"other", u"k", u"v", nullptr, profile), -1);
  EXPECT_TRUE(config_get_string(u"qzd_srv", u"missing", profile).empty());
  EXPECT_TRUE(config_get_string(u"qzd_srv", u"Log.Number").empty());  // not the process-wide one

  config_profile_t::free(&profile);
  EXPECT_EQ(profile, nullptr);
}

}  // namespace
