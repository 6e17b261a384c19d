/*
 * Changes and copies a menu's list of items, each operation holding the one lock from start to
 * end. A position is valid only for the moment of the call: an insert or a clear by another thread
 * between two calls can make it mean another item or none.
 */
#include "platform/popup_menu.h"

#include <utility>

namespace platform {

void PopupMenu::Insert(size_t position, MenuItem item) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position > items_.size()) position = items_.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
}

bool PopupMenu::SetState(size_t position, uint32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position >= items_.size()) return false;
  items_[position].state = state;
  return true;
}

bool PopupMenu::SetPicture(size_t position, std::shared_ptr<const PixelPicture> picture) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position >= items_.size()) return false;
  items_[position].picture = std::move(picture);
  return true;
}

bool PopupMenu::SetText(size_t position, std::u16string text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position >= items_.size()) return false;
  items_[position].text = std::move(text);
  return true;
}

size_t PopupMenu::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return items_.size();
}

// The copied items share their pictures with the menu through the shared pointers; later changes
// to the menu leave the copy as it was.
std::vector<MenuItem> PopupMenu::Items() const {
  std::lock_guard<std::mutex> guard(lock_);
  return items_;
}

void PopupMenu::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  items_.clear();
}

}  // namespace platform
