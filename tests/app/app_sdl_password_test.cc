// test-label: app threads
// The password loop on the SDL2 back end under SDL's offscreen video driver, driven by key
// and text-input events pushed into SDL's queue: a wrong password, then the right one.
// (A program of its own: the engine keeps a database open that a test opened with its key.)
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/frame_wnd.h"
#include "app/password_wnd.h"
#include "tests/app/app_sdl_fixture.h"

namespace {

using app_test::AppSdlTest;
using Pexlor::App::HostFrameWnd;
using Pexlor::App::PasswordWnd;

TEST_F(AppSdlTest, ThePasswordLoopTakesInjectedKeys) {
  const std::string& doc = app_test::guid_document(true);
  platform::SdlWindowSystem sys;
  Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
  Pexlor::UI::reset_app_settings();
  HostFrameWnd frame;
  frame.main().map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
  int prompts = 0;
  // Typed as a person would: the text through the input method, then Enter.
  frame.main().on_prompt = [&](PasswordWnd&) {
    ++prompts;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, prompts == 1 ? "wrong" : "moss");
    SDL_PushEvent(&text);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&key);
  };
  frame.main().exit_process = [](int32_t) { ADD_FAILURE() << "the prompt was cancelled"; };
  const platform::WindowId w = frame.Create(sys, {0, 0, 400, 400});
  ASSERT_NE(w, 0u);
  sys.show(w, true);
  ASSERT_TRUE(pump_until_drawn(sys, frame));
  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(frame.main().startup_result(), 0);
}

}  // namespace
