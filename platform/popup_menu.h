// Pop-up menus and pointer shapes of the window layer.
//
// `PopupMenu` is the model of a pop-up menu: items with an id, a text, an optional picture
// and a state. Any thread may change it (a render or GPS thread may grey an item while the
// user-interface thread shows the menu): every operation takes the model's lock and
// readers get copies. The window layer shows a menu with `WindowSystem::track_popup_menu`
// (platform/window.h).
//
// `Cursor` names the pointer's shape: one of the system shapes, or a picture with a hot
// spot (the program's cursor resources, decoded by the caller: this layer reads no picture
// formats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// A picture for a menu item or a cursor: `width` x `height` pixels, top row first, each
// 0xAARRGGBB (alpha not premultiplied).
struct PixelPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> argb;
};

// Item states (bits).
inline constexpr uint32_t kMenuGrayed = 0x3;   // shown greyed, cannot be chosen
inline constexpr uint32_t kMenuChecked = 0x8;  // shown with a check mark

struct MenuItem {
  int32_t id = 0;
  std::u16string text;
  std::shared_ptr<const PixelPicture> picture;  // null: none
  uint32_t state = 0;

  bool enabled() const { return (state & kMenuGrayed) == 0; }
};

class PopupMenu {
 public:
  PopupMenu() = default;
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Inserts before `position` (at the end when past it).
  void Insert(size_t position, MenuItem item);
  // Changes the item at `position`; false when there is none.
  bool SetState(size_t position, uint32_t state);
  bool SetText(size_t position, std::u16string text);
  // Gives the item at `position` a picture (null: none); false when there is no such item.
  bool SetPicture(size_t position, std::shared_ptr<const PixelPicture> picture);
  size_t Count() const;
  // A copy of the items, in order.
  std::vector<MenuItem> Items() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<MenuItem> items_;
};

enum class CursorKind : int32_t {
  kArrow,
  kSizeWE,    // west-east sizing
  kSizeNS,    // north-south sizing
  kSizeNWSE,  // north-west to south-east sizing
  kHand,      // a pointing hand (links)
  kPicture,   // `picture` with its hot spot
};

struct Cursor {
  CursorKind kind = CursorKind::kArrow;
  uint32_t resource = 0;  // kPicture: the resource id it came from (0: none), for tests and logs
  std::shared_ptr<const PixelPicture> picture;
  int32_t hot_x = 0;
  int32_t hot_y = 0;

  static Cursor System(CursorKind kind) { return Cursor{kind, 0, nullptr, 0, 0}; }
  bool operator==(const Cursor& other) const {
    return kind == other.kind && resource == other.resource && picture == other.picture && hot_x == other.hot_x &&
           hot_y == other.hot_y;
  }
};

}  // namespace platform
