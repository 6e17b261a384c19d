// The window layer: top-level windows, dialogs and pop-ups, each with one event handler, a
// 32-bit back store that the handler paints and the back end presents, mouse capture, leave
// tracking, focus, tooltips, layered opacity, nested modal loops and the user-interface
// loop that runs window-less timers.
//
// `WindowSystem` holds everything that does not depend on the display: window records, the
// routing of mouse input (capture, modal loops, leave tracking, tooltips), invalidation and
// painting, deferred destruction and the queue that other threads post to. A back end
// derives from it and supplies the native half: `HeadlessWindowSystem`
// (platform/headless_window.h) for tests, `SdlWindowSystem` (platform/sdl/) for a real
// display.
//
// Threads: every operation runs on the thread that runs the loop, except `invalidate` and
// `post`, which any thread may call (they queue the request and wake the loop).
//
// Windows are named by ids, never reused in a process; an operation on an id whose window
// is gone does nothing (and queries answer as for no window), so a late message after a
// window destroyed itself is harmless. A handler may destroy its own window: the record
// (handler pointer, back store) stays valid until the handler returns.
//
// Coordinates: a window's rectangle is its client area in screen pixels; mouse events carry
// client coordinates of the window they are delivered to (a captured window receives points
// outside its area too).
//
// The pointer: a press goes to the window under it, which then holds the pointer (its moves
// and releases, wherever it goes) for as long as the back end reports a button held, as the
// displays do; a window that takes the capture explicitly (`capture`) holds it before that.
// The wheel follows neither: it goes to the window under the pointer, or the capture's.
//
// Child windows (kWindowChild, `WindowOptions::owner` the parent) tile a window's client
// area: they are created and moved in the parent's client coordinates, have back stores of
// their own, and the layer shows them over the parent's picture (later children on top):
// each part of the top-level window's screen is copied from the store of the window that
// covers it, never composed in the parent's back store first; the parent's store receives
// its children's pictures only when it is asked for (`back_store`). The back end sees only
// top-level windows.
// The pointer over a child goes to the child; keys go to a child that holds the focus; the
// wheel goes to the top-level window under the pointer (as the system sends it to the window
// with the focus), which passes it on to its children as it sees fit. A child shows only
// while its parent shows.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device_context.h"
#include "platform/popup_menu.h"
#include "platform/surface.h"

namespace platform {

using WindowId = uint32_t;  // 0: no window

// Creation flags.
inline constexpr uint32_t kWindowPopup = 1;          // no frame, no task-bar entry
inline constexpr uint32_t kWindowTopmost = 2;        // above the other windows
inline constexpr uint32_t kWindowLayered = 4;        // takes an opacity
inline constexpr uint32_t kWindowDoubleClicks = 8;   // a second quick press arrives as kDoubleClick
inline constexpr uint32_t kWindowTooltip = 16;       // a tooltip pop-up (never takes focus)
inline constexpr uint32_t kWindowDialog = 32;        // a dialog run by `run_modal`
inline constexpr uint32_t kWindowBorderless = 64;    // a top-level window without the system's frame
inline constexpr uint32_t kWindowChild = 128;        // a part of its owner's client area (see below)

// The states of a top-level window.
enum class WindowState : int32_t { kNormal, kMaximized, kMinimized };

// Mouse button and modifier bits of `WindowEvent::keys`.
inline constexpr uint32_t kKeyLeftButton = 0x01;
inline constexpr uint32_t kKeyRightButton = 0x02;
inline constexpr uint32_t kKeyShift = 0x04;
inline constexpr uint32_t kKeyControl = 0x08;
inline constexpr uint32_t kKeyMiddleButton = 0x10;

// One wheel notch.
inline constexpr int32_t kWheelDelta = 120;

// Virtual key codes of `WindowEvent::key` (the system's numbering: letters and digits are
// their upper-case ASCII codes).
inline constexpr int32_t kVkBack = 8;
inline constexpr int32_t kVkTab = 9;
inline constexpr int32_t kVkReturn = 13;
inline constexpr int32_t kVkShift = 16;
inline constexpr int32_t kVkControl = 17;
inline constexpr int32_t kVkEscape = 27;
inline constexpr int32_t kVkSpace = 32;
inline constexpr int32_t kVkPageUp = 33;
inline constexpr int32_t kVkPageDown = 34;
inline constexpr int32_t kVkEnd = 35;
inline constexpr int32_t kVkHome = 36;
inline constexpr int32_t kVkLeft = 37;
inline constexpr int32_t kVkUp = 38;
inline constexpr int32_t kVkRight = 39;
inline constexpr int32_t kVkDown = 40;
inline constexpr int32_t kVkInsert = 45;
inline constexpr int32_t kVkDelete = 46;
inline constexpr int32_t kVkF1 = 112;  // F1 to F12 follow on
inline constexpr int32_t kVkAdd = 107;       // the keypad's +
inline constexpr int32_t kVkSubtract = 109;  // the keypad's -
// How long the pointer rests over a tool before its tooltip shows, in milliseconds.
inline constexpr uint32_t kTooltipDelay = 500;
// Where a pop-up of `size` opens for the pointer at `pointer` within `area` (screen pixels):
// `gap` pixels below the pointer and right of it, or left of it and above it where the
// area's right or bottom edge would cut it, never starting outside the area.
DcRect place_popup(DcPoint pointer, DcPoint size, const DcRect& area, int32_t gap);
// Where a tooltip of `size` opens for the pointer at `pointer` on `screen`: a pop-up placed
// a cursor's height below the pointer.
DcRect place_tooltip(DcPoint pointer, DcPoint size, const DcRect& screen);
// `rect` moved, never resized, so that it lies within `area`. A rectangle larger than the
// area keeps its top-left corner in it: a dialog's title strip stays where the user can
// reach and drag it.
DcRect keep_within(const DcRect& rect, const DcRect& area);
// Where a list of `size` drops down from `anchor` (the button that opens it, screen pixels)
// within `area`: below the anchor when it fits there, else above it when it fits there, else
// on the side with more room, cut to that room (the list scrolls). Its left edge is the
// anchor's, moved left where the area's right edge would cut it; it is never wider than the
// area and never starts outside it.
DcRect place_drop_down(const DcRect& anchor, DcPoint size, const DcRect& area);
// What `run_modal` returns when its loop cannot go on (the loop was quit, the dialog window
// vanished, or a headless script ran out).
inline constexpr int32_t kModalAborted = -1;

enum class EventKind : int32_t {
  kCreate,           // the window exists (sent by create_window)
  kDestroy,          // the window is being destroyed; no event follows
  kInitDialog,       // a modal loop is about to show the dialog
  kSize,             // width, height: the client size changed (also once after kCreate)
  kEraseBackground,  // before kPaint when an invalidation asked for erasing
  kPaint,            // paint `dirty` (client coordinates) into `surface`, the back store
  kCancel,           // the Escape key
  kClose,            // the user asked to close the window; unhandled, the window is destroyed
  kMouseMove,
  kButtonDown,
  kDoubleClick,      // a second press with kWindowDoubleClicks (in place of kButtonDown)
  kButtonUp,
  kMouseLeave,       // the pointer left a window that asked for it (`track_leave`)
  kWheel,            // wheel_delta: +-120 per notch, positive away from the user
  kKillFocus,        // the window lost the keyboard focus
  kKeyDown,          // key: a key went down (again while held: auto-repeat, `repeat` set);
                     // keys: kKeyShift and kKeyControl held
  kKeyUp,            // key: a key came up
  kText,             // text: characters typed (UTF-16), after the key-down that made them
  kDefault,          // the Enter key, which the focused window left unhandled: a dialog's
                     // default button (after the key-down, never for an auto-repeat)
};

enum class MouseButton : int32_t { kNone, kLeft, kRight, kMiddle };

struct WindowEvent {
  EventKind kind = EventKind::kCreate;
  DcPoint point;  // mouse events: client coordinates
  uint32_t keys = 0;  // kKey* bits held
  MouseButton button = MouseButton::kNone;
  int32_t wheel_delta = 0;
  int32_t key = 0;    // kKeyDown, kKeyUp: the virtual key code (kVk*)
  int32_t width = 0;  // kSize
  int32_t height = 0;
  DcRect dirty;  // kPaint
  MemorySurface* surface = nullptr;  // kPaint: the window's back store
  bool repeat = false;  // kKeyDown: an auto-repeat of a key held down
  std::u16string text;  // kText
};

class WindowSystem;

// One handler per window. Returns true when it handled the event (only kClose looks at it).
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual bool on_event(WindowSystem& system, WindowId window, WindowEvent& event) = 0;
};

struct WindowOptions {
  uint32_t flags = 0;
  WindowId owner = 0;  // pop-ups and dialogs: the window they belong to
  DcRect rect{0, 0, 320, 240};  // client area in screen pixels
  std::u16string title;
};

// How a tooltip pop-up is sized and painted. The default draws a framed pale box with no
// text (the layer itself cannot draw text); the drawing layer installs one that does.
class TooltipPainter {
 public:
  virtual ~TooltipPainter() = default;
  // The client size of the pop-up for `text`, at most `max_width` pixels wide.
  virtual DcPoint measure(const std::u16string& text, int32_t max_width) = 0;
  virtual void paint(MemorySurface& surface, const std::u16string& text, int32_t max_width) = 0;
};

// The tooltip a window shows now (for tests and for painters).
struct ShownTooltip {
  WindowId owner = 0;
  int32_t tool = 0;
  std::u16string text;
  int32_t max_width = 0;
  WindowId popup = 0;
};

// How an own-drawn pop-up menu is sized and painted. The default draws plain rows with no
// text (the layer itself cannot draw text); the drawing layer installs one that does.
class MenuPainter {
 public:
  virtual ~MenuPainter() = default;
  // The client size of the pop-up and the height of one row.
  virtual DcPoint measure(const std::vector<MenuItem>& items, int32_t* row_height) = 0;
  // Paints every row; `hot` is the index of the row under the pointer (-1: none).
  virtual void paint(MemorySurface& surface, const std::vector<MenuItem>& items, int32_t row_height,
                     int32_t hot) = 0;
};

// The last menu `track_popup_menu` showed (for tests and logs).
struct TrackedMenu {
  WindowId owner = 0;
  DcPoint point;  // screen pixels, as asked
  std::vector<MenuItem> items;
  DcRect rect;  // where the menu opened: at the point, kept within the work area
};

// Called after every frame drawn outside painting (`direct_draw`), with the window, its
// back store and the rectangle shown.
using DirectDrawHook = std::function<void(WindowId, const MemorySurface&, const DcRect&)>;

class WindowSystem {
 public:
  WindowSystem();
  virtual ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // --- windows ---
  // Creates a hidden window; sends kCreate and kSize. 0 when the back end refuses.
  WindowId create_window(const WindowOptions& options, WindowHandler* handler);
  // Sends kDestroy and removes the window (its pop-ups and dialogs first). Inside the
  // window's own handler the record is freed once the handler returns.
  void destroy_window(WindowId window);
  bool is_window(WindowId window) const;
  // The handler a window was made with (null when there is no such window).
  WindowHandler* handler_of(WindowId window) const;
  void show(WindowId window, bool visible);
  bool is_visible(WindowId window) const;
  // Moves and resizes the client area (screen pixels; a child's in its parent's client
  // coordinates); kSize when the size changed; with `repaint` the whole window is
  // invalidated.
  void move(WindowId window, const DcRect& rect, bool repaint);
  DcRect client_rect(WindowId window) const;  // {0, 0, width, height}
  DcRect window_rect(WindowId window) const;  // client area in screen pixels
  DcPoint to_screen(WindowId window, DcPoint point) const;
  DcPoint to_client(WindowId window, DcPoint point) const;
  WindowId owner(WindowId window) const;
  uint32_t flags(WindowId window) const;

  // --- top-level windows: title, state, size limits ---
  void set_title(WindowId window, const std::u16string& title);
  std::u16string title(WindowId window) const;
  // Maximises to the work area, minimises, or restores the window. The layer keeps the state;
  // where the back end cannot place the window itself, the layer moves it (to the work area,
  // and back to the rectangle it had before).
  void maximize(WindowId window);
  void minimize(WindowId window);
  void restore(WindowId window);
  WindowState state(WindowId window) const;
  // The smallest client size the user may size the window to.
  void set_min_size(WindowId window, int32_t width, int32_t height);
  DcPoint min_size(WindowId window) const;
  // Lets the user size a borderless window by pressing within `pixels` of its edges (0: not
  // at all); never while it is maximised.
  void set_resize_border(WindowId window, int32_t pixels);
  int32_t resize_border(WindowId window) const;
  // Brings the window to the front and asks for the focus.
  void raise(WindowId window);
  uint32_t raise_count(WindowId window) const;
  // The screen area a maximised window covers.
  virtual DcRect work_area() const { return {0, 0, 1920, 1080}; }
  // The whole screen (display) that shows the screen point `at`, or the first one when none
  // does: tooltips open within it.
  virtual DcRect screen_area(DcPoint at) const {
    (void)at;
    return {0, 0, 1920, 1080};
  }
  // The area a pop-up or a dialog at the screen point `at` stays within: the work area on
  // the screen that shows the point (the whole of that screen when the work area lies
  // elsewhere).
  DcRect popup_area(DcPoint at) const;

  // --- painting ---
  // Adds `rect` (client coordinates; null: the whole client area) to the window's dirty
  // area; the loop paints it when idle. Any thread may call it.
  void invalidate(WindowId window, const DcRect* rect = nullptr, bool erase = false);
  // Paints the window's dirty area now (on the loop thread).
  void update(WindowId window);
  // The back store: the handler's picture of the client area, 32 bits per pixel, with its
  // visible children's pictures drawn over it.
  MemorySurface* back_store(WindowId window);
  // Shows `rect` of the back store on the screen now (frames drawn outside kPaint).
  void present(WindowId window, const DcRect& rect);
  // Waits `ms` milliseconds between direct frames (the headless back end moves its clock).
  virtual void sleep_ms(uint32_t ms) = 0;
  // Drawing outside painting (zoom previews, rotation frames): `draw` draws into the back
  // store, then `rect` (client coordinates) is shown at once and the hook, when one is
  // set, sees the frame. Nothing happens for a window that is gone.
  void direct_draw(WindowId window, const DcRect& rect, const std::function<void(MemorySurface&)>& draw);
  void set_direct_draw_hook(DirectDrawHook hook) { direct_hook_ = std::move(hook); }

  // --- the pointer's shape ---
  // Shows `cursor` from now on (over every window of ours, as the system's SetCursor does).
  void set_cursor(const Cursor& cursor);
  const Cursor& cursor() const { return cursor_shape_; }

  // --- pop-up menus ---
  // Shows `menu` at `screen` for `owner` and waits until the user chooses an item or puts
  // the menu away; returns the chosen item's id, 0 for none. Greyed items cannot be chosen.
  // The menu opens below and right of the point, or left of it and above it where the work
  // area's edge would cut it (`place_popup`).
  int32_t track_popup_menu(const PopupMenu& menu, DcPoint screen, WindowId owner);
  const std::optional<TrackedMenu>& last_menu() const { return last_menu_; }
  void set_menu_painter(std::unique_ptr<MenuPainter> painter);

  // --- mouse and focus ---
  // Routes all mouse input to `window`; returns the window that held the capture before.
  WindowId capture(WindowId window);
  // Gives the capture to `previous` (when it is still a window), else ends the capture.
  void release_capture(WindowId previous = 0);
  WindowId captured() const { return capture_; }
  // Asks for one kMouseLeave when the pointer leaves `window` (at once when it is not over
  // it now).
  void track_leave(WindowId window);
  DcPoint cursor_pos() const { return cursor_; }  // screen pixels
  void set_focus(WindowId window);  // the old focus gets kKillFocus
  WindowId focus() const { return focus_; }

  // --- layered windows ---
  // Opacity 0-255 (255 opaque); back ends that cannot show it ignore it.
  void set_opacity(WindowId window, uint8_t alpha);
  uint8_t opacity(WindowId window) const;
  void set_color_key(WindowId window, ColourRef key);

  // --- modal loops ---
  // Sends kInitDialog, shows the dialog and runs a nested loop until `end_modal` ends it;
  // input to every window outside the dialog and its pop-ups is dropped meanwhile. The
  // dialog window is destroyed when the loop ends. Returns the code, or kModalAborted. An
  // exception from the dialog's set-up or from a handler inside the loop ends the loop the
  // same way (its entry removed, the dialog destroyed) and then goes on to the caller.
  int32_t run_modal(WindowId dialog, WindowId parent);
  // Ends the innermost modal loop with `code`. False when none runs.
  bool end_modal(int32_t code);
  size_t modal_depth() const { return modal_.size(); }

  // --- tooltips (tools in the owner's client coordinates) ---
  void add_tool(WindowId owner, int32_t tool, const DcRect& rect, const std::u16string& text);
  void remove_tool(WindowId owner, int32_t tool);
  void set_tooltip_max_width(WindowId owner, int32_t width);
  void activate_tooltips(WindowId owner, bool active);
  size_t tool_count(WindowId owner) const;
  std::optional<ShownTooltip> shown_tooltip() const;
  void set_tooltip_painter(std::unique_ptr<TooltipPainter> painter);

  // --- the loop ---
  // Runs the loop until `quit`; returns its code.
  int32_t run();
  // Asks the run to end with `code`. The request holds in every loop until the next `run`
  // starts: the modal loops and menus open now end (kModalAborted, no choice), and one
  // opened later, even after `run` has returned, ends at once.
  void quit(int32_t code);
  bool quitting() const { return quit_.has_value(); }
  // Runs `task` on the loop thread at its next turn. Any thread may call it.
  void post(std::function<void()> task);
  // Asks `window` to close at the loop's next turn, as the user's close would (kClose;
  // unhandled, the window is destroyed). Nothing when the window is gone by then.
  void post_close(WindowId window);
  // The screen's resolution (pixels per inch); 96 when the back end cannot tell.
  virtual int32_t screen_dpi() { return 96; }

 protected:
  // --- what a back end supplies ---
  // Makes the native window; false refuses the creation.
  virtual bool native_create(WindowId window, const WindowOptions& options) = 0;
  virtual void native_destroy(WindowId window) = 0;
  virtual void native_show(WindowId window, bool visible) = 0;
  virtual void native_move(WindowId window, const DcRect& rect) = 0;
  // One part of a picture shown at once: `rect` of the window's client area comes from
  // `store`, whose pixel at `from` lands on the rectangle's top left corner.
  struct PresentPiece {
    const MemorySurface* store = nullptr;
    DcRect rect;
    DcPoint from;
  };
  // Copies the pieces (clipped to their stores and to the window; they do not overlap) to
  // the screen, and shows them together.
  virtual void native_present(WindowId window, const std::vector<PresentPiece>& pieces) = 0;
  virtual void native_capture(bool on) {}
  virtual void native_focus(WindowId window) {}
  virtual void native_opacity(WindowId window, uint8_t alpha) {}
  virtual void native_cursor(const Cursor& cursor) {}
  virtual void native_title(WindowId window, const std::u16string& title) {}
  // Asks the native window to take `state`; false when the back end cannot place it itself
  // (then the layer moves it).
  virtual bool native_state(WindowId window, WindowState state) { return false; }
  virtual void native_min_size(WindowId window, int32_t width, int32_t height) {}
  virtual void native_resize_border(WindowId window, int32_t pixels) {}
  virtual void native_raise(WindowId window) {}
  // Shows the menu over `rect` (screen pixels, already kept on the screen) and waits for the
  // choice; the default is an own-drawn pop-up window run by a nested loop, which takes the
  // keys while it is up (Up, Down, Enter, Escape) and leaves the focus where it was.
  virtual int32_t native_track_menu(const std::vector<MenuItem>& items, const DcRect& rect, WindowId owner);
  // Waits at most `timeout_ms` (0: not at all) for native input and delivers it. Returns
  // false when the loop cannot wait any more (a headless loop with nothing left to do).
  virtual bool native_pump(uint32_t timeout_ms) = 0;
  // Wakes a `native_pump` waiting on another thread; called by `invalidate` and `post`.
  virtual void native_wake() = 0;

  // --- what a back end calls with native input ---
  // The pointer moved to `screen` over `over` (0: none of ours).
  void deliver_motion(WindowId over, DcPoint screen, uint32_t keys);
  void deliver_button(WindowId over, DcPoint screen, MouseButton button, bool down, int32_t clicks, uint32_t keys);
  void deliver_wheel(WindowId over, DcPoint screen, int32_t delta, uint32_t keys);
  // The pointer left `window` for no window of ours.
  void deliver_pointer_left(WindowId window);
  // Escape's cancel, for `window` (the one with the focus).
  void deliver_cancel(WindowId window);
  // A key went down or up, for `window` (the one with the focus): kKeyDown or kKeyUp, with
  // the modifier keys held and, for a key-down, whether it is an auto-repeat. An Enter that
  // the window does not handle (a multi-line field keeps it as a line break) then arrives
  // as kDefault, as a dialog's default-button command.
  void deliver_key(WindowId window, int32_t key, bool down, uint32_t keys = 0, bool repeat = false);
  // Characters typed in `window` (the one with the focus), UTF-8 as the input method gives
  // them; delivered as UTF-16 (ill-formed bytes become U+FFFD). Control characters are
  // dropped: keys such as Enter and Tab arrive as kKeyDown.
  void deliver_text(WindowId window, std::string_view utf8);
  void deliver_close(WindowId window);
  void deliver_focus(WindowId window, bool gained);
  // The native window's client area moved or was resized by the user or the system.
  void deliver_geometry(WindowId window, const DcRect& rect);
  // The native window was maximised, minimised or restored by the user or the system.
  void deliver_state(WindowId window, WindowState state);
  // The topmost visible window under `screen` (by the layer's own z-order).
  WindowId window_at(DcPoint screen) const;

  // One turn of the loop without waiting: posted work, timers, tooltips, painting.
  void turn();
  // Milliseconds until the layer has work of its own (a timer or tooltip), capped at `cap`.
  uint32_t idle_timeout(uint32_t cap) const;

 private:
  struct Tool {
    int32_t id = 0;
    DcRect rect;
    std::u16string text;
  };
  struct Record {
    WindowId id = 0;
    WindowOptions options;
    WindowHandler* handler = nullptr;
    bool alive = true;
    bool destroying = false;
    bool visible = false;
    int dispatching = 0;
    bool track_leave = false;
    uint8_t opacity = 255;
    WindowState state = WindowState::kNormal;
    DcRect normal_rect;  // the rectangle to restore to
    DcRect child_rect;   // a child's place in its parent's client area
    DcPoint min_size;
    int32_t resize_border = 0;
    uint32_t raises = 0;
    ColourRef color_key = 0xFFFFFFFFu;
    std::unique_ptr<MemorySurface> store;
    std::optional<DcRect> dirty;
    // Where children were shown from their own stores since the store last held their
    // pictures: composed when the store is asked for (`back_store`).
    std::optional<DcRect> uncomposed;
    bool erase = false;
    // tooltips owned by this window
    std::vector<Tool> tools;
    int32_t tip_max_width = 0;
    bool tips_active = true;
  };
  struct Modal {
    WindowId dialog = 0;
    bool ended = false;
    int32_t code = kModalAborted;
  };
  struct Posted {
    WindowId window = 0;  // 0: a task
    DcRect rect;
    bool whole = false;
    bool erase = false;
    std::function<void()> task;
    uint64_t number = 0;  // in posting order, from 1
  };

  Record* find(WindowId window);
  const Record* find(WindowId window) const;
  static bool is_child(const Record& record) { return (record.options.flags & kWindowChild) != 0; }
  Record* parent_of(const Record& record);
  // The window's top-level ancestor (itself for a top-level window).
  WindowId top_level(WindowId window) const;
  // True when `window` is `ancestor` or one of its children, at any depth.
  bool within(WindowId window, WindowId ancestor) const;
  // Visible, and so is every parent.
  bool showing(const Record& record) const;
  // The deepest visible child of `window` under `screen` (`window` itself when none).
  WindowId child_at(WindowId window, DcPoint screen) const;
  // Sets the screen rectangles of the window's children from their places, at every depth.
  void place_children(const Record& parent);
  // Shows `area` (client coordinates) of the window on the screen through the back end of
  // its top-level window: each part from the store of the topmost window that covers it
  // (the window's own, a child's at any depth, or a parent's), so that no picture is copied
  // into another store on its way to the screen.
  // With `skip_pending`, the dirty area of a child (which it paints later in the same turn)
  // is left for the child's own paint to show.
  void show_area(Record& record, const DcRect& area, bool skip_pending = false);
  // The pieces of `area` (the client coordinates of `window`, whose client lies at `origin`
  // in the top-level window) that the window and its visible children show; a part a child
  // shows is marked as not yet composed in `window`'s store.
  void collect_pieces(Record& window, DcPoint origin, const DcRect& area, std::vector<PresentPiece>& out,
                      size_t depth, bool skip_pending);
  // Copies the visible children's pictures (their children's composed first) within `area`
  // over the parent's back store.
  void compose_children(Record& parent, const DcRect& area, size_t depth = 0);
  bool send(WindowId window, WindowEvent& event);
  void route_mouse(WindowId over, DcPoint screen, WindowEvent event, int32_t clicks);
  // Where a pointer event goes when no window holds the capture explicitly: the window
  // pressed while the event's keys report a button held, else `over`. Starts and ends that
  // hold as the event's buttons say.
  WindowId pointer_holder(WindowId over, const WindowEvent& event);
  void free_if_done(WindowId window);
  void resize_store(Record& record);
  void add_dirty(Record& record, const DcRect* rect, bool erase);
  void paint(Record& record);
  void drain_posted();
  bool input_allowed(WindowId window) const;
  // Where keys, text and cancels for `window` go: the own-drawn menu while one is up, else
  // the focus window when it is `window`, a child of it or a pop-up it owns, else `window`.
  WindowId key_target(WindowId window) const;
  void pointer_over(WindowId over);
  void tooltip_motion(WindowId owner, DcPoint client);
  void hide_tooltip();
  void show_tooltip();
  void tooltip_tick();

  std::map<WindowId, std::unique_ptr<Record>> windows_;
  std::vector<WindowId> z_order_;  // bottom first
  WindowId next_id_ = 1;
  WindowId capture_ = 0;
  WindowId pressed_ = 0;  // the window pressed, which holds the pointer while a button is held
  WindowId focus_ = 0;
  WindowId hover_ = 0;
  WindowId menu_ = 0;  // the own-drawn pop-up menu that is up (it takes the keys)
  DcPoint cursor_;
  std::vector<Modal> modal_;
  std::optional<int32_t> quit_;

  // Tooltip state: the tool under the pointer, when it came there, the pop-up showing.
  WindowId tip_owner_ = 0;
  int32_t tip_tool_ = 0;
  bool tip_pending_ = false;
  uint32_t tip_since_ = 0;
  std::optional<ShownTooltip> tip_shown_;
  std::unique_ptr<TooltipPainter> tip_painter_;

  std::unique_ptr<WindowHandler> tip_handler_;

  Cursor cursor_shape_;
  std::optional<TrackedMenu> last_menu_;
  std::unique_ptr<MenuPainter> menu_painter_;
  DirectDrawHook direct_hook_;

  const std::thread::id loop_thread_;
  mutable std::mutex posted_lock_;
  std::deque<Posted> posted_;
  uint64_t posted_count_ = 0;  // the number of the last posted entry

  friend class TooltipWindowHandler;
  friend class MenuWindowHandler;
};

}  // namespace platform
