// test-label: app mapwindow
// The file chooser's window on the headless back end, driven by injected clicks and keys
// over a test folder (two sub-folders, KML, KMZ and other files, a hidden one): the listing
// and its picture, the filter combo, double clicks that open folders and take files, typed
// names (a missing file refused for opening, the extension added and an existing file
// replaced only when confirmed for saving, a missing folder), Up, Down and Enter, the real
// replace question, where it starts, and a folder that cannot be read.
#include "ui/mapwindow/file_chooser_wnd.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw/surface_png.h"
#include "platform/text_convert.h"
#include "tests/support/golden_picture.h"
#include "tests/support/window_harness.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;
using platform::DcPoint;
using sunvex::str_t;

// Texts are compared as UTF-8, so that plain literals and file paths can stand on the other side.
std::string narrow(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// One call of show_message, kept instead of opening a box that would wait for an answer.
struct Shown {
  std::string title, text;
  int32_t kind;
};

class FileChooserWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so one configuration folder serves all tests of the run and the variable set below
    // keeps pointing at a folder that exists.
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    harness_ = std::make_unique<testsupport::WindowHarness>(640, 520);
    load_skin("/nonexistent/trelmoss/skin.xml");
    languages().Select(0);
    // Handles no event. It only gives the harness a window to be the chooser's parent, and it is
    // static because the harness goes on using it after SetUp returns.
    struct Blank : platform::WindowHandler {
      bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent&) override { return false; }
    };
    static Blank blank;
    ASSERT_NE(harness_->Open(blank), 0u);
    // A long folder name in front, so that the folder row shows the same tail wherever the
    // temporary folder lies.
    maps_ = dir_.file(std::string(60, 'p') + "/pushpin exchange/maps");
    std::filesystem::create_directories(maps_ + "/Alpha");
    std::filesystem::create_directories(maps_ + "/zeta");
    // Made out of order, so that a sorted listing is the chooser's work. notes.txt matches neither
    // filter and .hidden.kml starts with a dot, so neither may ever show up.
    for (const char* f : {"b.kml", "a.kml", "pins.kmz", "notes.txt", ".hidden.kml", "Alpha/inner.kml"})
      std::ofstream(maps_ + "/" + f) << "x";
  }
  // Members are destroyed in reverse order, which would remove dir_ before the harness. The reset
  // closes the windows while the folder is still there.
  void TearDown() override { harness_.reset(); }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }

  // The model is asked whether it opens, the window whether it saves, hence the negation. The
  // message hook captures the fixture, so the window must not outlive it.
  std::unique_ptr<FileChooserWnd> Make(bool save) {
    auto w = std::make_unique<FileChooserWnd>(pushpin_file_chooser(!save), save,
                                              str_t(save ? u"file_chooser_export_header" : u"file_chooser_import_header"));
    w->show_message = [this](const str_t& title, int32_t kind, const str_t& text) {
      shown_.push_back({narrow(title), narrow(text), kind});
    };
    return w;
  }
  // Runs the dialog modally, one step per turn of its loop; Esc in case it is still up.
  int32_t Run(FileChooserWnd& w, std::vector<std::function<void()>> steps) {
    // The steps are queued first because DoModal does not return until the dialog is closed; its
    // loop then runs them.
    for (auto& s : steps) sys().script(std::move(s));
    // Shared with the last queued step, which may still be waiting when the dialog closes early.
    // Setting the pointer to null after DoModal keeps that step from touching a window that is
    // gone.
    auto up = std::make_shared<FileChooserWnd*>(&w);
    sys().script([this, up] {
      // Without this Esc, a test whose steps leave the dialog open would hang. Some tests end
      // their run this way on purpose.
      if (*up != nullptr && sys().is_window((*up)->GetHwnd())) sys().press_escape();
    });
    const int32_t code = w.DoModal(sys(), harness_->window());
    *up = nullptr;
    return code;
  }
  // The middle of row `row` of the listing, on the screen.
  DcPoint RowPoint(FileChooserWnd& w, int32_t row) {
    // A row is two row units high. With rows of 20, the middle of row 3 lies 3 * 20 + 10 = 70
    // below the top of the list, less what has been scrolled away.
    ItemList* inner = w.list()->InnerList();
    EXPECT_NE(inner, nullptr);
    const RectF r = inner->GetHostRect();
    const int32_t h = 2 * inner->RowUnit();
    return sys().to_screen(w.list_window(), DcPoint{static_cast<int32_t>(r.x0) + 40,
                                                    static_cast<int32_t>(r.y0) + row * h + h / 2 - w.list()->GetScrollPos()});
  }
  // As a user's double click arrives: a whole single click, then a second press with click count
  // 2. The first click has its usual effect on the row before the second one opens it.
  void DoubleClick(DcPoint p) {
    sys().click(p);
    sys().press(p, platform::MouseButton::kLeft, 2);
    sys().release(p);
  }
  // Clicks the middle of the skin element's rectangle. If the element is missing, the assertion
  // leaves only this helper and the step goes on.
  void Press(FileChooserWnd& w, const char16_t* name) {
    SkinElement* e = w.FindElement(str_t(name));
    ASSERT_NE(e, nullptr) << narrow(str_t(name));
    sys().click(sys().to_screen(w.GetHwnd(), DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                                    static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)}));
  }
  // Clears the field directly and then types through the keyboard, without clicking first, so the
  // keys must reach the name field by themselves. Return ends the entry as a user would.
  void Type(FileChooserWnd& w, const std::string& text) {
    w.name_field().SetText(u"");
    sys().type_text(text);
    sys().press_key(platform::kVkReturn);
  }
  // Reads the list control itself. Rows() is the window's own answer, and the two are compared in
  // the first test.
  std::vector<std::string> ListItems(FileChooserWnd& w) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < w.list()->ItemCount(); ++i) out.push_back(narrow(w.list()->GetItem(i)));
    return out;
  }

  std::unique_ptr<testsupport::WindowHarness> harness_;
  storage_test::temp_dir_t dir_;
  std::string maps_;
  std::vector<Shown> shown_;
};

TEST_F(FileChooserWndTest, TheListingShowsFoldersThenTheFilesOfTheFilterChosenInTheCombo) {
  auto w = Make(false);
  ASSERT_TRUE(w->ShowFolder(maps_ + "/"));
  // The trailing slash given to ShowFolder is dropped.
  EXPECT_EQ(w->folder(), maps_);
  const std::vector<std::string> kml{"..", "Alpha/", "zeta/", "a.kml", "b.kml"};
  // The steps run inside DoModal, where the window exists. None of them takes a file, so the Esc
  // queued by Run closes the dialog and its code is not looked at.
  Run(*w, {[&] {
             EXPECT_EQ(w->Rows(), kml);
             EXPECT_EQ(ListItems(*w), kml);
             EXPECT_EQ(narrow(w->FindElement(str_t(FileChooserWnd::kFilterCombo))->caption), "kml files (*.kml)");
             // The folder row ends with the folder's own name, cut at the front.
             const std::string folder_text = narrow(w->FindElement(str_t(u"folder text"))->caption);
             // rfind from position 0 asks whether the text starts with the ellipsis.
             EXPECT_EQ(folder_text.rfind("\u2026", 0), 0u) << folder_text;
             EXPECT_NE(folder_text.find("/pushpin exchange/maps"), std::string::npos) << folder_text;
           },
           [&] {
             const platform::MemorySurface* shown = sys().screen_picture(w->GetHwnd());
             ASSERT_NE(shown, nullptr);
             // With KEEP_PICTURES set to 1 the picture is written before it is compared, so it can
             // be looked at even when the comparison fails.
             if (const char* keep = getenv("KEEP_PICTURES"); keep != nullptr && *keep == '1')
               write_surface_png(*shown, storage_test::temp_root() + "/file_chooser_window.png");
             const GoldenResult golden = check_window_golden(
                 *shown, std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/file_chooser_window.png");
             EXPECT_TRUE(golden.ok) << golden.message;
             Press(*w, FileChooserWnd::kFilterCombo);
             ASSERT_NE(w->drop_down().window(), 0u);
             EXPECT_TRUE(sys().is_visible(w->drop_down().window()));
           },
           [&] {
             // The second filter's row in the list that dropped down.
             ItemList* inner = w->drop_down().list()->InnerList();
             ASSERT_NE(inner, nullptr);
             const RectF r = inner->GetHostRect();
             // A row is two units high, so three units down is the middle of the second row.
             sys().click(sys().to_screen(w->drop_down().window(),
                                         DcPoint{static_cast<int32_t>(r.x0) + 20,
                                                 static_cast<int32_t>(r.y0) + 3 * inner->RowUnit()}));
           },
           [&] {
             // One choice in the list has to reach the model, the combo's caption and the listing
             // alike. The folders stay, as a filter applies to files only.
             EXPECT_EQ(w->model().filter(), 1u);
             EXPECT_EQ(narrow(w->FindElement(str_t(FileChooserWnd::kFilterCombo))->caption), "kmz files (*.kmz)");
             EXPECT_EQ(ListItems(*w), (std::vector<std::string>{"..", "Alpha/", "zeta/", "pins.kmz"}));
           }});
  EXPECT_TRUE(shown_.empty());
}

TEST_F(FileChooserWndTest, DoubleClicksOpenFoldersAndGoUpAndTakeAFile) {
  auto w = Make(false);
  ASSERT_TRUE(w->ShowFolder(maps_));
  // The rows are 0 for "..", 1 for Alpha/, 2 for zeta/, 3 for a.kml and 4 for b.kml.
  const int32_t code = Run(*w, {[&] { DoubleClick(RowPoint(*w, 1)); },  // Alpha/
                                [&] {
                                  EXPECT_EQ(w->folder(), maps_ + "/Alpha");
                                  EXPECT_EQ(ListItems(*w), (std::vector<std::string>{"..", "inner.kml"}));
                                  DoubleClick(RowPoint(*w, 0));  // ..
                                },
                                [&] {
                                  EXPECT_EQ(w->folder(), maps_);
                                  // A single click selects the file and copies its name but does
                                  // not accept it: the dialog is still up for the next step.
                                  sys().click(RowPoint(*w, 3));  // a.kml: its name into the field
                                  EXPECT_EQ(w->name_field().text(), u"a.kml");
                                  EXPECT_EQ(w->list()->GetSelected(), 3);
                                },
                                [&] { DoubleClick(RowPoint(*w, 4)); }});  // b.kml
  EXPECT_EQ(code, 0);
  // The double click took its own row, not the a.kml that the earlier click had put into the
  // field.
  EXPECT_EQ(w->chosen(), maps_ + "/b.kml");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(FileChooserWndTest, OpeningAMissingFileIsRefusedAndATypedFolderIsListed) {
  auto w = Make(false);
  ASSERT_TRUE(w->ShowFolder(maps_));
  const int32_t code = Run(*w, {[&] { Type(*w, "missing"); },
                                [&] {
                                  ASSERT_EQ(shown_.size(), 1u);
                                  EXPECT_EQ(shown_[0].title, "mb_error_header");
                                  // The message gives the name with the extension already added,
                                  // so the user sees which file was looked for.
                                  EXPECT_EQ(shown_[0].text, "File not found: missing.kml");
                                  EXPECT_EQ(shown_[0].kind, 0);
                                  EXPECT_TRUE(sys().is_window(w->GetHwnd()));  // still choosing
                                  // Opening tells a folder by its bare name, without a slash: it
                                  // is listed and the dialog stays up.
                                  Type(*w, "Alpha");
                                },
                                [&] {
                                  EXPECT_EQ(w->folder(), maps_ + "/Alpha");
                                  EXPECT_TRUE(w->name_field().text().empty());
                                  Type(*w, "inner");  // ".kml" added
                                }});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(w->chosen(), maps_ + "/Alpha/inner.kml");
  // Still just the one message, from the missing file; going into the folder and taking inner.kml
  // raised none.
  EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(FileChooserWndTest, SavingAddsTheExtensionAndReplacesAFileOnlyWhenConfirmed) {
  auto w = Make(true);
  ASSERT_TRUE(w->ShowFolder(maps_));
  std::vector<std::string> asked;
  bool replace = false;
  // Stands in for the real question box and answers with replace, which a later step switches to
  // true. The same entry "a" is thus first refused and then accepted.
  w->ask_replace = [&](const str_t& text) {
    asked.push_back(narrow(text));
    return replace;
  };
  const int32_t code = Run(*w, {[&] { Type(*w, "a"); },
                                [&] {
                                  ASSERT_EQ(asked.size(), 1u);
                                  EXPECT_EQ(asked[0], "a.kml already exists. Replace it?");
                                  EXPECT_TRUE(sys().is_window(w->GetHwnd()));
                                  Type(*w, "nowhere/x");
                                },
                                [&] {
                                  ASSERT_EQ(shown_.size(), 1u);
                                  // The missing folder is reported by its full path and without
                                  // the file name. The check comes before any replace question, as
                                  // the count of 2 at the end shows.
                                  EXPECT_EQ(shown_[0].text, "Folder not found: " + maps_ + "/nowhere");
                                  replace = true;
                                  Type(*w, "a");
                                }});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(w->chosen(), maps_ + "/a.kml");

  // A new name: the chosen filter's extension; the typed extension follows the filter.
  auto v = Make(true);
  ASSERT_TRUE(v->ShowFolder(maps_));
  // Being asked at all is a failure here: new.kmz does not exist yet.
  v->ask_replace = [&](const str_t&) {
    ADD_FAILURE();
    return false;
  };
  EXPECT_EQ(Run(*v, {[&] {
                  // Choosing a filter rewrites the extension in the field. pins.kmz does exist,
                  // but the question belongs to accepting a name, so nothing is asked yet.
                  v->name_field().SetText(u"pins.kml");
                  v->SelectFilter(1);
                  EXPECT_EQ(v->name_field().text(), u"pins.kmz");
                  Type(*v, "new");
                }}),
            0);
  EXPECT_EQ(v->chosen(), maps_ + "/new.kmz");
}

TEST_F(FileChooserWndTest, UpAndDownMoveTheSelectionAndEnterOpensIt) {
  auto w = Make(false);
  ASSERT_TRUE(w->ShowFolder(maps_));
  const int32_t code = Run(*w, {[&] {
                                  sys().press_key(platform::kVkDown);
                                  sys().press_key(platform::kVkDown);
                                  // Nothing is selected at first, so the first Down goes to ".."
                                  // at 0 and the second to Alpha/ at 1.
                                  EXPECT_EQ(w->list()->GetSelected(), 1);
                                  EXPECT_TRUE(w->name_field().text().empty());  // a folder's name is not taken
                                  // With an empty name field, Enter opens the selected folder.
                                  sys().press_key(platform::kVkReturn);
                                },
                                [&] {
                                  EXPECT_EQ(w->folder(), maps_ + "/Alpha");
                                  // The new listing starts without a selection again, so one Down
                                  // is enough for "..".
                                  sys().press_key(platform::kVkDown);  // ..
                                  sys().press_key(platform::kVkReturn);
                                },
                                [&] {
                                  EXPECT_EQ(w->folder(), maps_);
                                  // Six presses over five rows go 0, 1, 2, 3, 4, 4. Up then leads
                                  // from b.kml at 4 to a.kml at 3.
                                  for (int i = 0; i < 6; ++i) sys().press_key(platform::kVkDown);  // stops at the last
                                  sys().press_key(platform::kVkUp);
                                  EXPECT_EQ(w->name_field().text(), u"a.kml");
                                  sys().press_key(platform::kVkReturn);
                                }});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(w->chosen(), maps_ + "/a.kml");
}

// ask_replace is left as the window sets it, so the real box appears. The same name is entered
// three times: cancelled by the button, cancelled by Esc, then confirmed.
TEST_F(FileChooserWndTest, TheReplaceQuestionIsAMessageBoxWithOkAndCancel) {
  auto w = Make(true);
  ASSERT_TRUE(w->ShowFolder(maps_));
  // The question box's buttons: OK and Cancel, each as wide as its text needs, together
  // centred in its bottom strip.
  const auto box_button = [&](bool ok) {
    // The box must have taken the focus, which is how the test finds it without knowing its id.
    const platform::WindowId box = sys().focus();
    EXPECT_NE(box, w->GetHwnd());
    auto* question = dynamic_cast<Pexlor::UI::MessageWnd*>(sys().handler_of(box));
    EXPECT_NE(question, nullptr);
    // The failure is already recorded; returning an empty point keeps the lines below from using a
    // null pointer.
    if (question == nullptr) return DcPoint{};
    const RectF okr = question->FindElement(sunvex::str_t(u"ok button"))->rect;
    const RectF cancel = question->FindElement(sunvex::str_t(u"cancel button"))->rect;
    const platform::DcRect c = sys().client_rect(box);
    // Equal room left of OK and right of Cancel means that the pair is centred.
    EXPECT_NEAR(okr.x0 - static_cast<float>(c.left), static_cast<float>(c.right) - cancel.x1, 1.0f);
    // The strip is 42 high and the buttons start 7 below its top.
    EXPECT_NEAR(okr.y0, static_cast<float>(c.bottom - 42 + 7), 1.0f);  // the dialogs' bottom strip
    EXPECT_GE(okr.x1 - okr.x0, 50.0f);
    EXPECT_GE(cancel.x1 - cancel.x0, 70.0f);
    const RectF& r = ok ? okr : cancel;
    return sys().to_screen(box, DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2), static_cast<int32_t>((r.y0 + r.y1) / 2)});
  };
  const int32_t code = Run(*w, {[&] { Type(*w, "b"); },  // the question shows
                                [&] {
                                  if (const char* keep = getenv("KEEP_PICTURES"); keep != nullptr && *keep == '1')
                                    write_surface_png(*sys().screen_picture(sys().focus()),
                                                              storage_test::temp_root() + "/file_chooser_replace.png");
                                  sys().click(box_button(false));
                                },
                                [&] {
                                  EXPECT_TRUE(sys().is_window(w->GetHwnd()));
                                  // Return in the next line goes to the focused window, so the
                                  // chooser must have the focus back. The name b is still in its
                                  // field, and the question comes up again.
                                  EXPECT_EQ(sys().focus(), w->GetHwnd());
                                  sys().press_key(platform::kVkReturn);
                                },
                                [&] { sys().press_escape(); },  // Esc is Cancel too
                                [&] {
                                  EXPECT_TRUE(sys().is_window(w->GetHwnd()));
                                  sys().press_key(platform::kVkReturn);
                                },
                                [&] { sys().click(box_button(true)); }});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(w->chosen(), maps_ + "/b.kml");
}

TEST_F(FileChooserWndTest, ItStartsWhereAChooserWasLastAcceptedElseAtHome) {
  const std::string home = dir_.file("home"), last = dir_.file("last");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(last);
  // Only the last run should end up here, after the remembered folder has been removed.
  setenv("HOME", home.c_str(), 1);
  auto w = Make(true);
  ASSERT_TRUE(w->ShowFolder(last));
  // Accepting is what makes the folder remembered. x.kml is new there, so no question holds up the
  // run.
  EXPECT_EQ(Run(*w, {[&] { Type(*w, "x"); }}), 0);
  auto again = Make(false);
  // An opening chooser starts where a saving one was accepted, so both kinds share the remembered
  // folder. The folder is read inside the run, once the dialog is up.
  Run(*again, {[&] { EXPECT_EQ(again->folder(), last); }});
  // That folder gone: the home folder.
  std::filesystem::remove_all(last);
  auto home_run = Make(false);
  Run(*home_run, {[&] { EXPECT_EQ(home_run->folder(), home); }});
}

// No dialog is run: ShowFolder already works, and reports through show_message, before the window
// is opened.
TEST_F(FileChooserWndTest, AFolderThatCannotBeReadIsToldAndTheListingStays) {
  auto w = Make(false);
  ASSERT_TRUE(w->ShowFolder(maps_));
  EXPECT_FALSE(w->ShowFolder(maps_ + "/gone"));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "Cannot read the folder " + maps_ + "/gone");
  EXPECT_EQ(w->folder(), maps_);
  // The five rows of the earlier listing: "..", two folders and two KML files.
  EXPECT_EQ(w->Rows().size(), 5u);
}

}  // namespace
