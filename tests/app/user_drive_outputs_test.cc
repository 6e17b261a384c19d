// test-label: app mapwindow threads
// Exports and prints to a named pipe whose reader (the test) reads slowly, driven as a user
// drives them through the window system's event entry: the window paints and the progress
// box shows how far the writing got while the reader holds it; the reader then gets the
// whole document. Cancel (Escape) and the end of the program's loop stop the writing at
// once: the pipe is closed, nothing is left beside it, and no box follows. The boxes of
// exports, imports and prints are sentences in each language: a socket's reason, the
// export's completion, a pins file that fails to load (in the user's words, with the
// engine's English only on standard error).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/print_wnd.h"
#include "pushpins/pin_files.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/app_driver.h"
#include "tests/support/app_driver_places.h"
#include "ui/mapwindow/output_progress_wnd.h"
#include "ui/mapwindow/props_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using sunvex::str_t;
using testsupport::AppDriver;
using testsupport::click_element;
using testsupport::focused;
using testsupport::upper_button;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

std::string u8(const str_t& s) { return platform::utf16_to_utf8(s.view()); }

// `text` without its blanks and line breaks (a box wraps its lines where it likes).
std::string flat(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The words of the focused message box, or "(no box)".
std::string box_text(AppDriver& d) {
  Pexlor::UI::MessageWnd* box = focused<Pexlor::UI::MessageWnd>(d);
  if (box == nullptr) return "(no box)";
  std::string text;
  for (const str_t& line : box->lines()) text += (text.empty() ? "" : " ") + u8(line);
  return text;
}

// The translated text of `key` with "%s" replaced by `subject`.
std::string with_subject(const char16_t* key, const std::string& subject) {
  std::u16string text(Pexlor::UI::translate(key).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return platform::utf16_to_utf8(text);
}

// The language of a test goes back to English when it ends (it is the process's).
struct LanguageScope {
  explicit LanguageScope(const std::string& name) {
    Pexlor::UI::languages().SelectByName(str_t(std::u16string_view(platform::utf8_to_utf16(name))));
  }
  ~LanguageScope() { Pexlor::UI::languages().Select(0); }
};

// `count` pins, imported into the map's table from a KML file made in `dir`.
void add_pins(AppDriver& d, const storage_test::temp_dir_t& dir, int count) {
  {
    std::ofstream out(dir.file("many.kml"));
    out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%05d", i);
      out << "<Placemark><name>" << name << "</name><description>pin " << name
          << "</description><Point><coordinates>" << -170 + (i % 200) * 1.7 << "," << -60 + (i / 200) * 1.2
          << "</coordinates></Point></Placemark>";
    }
    out << "</Document></kml>";
  }
  ASSERT_NE(d.map().pushpin_store(), nullptr);
  const Pexlor::Pushpins::PinFileResult imported =
      Pexlor::Pushpins::import_pushpins(*d.map().pushpin_store(), dir.file("many.kml"), false);
  ASSERT_TRUE(imported.ok) << imported.message;
  ASSERT_EQ(imported.count, count);
  std::filesystem::remove(dir.file("many.kml"));
  ASSERT_TRUE(d.Settle());
}

// The reading end of a named pipe, read by the test itself a little at a time (the pipe
// holds one page). The bound on a window that waits on it: when the reader has not been let
// go 120 seconds after it opened, a watch reads the pipe empty until then, so that a window
// that waits fails the test instead of hanging it (a case takes under a minute under
// ThreadSanitizer on a loaded machine).
class SlowReader {
 public:
  explicit SlowReader(const std::string& pipe) : fd_(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    watch_ = std::thread([this] { Watch(); });
  }
  ~SlowReader() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      released_ = true;
    }
    wake_.notify_all();
    watch_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  bool waited() const { return waited_.load(); }
  const std::string& got() const { return got_; }

  // Waits for bytes, then reads at most `most` of them (fewer when the writer ends first).
  void ReadSome(size_t most) {
    const size_t want = got_.size() + most;
    while (got_.size() < want && Wait()) Read(want - got_.size());
  }
  // Reads until `total` bytes came in all, or the writer ended.
  void ReadUntil(size_t total) {
    while (got_.size() < total && Wait()) Read(total - got_.size());
  }
  // Whether the writing end is closed: what is left is read, then the end is seen (no writer
  // holds the pipe open, so nothing is waited for).
  bool Ended() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      return n == 0;
    }
  }

 private:
  // Waits until bytes are there or the writer has gone; false when it has gone and nothing
  // is left.
  bool Wait() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) return errno == EINTR;
    return (p.revents & POLLIN) != 0;
  }
  void Read(size_t most) {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, std::min(most, sizeof buffer));
    if (n > 0) got_.append(buffer, static_cast<size_t>(n));
  }
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, std::chrono::seconds(120), [this] { return released_; })) return;
    waited_ = true;
    char buffer[4096];
    while (!wake_.wait_for(hold, std::chrono::milliseconds(10), [this] { return released_; }))
      while (::read(fd_, buffer, sizeof buffer) > 0) {
      }
  }

  int fd_;
  std::string got_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
  std::atomic<bool> waited_{false};
  std::thread watch_;
};

// What happens while the progress box is up.
enum class During { kReadSlowly, kCancel, kProgramEnds };

// What the test saw inside the progress box.
struct Seen {
  bool box = false;           // a progress box had the focus
  bool progress = false;      // it showed some, not all, of the bytes written, in its words
  bool painted = false;       // the map window painted while the reader held the writing
  bool after_box = false;     // the step after the box ran in the window expected
  uint64_t total = 0;         // the document's size as the box counts it
  std::string completion;     // the box after the writing, if any
};

// The steps of the progress box (queued where the box's loop will take them): the first sees
// the box, reads one page and asks the map window to paint; the second sees the paint, and
// then reads the rest, cancels, or ends the program's loop.
void queue_progress_steps(AppDriver& d, SlowReader& reader, During during, Seen& seen) {
  auto presents = std::make_shared<uint32_t>(0);
  d.InModal([&d, &reader, &seen, presents] {
    Pexlor::UI::OutputProgressWnd* box = focused<Pexlor::UI::OutputProgressWnd>(d);
    if (box == nullptr) return;
    seen.box = true;
    seen.total = box->transfer().total();
    const uint64_t written = box->transfer().written();
    const Pexlor::UI::SkinElement* text = box->FindElement(str_t(u"progress text"));
    seen.progress = written >= 4096 && written < seen.total && text != nullptr && !text->caption.empty();
    reader.ReadSome(4096);
    // The map window drawn again, as the screen shows it (in the frame's picture).
    *presents = d.sys().present_count(d.frame().window());
    d.sys().invalidate(d.frame().main().map_window(), nullptr, false);
  });
  d.InModal([&d, &reader, &seen, presents, during] {
    Pexlor::UI::OutputProgressWnd* box = focused<Pexlor::UI::OutputProgressWnd>(d);
    if (box == nullptr) return;
    seen.painted = d.sys().present_count(d.frame().window()) > *presents;
    switch (during) {
      case During::kReadSlowly:
        reader.ReadUntil(seen.total);
        // The worker's end is queued before the loop turns again.
        box->WaitWorkerEnded();
        break;
      case During::kCancel:
        d.Key(platform::kVkEscape);
        break;
      case During::kProgramEnds:
        d.sys().quit(0);
        break;
    }
  });
}

// Everything in `folder` but the names in `keep`.
std::vector<std::string> left_in(const std::string& folder, const std::set<std::string>& keep) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (keep.count(name) == 0) left.push_back(name);
  }
  return left;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct SlowCase {
  const char* what;
  bool print;
  During during;
};

// An export of 3,000 pins and a print at 150 dpi to a pipe whose reader reads one page, then
// holds the writing: the progress box is up with some of the bytes written, the map window
// paints meanwhile; read on, the reader gets the whole document and the box of the export's
// end follows. Cancel and the end of the program's loop close the pipe at once (the reader
// sees its end without the rest), leave nothing beside it, and tell nothing.
TEST(UserDriveOutputs, APipeWhoseReaderReadsSlowlyNeverHoldsTheWindow) {
  constexpr int kPins = 3000;
  const SlowCase cases[] = {
      {"export, read slowly", false, During::kReadSlowly},
      {"export, cancelled", false, During::kCancel},
      {"export, the program ends", false, During::kProgramEnds},
      {"print, read slowly", true, During::kReadSlowly},
      {"print, cancelled", true, During::kCancel},
      {"print, the program ends", true, During::kProgramEnds},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppDriver d(demo_document());
    ASSERT_TRUE(d.Start());
    storage_test::temp_dir_t dir;
    if (!c.print) add_pins(d, dir, kPins);
    const std::string pipe = dir.file("pipe.kml");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    SlowReader reader(pipe);
    ASSERT_TRUE(reader.open());
    Seen seen;
    std::vector<std::string> told;
    if (!c.print) {
      Pexlor::UI::PropsWnd& settings = d.map().props();
      d.InModal([&] { click_element(d, settings, u"export bm button"); });
      d.InModal([&] {
        d.Type(pipe);
        d.Key(platform::kVkReturn);
      });
      queue_progress_steps(d, reader, c.during, seen);
      if (c.during == During::kReadSlowly) {
        d.InModal([&] {
          seen.completion = box_text(d);
          d.Key(platform::kVkReturn);
        });
      }
      if (c.during != During::kProgramEnds) {
        d.InModal([&] {
          seen.after_box = focused<Pexlor::UI::PropsWnd>(d) == &settings;
          click_element(d, settings, u"cancel button");
        });
      }
      d.Click(upper_button(d, u"PROPS_BUTTON"));
    } else {
      d.frame().main().on_print = [&](Pexlor::App::PrintWnd& p) {
        p.show_message = [&](const str_t& text) { told.push_back(u8(text)); };
        p.on_setup = [&](Pexlor::App::PrintSetupWnd& setup) {
          setup.show_error = [&](const str_t& text) { told.push_back(u8(text)); };
          d.InModal([&] {
            setup.file_field().SetText(platform::utf8_to_utf16(pipe));
            click_element(d, setup, u"dpi 150");
            d.Key(platform::kVkReturn);
          });
          queue_progress_steps(d, reader, c.during, seen);
        };
      };
      d.InModal([&] { d.Key(platform::kVkReturn); });
      d.Click(upper_button(d, u"PRINT_BUTTON"));
      d.frame().main().on_print = nullptr;
      seen.after_box = true;
    }
    EXPECT_FALSE(reader.waited()) << "the window waited for the pipe's reader";
    EXPECT_TRUE(seen.box) << "no progress box while the reader held the writing";
    EXPECT_TRUE(seen.progress);
    EXPECT_TRUE(seen.painted) << "the map window did not paint while the reader held the writing";
    EXPECT_EQ(d.modal_steps_left(), 0u);
    d.sys().clear_script();
    for (const std::string& t : told) ADD_FAILURE() << "told: " << t;
    // The writing end is closed whatever happened: the reader sees the end.
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(left_in(dir.file(""), {"pipe.kml"}), std::vector<std::string>{});
    const std::string& got = reader.got();
    if (c.during == During::kReadSlowly) {
      EXPECT_TRUE(seen.after_box);
      EXPECT_EQ(got.size(), seen.total);
      if (c.print) {
        EXPECT_EQ(got.rfind("%PDF-1.4\n", 0), 0u);
        EXPECT_TRUE(got.size() > 6 && got.compare(got.size() - 6, 6, "%%EOF\n") == 0);
      } else {
        EXPECT_EQ(got.rfind("<?xml", 0), 0u);
        EXPECT_TRUE(got.size() > 7 && got.compare(got.size() - 7, 7, "</kml>\n") == 0);
        EXPECT_EQ(count_of(got, "<Placemark>"), static_cast<size_t>(kPins));
        EXPECT_EQ(flat(seen.completion), flat(u8(Pexlor::UI::translate_count(u"props_bm_exported", kPins))));
      }
    } else {
      // Stopped: less than the whole document came, and no box followed.
      EXPECT_LT(got.size(), seen.total);
      if (c.during == During::kCancel) EXPECT_TRUE(seen.after_box) << "a box followed the cancel";
    }
  }
}

// The export's boxes in each language, through the settings window: to a socket (the box
// gives the reason) and to a file (the count, as a sentence); and a pins file that fails to
// load with the engine's own error (its pushpin table gone from under it): told in the
// user's words naming the file, no English of the engine in it.
TEST(UserDriveOutputs, TheExportAndImportBoxesAreSentencesInTheUsersLanguage) {
  AppDriver d(demo_document());
  ASSERT_TRUE(d.Start());
  storage_test::temp_dir_t dir;
  add_pins(d, dir, 2);
  const std::string socket_path = dir.file("socket.kml");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  Pexlor::UI::PropsWnd& settings = d.map().props();
  // One export or import through the settings window (its button, the file typed): the
  // words of the box that follows.
  const auto through_settings = [&](const char16_t* button, const std::string& path) {
    std::string told = "(nothing)";
    d.InModal([&] { click_element(d, settings, button); });
    d.InModal([&] {
      d.Type(path);
      d.Key(platform::kVkReturn);
    });
    d.InModal([&] {
      told = box_text(d);
      d.Key(platform::kVkReturn);
    });
    d.InModal([&] { click_element(d, settings, u"cancel button"); });
    d.Click(upper_button(d, u"PROPS_BUTTON"));
    EXPECT_EQ(d.modal_steps_left(), 0u);
    d.sys().clear_script();
    return told;
  };
  const auto export_to = [&](const std::string& path) { return through_settings(u"export bm button", path); };
  for (const char* language : {"en", "ru", "pt"}) {
    SCOPED_TRACE(language);
    const LanguageScope scope(language);
    const std::string to_socket = export_to(socket_path);
    const std::string reason = u8(Pexlor::UI::translate(u"output_socket"));
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(flat(to_socket), flat(with_subject(u"output_cannot_write", socket_path) + " " + reason));
    const std::string file = dir.file(std::string("pins-") + language + ".kml");
    const std::string done = export_to(file);
    EXPECT_EQ(flat(done), flat(u8(Pexlor::UI::translate_count(u"props_bm_exported", 2))));
    for (const std::string& text : {to_socket, done}) EXPECT_EQ(text.back(), '.') << text;
  }
  ::close(listener);

  // The import's own failure: the pushpin table's folder removed under the open table.
  const std::string kml = dir.file("two.kml");
  {
    std::ofstream out(kml);
    out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>a</name><Point>"
           "<coordinates>1,2</coordinates></Point></Placemark></Document></kml>";
  }
  const std::string folder = u8(Pexlor::UI::app_settings().pushpin_folder);
  ASSERT_FALSE(folder.empty());
  std::filesystem::remove_all(folder);
  for (const char* language : {"ru", "pt"}) {
    SCOPED_TRACE(language);
    const LanguageScope scope(language);
    const std::string told = through_settings(u"import bm button", kml);
    EXPECT_EQ(flat(told), flat(with_subject(u"pins_import_failed", kml)));
  }
}

}  // namespace
