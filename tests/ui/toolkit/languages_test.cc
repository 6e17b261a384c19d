// test-label: ui
#include "ui/toolkit/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;
using Calls = std::vector<std::string>;

// Looks the key up in the language current at the time of the call, so a test must select the
// language first. The copy into a std::string can be kept after another language is selected, and
// the expected texts are compared with it as UTF-8 bytes.
std::string tr(const char* key) { return translate(key).narrow(); }

// Each start replays what the program does on launch against a settings store and a recording
// script host: hook_.calls receives "lang <name>" and then "locale <locale>" when a language is
// announced. Tests that care about later calls clear that list themselves.
class LanguagesTest : public toolkit_test::ToolkitTest {
 protected:
  // Starts the toolkit with the stored language setting `stored` (none when null).
  void start_with(const char16_t* stored) {
    // A new store on the same path drops the values an earlier start wrote. Without it the
    // "missing" case below, which runs after "de" was stored, would still find "de".
    store_ = platform::SettingsStore(store_.path());
    if (stored != nullptr) store_.WriteText(settings_common_key(), u"KeyLangName", stored);
    // Cleared just before the load, so the list then holds what this start announced and nothing
    // older.
    hook_.calls.clear();
    // Loading the skin also loads the languages and selects the stored one, so the setting has to
    // be in the store before this call.
    load_skin(no_skin_file());
  }
};

TEST_F(LanguagesTest, BuiltInLanguagesLoadInOrder) {
  start_with(nullptr);
  const Languages& l = languages();
  // Both sizes are asserted, not just expected, because the loop below indexes entries 0 to 2 of
  // infos.
  ASSERT_EQ(l.infos.size(), 3u);
  ASSERT_EQ(l.texts.size(), 3u);
  struct Case {
    const char* name;
    const char* browse_name;
    const char* locale;
  };
  // The order is part of the contract: other tests select by index, 0 for English, 1 for Russian
  // and 2 for Portuguese. The escapes are the UTF-8 bytes of the native names.
  const Case cases[] = {{"en", "English", "en-US"},
                        {"ru", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "ru-RU"},
                        {"pt", "Portugu\xC3\xAAs Brasileiro", "pt-BR"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(l.infos[i].name.narrow()), cases[i].name);
    EXPECT_EQ(std::string(l.infos[i].browse_name.narrow()), cases[i].browse_name);
    EXPECT_EQ(std::string(l.infos[i].locale.narrow()), cases[i].locale);
  }
  EXPECT_EQ(l.current, 0u);
  // With nothing stored, language 0 is still announced to the script host, its name before its
  // locale.
  EXPECT_EQ(hook_.calls, (Calls{"lang en", "locale en-US"}));
  EXPECT_EQ(tr("button_ok"), "OK");
  EXPECT_EQ(tr("gotoxy_error_header"), "Error with input");
  EXPECT_EQ(tr("props_bm_no_com"), "");  // no entry holds it
  EXPECT_EQ(tr("cm"), "cm");            // listed twice: the first stands
}

TEST_F(LanguagesTest, EveryLanguageHoldsEveryEnglishKeyWithItsPlaceholdersAndBlanks) {
  start_with(nullptr);
  const Languages& l = languages();
  // Starts at 1 because language 0 is the English text the others are measured against.
  for (size_t i = 1; i < l.texts.size(); ++i) {
    const std::string name = l.infos[i].name.narrow();
    EXPECT_EQ(l.texts[i].size(), l.texts[0].size()) << name;
    for (const auto& [key, english] : l.texts[0]) {
      const std::string k = key.narrow();
      const auto found = l.texts[i].find(key);
      // A key the English file holds and a translation lacks shows the user an empty text.
      if (found == l.texts[i].end()) {
        // Reports and goes on, so one run lists all the missing keys; the skip also keeps the
        // lines below from reading through an end iterator.
        ADD_FAILURE() << name << " lacks the key " << k;
        continue;
      }
      // Formatting placeholders and the trailing blanks the code appends to survive.
      const std::u16string_view en = english.view(), text = found->second.view();
      // Compares whether a placeholder occurs in both texts, not how often or in what order. A
      // text with "%d" in English fails when its translation has none, and also the other way
      // round.
      EXPECT_EQ(en.find(u"%d") != en.npos, text.find(u"%d") != text.npos) << name << " " << k;
      EXPECT_EQ(en.find(u"%s") != en.npos, text.find(u"%s") != text.npos) << name << " " << k;
      EXPECT_EQ(!en.empty() && en.back() == u' ', !text.empty() && text.back() == u' ') << name << " " << k;
      EXPECT_EQ(en.empty(), text.empty()) << name << " " << k;
    }
    // The loop above finds English keys that a translation lacks; this one finds extra keys, so
    // that a misspelt key is named and does not just show up as a difference in size.
    for (const auto& [key, text] : l.texts[i])
      EXPECT_TRUE(l.texts[0].count(key)) << name << " holds a key English lacks: " << key.narrow();
  }
}

TEST_F(LanguagesTest, EveryLanguageNamesThePushpinCardsFieldsAndThePoint) {
  start_with(nullptr);
  Languages& l = languages();
  for (uint32_t i = 0; i < 3; ++i) {
    l.Select(i);
    for (const char* key : {"bookmark_lat", "bookmark_lon", "bookmark_creation_date", "bookmark_update_date", "pt",
                            "button_cancel"})
      EXPECT_FALSE(tr(key).empty()) << i << " " << key;
  }
  // The loop ends with language 2 selected, and these two expected texts rely on that; they must
  // stay after it, with no other selection between.
  EXPECT_EQ(tr("gps_wnd_check_port"), "Verificando a porta ");
  EXPECT_EQ(tr("bookmark_creation_date"), "Data de cria\xC3\xA7\xC3\xA3o");
}

// The messages the program builds from keys (pushpin files, the start-up notice, the file
// chooser's types, printing): every language holds each in its own words, with the "%s" of
// the English text where it has one.
TEST_F(LanguagesTest, EveryMessageKeyIsInEveryLanguageInItsOwnWords) {
  start_with(nullptr);
  Languages& l = languages();
  // The order matters at the end of the test, where entries 1 and 10 are compared with fixed
  // English texts. A key inserted before "file_chooser_kml_files" shifts those positions.
  constexpr const char* kMessageKeys[] = {
      "pins_cannot_open_file", "pins_cannot_read_xml",      "pins_kml_too_large",        "pins_no_kml_in_kmz",
      "pins_no_placemarks",    "pins_all_out_of_range",     "pins_cannot_write_file",    "pins_no_display_transformation",
      "pins_file_failed",      "pushpin_table_moved_aside", "file_chooser_kml_files",    "file_chooser_kmz_files",
      "print_error_no_folder", "print_error_denied",        "print_error_disk_full",     "print_error_write",
      "print_error_memory",    "print_error_failed",        "props_bm_import_skipped_one", "mb_error_header",
      "map_layer_damaged",     "map_layer_not_opened",      "print_error_no_name",       "print_error_is_folder",
      "print_error_not_a_file", "map_open_damaged",         "map_open_cut_short",        "map_search_index_damaged",
      "map_feature_unreadable", "search_result_name_unreadable", "output_cannot_write", "output_no_space",
      "output_too_large",      "output_permission",         "output_read_only",          "output_no_reader",
      "map_name_unreadable",   "output_socket",             "output_no_device",          "output_progress",
      "pins_import_failed",    "pins_export_failed",        "props_bm_exported_one",     "props_bm_exported_many",
      "props_bm_imported_one", "props_bm_imported_many", "card_value_unreadable"};
  // Indexed by language, then by key position. All texts are gathered before any is compared,
  // because a lookup answers for the current language and the checks need English and a
  // translation side by side.
  std::vector<std::vector<std::string>> texts(l.infos.size());
  for (uint32_t i = 0; i < l.infos.size(); ++i) {
    l.Select(i);
    for (const char* key : kMessageKeys) texts[i].push_back(tr(key));
  }
  l.Select(0);
  ASSERT_EQ(texts.size(), 3u);
  for (size_t k = 0; k < std::size(kMessageKeys); ++k) {
    const std::string& en = texts[0][k];
    EXPECT_FALSE(en.empty()) << kMessageKeys[k];
    for (size_t i = 1; i < texts.size(); ++i) {
      EXPECT_FALSE(texts[i][k].empty()) << i << " " << kMessageKeys[k];
      // A translation identical to the English counts as not translated, so a key whose wording is
      // rightly the same in two languages does not belong in this list.
      EXPECT_NE(texts[i][k], en) << i << " " << kMessageKeys[k];
      EXPECT_EQ(en.find("%s") != std::string::npos, texts[i][k].find("%s") != std::string::npos)
          << i << " " << kMessageKeys[k];
    }
  }
  // The English texts are the messages as the tools print them.
  EXPECT_EQ(texts[0][1], "Cannot read xml");
  EXPECT_EQ(texts[0][10], "kml files (*.kml)");
}

// What a box says of a damaged map is a sentence of the user's language, whole: it starts
// with a capital, ends with a full stop, and leaves no place for the engine's own words (only
// a layer's name goes in).
TEST_F(LanguagesTest, DamageMessagesAreWholeSentencesWithNoPlaceForTheEnginesWords) {
  start_with(nullptr);
  Languages& l = languages();
  struct key_t {
    const char* key;
    bool names_layer;  // its "%s" takes the layer's name
  };
  constexpr key_t kKeys[] = {{"map_open_damaged", false},      {"map_open_cut_short", false},
                             {"map_search_index_damaged", false}, {"map_layer_damaged", true},
                             {"map_layer_not_opened", true},   {"map_feature_unreadable", true},
                             {"map_name_unreadable", true}};
  for (uint32_t i = 0; i < l.infos.size(); ++i) {
    l.Select(i);
    for (const key_t& k : kKeys) {
      // Copied within the statement, so the checks below do not depend on how long the looked-up
      // text lives.
      const std::u16string text(translate(k.key).view());
      SCOPED_TRACE(std::to_string(i) + " " + k.key + ": " + tr(k.key));
      // Must stop the test here: front() and back() on an empty string are undefined.
      ASSERT_FALSE(text.empty());
      const char16_t first = text.front();
      // Accepts A to Z and the Cyrillic capitals U+0410 to U+042F. Accented Latin capitals are not
      // accepted here, though the next test takes them.
      EXPECT_TRUE((first >= u'A' && first <= u'Z') || (first >= 0x410 && first <= 0x42F)) << "a capital first";
      EXPECT_EQ(text.back(), u'.');
      // Works both ways: a layer message without "%s" fails, and so does a "%s" in a message that
      // names no layer.
      EXPECT_EQ(text.find(u"%s") != std::u16string::npos, k.names_layer);
      // A bracketed placeholder is refused even where a layer's name is expected, since the name
      // belongs in the sentence itself.
      EXPECT_EQ(text.find(u"(%s)"), std::u16string::npos);
    }
  }
  l.Select(0);
}

// The boxes of exports, imports and prints are sentences in every language, as the newer
// ones are: a capital (or an opening quote, or the count) first, a full stop last, the
// file's "%s" where it names one.
TEST_F(LanguagesTest, TheBoxesOfExportsImportsAndPrintsAreWholeSentences) {
  start_with(nullptr);
  Languages& l = languages();
  struct key_t {
    const char* key;
    bool names_file;
  };
  // The flag says whether the message names a file. The counted messages carry false because they
  // hold a number, not a name; "output_progress" and "output_progress_file" are the same notice
  // without and with the file.
  constexpr key_t kKeys[] = {
      {"print_error_no_folder", true},     {"print_error_denied", true},         {"print_error_disk_full", true},
      {"print_error_write", true},         {"print_error_memory", false},        {"print_error_failed", false},
      {"print_error_no_name", false},      {"print_error_is_folder", true},      {"print_error_not_a_file", true},
      {"props_bm_exported_one", false},    {"props_bm_exported_few", false},     {"props_bm_exported_many", false},
      {"props_bm_imported_one", false},    {"props_bm_imported_few", false},     {"props_bm_imported_many", false},
      {"props_bm_import_skipped_one", false}, {"props_bm_import_skipped_many", false},
      {"props_bm_import_cut_one", false},  {"props_bm_import_cut_many", false},  {"output_socket", false},
      {"output_no_device", false},         {"output_progress", false},            {"pins_import_failed", true},
      {"pins_export_failed", true},        {"output_progress_file", true}};
  for (uint32_t i = 0; i < l.infos.size(); ++i) {
    l.Select(i);
    for (const key_t& k : kKeys) {
      const std::u16string text(translate(k.key).view());
      SCOPED_TRACE(std::to_string(i) + " " + k.key + ": " + tr(k.key));
      ASSERT_FALSE(text.empty());
      const char16_t first = text.front();
      // The raw text is examined before formatting, so a message that opens with its count still
      // begins with "%d". Also accepted are the range U+00C0 to U+00DE for accented Latin
      // capitals, and the two opening quotation marks.
      EXPECT_TRUE((first >= u'A' && first <= u'Z') || (first >= 0xC0 && first <= 0xDE) ||
                  (first >= 0x410 && first <= 0x42F) || first == u'\u201C' ||
                  first == u'\u00AB' || text.starts_with(u"%d"))
          << "a capital first";
      EXPECT_EQ(text.back(), u'.');
      EXPECT_EQ(text.find(u"%s") != std::u16string::npos, k.names_file);
    }
  }
  l.Select(0);
}

// A file that could not be written is told in the user's language with its name and, for
// the reasons a user can act on, the reason's own sentence; never the system's English.
TEST_F(LanguagesTest, AFailedWriteIsToldWithTheFileAndItsReasonInTheUsersLanguage) {
  start_with(nullptr);
  Languages& l = languages();
  struct reason_t {
    int error;
    const char* key;  // nullptr: no sentence of ours
  };
  // ENOSPC and EDQUOT share one sentence, as both mean there is no room left. For ENXIO and EIO
  // the expected text is the first sentence alone.
  constexpr reason_t kReasons[] = {{ENOSPC, "output_no_space"},      {EDQUOT, "output_no_space"},
                                   {EFBIG, "output_too_large"},      {EACCES, "output_permission"},
                                   {EROFS, "output_read_only"},      {ENXIO, nullptr},
                                   {EPIPE, "output_no_reader"},      {EIO, nullptr}};
  // (No file is at the path: ENXIO, "no reader", is told only of a pipe.)
  const std::string path = "/home/ana/pins.kml";
  for (uint32_t i = 0; i < l.infos.size(); ++i) {
    l.Select(i);
    for (const reason_t& r : kReasons) {
      SCOPED_TRACE(std::to_string(i) + " " + std::strerror(r.error));
      const std::string text = output_failure_text(path, r.error).narrow();
      std::string expected = tr("output_cannot_write");
      // Replaces the two characters of "%s" with the path. If a translation lost its "%s", find
      // would return npos and replace would throw std::out_of_range, failing the test.
      expected.replace(expected.find("%s"), 2, path);
      // For ENOSPC the whole text is the filled "output_cannot_write", one blank, then
      // "output_no_space", all in the selected language.
      if (r.key != nullptr) expected += std::string(" ") + tr(r.key);
      EXPECT_EQ(text, expected);
      EXPECT_EQ(text.find(std::strerror(r.error)), std::string::npos);
    }
  }
  l.Select(0);
}

// With three languages, index 5 is out of range: current stays 1, yet the script host hears "ru"
// and its locale a second time.
TEST_F(LanguagesTest, SelectOutOfRangeKeepsTheIndexAndTellsTheScriptHostAgain) {
  start_with(nullptr);
  Languages& l = languages();
  l.Select(1);
  // Drops the calls of the start and of Select(1), so that what follows comes from the
  // out-of-range call alone.
  hook_.calls.clear();
  l.Select(5);
  EXPECT_EQ(l.current, 1u);
  EXPECT_EQ(hook_.calls, (Calls{"lang ru", "locale ru-RU"}));
  EXPECT_EQ(std::string(current_language_name().narrow()), "ru");
}

TEST_F(LanguagesTest, SelectByNameIsCaseExact) {
  start_with(nullptr);
  Languages& l = languages();
  hook_.calls.clear();
  // An unmatched name does nothing at all, unlike an index out of range, which announces the
  // current language again.
  l.SelectByName(str_t(u"RU"));
  EXPECT_EQ(l.current, 0u);
  EXPECT_TRUE(hook_.calls.empty());
  l.SelectByName(str_t(u"pt"));
  EXPECT_EQ(l.current, 2u);
  EXPECT_EQ(hook_.calls, (Calls{"lang pt", "locale pt-BR"}));
}

TEST_F(LanguagesTest, StoredLanguageIsSelectedAtStart) {
  struct Case {
    const char* name;
    const char16_t* stored;  // null: no value
    uint32_t current;
    Calls calls;
  };
  // Index 0 is reached in two ways. A stored name that matches nothing, "RU" or "de", leaves it
  // unannounced, while a missing value selects language 0 and announces it.
  const Case cases[] = {
      {"ru", u"ru", 1, {"lang ru", "locale ru-RU"}},
      {"other case", u"RU", 0, {}},
      {"unknown", u"de", 0, {}},
      {"missing", nullptr, 0, {"lang en", "locale en-US"}},
  };
  for (const Case& c : cases) {
    start_with(c.stored);
    EXPECT_EQ(languages().current, c.current) << c.name;
    EXPECT_EQ(hook_.calls, c.calls) << c.name;
  }

  // A value that is not a readable text selects language 0.
  store_ = platform::SettingsStore(store_.path());
  // Done by hand because start_with can store only a text. The value has the right name but the
  // wrong type, and is treated like a missing one.
  store_.WriteNumber(settings_common_key(), u"KeyLangName", 1);
  hook_.calls.clear();
  load_skin(no_skin_file());
  EXPECT_EQ(languages().current, 0u);
  EXPECT_EQ(hook_.calls, (Calls{"lang en", "locale en-US"}));
}

TEST_F(LanguagesTest, ChosenLanguageSurvivesARestart) {
  start_with(nullptr);
  languages().Select(2);
  // Puts the current language into the settings and writes the file, which the second half of the
  // test reads back.
  ASSERT_TRUE(save_language_setting());

  const platform::SettingValue* v = store_.Find(settings_common_key(), u"KeyLangName");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, platform::SettingType::kText);
  // The name is stored, not the index, as UTF-16 with the low byte first: two units of two bytes
  // and a two-byte zero make six bytes.
  EXPECT_EQ(v->data, (std::vector<uint8_t>{'p', 0, 't', 0, 0, 0}));  // two units and the zero

  // The next start reads the file anew.
  store_ = platform::SettingsStore(store_.path());
  // Creating a store does not read its file, so Load is called here; start_with would begin with
  // an empty store and lose the saved choice.
  ASSERT_EQ(store_.Load(), platform::SettingsLoad::kRead);
  hook_.calls.clear();
  load_skin(no_skin_file());
  EXPECT_EQ(languages().current, 2u);
  EXPECT_EQ(tr("button_cancel"), "Cancelar");
}

// Uses its own Languages object, so the built-in languages do not mix with these documents.
TEST_F(LanguagesTest, LanguageDocumentsAreReadEntryByEntry) {
  Languages l;
  // Entries are the elements two levels below the root, whatever group holds them. The key is the
  // element's name and the text its first attribute, whatever that is called, so "k" gives "A".
  // The first "cm" wins even across groups, "bare" has no attribute and "inner" lies too deep, so
  // neither is stored.
  EXPECT_TRUE(l.LoadXml(R"(<language name="xx" locale="xx-XX">
      <one> <cm title="first"/> <bare/> <cm title="second"/> <k a="A" b="B"/> </one>
      <two> <cm title="third"/> <deep title="d"><inner title="i"/></deep> </two>
    </language>)"));
  // A document that fails to parse adds no language, even though its root already gave a name; the
  // size check below counts just the two good ones.
  EXPECT_FALSE(l.LoadXml("<language name=\"bad\"><one></language>"));
  EXPECT_FALSE(l.LoadXml(""));
  EXPECT_FALSE(l.LoadXml("<!-- no element -->"));
  // A leading UTF-8 byte order mark is accepted, and a root without children still counts as a
  // language, with no texts.
  EXPECT_TRUE(l.LoadXml("\xEF\xBB\xBF<language name=\"yy\"/>"));
  ASSERT_EQ(l.infos.size(), 2u);
  EXPECT_EQ(std::string(l.infos[0].name.narrow()), "xx");
  EXPECT_EQ(std::string(l.infos[0].locale.narrow()), "xx-XX");
  EXPECT_TRUE(l.infos[0].browse_name.empty());
  EXPECT_EQ(std::string(l.infos[1].name.narrow()), "yy");

  struct Case {
    const char16_t* key;
    const char* text;
  };
  // "bare" and "inner" were not stored, so they read as empty, like any unknown key. No Select is
  // needed: a new object starts at language 0, here "xx".
  const Case cases[] = {{u"cm", "first"}, {u"k", "A"}, {u"deep", "d"}, {u"bare", ""}, {u"inner", ""}};
  for (const Case& c : cases) EXPECT_EQ(std::string(l.Translate(str_t(c.key)).narrow()), c.text);
  EXPECT_EQ(l.texts[0].size(), 3u);  // cm, k, deep
  EXPECT_TRUE(l.texts[1].empty());
}

TEST_F(LanguagesTest, NoLanguageLoadedGivesEmptyTextsAndTellsNothing) {
  Languages l;
  // With no languages even index 0 is out of range, and there is no current language to announce
  // again, so the script host hears nothing.
  l.Select(0);
  l.SelectByName(str_t(u"en"));
  EXPECT_TRUE(hook_.calls.empty());
  EXPECT_TRUE(l.CurrentName().empty());
  EXPECT_TRUE(l.Translate(str_t(u"button_ok")).empty());
}

}  // namespace
