// test-label: app threads
// The program on the SDL2 back end under SDL's offscreen video driver (no display needed):
// the frame shows the map titled with its name (its surface against a golden picture); and
// the built program itself with a document appended: a normal run writes the settings, and
// a second start ends with code 0 while the first copy is told to come to the front; without
// a document it tells why on standard error, in the user's language, and ends with status 1.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/frame_wnd.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/single_instance.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_sdl_fixture.h"
#include "tests/support/damaged_map.h"
#include "tests/support/golden_picture.h"
#include "tests/support/tool_run.h"

namespace {

using app_test::AppSdlTest;
using Pexlor::App::HostFrameWnd;
using testsupport::run_tool;
using testsupport::shell_quoted;
using testsupport::tool_run_t;

// Pushes one SDL event for the window and lets the loop deliver it.
void push_and_pump(platform::SdlWindowSystem& sys, SDL_Event event) {
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  sys.pump_events(0);
}

void sdl_click(platform::SdlWindowSystem& sys, uint32_t window_id, platform::DcPoint p) {
  for (const uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window_id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = p.x;
    e.button.y = p.y;
    push_and_pump(sys, e);
  }
}

// Text typed under SDL reaches the search field the user clicked, and Enter searches.
TEST_F(AppSdlTest, TypingReachesTheClickedSearchField) {
  const std::string& doc = app_test::guid_document(false);
  platform::SdlWindowSystem sys;
  platform::set_screen_dpi_query([] { return 96; });
  Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
  Pexlor::UI::reset_app_settings();
  HostFrameWnd frame;
  frame.main().map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
  const platform::WindowId w = frame.Create(sys, {0, 0, 640, 400});
  ASSERT_NE(w, 0u);
  sys.show(w, true);
  sys.set_focus(w);
  ASSERT_TRUE(pump_until_drawn(sys, frame)) << "the map did not open and draw";
  const uint32_t id = SDL_GetWindowID(sys.sdl_window(w));
  Pexlor::App::LeftWnd& left = frame.main().left();
  const auto centre = [&](const RectF& r) {
    const platform::DcPoint s = sys.to_screen(left.window(), platform::DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2),
                                                                               static_cast<int32_t>((r.y0 + r.y1) / 2)});
    return sys.to_client(w, s);
  };
  sdl_click(sys, id, centre(left.FindElement(sunvex::str_t(u"tab button 1"))->rect));
  sdl_click(sys, id, centre(left.search_field().rect()));
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = id;
  std::strcpy(text.text.text, "lon");
  push_and_pump(sys, text);
  EXPECT_EQ(left.search_field().text(), u"lon");
  for (const uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event key{};
    key.type = type;
    key.key.windowID = id;
    key.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    key.key.keysym.sym = SDLK_RETURN;
    key.key.keysym.scancode = SDL_SCANCODE_RETURN;
    push_and_pump(sys, key);
  }
  EXPECT_EQ(left.searches_run(), 1u);
  EXPECT_GT(left.results().Count(), 0u);
}

TEST_F(AppSdlTest, TheFrameShowsTheMapTitledWithItsName) {
  const std::string& doc = app_test::guid_document(false);
  platform::SdlWindowSystem sys;
  platform::set_screen_dpi_query([] { return 96; });  // the offscreen driver may tell another
  Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
  Pexlor::UI::reset_app_settings();
  HostFrameWnd frame;
  frame.main().map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
  const platform::WindowId w = frame.Create(sys, {0, 0, 640, 400});
  ASSERT_NE(w, 0u);
  sys.show(w, true);
  EXPECT_STREQ(SDL_GetWindowTitle(sys.sdl_window(w)), "");
  ASSERT_TRUE(pump_until_drawn(sys, frame)) << "the map did not open and draw";
  const std::string name = frame.main().map().GetMap()->GetName().narrow();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(SDL_GetWindowTitle(sys.sdl_window(w)), name);
  EXPECT_TRUE(SDL_GetWindowFlags(sys.sdl_window(w)) & SDL_WINDOW_BORDERLESS);

  SDL_Surface* surface = SDL_GetWindowSurface(sys.sdl_window(w));
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(surface->w, 640);
  ASSERT_EQ(surface->h, 400);
  platform::MemorySurface shown(640, 400, platform::PixelLayout::Rgb32());
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  ASSERT_NE(argb, nullptr);
  for (int y = 0; y < 400; ++y)
    std::memcpy(shown.display_row(y), static_cast<uint8_t*>(argb->pixels) + y * argb->pitch, 640 * 4);
  SDL_FreeSurface(argb);
  const GoldenResult g =
      check_window_golden(shown, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/app_frame_nc.png");
  EXPECT_TRUE(g.ok) << g.message;
}

// The built program with the document appended, started as a person would.
class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& doc = app_test::guid_document(false);
    const std::string db = doc.substr(0, doc.size() - 4) + ".db";
    program_ = dir_.file("trelmoss");
    const tool_run_t made =
        run_tool(shell_quoted(MKMAP_PATH) + " " + shell_quoted(program_) + " " + shell_quoted(TRELMOSS_PATH) + " " +
                     shell_quoted(db) + " --text MapGUID=" + app_test::kGuid,
                 dir_.file("mkmap.err"));
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("run").c_str(), 0700), 0);
    env_ = "SDL_VIDEODRIVER=offscreen XDG_CONFIG_HOME=" + shell_quoted(dir_.file("config")) +
           " XDG_RUNTIME_DIR=" + shell_quoted(dir_.file("run")) + " ";
  }
  std::string settings_file() { return dir_.file("config") + "/trelmoss/settings"; }

  storage_test::temp_dir_t dir_;
  std::string program_;
  std::string env_;
};

TEST_F(ProgramRunTest, ANormalRunWritesTheSettingsAndASecondStartWakesTheFirst) {
  // The first copy runs for a while in the background; its standard error is kept.
  // It stays up long enough for a second start under a loaded machine to reach it.
  const std::string first = env_ + shell_quoted(program_) + " --quit-after 20000 2>" +
                            shell_quoted(dir_.file("first.err")) + "; echo $? >" + shell_quoted(dir_.file("first.rc"));
  std::thread runner([&] { (void)std::system(first.c_str()); });
  const std::string socket = platform::rendezvous_socket_path(
      dir_.file("run"), platform::rendezvous_name(platform::utf8_to_utf16(program_)));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(socket));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the window is up

  const auto started = std::chrono::steady_clock::now();
  // A second start that ran a window of its own would stay up for two minutes.
  const tool_run_t second = run_tool(env_ + shell_quoted(program_) + " --quit-after 120000", dir_.file("second.err"));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // it did not run a window
  runner.join();
  std::ifstream rc(dir_.file("first.rc"));
  int status = -1;
  rc >> status;
  EXPECT_EQ(status, 0);
  std::ifstream err(dir_.file("first.err"));
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("another start of this program"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(socket));  // removed at the end of the run

  // The normal end wrote the map's settings.
  platform::SettingsStore stored(settings_file());
  ASSERT_EQ(stored.Load(), platform::SettingsLoad::kRead);
  EXPECT_EQ(stored.ReadBytes(app_test::kMapKey, u"LastExtent", 68)->size(), 68u);
  EXPECT_EQ(stored.ReadNumber(Pexlor::UI::settings_common_key(), u"FirstRun"), 1u);
}

// The signals a process has caught and ignored, from /proc/PID/status ("SigCgt", "SigIgn"):
// false when it has ended.
bool signal_masks(pid_t pid, uint64_t* caught, uint64_t* ignored) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  int found = 0;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) *caught = std::stoull(line.substr(7), nullptr, 16), ++found;
    if (line.rfind("SigIgn:", 0) == 0) *ignored = std::stoull(line.substr(7), nullptr, 16), ++found;
  }
  return found == 2;
}

// The viewer meets a file-size limit as a failed write and watches its outputs' signals as
// the tools do: SIGXFSZ (which the kernel sends at a write past `ulimit -f`) no longer ends
// it; SIGINT and SIGTERM with no output open stay the window system's quit (a normal end,
// status 0); SIGHUP ends it. The moment is the program's own: once its handlers are in place
// (as /proc tells), not a time.
TEST_F(ProgramRunTest, TheViewerMeetsAFileSizeLimitAndEndSignalsAsTheToolsDo) {
  const auto bit = [](int s) { return uint64_t{1} << (s - 1); };
  const struct {
    const char* what;
    int signal_number;
    bool quits;
  } rows[] = {{"SIGTERM, the window system's quit", SIGTERM, true},
              {"SIGINT, the window system's quit", SIGINT, true},
              {"SIGHUP ends the run", SIGHUP, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", dir_.file("run").c_str(), 1);
      // As a shell starts it: every signal at its default.
      ::signal(SIGXFSZ, SIG_DFL);
      ::signal(row.signal_number, SIG_DFL);
      const int err = ::open(dir_.file("signals.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execl(program_.c_str(), program_.c_str(), "--quit-after", "120000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    uint64_t caught = 0, ignored = 0;
    bool watching = false;
    for (int look = 0; look < 12000 && !watching; ++look) {
      if (!signal_masks(child, &caught, &ignored)) break;
      watching = (ignored & bit(SIGXFSZ)) != 0 && (caught & bit(SIGHUP)) != 0 && (caught & bit(SIGTERM)) != 0 &&
                 (caught & bit(SIGINT)) != 0;
      if (!watching) ::usleep(5000);
    }
    EXPECT_TRUE(watching) << "SIGXFSZ not ignored or the end signals not caught: caught " << std::hex << caught
                          << ", ignored " << ignored;
    ASSERT_EQ(::kill(child, SIGXFSZ), 0);
    ASSERT_EQ(::kill(child, row.signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (row.quits) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : std::to_string(status));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal_number) << status;
    }
  }
}

TEST_F(ProgramRunTest, TheFirstFrameIsReportedAndEndsTheRun) {
  // Without --first-frame this run would go on for two minutes.
  const tool_run_t run = run_tool(env_ + shell_quoted(program_) + " --size 640x400 --first-frame --quit-after 120000",
                                  dir_.file("frame.err"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "first-frame\n");
  // The map was open when the frame was reported: its extent was stored at the end.
  platform::SettingsStore stored(settings_file());
  ASSERT_EQ(stored.Load(), platform::SettingsLoad::kRead);
  EXPECT_TRUE(stored.ReadBytes(app_test::kMapKey, u"LastExtent", 68).has_value());
  // Bad sizes are refused.
  for (const char* size : {"399x400", "640x", "640x400x1", "-1x500"})
    EXPECT_EQ(run_tool(env_ + shell_quoted(program_) + " --size " + size, dir_.file("bad.err")).status, 2) << size;
}

// The built program over a map whose counties' shapes are damaged: the first drawing tells
// the fault in a box, which no one answers. A run asked to end at its first frame ends with
// the box up, with the status of a sound run (a fault told in a box is not a failed run),
// every time: the box and the first frame's report come in the same turn of the loop in
// either order. Each start is bounded, so that a run that does not end fails the test.
TEST_F(ProgramRunTest, TheFirstFrameEndsTheRunWhileTheDamageBoxIsUp) {
  const std::string& doc = app_test::guid_document(false);
  const std::string db = doc.substr(0, doc.size() - 4) + ".db";
  const uint32_t leaf = testsupport::section_root(db, u"nc$$Shape");
  ASSERT_NE(leaf, 0u);
  storage_test::write_bytes(dir_.file("damaged.db"),
                            testsupport::with_page_damaged(storage_test::read_bytes(db), leaf));
  const std::string damaged = dir_.file("damaged");
  const tool_run_t made = run_tool(shell_quoted(MKMAP_PATH) + " " + shell_quoted(damaged) + " " +
                                       shell_quoted(TRELMOSS_PATH) + " " + shell_quoted(dir_.file("damaged.db")),
                                   dir_.file("mkmap.err"));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(::chmod(damaged.c_str(), 0755), 0);
  // Twenty starts catch the ordering that kept the quit out of the box in about half of the
  // starts; ThreadSanitizer's slower starts add nothing to that count, so they make three.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  constexpr int kStarts = 3;
#else
  constexpr int kStarts = 20;
#endif
#else
  constexpr int kStarts = 20;
#endif
  for (int start = 1; start <= kStarts; ++start) {
    const tool_run_t run =
        run_tool(env_ + "timeout -k 5 60 " + shell_quoted(damaged) + " --size 400x400 --first-frame", dir_.file("damaged.err"));
    ASSERT_EQ(run.status, 0) << "start " << start << " (124: it did not end)\n" << run.err;
    ASSERT_EQ(run.out, "first-frame\n") << "start " << start;
  }
}

// The built program asked to end at its first frame ends whatever its map: one that does not
// open (none appended, one cut short, one whose registry's count is damaged) ends with the start-up failure's status once its box
// is up, as no frame will come; one that wants a password ends with that status once its
// prompt is up, which no one answers, and says so on standard error; a sound one at its
// first frame. Each start is bounded, so that a run that does not end fails the test (124).
TEST_F(ProgramRunTest, TheFirstFrameEndsTheRunOnEveryStartPath) {
  const std::string bare = dir_.file("bare");
  std::filesystem::copy_file(TRELMOSS_PATH, bare);
  const std::string& doc = app_test::guid_document(false);
  const std::string db = doc.substr(0, doc.size() - 4) + ".db";
  const std::string& locked_doc = app_test::guid_document(true);
  const std::string locked = dir_.file("locked");
  const tool_run_t made = run_tool(shell_quoted(MKMAP_PATH) + " " + shell_quoted(locked) + " " +
                                       shell_quoted(TRELMOSS_PATH) + " " +
                                       shell_quoted(locked_doc.substr(0, locked_doc.size() - 4) + ".db") +
                                       " --key-block 00112233445566778899AABBCCDDEEFF:moss",
                                   dir_.file("mkmap.err"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string cut = dir_.file("cut");
  std::filesystem::copy_file(program_, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(program_) - std::filesystem::file_size(db) / 2);
  // The registry's entry count zeroed where the database lies in the program file.
  const std::string zeroed = dir_.file("zeroed");
  {
    storage_test::bytes_t bytes = storage_test::read_bytes(program_);
    const storage_test::bytes_t database = storage_test::read_bytes(db);
    ASSERT_GT(database.size(), 64u);
    const auto at = std::search(bytes.begin(), bytes.end(), database.begin(), database.begin() + 64);
    ASSERT_NE(at, bytes.end());
    const uint32_t registry = static_cast<uint32_t>(database[24]) << 24 | static_cast<uint32_t>(database[25]) << 16 |
                              static_cast<uint32_t>(database[26]) << 8 | database[27];
    const size_t count = static_cast<size_t>(at - bytes.begin()) + registry * testsupport::kMkdbPageSize + 16;
    ASSERT_GT(registry, 0u);
    ASSERT_LT(count, bytes.size());
    ASSERT_GT(bytes[count], 3);
    bytes[count] = 0;
    storage_test::write_bytes(zeroed, bytes);
  }
  struct start_t {
    const char* what;
    std::string program;
    int status;
    const char* out;
    const char* err;  // a line standard error holds
  };
  const start_t starts[] = {
      {"no map", bare, 1, "", "trelmoss: This program carries no map document, or the document is damaged.\n"},
      {"a map cut short", cut, 1, "", "trelmoss: The map document is cut short: the file ends before the end of its map"},
      {"a registry whose count is damaged", zeroed, 1, "", "trelmoss: The map document is damaged and cannot be opened.\n"},
      {"a map that wants a password", locked, 1, "",
       "trelmoss: The map document needs a password: the run ended with its prompt open.\n"},
      {"a sound map", program_, 0, "first-frame\n", ""}};
  for (const start_t& s : starts) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(::chmod(s.program.c_str(), 0755), 0);
    const tool_run_t run = run_tool(env_ + "timeout -k 5 60 " + shell_quoted(s.program) + " --size 400x400 --first-frame",
                                    dir_.file("start.err"));
    EXPECT_EQ(run.status, s.status) << "(124: it did not end)\n" << run.err;
    EXPECT_EQ(run.out, s.out);
    EXPECT_NE(run.err.find(s.err), std::string::npos) << run.err;
  }
}

// The built program with no map appended, started by a user whose language is Russian: the
// reason goes to standard error in Russian as well as into its box, and the run (ended by
// --quit-after while the box is up, as no one answers it) ends with status 1.
TEST_F(ProgramRunTest, TheProgramWithNoMapToldWhyOnStandardErrorInTheUsersLanguage) {
  const std::string bare = dir_.file("bare");
  std::filesystem::copy_file(TRELMOSS_PATH, bare);
  ASSERT_EQ(::chmod(bare.c_str(), 0755), 0);
  platform::SettingsStore settings(settings_file());
  settings.CreateKey(Pexlor::UI::settings_common_key());
  ASSERT_TRUE(settings.WriteText(Pexlor::UI::settings_common_key(), u"KeyLangName", u"ru"));
  ASSERT_TRUE(settings.Save());
  const tool_run_t run = run_tool(env_ + shell_quoted(bare) + " --quit-after 3000", dir_.file("bare.err"));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("trelmoss: В этой программе нет документа карты, или документ повреждён.\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
