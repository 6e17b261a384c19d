/*
 * Carries out the window layer's native_ requests with SDL calls and turns SDL's events into the
 * layer's deliver_ calls. native_create enters a window in two maps: requests find the SDL window
 * by layer id, events find the layer id by SDL id, and native_destroy removes both entries.
 * pump_events runs the layer's turn, waits in native_pump, which passes what arrives to handle,
 * and runs the turn again. The constructor must have opened SDL and started its video subsystem
 * before the other methods are used.
 */
#include "platform/sdl/sdl_window_system.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/sdl/sdl_library.h"
#include "platform/text_convert.h"

namespace platform {

namespace {

constexpr int32_t kDefaultDpi = 96;

// SDL's functions; the constructor opens the library before anything here calls one.
const SdlLibrary& sdl() { return sdl_library(); }

// Read once on the loop thread when the system starts, so that the screen queries answer
// from any thread without calling SDL there.
int32_t g_screen_dpi = kDefaultDpi;

// KMOD_SHIFT and KMOD_CTRL each cover the left and the right key, so either one sets the bit.
// Other modifiers, such as Alt, are left out of the result.
uint32_t modifier_keys() {
  const SDL_Keymod mods = sdl().SDL_GetModState();
  uint32_t keys = 0;
  if (mods & KMOD_SHIFT) keys |= kKeyShift;
  if (mods & KMOD_CTRL) keys |= kKeyControl;
  return keys;
}

uint32_t button_keys(uint32_t sdl_state) {
  uint32_t keys = 0;
  if (sdl_state & SDL_BUTTON_LMASK) keys |= kKeyLeftButton;
  if (sdl_state & SDL_BUTTON_RMASK) keys |= kKeyRightButton;
  if (sdl_state & SDL_BUTTON_MMASK) keys |= kKeyMiddleButton;
  return keys;
}

// Buttons beyond these three, such as the side buttons, become kNone, which handle takes as the
// sign to drop the event.
MouseButton mouse_button(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return MouseButton::kLeft;
    case SDL_BUTTON_RIGHT: return MouseButton::kRight;
    case SDL_BUTTON_MIDDLE: return MouseButton::kMiddle;
    default: return MouseButton::kNone;
  }
}

// The virtual key code of an SDL key; 0 for keys without one.
int32_t virtual_key(SDL_Keycode sym) {
  // Letters, digits and F1 to F12 are consecutive in SDL's codes, so an offset is enough. SDL
  // names letters by their lower-case character and the result is upper case: SDLK_d is 3 past
  // SDLK_a and gives 'A' + 3, 'D'.
  if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<int32_t>('A' + (sym - SDLK_a));
  if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<int32_t>('0' + (sym - SDLK_0));
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return kVkF1 + static_cast<int32_t>(sym - SDLK_F1);
  switch (sym) {
    case SDLK_BACKSPACE: return kVkBack;
    case SDLK_TAB: return kVkTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kVkReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return kVkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return kVkControl;
    case SDLK_ESCAPE: return kVkEscape;
    case SDLK_SPACE: return kVkSpace;
    case SDLK_PAGEUP: return kVkPageUp;
    case SDLK_PAGEDOWN: return kVkPageDown;
    case SDLK_END: return kVkEnd;
    case SDLK_HOME: return kVkHome;
    case SDLK_LEFT: return kVkLeft;
    case SDLK_UP: return kVkUp;
    case SDLK_RIGHT: return kVkRight;
    case SDLK_DOWN: return kVkDown;
    case SDLK_INSERT: return kVkInsert;
    case SDLK_DELETE: return kVkDelete;
    // Only the keypad's plus and minus have a code here. Those of the main row fall to 0 and reach
    // the window as typed text instead.
    case SDLK_KP_PLUS: return kVkAdd;
    case SDLK_KP_MINUS: return kVkSubtract;
    default: return 0;
  }
}

// The bit that button_keys would set for this button; handle uses it to correct the state around a
// press or release.
uint32_t key_of(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return kKeyLeftButton;
    case MouseButton::kRight: return kKeyRightButton;
    case MouseButton::kMiddle: return kKeyMiddleButton;
    default: return 0;
  }
}

}  // namespace

SdlWindowSystem::SdlWindowSystem() {
  (void)sdl_library();  // throws when SDL2 cannot be loaded
  // The first click on a window that is not active still reaches it.
  sdl().SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Back stores are software pictures: present them through the driver's own framebuffer
  // rather than through a texture of a 3-D renderer (which would load a GL driver only to
  // copy pixels).
  sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Thrown before the screen queries are installed below, so a failed start leaves them as they
  // were. The destructor does not run in that case.
  if (sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot start the window system: ") + sdl().SDL_GetError());
  // Reserves an event type of our own for native_wake, so that a wake-up cannot be mistaken for
  // one of SDL's events.
  wake_event_ = sdl().SDL_RegisterEvents(1);
  float hdpi = 0;
  // The range test keeps lround to values that fit the integer, and refuses NaN too, since
  // comparisons with it are false. A reading of 95.6 becomes 96; a failed call or a reading of 0
  // gives kDefaultDpi.
  g_screen_dpi = sdl().SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi >= 1.0f && hdpi < 10000.0f
                     ? static_cast<int32_t>(std::lround(hdpi))
                     : kDefaultDpi;
  set_screen_pixel_layout_query([] { return PixelLayout::Rgb32(); });
  set_screen_dpi_query([] { return g_screen_dpi; });
}

SdlWindowSystem::~SdlWindowSystem() {
  set_screen_pixel_layout_query(nullptr);
  set_screen_dpi_query(nullptr);
  // The cursor and the windows belong to the video subsystem, so they are released before it is
  // shut down. The members of this object, among them the border sizes the hit test reads, outlive
  // this whole body.
  if (shown_cursor_) sdl().SDL_FreeCursor(shown_cursor_);
  for (auto& [id, window] : native_) sdl().SDL_DestroyWindow(window);
  native_.clear();
  by_sdl_id_.clear();
  sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindowSystem::sleep_ms(uint32_t ms) { sdl().SDL_Delay(ms); }

int32_t SdlWindowSystem::screen_dpi() { return g_screen_dpi; }

DcRect SdlWindowSystem::work_area() const {
  SDL_Rect r{};
  // A failed query or an empty area falls back to the base class's answer.
  if (sdl().SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return WindowSystem::work_area();
  // SDL gives a position and a size, DcRect holds edges: position (0, 27) with size 1920 x 1053
  // becomes {0, 27, 1920, 1080}.
  return {r.x, r.y, r.x + r.w, r.y + r.h};
}

DcRect SdlWindowSystem::screen_area(DcPoint at) const {
  const int displays = sdl().SDL_GetNumVideoDisplays();
  SDL_Rect first{};
  bool have_first = false;
  for (int i = 0; i < displays; ++i) {
    SDL_Rect r{};
    if (sdl().SDL_GetDisplayBounds(i, &r) != 0 || r.w <= 0 || r.h <= 0) continue;
    // Right and bottom edges are exclusive, so neighbouring displays do not both claim a point:
    // with two displays 1920 wide side by side, x = 1919 is on the first and x = 1920 on the
    // second.
    if (at.x >= r.x && at.x < r.x + r.w && at.y >= r.y && at.y < r.y + r.h) return {r.x, r.y, r.x + r.w, r.y + r.h};
    if (!have_first) {
      first = r;
      have_first = true;
    }
  }
  // A point outside every display gets the first display that reported a usable size. Only when
  // none did does the base class answer.
  if (!have_first) return WindowSystem::screen_area(at);
  return {first.x, first.y, first.x + first.w, first.y + first.h};
}

void SdlWindowSystem::pump_events(uint32_t timeout_ms) {
  turn();
  // idle_timeout can shorten the wait; the outer min keeps it within the caller's limit whatever
  // it answers.
  native_pump(std::min(timeout_ms, idle_timeout(timeout_ms)));
  turn();
}

SDL_Window* SdlWindowSystem::sdl_window(WindowId window) const {
  auto it = native_.find(window);
  return it != native_.end() ? it->second : nullptr;
}

WindowId SdlWindowSystem::window_for_sdl_id(uint32_t sdl_id) const {
  auto it = by_sdl_id_.find(sdl_id);
  return it != by_sdl_id_.end() ? it->second : 0;
}

bool SdlWindowSystem::native_create(WindowId window, const WindowOptions& options) {
  uint32_t flags = SDL_WINDOW_HIDDEN;
  // The first matching kind wins: borderless before pop-up, and tooltip before pop-up menu when
  // both flags are set. A borderless window stays resizable because its edges are still used to
  // size it. Windows start hidden until native_show.
  if (options.flags & kWindowBorderless) {
    flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE;
  } else if (options.flags & (kWindowPopup | kWindowTooltip)) {
    flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
    flags |= (options.flags & kWindowTooltip) ? SDL_WINDOW_TOOLTIP : SDL_WINDOW_POPUP_MENU;
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
  }
  if (options.flags & kWindowTopmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  // An empty or inverted rectangle still makes a window of one pixel: left 100 and right 100 give
  // a width of 1.
  const int w = std::max(1, options.rect.right - options.rect.left);
  const int h = std::max(1, options.rect.bottom - options.rect.top);
  SDL_Window* native = sdl().SDL_CreateWindow(utf16_to_utf8(options.title).c_str(), options.rect.left, options.rect.top, w, h, flags);
  // Nothing has been entered in the maps yet, so a failure leaves no trace of the window.
  if (!native) return false;
  native_[window] = native;
  by_sdl_id_[sdl().SDL_GetWindowID(native)] = window;
  return true;
}

void SdlWindowSystem::native_destroy(WindowId window) {
  auto it = native_.find(window);
  if (it == native_.end()) return;
  // The SDL id has to be read while the SDL window still exists; after SDL_DestroyWindow the
  // pointer may no longer be used.
  by_sdl_id_.erase(sdl().SDL_GetWindowID(it->second));
  resize_borders_.erase(window);
  sdl().SDL_DestroyWindow(it->second);
  native_.erase(it);
}

void SdlWindowSystem::native_show(WindowId window, bool visible) {
  if (SDL_Window* native = sdl_window(window)) {
    if (visible) {
      sdl().SDL_ShowWindow(native);
    } else {
      sdl().SDL_HideWindow(native);
    }
  }
}

// SDL may report the new place and size back as window events, which handle passes on to
// deliver_geometry.
void SdlWindowSystem::native_move(WindowId window, const DcRect& rect) {
  if (SDL_Window* native = sdl_window(window)) {
    sdl().SDL_SetWindowPosition(native, rect.left, rect.top);
    sdl().SDL_SetWindowSize(native, std::max(1, rect.right - rect.left), std::max(1, rect.bottom - rect.top));
  }
}

void SdlWindowSystem::native_present(WindowId window, const std::vector<PresentPiece>& pieces) {
  SDL_Window* native = sdl_window(window);
  if (!native) return;
  // The surface is asked for at each call and not kept, because SDL invalidates it when the window
  // changes size.
  SDL_Surface* surface = sdl().SDL_GetWindowSurface(native);
  if (!surface) return;
  if (SDL_MUSTLOCK(surface) && sdl().SDL_LockSurface(surface) != 0) return;
  const uint32_t format = surface->format->format;
  // Our 32-bit pixels are the bytes blue, green, red, alpha: SDL's ARGB8888 and RGB888
  // (XRGB8888) on a little-endian machine.
  const bool same = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
  auto* pixels = static_cast<uint8_t*>(surface->pixels);
  std::vector<SDL_Rect> areas;
  areas.reserve(pieces.size());
  for (const PresentPiece& piece : pieces) {
    if (piece.store == nullptr) continue;
    const MemorySurface& store = *piece.store;
    // The rectangle clipped to the window's surface and to the store (through `from`).
    const int32_t left = std::max({0, piece.rect.left, piece.rect.left - piece.from.x});
    // A negative `from` moves the start inwards: with rect.top 20 and from.y -5 the copy begins at
    // row 25, which the offset dy of -25 maps to row 0 of the store.
    const int32_t top = std::max({0, piece.rect.top, piece.rect.top - piece.from.y});
    const int32_t right =
        std::min({piece.rect.right, surface->w, piece.rect.left + (store.width() - piece.from.x)});
    const int32_t bottom =
        std::min({piece.rect.bottom, surface->h, piece.rect.top + (store.height() - piece.from.y)});
    // Pieces wholly outside the surface or the store end here, so the sizes below are positive
    // when they are cast to size_t.
    if (right <= left || bottom <= top) continue;
    // Adding dx and dy turns a window position into a store position. For a 100-wide store shown
    // at rect.left -10 with from.x 0 on a surface 60 wide, left is 0, right is 60 and dx is 10:
    // window column 0 shows store column 10.
    const int32_t dx = piece.from.x - piece.rect.left, dy = piece.from.y - piece.rect.top;
    const size_t bytes = static_cast<size_t>(right - left) * 4;
    // The back store is bottom-up: walking it upwards reads its memory forwards, which keeps
    // the copy as fast as a straight one (a backwards read costs about half as much again).
    for (int32_t y = bottom - 1; y >= top; --y) {
      const uint8_t* src = store.display_row(y + dy) + static_cast<size_t>(left + dx) * 4;
      // The destination steps by the surface's own pitch and pixel size, which need not be the
      // store's 4 bytes: a 16-bit surface takes 2 bytes per pixel.
      uint8_t* dst =
          pixels + static_cast<size_t>(y) * surface->pitch + static_cast<size_t>(left) * surface->format->BytesPerPixel;
      if (same) {
        std::memcpy(dst, src, bytes);
      } else {
        sdl().SDL_ConvertPixels(right - left, 1, SDL_PIXELFORMAT_ARGB8888, src, static_cast<int>(bytes), format, dst,
                                surface->pitch);
      }
    }
    // The clipped rectangle is recorded, not the requested one, so SDL is asked to update only
    // pixels that were written and lie within the surface.
    areas.push_back(SDL_Rect{left, top, right - left, bottom - top});
  }
  if (SDL_MUSTLOCK(surface)) sdl().SDL_UnlockSurface(surface);
  // One update covers all the pieces, after the last of them has been copied.
  if (!areas.empty()) sdl().SDL_UpdateWindowSurfaceRects(native, areas.data(), static_cast<int>(areas.size()));
}

void SdlWindowSystem::native_capture(bool on) {
  sdl().SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);  // a hint: drivers without it answer an error
}

void SdlWindowSystem::native_focus(WindowId window) {
  if (SDL_Window* native = sdl_window(window)) {
    // SDL_RaiseWindow also takes the input focus, so a tooltip is left alone and the window being
    // typed in keeps the keyboard.
    if (!(flags(window) & kWindowTooltip)) sdl().SDL_RaiseWindow(native);
  }
}

void SdlWindowSystem::native_opacity(WindowId window, uint8_t alpha) {
  if (SDL_Window* native = sdl_window(window)) sdl().SDL_SetWindowOpacity(native, alpha / 255.0f);  // errors ignored
}

void SdlWindowSystem::native_cursor(const Cursor& cursor) {
  SDL_Cursor* made = nullptr;
  // SDL will read height rows of width * 4 bytes straight from the vector, so the pixel count must
  // match exactly. A picture that fails these tests goes to the other branch, where its kind has
  // no case and it becomes the arrow.
  if (cursor.kind == CursorKind::kPicture && cursor.picture && cursor.picture->width > 0 &&
      cursor.picture->height > 0 &&
      cursor.picture->argb.size() == static_cast<size_t>(cursor.picture->width) * cursor.picture->height) {
    const PixelPicture& p = *cursor.picture;
    // SDL reads the pixels while it makes the cursor; the surface only borrows them.
    SDL_Surface* surface = sdl().SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p.argb.data()), p.width,
                                                              p.height, 32, p.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
      // The hot spot must lie inside the picture for SDL to accept it: for a width of 32, a hot_x
      // of 40 becomes 31.
      made = sdl().SDL_CreateColorCursor(surface, std::clamp(cursor.hot_x, 0, p.width - 1),
                                   std::clamp(cursor.hot_y, 0, p.height - 1));
      sdl().SDL_FreeSurface(surface);
    }
  } else {
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (cursor.kind) {
      case CursorKind::kSizeWE: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case CursorKind::kSizeNS: id = SDL_SYSTEM_CURSOR_SIZENS; break;
      case CursorKind::kSizeNWSE: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case CursorKind::kHand: id = SDL_SYSTEM_CURSOR_HAND; break;
      default: break;
    }
    made = sdl().SDL_CreateSystemCursor(id);
  }
  if (!made) return;  // drivers without cursors keep the one they have
  // The new cursor is set before the old one is freed; freeing the one in use would make SDL
  // switch to its default cursor in between.
  sdl().SDL_SetCursor(made);
  if (shown_cursor_) sdl().SDL_FreeCursor(shown_cursor_);
  shown_cursor_ = made;
}

void SdlWindowSystem::native_title(WindowId window, const std::u16string& title) {
  if (SDL_Window* native = sdl_window(window)) sdl().SDL_SetWindowTitle(native, utf16_to_utf8(title).c_str());
}

bool SdlWindowSystem::native_state(WindowId window, WindowState state) {
  SDL_Window* native = sdl_window(window);
  if (!native) return false;
  switch (state) {
    case WindowState::kMaximized: sdl().SDL_MaximizeWindow(native); break;
    case WindowState::kMinimized: sdl().SDL_MinimizeWindow(native); break;
    case WindowState::kNormal: sdl().SDL_RestoreWindow(native); break;
  }
  // True means only that the request was passed to SDL. The state actually reached arrives later
  // as a window event, which handle reports through deliver_state.
  return true;
}

void SdlWindowSystem::native_min_size(WindowId window, int32_t width, int32_t height) {
  // SDL refuses a minimum of zero or less, so "no minimum" is passed as 1.
  if (SDL_Window* native = sdl_window(window)) sdl().SDL_SetWindowMinimumSize(native, std::max(1, width), std::max(1, height));
}

namespace {

// Edges within the border size the window; nothing while it is maximised.
SDL_HitTestResult frame_hit_test(SDL_Window* window, const SDL_Point* p, void* data) {
  // `data` points at the window's entry in resize_borders_, so a new border size counts from the
  // next query on.
  const int border = *static_cast<const int32_t*>(data);
  if (border <= 0 || (sdl().SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED)) return SDL_HITTEST_NORMAL;
  int w = 0, h = 0;
  sdl().SDL_GetWindowSize(window, &w, &h);
  // With a border of 6 and a width of 800, columns 0 to 5 are the left edge and 794 to 799 the
  // right one.
  const bool left = p->x < border, right = p->x >= w - border, top = p->y < border, bottom = p->y >= h - border;
  // Corners come before edges: a point in a corner also satisfies the single-edge tests and would
  // otherwise size the window in one direction only.
  if (top && left) return SDL_HITTEST_RESIZE_TOPLEFT;
  if (top && right) return SDL_HITTEST_RESIZE_TOPRIGHT;
  if (bottom && left) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
  if (bottom && right) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
  if (top) return SDL_HITTEST_RESIZE_TOP;
  if (bottom) return SDL_HITTEST_RESIZE_BOTTOM;
  if (left) return SDL_HITTEST_RESIZE_LEFT;
  if (right) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

}  // namespace

void SdlWindowSystem::native_resize_border(WindowId window, int32_t pixels) {
  SDL_Window* native = sdl_window(window);
  if (!native) return;
  // SDL keeps this address after the call returns, so the size lives in the map and not in a local
  // variable. A later call for the same window overwrites the same slot.
  int32_t& slot = resize_borders_[window];  // map nodes stay where they are
  slot = pixels;
  sdl().SDL_SetWindowHitTest(native, pixels > 0 ? frame_hit_test : nullptr, &slot);  // unsupported: ignored
}

void SdlWindowSystem::native_raise(WindowId window) {
  if (SDL_Window* native = sdl_window(window)) {
    // A minimised window is restored first, so that there is a visible window to bring to the
    // front.
    if (sdl().SDL_GetWindowFlags(native) & SDL_WINDOW_MINIMIZED) sdl().SDL_RestoreWindow(native);
    sdl().SDL_RaiseWindow(native);
  }
}

bool SdlWindowSystem::native_pump(uint32_t timeout_ms) {
  SDL_Event event;
  // SDL takes an int, in which 0xFFFFFFFF would turn into -1 and mean waiting without end. The cap
  // makes it 2147483647 ms, nearly 25 days.
  if (sdl().SDL_WaitEventTimeout(&event, static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF)))) {
    handle(event);
    // Whatever else is queued, without waiting; bounded so a flood cannot starve painting.
    for (int i = 0; i < 1000 && sdl().SDL_PollEvent(&event); ++i) handle(event);
  }
  return true;
}

// The event carries no data; its arrival is the message. Pushed before the wait has begun, it
// stays queued and ends that wait at once, so the wake-up is not missed.
void SdlWindowSystem::native_wake() {
  SDL_Event event{};
  event.type = wake_event_;
  sdl().SDL_PushEvent(&event);
}

DcPoint SdlWindowSystem::screen_point(WindowId window, int32_t x, int32_t y) const {
  // SDL's mouse positions are relative to the window. The origin added is the layer's own record
  // of the window: x = 12 in a window whose left edge is 300 gives 312.
  const DcRect r = window_rect(window);
  return {r.left + x, r.top + y};
}

void SdlWindowSystem::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      const WindowId over = window_for_sdl_id(event.motion.windowID);
      if (!over) return;
      // A motion event carries its own button state, so that is used; the button and wheel cases
      // below have to ask SDL for it.
      deliver_motion(over, screen_point(over, event.motion.x, event.motion.y),
                     button_keys(event.motion.state) | modifier_keys());
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const WindowId over = window_for_sdl_id(event.button.windowID);
      const MouseButton button = mouse_button(event.button.button);
      if (!over || button == MouseButton::kNone) return;
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      uint32_t keys = button_keys(sdl().SDL_GetMouseState(nullptr, nullptr)) | modifier_keys();
      // SDL's mouse state reflects the events it has gathered so far, which may be ahead of the
      // one handled here. If a press and its release are both queued, the state already shows the
      // button up while the press is handled, so its bit is set or cleared by hand.
      keys = down ? (keys | key_of(button)) : (keys & ~key_of(button));
      deliver_button(over, screen_point(over, event.button.x, event.button.y), button, down, event.button.clicks, keys);
      return;
    }
    case SDL_MOUSEWHEEL: {
      const WindowId over = window_for_sdl_id(event.wheel.windowID);
      // A purely sideways scroll has y = 0 and is dropped.
      if (!over || event.wheel.y == 0) return;
      int32_t notches = event.wheel.y;
      // With a flipped direction SDL reports the opposite sign, so y = 1 becomes -1 notch and is
      // delivered as -kWheelDelta.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      deliver_wheel(over, screen_point(over, event.wheel.mouseX, event.wheel.mouseY), notches * kWheelDelta,
                    button_keys(sdl().SDL_GetMouseState(nullptr, nullptr)) | modifier_keys());
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const WindowId window = window_for_sdl_id(event.key.windowID);
      // A key event that names none of our windows goes to the window the layer holds as focused;
      // typed text below does the same.
      const WindowId target = window ? window : focus();
      const bool down = event.type == SDL_KEYDOWN;
      // Keys without a virtual key code are not delivered. Held keys are, with the repeat flag
      // set.
      if (const int32_t vk = virtual_key(event.key.keysym.sym))
        deliver_key(target, vk, down, modifier_keys(), event.key.repeat != 0);
      // Escape also asks dialogs and pop-ups to cancel (once per press).
      if (down && event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat) deliver_cancel(target);
      return;
    }
    case SDL_TEXTINPUT: {
      const WindowId window = window_for_sdl_id(event.text.windowID);
      // The length stops at the terminator or, failing one, at the end of SDL's fixed array.
      deliver_text(window ? window : focus(),
                   std::string_view(event.text.text, strnlen(event.text.text, sizeof event.text.text)));
      return;
    }
    case SDL_WINDOWEVENT: {
      const WindowId window = window_for_sdl_id(event.window.windowID);
      if (!window) return;
      const DcRect r = window_rect(window);
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED:
          // A move event carries only the new position, so the size comes from the layer's
          // rectangle: {100, 100, 500, 400} moved to (150, 120) becomes {150, 120, 550, 420}.
          deliver_geometry(window, {event.window.data1, event.window.data2, event.window.data1 + (r.right - r.left),
                                    event.window.data2 + (r.bottom - r.top)});
          break;
        // SDL sends this for size changes made by the program as well as by the user. It carries
        // only the size, so the position is kept: 640 x 480 at (150, 120) gives {150, 120, 790,
        // 600}.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          deliver_geometry(window, {r.left, r.top, r.left + event.window.data1, r.top + event.window.data2});
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          // The event does not say which part was uncovered, so the whole client area is
          // presented.
          present(window, client_rect(window));
          break;
        case SDL_WINDOWEVENT_LEAVE:
          deliver_pointer_left(window);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          deliver_focus(window, true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          deliver_focus(window, false);
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          deliver_state(window, WindowState::kMaximized);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          deliver_state(window, WindowState::kMinimized);
          break;
        case SDL_WINDOWEVENT_RESTORED:
          deliver_state(window, WindowState::kNormal);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          deliver_close(window);
          break;
        default:
          break;
      }
      return;
    }
    case SDL_QUIT:
      quit(0);
      return;
    default:
      return;  // the wake-up event and everything else only end the wait
  }
}

}  // namespace platform
