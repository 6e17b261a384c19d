/*
 * Implements the part of a window system that does not depend on the display: window records,
 * painting, input routing, menus, modal loops and tooltips. The back end reports input through the
 * deliver_ methods, which choose a target and reach its handler through send. Changes gather as
 * dirty rectangles, which turn paints into a store per window and passes on to native_present.
 * Child windows exist only here and are shown from their stores inside their top-level window.
 * Handlers may destroy windows, so records are looked up again after a send. Other threads come in
 * through the posted queue.
 */
#include "platform/window.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/text_convert.h"
#include "platform/tick.h"
#include "platform/timer_service.h"

namespace platform {

namespace {

// The longest the loop sleeps without work of its own; native input and posts wake it.
constexpr uint32_t kMaxWait = 1000;
// The tooltip pop-up sits this far below the pointer (the height of an arrow cursor).
constexpr int32_t kTooltipOffsetY = 20;

// An inverted rectangle counts as empty too, which is how the result of intersecting two disjoint
// rectangles is recognised.
bool rect_empty(const DcRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Disjoint inputs give an inverted rectangle: {0,0,10,10} and {20,0,30,10} give {20,0,10,10}. Test
// the result with rect_empty before using its extents.
DcRect intersect(const DcRect& a, const DcRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Gives the bounding box, which may cover ground that neither input does. An empty input would
// still stretch the box, so leave empty rectangles out.
DcRect unite(const DcRect& a, const DcRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The right and bottom edges are outside, so a point on the line between two adjoining rectangles
// belongs to one of them only.
bool contains(const DcRect& r, DcPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The button bits of `WindowEvent::keys`, and the one of `button`.
constexpr uint32_t kButtonKeys = kKeyLeftButton | kKeyRightButton | kKeyMiddleButton;
uint32_t button_key(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return kKeyLeftButton;
    case MouseButton::kRight: return kKeyRightButton;
    case MouseButton::kMiddle: return kKeyMiddleButton;
    case MouseButton::kNone: break;
  }
  return 0;
}

int32_t width_of(const DcRect& r) { return std::max(0, r.right - r.left); }
int32_t height_of(const DcRect& r) { return std::max(0, r.bottom - r.top); }

// A pale framed box sized by a fixed advance per character, wrapped at the maximum width.
class PlainTooltipPainter final : public TooltipPainter {
 public:
  static constexpr int32_t kAdvance = 7;
  static constexpr int32_t kLine = 16;
  static constexpr int32_t kPad = 4;

  // Wraps by pixel count, not by words. With 30 characters and a maximum of 108, the line is 210
  // wide and the room 100, so it takes 3 lines and the result is {108, 56}. A maximum of 8 or less
  // leaves no room inside the padding and is treated as no limit.
  DcPoint measure(const std::u16string& text, int32_t max_width) override {
    const int64_t line = static_cast<int64_t>(text.size()) * kAdvance;
    const int64_t room = max_width > 2 * kPad ? max_width - 2 * kPad : INT32_MAX;
    const int64_t w = std::max<int64_t>(1, std::min(line, room));
    const int64_t lines = std::max<int64_t>(1, (line + w - 1) / w);
    return {static_cast<int32_t>(w + 2 * kPad), static_cast<int32_t>(std::min<int64_t>(lines * kLine, 4096) + 2 * kPad)};
  }

  void paint(MemorySurface& surface, const std::u16string&, int32_t) override {
    const int32_t w = surface.width();
    const int32_t h = surface.height();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = surface.display_row(y);
      for (int32_t x = 0; x < w; ++x) {
        const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        const uint8_t px[4] = {static_cast<uint8_t>(edge ? 0x76 : 0xE1), static_cast<uint8_t>(edge ? 0x76 : 0xFF),
                               static_cast<uint8_t>(edge ? 0x76 : 0xFF), 0xFF};
        std::memcpy(row + 4 * x, px, 4);
      }
    }
  }
};

// Rows of a fixed height and a width by a fixed advance per character; the hot row
// inverted, greyed rows pale.
class PlainMenuPainter final : public MenuPainter {
 public:
  static constexpr int32_t kAdvance = 7;
  static constexpr int32_t kRow = 22;
  static constexpr int32_t kPad = 24;

  // The two extra pixels of height are the top and bottom border lines. Three items, the longest
  // of 10 characters, give 10 * 7 + 48 = 118 wide and 3 * 22 + 2 = 68 high. Both extents are
  // capped, and the width is at least 60 even for an empty list.
  DcPoint measure(const std::vector<MenuItem>& items, int32_t* row_height) override {
    size_t longest = 0;
    for (const MenuItem& item : items) longest = std::max(longest, item.text.size());
    *row_height = kRow;
    const int64_t w = std::min<int64_t>(static_cast<int64_t>(longest) * kAdvance + 2 * kPad, 2000);
    const int64_t h = std::min<int64_t>(static_cast<int64_t>(items.size()) * kRow, 4000) + 2;
    return {static_cast<int32_t>(std::max<int64_t>(w, 60)), static_cast<int32_t>(h)};
  }

  void paint(MemorySurface& surface, const std::vector<MenuItem>& items, int32_t row_height, int32_t hot) override {
    const int32_t w = surface.width();
    const int32_t h = surface.height();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = surface.display_row(y);
      // Rows start below the one-pixel border. For y = 0 the division truncates to row 0, and on
      // the last line it may give a row past the items; both lines are drawn as border, and the
      // bounds check on grey keeps the index legal.
      const int32_t index = row_height > 0 ? (y - 1) / row_height : -1;
      const bool is_hot = index == hot && hot >= 0;
      const bool grey = index >= 0 && static_cast<size_t>(index) < items.size() && !items[index].enabled();
      for (int32_t x = 0; x < w; ++x) {
        const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        const uint8_t v = edge ? 0x80 : is_hot ? 0xC8 : grey ? 0xF4 : 0xF0;
        const uint8_t px[4] = {v, v, v, 0xFF};
        std::memcpy(row + 4 * x, px, 4);
      }
    }
  }
};

}  // namespace

// Runs the own-drawn pop-up menu: highlights the row under the pointer, chooses an enabled
// row on a left release inside, puts the menu away on a press outside, Escape or focus loss.
// The keyboard works it as a menu: Down and Up move the highlight over the enabled rows
// (round from the last to the first), Enter (or Space) chooses the highlighted row. The
// Escape key-down is taken without acting: the cancel that follows it puts the menu away,
// so that one press never also reaches the window under the menu.
class MenuWindowHandler final : public WindowHandler {
 public:
  // A row height of at least 1 keeps the division in on_event from dividing by zero.
  MenuWindowHandler(std::vector<MenuItem> items, int32_t row_height)
      : items_(std::move(items)), row_height_(std::max(1, row_height)) {}

  bool on_event(WindowSystem& system, WindowId window, WindowEvent& event) override {
    const DcRect client = system.client_rect(window);
    const bool inside = contains(client, event.point);
    // Matches the painter's layout: with rows of 22, y from 1 to 22 is row 0 and 23 begins row 1.
    // The border line y = 0 truncates to row 0 as well. The bottom border can give a row past the
    // last item, which valid rejects.
    const int32_t row = inside ? (event.point.y - 1) / row_height_ : -1;
    const bool valid = row >= 0 && static_cast<size_t>(row) < items_.size();
    switch (event.kind) {
      case EventKind::kPaint:
        if (event.surface) system.menu_painter_->paint(*event.surface, items_, row_height_, hot_);
        return true;
      case EventKind::kMouseMove:
        // Repaints only when the highlighted row changes, not on each motion. Leaving the rows
        // clears the highlight.
        if ((valid ? row : -1) != hot_) {
          hot_ = valid ? row : -1;
          system.invalidate(window);
        }
        return true;
      case EventKind::kButtonDown:
      case EventKind::kDoubleClick:
        // The menu holds the capture, so presses elsewhere arrive here with a point outside the
        // client area. A press inside does nothing yet; the choice is made on release.
        if (!inside) done_ = true;
        return true;
      case EventKind::kButtonUp:
        // A release off the rows or on a greyed row leaves the menu up, so the button may be let
        // go anywhere and the menu used with a second click.
        if (event.button == MouseButton::kLeft && valid && items_[row].enabled()) {
          choice_ = items_[row].id;
          done_ = true;
        }
        return true;
      case EventKind::kKeyDown:
        switch (event.key) {
          case kVkDown:
          case kVkUp:
            MoveHot(event.key == kVkDown ? 1 : -1);
            system.invalidate(window);
            break;
          case kVkReturn:
          case kVkSpace:
            // Auto-repeat is ignored so that a key still held from before the menu opened does not
            // choose a row by itself.
            if (!event.repeat && hot_ >= 0 && static_cast<size_t>(hot_) < items_.size() && items_[hot_].enabled()) {
              choice_ = items_[hot_].id;
              done_ = true;
            }
            break;
          default:
            break;
        }
        return true;  // no key reaches the menu's owner while the menu is up
      case EventKind::kKeyUp:
      case EventKind::kText:
      case EventKind::kDefault:
        return true;
      case EventKind::kCancel:
      case EventKind::kKillFocus:
      case EventKind::kClose:
      case EventKind::kDestroy:
        // Leaves choice_ at whatever it was, which is 0 unless a row had been chosen, so a
        // cancelled menu reports 0.
        done_ = true;
        return true;
      default:
        return false;
    }
  }

  bool done() const { return done_; }
  int32_t choice() const { return choice_; }
  int32_t hot() const { return hot_; }

 private:
  // The next enabled row from the highlighted one in `step`'s direction (from the top or
  // the bottom when none is highlighted); the highlight stays when no row is enabled.
  void MoveHot(int32_t step) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(items_.size(), INT32_MAX));
    // The starting points lie one step outside the list: down from -1 lands on row 0, up from n
    // lands on row n - 1.
    int32_t at = hot_ >= 0 && hot_ < n ? hot_ : (step > 0 ? -1 : n);
    for (int32_t tried = 0; tried < n; ++tried) {
      // The remainder keeps the sign of its left operand, so n is added before the second one:
      // from row 0 of 5 going up, (-1 % 5 + 5) % 5 = 4.
      at = ((at + step) % n + n) % n;
      if (items_[at].enabled()) {
        hot_ = at;
        return;
      }
    }
  }

  std::vector<MenuItem> items_;
  int32_t row_height_;
  int32_t hot_ = -1;
  bool done_ = false;
  int32_t choice_ = 0;
};

// Paints the tooltip pop-up through the installed painter.
class TooltipWindowHandler final : public WindowHandler {
 public:
  // The text is read from tip_shown_, not kept in the handler, so one handler serves all tips in
  // turn. The check of the pop-up's id keeps a window that is no longer the shown tip from
  // painting another tip's text.
  bool on_event(WindowSystem& system, WindowId window, WindowEvent& event) override {
    if (event.kind == EventKind::kPaint && event.surface && system.tip_shown_ && system.tip_shown_->popup == window) {
      system.tip_painter_->paint(*event.surface, system.tip_shown_->text, system.tip_shown_->max_width);
      return true;
    }
    return false;
  }
};

// The constructing thread becomes the loop thread. invalidate compares against it to decide
// between touching records directly and queueing, so construct the system on the thread that will
// run the loop.
WindowSystem::WindowSystem()
    : tip_painter_(std::make_unique<PlainTooltipPainter>()),
      tip_handler_(std::make_unique<TooltipWindowHandler>()),
      menu_painter_(std::make_unique<PlainMenuPainter>()),
      loop_thread_(std::this_thread::get_id()) {}

WindowSystem::~WindowSystem() = default;

// A destroyed window whose handler is still on the stack keeps its record, but is treated here as
// gone. The pointer holds only until something runs that may destroy the window, such as a send;
// look it up again after that.
WindowSystem::Record* WindowSystem::find(WindowId window) {
  auto it = windows_.find(window);
  return it != windows_.end() && it->second->alive ? it->second.get() : nullptr;
}

const WindowSystem::Record* WindowSystem::find(WindowId window) const {
  auto it = windows_.find(window);
  return it != windows_.end() && it->second->alive ? it->second.get() : nullptr;
}

WindowHandler* WindowSystem::handler_of(WindowId window) const {
  const Record* r = find(window);
  return r != nullptr && r->alive ? r->handler : nullptr;
}

// The dispatching count keeps the record in memory while its handler runs, even if the handler
// destroys the window. Afterwards the table is read directly, since find would return null for a
// window that died meanwhile. Returns false for a missing window or handler as well as for an
// event not handled.
bool WindowSystem::send(WindowId window, WindowEvent& event) {
  Record* r = find(window);
  if (!r || !r->handler) return false;
  ++r->dispatching;
  bool handled = false;
  try {
    handled = r->handler->on_event(*this, window, event);
  } catch (...) {
    // The count must come down on this path too, or a dead record would stay in the table for
    // good.
    --windows_.at(window)->dispatching;
    free_if_done(window);
    throw;
  }
  --windows_.at(window)->dispatching;
  free_if_done(window);
  return handled;
}

// Erases a record once it is both dead and out of all its handlers. With nested sends the
// outermost one does it, as the count reaches zero there.
void WindowSystem::free_if_done(WindowId window) {
  auto it = windows_.find(window);
  if (it != windows_.end() && !it->second->alive && it->second->dispatching == 0) windows_.erase(it);
}

// --- child windows ---

WindowSystem::Record* WindowSystem::parent_of(const Record& record) {
  return is_child(record) ? find(record.options.owner) : nullptr;
}

WindowId WindowSystem::top_level(WindowId window) const {
  // Bounded by the number of windows, so a cycle of owners cannot hang it.
  size_t steps = windows_.size() + 1;
  const Record* r = find(window);
  while (r && is_child(*r) && steps-- > 0) {
    window = r->options.owner;
    r = find(window);
  }
  return window;
}

// A window is within itself. Only child links are followed, so a pop-up is not within its owner.
bool WindowSystem::within(WindowId window, WindowId ancestor) const {
  size_t steps = windows_.size() + 1;
  for (const Record* r = find(window); r && steps-- > 0; r = is_child(*r) ? find(r->options.owner) : nullptr)
    if (r->id == ancestor) return true;
  return false;
}

// Needs the window and its chain of parents up to the top-level one all visible. A chain that
// breaks at a destroyed parent counts as not showing.
bool WindowSystem::showing(const Record& record) const {
  size_t steps = windows_.size() + 1;
  const Record* r = &record;
  while (r && steps-- > 0) {
    if (!r->visible) return false;
    if (!is_child(*r)) return true;
    r = find(r->options.owner);
  }
  return false;
}

// Goes down one level per pass, taking the topmost visible child under the point each time, and
// stops where no child matches. It compares screen rectangles, so place_children must have run
// after a parent moved.
WindowId WindowSystem::child_at(WindowId window, DcPoint screen) const {
  size_t steps = windows_.size() + 1;
  for (bool deeper = true; deeper && steps-- > 0;) {
    deeper = false;
    for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
      const Record* r = find(*it);
      if (r && is_child(*r) && r->options.owner == window && r->visible && contains(r->options.rect, screen)) {
        window = *it;
        deeper = true;
        break;
      }
    }
  }
  return window;
}

// Recomputes the screen rectangles of all descendants from their parent-relative ones, hidden
// children included. With the parent at (100, 50), a child_rect of {10,20,40,60} becomes
// {110,70,140,110}. The work list stands in for recursion, and its step limit ends it if owners
// form a cycle.
void WindowSystem::place_children(const Record& parent) {
  std::vector<std::pair<WindowId, DcPoint>> todo{{parent.id, {parent.options.rect.left, parent.options.rect.top}}};
  size_t steps = windows_.size() + 1;
  while (!todo.empty() && steps-- > 0) {
    const auto [id, origin] = todo.back();
    todo.pop_back();
    for (auto& [child_id, rec] : windows_) {
      if (!rec->alive || !is_child(*rec) || rec->options.owner != id) continue;
      const DcRect& c = rec->child_rect;
      rec->options.rect = {origin.x + c.left, origin.y + c.top, origin.x + c.right, origin.y + c.bottom};
      todo.push_back({child_id, {rec->options.rect.left, rec->options.rect.top}});
    }
  }
}

// Copies the children's pictures into the parent's store, bottom to top so that upper children
// overwrite lower ones. The area is in the parent's client coordinates. The depth limit ends the
// recursion if owners form a cycle.
void WindowSystem::compose_children(Record& parent, const DcRect& area, size_t depth) {
  if (depth > windows_.size()) return;
  for (WindowId id : z_order_) {
    Record* c = find(id);
    if (!c || !is_child(*c) || c->options.owner != parent.id || !c->visible || !c->store) continue;
    const DcRect part = intersect(intersect(area, c->child_rect), client_rect(parent.id));
    if (rect_empty(part)) continue;
    // Where the part begins inside the child's store: a child at left 30 with a part starting at
    // 50 is read from column 20.
    const DcPoint from{part.left - c->child_rect.left, part.top - c->child_rect.top};
    // The child's own children first, where they were shown from their stores only.
    if (c->uncomposed) {
      // Only the overlap with this part is brought up to date, so the child's own uncomposed mark
      // stays for the rest.
      const DcRect inner = intersect(*c->uncomposed, DcRect{from.x, from.y, from.x + width_of(part), from.y + height_of(part)});
      if (!rect_empty(inner)) compose_children(*c, inner, depth + 1);
    }
    blit_surface(*parent.store, part.left, part.top, width_of(part), height_of(part), *c->store, from.x, from.y);
  }
}

namespace {

// `from` less `cut` (a part of it), as up to four rectangles added to `out`.
void subtract_rect(const DcRect& from, const DcRect& cut, std::vector<DcRect>& out) {
  // The top and bottom strips take the full width and the side strips only the height of the cut,
  // so the results never overlap. Cutting {2,3,6,8} from {0,0,10,10} gives {0,0,10,3},
  // {0,8,10,10}, {0,3,2,8} and {6,3,10,8}.
  if (cut.top > from.top) out.push_back({from.left, from.top, from.right, cut.top});
  if (cut.bottom < from.bottom) out.push_back({from.left, cut.bottom, from.right, from.bottom});
  if (cut.left > from.left) out.push_back({from.left, cut.top, cut.left, cut.bottom});
  if (cut.right < from.right) out.push_back({cut.right, cut.top, from.right, cut.bottom});
}

}  // namespace

// Splits the area into pieces that do not overlap, each read from the store that is topmost there,
// going down into children recursively. The area is in the window's client coordinates and origin
// is the window's place in the top-level one. Pieces hold plain pointers to stores, so they must
// be used before a resize or a destroy replaces one.
void WindowSystem::collect_pieces(Record& window, DcPoint origin, const DcRect& area, std::vector<PresentPiece>& out,
                                  size_t depth, bool skip_pending) {
  std::vector<DcRect> open{area};  // what no child shows yet
  if (depth <= windows_.size()) {
    // The topmost child first: it shows what it covers, the ones below only the rest.
    for (auto it = z_order_.rbegin(); it != z_order_.rend() && !open.empty(); ++it) {
      Record* c = find(*it);
      if (!c || !is_child(*c) || c->options.owner != window.id || !c->visible || !c->store) continue;
      const DcRect& place = c->child_rect;
      // Limited to the size of the child's store as well as its rectangle, because move changes
      // child_rect before the store is resized; otherwise a piece could read past the store.
      const DcRect covered = intersect(
          intersect(place, DcRect{place.left, place.top, place.left + c->store->width(), place.top + c->store->height()}),
          client_rect(window.id));
      if (rect_empty(covered)) continue;
      std::vector<DcRect> rest;
      for (const DcRect& part : open) {
        const DcRect in = intersect(part, covered);
        if (rect_empty(in)) {
          rest.push_back(part);
          continue;
        }
        // What a child is about to paint, its paint shows.
        std::vector<DcRect> shown{in};
        if (skip_pending && c->dirty) {
          const DcRect pending = intersect(in, DcRect{c->dirty->left + place.left, c->dirty->top + place.top,
                                                      c->dirty->right + place.left, c->dirty->bottom + place.top});
          if (!rect_empty(pending)) {
            // The pending part is left out of the pieces but is still removed from open below, so
            // the parent's old pixels are not shown there in the meantime.
            shown.clear();
            subtract_rect(in, pending, shown);
          }
        }
        for (const DcRect& piece : shown) {
          collect_pieces(*c, DcPoint{origin.x + place.left, origin.y + place.top},
                         DcRect{piece.left - place.left, piece.top - place.top, piece.right - place.left,
                                piece.bottom - place.top},
                         out, depth + 1, skip_pending);
          // These pixels reached the display without being copied into this window's own store.
          // The mark tells back_store what to compose before handing the store out.
          window.uncomposed = window.uncomposed ? unite(*window.uncomposed, piece) : piece;
        }
        subtract_rect(part, in, rest);
      }
      open.swap(rest);
    }
  }
  for (const DcRect& part : open)
    out.push_back(PresentPiece{window.store.get(),
                               DcRect{part.left + origin.x, part.top + origin.y, part.right + origin.x, part.bottom + origin.y},
                               DcPoint{part.left, part.top}});
}

// Climbs to the top-level window, moving the area into the parent's coordinates and clipping it at
// each level: {0,0,5,5} in a child at (20, 30) becomes {20,30,25,35}. A hidden window on the way
// ends it with nothing shown. The pieces are then collected from the top down, so siblings lying
// over the area appear too.
void WindowSystem::show_area(Record& record, const DcRect& area, bool skip_pending) {
  Record* r = &record;
  DcRect shown = intersect(area, client_rect(r->id));
  size_t steps = windows_.size() + 1;
  while (is_child(*r) && steps-- > 0) {
    Record* parent = find(r->options.owner);
    if (!parent || !r->visible || rect_empty(shown)) return;
    const DcRect part = intersect(DcRect{shown.left + r->child_rect.left, shown.top + r->child_rect.top,
                                         shown.right + r->child_rect.left, shown.bottom + r->child_rect.top},
                                  client_rect(parent->id));
    if (rect_empty(part)) return;
    r = parent;
    shown = part;
  }
  if (!r->visible || rect_empty(shown) || !r->store) return;
  // Children painted later lie over this one: each part comes from the topmost store there.
  std::vector<PresentPiece> pieces;
  collect_pieces(*r, DcPoint{0, 0}, shown, pieces, 0, skip_pending);
  if (!pieces.empty()) native_present(r->id, pieces);
}

// --- windows ---

WindowId WindowSystem::create_window(const WindowOptions& options, WindowHandler* handler) {
  const WindowId id = next_id_++;
  auto record = std::make_unique<Record>();
  record->id = id;
  record->options = options;
  // An inverted rectangle becomes one of zero size, so the widths and heights derived from it are
  // never negative.
  record->options.rect.right = std::max(options.rect.right, options.rect.left);
  record->options.rect.bottom = std::max(options.rect.bottom, options.rect.top);
  record->handler = handler;
  Record& r = *record;
  // Entered in the table before native_create runs, so that the window can already be found if the
  // back end reports something about it during the call. Both failure paths take it out again.
  windows_[id] = std::move(record);
  if (is_child(r)) {
    // A child lives in its parent's client area; the back end never sees it.
    const Record* parent = find(r.options.owner);
    if (!parent) {
      windows_.erase(id);
      return 0;
    }
    // A child's rectangle is given relative to its parent. It is kept that way in child_rect,
    // while options.rect is turned into screen coordinates like that of a top-level window.
    r.child_rect = r.options.rect;
    const DcRect& p = parent->options.rect;
    r.options.rect = {p.left + r.child_rect.left, p.top + r.child_rect.top, p.left + r.child_rect.right,
                      p.top + r.child_rect.bottom};
  } else if (!native_create(id, r.options)) {
    windows_.erase(id);
    return 0;
  }
  z_order_.push_back(id);
  // The store has to exist before the first event, since painting, add_dirty and the size event
  // below use it without a check.
  resize_store(r);
  WindowEvent create;
  create.kind = EventKind::kCreate;
  send(id, create);
  // The handler may have destroyed its window from kCreate; then no size event is sent and the
  // caller gets 0.
  if (const Record* now = find(id)) {
    WindowEvent size;
    size.kind = EventKind::kSize;
    size.width = now->store->width();
    size.height = now->store->height();
    send(id, size);
  }
  return is_window(id) ? id : 0;
}

// Works from the inside out: owned windows first, then kDestroy while the window can still be
// found and used, and only then is it marked dead and cleared from capture, focus, hover, tooltip
// and modal state. Without that clearing, later input would be aimed at a dead id.
void WindowSystem::destroy_window(WindowId window) {
  Record* r = find(window);
  if (!r || r->destroying) return;  // a handler destroying its window again from kDestroy
  r->destroying = true;
  // What belongs to the window goes first.
  std::vector<WindowId> owned;
  // Ids are collected first because the recursive calls erase from windows_. Owner covers both
  // children and owned pop-ups, so both go with the window.
  for (const auto& [id, rec] : windows_)
    if (rec->alive && rec->options.owner == window) owned.push_back(id);
  for (WindowId id : owned) destroy_window(id);
  if (!find(window)) return;

  WindowEvent destroy;
  destroy.kind = EventKind::kDestroy;
  send(window, destroy);
  r = find(window);
  if (!r) return;
  r->alive = false;
  ++r->dispatching;  // held until the bookkeeping below is done
  z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), window), z_order_.end());
  if (capture_ == window) {
    capture_ = 0;
    native_capture(false);
  }
  if (focus_ == window) focus_ = 0;
  if (hover_ == window) hover_ = 0;
  if (tip_owner_ == window) {
    tip_owner_ = 0;
    tip_pending_ = false;
  }
  if (tip_shown_ && (tip_shown_->popup == window || tip_shown_->owner == window)) {
    const WindowId popup = tip_shown_->popup;
    // Reset before destroying the pop-up, so that the nested call does not find the tip and try to
    // destroy it again.
    tip_shown_.reset();
    if (popup != window) destroy_window(popup);
  }
  for (Modal& m : modal_)
    if (m.dialog == window && !m.ended) m.ended = true;  // code stays kModalAborted
  if (!is_child(*r)) {
    native_destroy(window);
  } else if (Record* parent = parent_of(*r)) {
    add_dirty(*parent, &r->child_rect, true);  // the parent shows through where the child was
  }
  --windows_.at(window)->dispatching;
  free_if_done(window);
}

bool WindowSystem::is_window(WindowId window) const { return find(window) != nullptr; }

// Showing marks the window itself for a full repaint. Hiding a child instead dirties the parent,
// which has to repaint what the child covered. A hidden window loses the hover without a leave
// event.
void WindowSystem::show(WindowId window, bool visible) {
  Record* r = find(window);
  if (!r || r->visible == visible) return;
  r->visible = visible;
  if (!is_child(*r)) {
    native_show(window, visible);
  } else if (!visible) {
    if (Record* parent = parent_of(*r)) add_dirty(*parent, &r->child_rect, true);
  }
  if (visible) {
    add_dirty(*r, nullptr, true);
  } else if (hover_ == window) {
    hover_ = 0;
  }
}

bool WindowSystem::is_visible(WindowId window) const {
  const Record* r = find(window);
  return r && r->visible;
}

// The rectangle is relative to the parent for a child and in screen coordinates for a top-level
// window. With repaint false, a change of size still dirties the whole window through
// deliver_geometry.
void WindowSystem::move(WindowId window, const DcRect& rect, bool repaint) {
  Record* r = find(window);
  if (!r) return;
  if (is_child(*r)) {
    Record* parent = parent_of(*r);
    if (!parent) return;
    const DcRect old = r->child_rect;
    r->child_rect = {rect.left, rect.top, std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
    // The parent repaints where the child was and composes it where it is now.
    add_dirty(*parent, &old, true);
    // No erase is asked for here, because the child's own picture covers its new place.
    add_dirty(*parent, &r->child_rect, false);
    const DcRect& p = parent->options.rect;
    const DcRect& c = r->child_rect;
    deliver_geometry(window, {p.left + c.left, p.top + c.top, p.left + c.right, p.top + c.bottom});
  } else {
    native_move(window, rect);
    // The new geometry is recorded at once instead of waiting for the back end to report it.
    // Should it report the same rectangle later, the sizes compare equal and no second kSize is
    // sent.
    deliver_geometry(window, rect);
  }
  if ((r = find(window)) && repaint) add_dirty(*r, nullptr, true);
}

// Records a new screen rectangle, whether from move or from the back end. Children are re-placed
// even for a pure move, since their screen rectangles depend on it; store, repaint and kSize
// follow only when the size changed.
void WindowSystem::deliver_geometry(WindowId window, const DcRect& rect) {
  Record* r = find(window);
  if (!r) return;
  const DcRect old = r->options.rect;
  r->options.rect = {rect.left, rect.top, std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
  place_children(*r);
  if (width_of(old) == width_of(r->options.rect) && height_of(old) == height_of(r->options.rect)) return;
  // Done before kSize is sent, so a handler that draws in answer to it finds a store of the new
  // size.
  resize_store(*r);
  add_dirty(*r, nullptr, true);
  WindowEvent size;
  size.kind = EventKind::kSize;
  size.width = r->store->width();
  size.height = r->store->height();
  send(window, size);
}

// --- top-level windows ---

void WindowSystem::set_title(WindowId window, const std::u16string& title) {
  Record* r = find(window);
  if (!r) return;
  r->options.title = title;
  if (!is_child(*r)) native_title(window, title);
}

std::u16string WindowSystem::title(WindowId window) const {
  const Record* r = find(window);
  return r ? r->options.title : std::u16string();
}

// The normal rectangle is saved only when leaving the normal state, so going from minimized to
// maximized keeps the one to restore. The state is set before native_state, so a deliver_state for
// the same change finds nothing to do. When native_state returns false the layer moves the window
// to the work area itself.
void WindowSystem::maximize(WindowId window) {
  Record* r = find(window);
  if (!r || is_child(*r) || r->state == WindowState::kMaximized) return;
  if (r->state == WindowState::kNormal) r->normal_rect = r->options.rect;
  r->state = WindowState::kMaximized;
  if (!native_state(window, WindowState::kMaximized)) move(window, work_area(), true);
}

void WindowSystem::minimize(WindowId window) {
  Record* r = find(window);
  if (!r || is_child(*r) || r->state == WindowState::kMinimized) return;
  if (r->state == WindowState::kNormal) r->normal_rect = r->options.rect;
  r->state = WindowState::kMinimized;
  native_state(window, WindowState::kMinimized);
}

// Mirrors maximize: when native_state returns false, the window is moved back to the rectangle
// saved on leaving the normal state.
void WindowSystem::restore(WindowId window) {
  Record* r = find(window);
  if (!r || r->state == WindowState::kNormal) return;
  r->state = WindowState::kNormal;
  if (!native_state(window, WindowState::kNormal)) move(window, r->normal_rect, true);
}

WindowState WindowSystem::state(WindowId window) const {
  const Record* r = find(window);
  return r ? r->state : WindowState::kNormal;
}

// Takes the current rectangle as the one to restore, so the back end has to report the state
// before the geometry that goes with it. In the other order normal_rect would hold the maximized
// size.
void WindowSystem::deliver_state(WindowId window, WindowState state) {
  Record* r = find(window);
  if (!r || r->state == state) return;
  if (r->state == WindowState::kNormal) r->normal_rect = r->options.rect;
  r->state = state;
}

void WindowSystem::set_min_size(WindowId window, int32_t width, int32_t height) {
  Record* r = find(window);
  if (!r) return;
  r->min_size = {std::max(0, width), std::max(0, height)};
  if (!is_child(*r)) native_min_size(window, r->min_size.x, r->min_size.y);
}

DcPoint WindowSystem::min_size(WindowId window) const {
  const Record* r = find(window);
  return r ? r->min_size : DcPoint{};
}

void WindowSystem::set_resize_border(WindowId window, int32_t pixels) {
  Record* r = find(window);
  if (!r) return;
  r->resize_border = std::max(0, pixels);
  if (!is_child(*r)) native_resize_border(window, r->resize_border);
}

int32_t WindowSystem::resize_border(WindowId window) const {
  const Record* r = find(window);
  return r ? r->resize_border : 0;
}

// The back of z_order_ is the top. Raising also moves the focus, so the window that had it
// receives kKillFocus before this returns.
void WindowSystem::raise(WindowId window) {
  Record* r = find(window);
  if (!r) return;
  ++r->raises;
  // Ours first: the layer's own order decides what lies under the pointer.
  z_order_.erase(std::remove(z_order_.begin(), z_order_.end(), window), z_order_.end());
  z_order_.push_back(window);
  if (is_child(*r)) {
    if (Record* parent = parent_of(*r)) add_dirty(*parent, &r->child_rect, false);
  } else {
    native_raise(window);
  }
  set_focus(window);
}

uint32_t WindowSystem::raise_count(WindowId window) const {
  const Record* r = find(window);
  return r ? r->raises : 0;
}

// Has its origin at (0, 0) and the full size of the window rectangle, so client and window extents
// are the same here. A missing window gives an empty rectangle, which makes later intersections
// empty.
DcRect WindowSystem::client_rect(WindowId window) const {
  const Record* r = find(window);
  return r ? DcRect{0, 0, width_of(r->options.rect), height_of(r->options.rect)} : DcRect{};
}

DcRect WindowSystem::window_rect(WindowId window) const {
  const Record* r = find(window);
  return r ? r->options.rect : DcRect{};
}

DcPoint WindowSystem::to_screen(WindowId window, DcPoint point) const {
  const Record* r = find(window);
  return r ? DcPoint{point.x + r->options.rect.left, point.y + r->options.rect.top} : point;
}

DcPoint WindowSystem::to_client(WindowId window, DcPoint point) const {
  const Record* r = find(window);
  return r ? DcPoint{point.x - r->options.rect.left, point.y - r->options.rect.top} : point;
}

WindowId WindowSystem::owner(WindowId window) const {
  const Record* r = find(window);
  return r ? r->options.owner : 0;
}

uint32_t WindowSystem::flags(WindowId window) const {
  const Record* r = find(window);
  return r ? r->options.flags : 0;
}

// --- painting ---

void WindowSystem::resize_store(Record& r) {
  const int32_t w = width_of(r.options.rect);
  const int32_t h = height_of(r.options.rect);
  // An unchanged size keeps the same store, so pointers from back_store stay good across a plain
  // move.
  if (r.store && r.store->width() == w && r.store->height() == h) return;
  auto store = std::make_unique<MemorySurface>(w, h, PixelLayout::Rgb32());
  if (r.store) blit_surface(*store, 0, 0, w, h, *r.store, 0, 0);  // keep the old picture until repainted
  r.store = std::move(store);
  if (r.dirty) r.dirty = intersect(*r.dirty, DcRect{0, 0, w, h});
  if (r.uncomposed) {
    // The new store has no pixels beyond its edges to compose, so the mark is clipped and dropped
    // when nothing is left of it.
    const DcRect kept = intersect(*r.uncomposed, DcRect{0, 0, w, h});
    if (rect_empty(kept)) {
      r.uncomposed.reset();
    } else {
      r.uncomposed = kept;
    }
  }
}

// Takes client coordinates, with null meaning the whole window. Several areas merge into one
// bounding box, so a paint may cover more than was asked for. A request to erase sticks until the
// next paint even if later calls do not ask for it.
void WindowSystem::add_dirty(Record& r, const DcRect* rect, bool erase) {
  const DcRect whole{0, 0, r.store->width(), r.store->height()};
  const DcRect area = rect ? intersect(*rect, whole) : whole;
  if (rect_empty(area)) return;
  r.dirty = r.dirty ? unite(*r.dirty, area) : area;
  r.erase = r.erase || erase;
}

// On the loop thread the record is marked directly. Other threads must not touch the window table,
// so their request is queued and the loop is woken to apply it; the window may be gone by then,
// and the entry is then ignored.
void WindowSystem::invalidate(WindowId window, const DcRect* rect, bool erase) {
  if (std::this_thread::get_id() == loop_thread_) {
    if (Record* r = find(window)) add_dirty(*r, rect, erase);
    return;
  }
  Posted p;
  p.window = window;
  p.whole = rect == nullptr;
  if (rect) p.rect = *rect;
  p.erase = erase;
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    // Numbered under the same lock that guards the push, so numbers rise along the queue.
    // drain_posted relies on that to stop at the first entry that is too new.
    p.number = ++posted_count_;
    posted_.push_back(std::move(p));
  }
  native_wake();
}

// Runs the task on the loop thread in a later drain, even when called from that thread. Tasks and
// invalidations share one queue and keep their order relative to each other.
void WindowSystem::post(std::function<void()> task) {
  Posted p;
  p.task = std::move(task);
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    p.number = ++posted_count_;
    posted_.push_back(std::move(p));
  }
  native_wake();
}

void WindowSystem::drain_posted() {
  // What was posted before this turn, taken one entry at a time from the shared queue: a
  // task that runs a loop of its own (a message box) leaves the entries after it in the
  // queue, where that loop's turns find them in order, a request to end the run among them.
  // What is posted meanwhile waits for the next turn.
  uint64_t last = 0;
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    last = posted_count_;
  }
  while (true) {
    Posted p;
    {
      std::lock_guard<std::mutex> guard(posted_lock_);
      // If entries 5 to 7 were waiting at the start, last is 7; when the task of entry 6 posts
      // entry 8, this stops there. Without the limit, a task that posts itself again would keep
      // the loop from ever painting.
      if (posted_.empty() || posted_.front().number > last) return;
      p = std::move(posted_.front());
      posted_.pop_front();
    }
    if (p.task) {
      // The lock is released by now, so the task may post or invalidate without deadlock.
      p.task();
    } else if (Record* r = find(p.window)) {
      add_dirty(*r, p.whole ? nullptr : &p.rect, p.erase);
    }
  }
}

void WindowSystem::paint(Record& record) {
  // A window that is not showing keeps its dirty area, so it is painted in full once it or its
  // parent is shown.
  if (!record.dirty || !showing(record)) return;
  const WindowId id = record.id;
  const DcRect dirty = *record.dirty;
  const bool erase = record.erase;
  // Cleared before the handler runs, so that what it invalidates while painting is kept for the
  // next turn instead of being wiped afterwards.
  record.dirty.reset();
  record.erase = false;
  if (erase) {
    WindowEvent e;
    e.kind = EventKind::kEraseBackground;
    e.dirty = dirty;
    send(id, e);
  }
  // Either event may destroy the window or replace its store, so both are fetched anew rather than
  // carried over.
  Record* r = find(id);
  if (!r) return;
  WindowEvent e;
  e.kind = EventKind::kPaint;
  e.dirty = dirty;
  e.surface = r->store.get();
  send(id, e);
  if (!(r = find(id))) return;
  // Children still to paint in this turn show their own parts when they do.
  if (showing(*r)) show_area(*r, dirty, true);
}

// Paints now instead of in the next turn. The queue is drained first so that invalidations from
// other threads count. Posted tasks run here as well, so a handler calling this must expect
// changes to any window. Dirty children are left for the loop.
void WindowSystem::update(WindowId window) {
  drain_posted();
  if (Record* r = find(window)) paint(*r);
}

// Brings the children's pixels into the store first if some were shown from their own stores only,
// so the caller reads what the display shows. The mark is cleared beforehand because the area is
// now dealt with. The pointer lasts until the window is resized or destroyed.
MemorySurface* WindowSystem::back_store(WindowId window) {
  Record* r = find(window);
  if (!r) return nullptr;
  if (r->uncomposed && r->store) {
    const DcRect area = *r->uncomposed;
    r->uncomposed.reset();
    compose_children(*r, area);
  }
  return r->store.get();
}

void WindowSystem::present(WindowId window, const DcRect& rect) {
  Record* r = find(window);
  if (!r || !showing(*r)) return;
  const DcRect area = intersect(rect, client_rect(window));
  if (!rect_empty(area)) show_area(*r, area);
}

// Draws into the store and shows the area at once, with no dirty mark and no paint event. The
// callback may destroy or resize the window, so the record is found again and the area clipped
// only after it returns. The hook is told even when the window is not showing.
void WindowSystem::direct_draw(WindowId window, const DcRect& rect, const std::function<void(MemorySurface&)>& draw) {
  Record* r = find(window);
  if (!r) return;
  draw(*r->store);
  if (!(r = find(window))) return;
  const DcRect area = intersect(rect, client_rect(window));
  if (rect_empty(area)) return;
  if (showing(*r)) show_area(*r, area);
  if (direct_hook_) direct_hook_(window, *r->store, area);
}

// --- the pointer's shape ---

void WindowSystem::set_cursor(const Cursor& cursor) {
  if (cursor == cursor_shape_) return;
  cursor_shape_ = cursor;
  native_cursor(cursor_shape_);
}

// --- pop-up menus ---

int32_t WindowSystem::track_popup_menu(const PopupMenu& menu, DcPoint screen, WindowId owner) {
  TrackedMenu tracked{owner, screen, menu.Items(), {}};
  int32_t row_height = 0;
  const DcPoint size = menu_painter_->measure(tracked.items, &row_height);
  tracked.rect = place_popup(screen, {std::max(1, size.x), std::max(1, size.y)}, popup_area(screen), 0);
  // Recorded before the checks below, so a menu that is empty or has no living owner is still
  // remembered although it never opens.
  last_menu_ = tracked;
  if (tracked.items.empty() || !is_window(owner)) return 0;
  hide_tooltip();
  tip_pending_ = false;
  return native_track_menu(tracked.items, tracked.rect, owner);
}

// The work area may lie on a different screen from the point. The two then do not overlap, and the
// whole screen under the point is used.
DcRect WindowSystem::popup_area(DcPoint at) const {
  const DcRect screen = screen_area(at);
  const DcRect work = intersect(screen, work_area());
  return rect_empty(work) ? screen : work;
}

void WindowSystem::set_menu_painter(std::unique_ptr<MenuPainter> painter) {
  menu_painter_ = painter ? std::move(painter) : std::make_unique<PlainMenuPainter>();
}

int32_t WindowSystem::native_track_menu(const std::vector<MenuItem>& items, const DcRect& rect, WindowId owner) {
  int32_t row_height = 0;
  menu_painter_->measure(items, &row_height);
  // The handler lives on this stack frame while the window table points to it, so the pop-up has
  // to be destroyed before this function returns.
  MenuWindowHandler handler(items, row_height);
  WindowOptions options;
  options.flags = kWindowPopup | kWindowTopmost;
  options.owner = owner;
  options.rect = rect;
  const WindowId popup = create_window(options, &handler);
  if (!popup) return 0;
  show(popup, true);
  const WindowId previous = capture(popup);  // a press outside the menu reaches it and ends it
  // The keys go to the menu while it is up; the focus stays where it was, as with a menu.
  const WindowId outer_menu = menu_;
  menu_ = popup;
  while (!handler.done() && is_window(popup) && !quitting()) {
    turn();
    // The turn may itself have ended the menu through a posted task or a timer. Without this
    // second test the loop would sleep in native_pump with nothing left to wait for.
    if (handler.done() || !is_window(popup) || quitting()) break;
    if (!native_pump(idle_timeout(kMaxWait))) break;
  }
  menu_ = outer_menu;
  const int32_t choice = handler.done() ? handler.choice() : 0;
  // Must come before destroy_window, which would drop the capture altogether instead of handing it
  // back to the previous holder. Skipped when something else has taken the capture since.
  if (capture_ == popup) release_capture(previous);
  destroy_window(popup);
  return choice;
}

// --- mouse and focus ---

WindowId WindowSystem::capture(WindowId window) {
  // The old holder is returned for the caller to pass to release_capture, which lets captures
  // nest. A dead window leaves the capture as it was.
  const WindowId previous = capture_;
  if (!is_window(window)) return previous;
  capture_ = window;
  native_capture(true);
  return previous;
}

// Hands the capture back to the previous holder if it still exists; the native capture then simply
// stays on. Otherwise, and for 0, it ends.
void WindowSystem::release_capture(WindowId previous) {
  if (is_window(previous)) {
    capture_ = previous;
    return;
  }
  capture_ = 0;
  native_capture(false);
}

// Asks for one kMouseLeave; pointer_over clears the request when it is sent, so a handler asks
// again each time the pointer returns.
void WindowSystem::track_leave(WindowId window) {
  Record* r = find(window);
  if (!r) return;
  if (hover_ == window) {
    r->track_leave = true;
    return;
  }
  // Not over it now: the leave is reported at once, from the loop.
  post([this, window] {
    if (!is_window(window)) return;
    WindowEvent e;
    e.kind = EventKind::kMouseLeave;
    e.point = to_client(window, cursor_);
    send(window, e);
  });
}

// The window losing the focus gets kKillFocus; the one gaining it gets no event. focus_ changes
// before that send, so a handler that queries or moves the focus sees the new state. Passing 0
// clears the focus, and a dead window is ignored.
void WindowSystem::set_focus(WindowId window) {
  if (window == focus_ || (window != 0 && !is_window(window))) return;
  const WindowId old = focus_;
  focus_ = window;
  if (window) native_focus(top_level(window));
  if (is_window(old)) {
    WindowEvent e;
    e.kind = EventKind::kKillFocus;
    send(old, e);
  }
}

void WindowSystem::deliver_focus(WindowId window, bool gained) {
  if (gained) {
    // A child of the window that holds the focus keeps it.
    if (is_window(window) && !(focus_ != 0 && within(focus_, window))) set_focus(window);
    return;
  }
  if (focus_ == 0 || !within(focus_, window)) return;  // already told when the focus moved within our windows
  const WindowId lost = focus_;
  focus_ = 0;
  WindowEvent e;
  e.kind = EventKind::kKillFocus;
  send(lost, e);
}

// Looks at topmost windows in the first pass and ordinary ones in the second, so a topmost window
// wins even if an ordinary one was raised later. Tooltips are skipped, as the pointer acts on what
// lies beneath them. The result is the deepest child there, or 0.
WindowId WindowSystem::window_at(DcPoint screen) const {
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
      const Record* r = find(*it);
      if (!r || !r->visible || is_child(*r) || (r->options.flags & kWindowTooltip)) continue;
      if (((r->options.flags & kWindowTopmost) != 0) != (pass == 0)) continue;
      if (contains(r->options.rect, screen)) return child_at(*it, screen);
    }
  }
  return 0;
}

// Only the innermost modal dialog counts. Windows that lead back to it through their owners, such
// as its children, menus and drop-downs, take input too; the rest are shut out until its loop
// ends.
bool WindowSystem::input_allowed(WindowId window) const {
  if (modal_.empty()) return true;
  const WindowId dialog = modal_.back().dialog;
  // Bounded by the number of windows, so a cycle of owners cannot hang it.
  size_t steps = windows_.size() + 1;
  for (WindowId w = window; w != 0 && steps-- > 0; w = owner(w))
    if (w == dialog) return true;
  return false;
}

// hover_ is updated before the leave event goes out, so the handler already sees the new state. A
// tip belonging to the window left is put away, or cancelled if it was still waiting.
void WindowSystem::pointer_over(WindowId over) {
  if (over == hover_) return;
  const WindowId old = hover_;
  hover_ = over;
  if (tip_owner_ == old && old != 0) {
    hide_tooltip();
    tip_owner_ = 0;
    tip_pending_ = false;
  }
  Record* r = find(old);
  if (r && r->track_leave) {
    r->track_leave = false;
    WindowEvent e;
    e.kind = EventKind::kMouseLeave;
    e.point = to_client(old, cursor_);
    send(old, e);
  }
}

// Keeps a window as the target from the first button press until the last release, so a drag that
// leaves it still reports to it. The wheel is exempt and goes to what lies under the pointer.
WindowId WindowSystem::pointer_holder(WindowId over, const WindowEvent& event) {
  if (event.kind == EventKind::kWheel) return over;
  // A hold ends with its window: gone, hidden, or shut out by a modal loop that began since.
  if (pressed_ != 0) {
    const Record* r = find(pressed_);
    if (!r || !showing(*r) || !input_allowed(pressed_)) pressed_ = 0;
  }
  const uint32_t held = event.keys & kButtonKeys;
  if (event.kind == EventKind::kButtonDown) {
    // With no other button held this press starts a hold of its own (a release the back end
    // never reported leaves no stale one behind).
    const uint32_t pressed = button_key(event.button);
    // A left press with only the left bit set leaves nothing after the mask, so a new hold begins.
    // A right press while left is down leaves the left bit, and the existing hold goes on.
    if ((held & ~pressed) == 0) pressed_ = 0;
    const WindowId target = capture_ ? capture_ : (pressed_ ? pressed_ : over);
    // The hold starts only if the reported keys include this button; otherwise the next move would
    // look like a lost release and end it at once.
    if (pressed_ == 0 && (held & pressed) != 0) pressed_ = target;
    return target;
  }
  // A move that reports no button held ends a hold whose release never came; the last
  // button's release ends it too, but still goes to the holder.
  if (held == 0 && event.kind != EventKind::kButtonUp) pressed_ = 0;
  // Read before the hold is cleared, so the final release still reaches the window where the press
  // began.
  const WindowId target = pressed_ ? pressed_ : over;
  if (held == 0) pressed_ = 0;
  return target;
}

void WindowSystem::route_mouse(WindowId over, DcPoint screen, WindowEvent event, int32_t clicks) {
  // Called even when a capture will decide the target, because it also keeps pressed_ up to date
  // for when the capture ends.
  const WindowId held_by = pointer_holder(over, event);
  WindowId target = capture_ ? capture_ : held_by;
  // Children do not receive the wheel directly; their top-level window does and can pass it on.
  if (event.kind == EventKind::kWheel) target = top_level(target);
  if (!is_window(target) || !input_allowed(target)) return;
  event.point = to_client(target, screen);
  // The second press of a pair replaces kButtonDown rather than following it. Windows without the
  // flag get another plain press, so fast clicking loses none.
  if (event.kind == EventKind::kButtonDown && clicks >= 2 && (flags(target) & kWindowDoubleClicks))
    event.kind = EventKind::kDoubleClick;
  if (event.kind == EventKind::kMouseMove) {
    tooltip_motion(target, event.point);
  } else if (tip_owner_ == target) {
    hide_tooltip();  // a press or the wheel puts the tip away until the pointer moves to another tool
    tip_pending_ = false;
  }
  send(target, event);
}

void WindowSystem::deliver_motion(WindowId over, DcPoint screen, uint32_t keys) {
  // The tip can end up under the pointer; looking through it keeps the window below hovered, where
  // treating the tip as the target would hide it and start it again.
  if (flags(over) & kWindowTooltip) over = window_at(screen);
  over = child_at(over, screen);
  cursor_ = screen;
  // Before the routing, so the window being left hears of the leave before the new one gets its
  // move.
  pointer_over(over);
  WindowEvent e;
  e.kind = EventKind::kMouseMove;
  e.keys = keys;
  route_mouse(over, screen, e, 0);
}

void WindowSystem::deliver_button(WindowId over, DcPoint screen, MouseButton button, bool down, int32_t clicks,
                                  uint32_t keys) {
  if (flags(over) & kWindowTooltip) over = window_at(screen);
  over = child_at(over, screen);
  cursor_ = screen;
  pointer_over(over);
  WindowEvent e;
  e.kind = down ? EventKind::kButtonDown : EventKind::kButtonUp;
  e.button = button;
  e.keys = keys;
  route_mouse(over, screen, e, clicks);
}

// Does not touch the hover, so turning the wheel alone causes no leave event. The wheel goes to
// the top-level window under the pointer unless a window has the capture.
void WindowSystem::deliver_wheel(WindowId over, DcPoint screen, int32_t delta, uint32_t keys) {
  if (flags(over) & kWindowTooltip) over = window_at(screen);
  over = child_at(over, screen);
  cursor_ = screen;
  WindowEvent e;
  e.kind = EventKind::kWheel;
  e.wheel_delta = delta;
  e.keys = keys;
  route_mouse(over, screen, e, 0);
}

// Ignored when the hover has already moved to another top-level window, so a late report does not
// undo it.
void WindowSystem::deliver_pointer_left(WindowId window) {
  if (hover_ != 0 && within(hover_, window)) pointer_over(0);
}

// An open menu takes all keys first. Otherwise the window named by the back end gets them, unless
// the focus lies in something that leads back to it through owners.
WindowId WindowSystem::key_target(WindowId window) const {
  if (is_window(menu_)) return menu_;
  if (focus_ == 0 || focus_ == window || !is_window(focus_)) return window;
  // The focus may lie in a child of the window the keys came for, or in a pop-up it owns (a
  // drop-down list that the display never made the active window): the keys are the focus
  // window's either way. Bounded by the number of windows, so a cycle of owners cannot hang.
  size_t steps = windows_.size() + 1;
  for (WindowId w = focus_; w != 0 && steps-- > 0; w = owner(w))
    if (w == window) return focus_;
  return window;
}

void WindowSystem::deliver_cancel(WindowId window) {
  window = key_target(window);
  if (!is_window(window) || !input_allowed(window)) return;
  WindowEvent e;
  e.kind = EventKind::kCancel;
  send(window, e);
}

void WindowSystem::deliver_key(WindowId window, int32_t key, bool down, uint32_t keys, bool repeat) {
  window = key_target(window);
  if (!is_window(window) || !input_allowed(window)) return;
  WindowEvent e;
  e.kind = down ? EventKind::kKeyDown : EventKind::kKeyUp;
  e.key = key;
  e.keys = keys;
  e.repeat = down && repeat;
  // A first press of Return that the handler did not take is offered again as kDefault. Repeats,
  // releases and other keys stop here, as does a window that its handler destroyed.
  if (send(window, e) || !down || repeat || key != kVkReturn || !is_window(window)) return;
  WindowEvent command;
  command.kind = EventKind::kDefault;
  command.keys = keys;
  send(window, command);
}

void WindowSystem::deliver_text(WindowId window, std::string_view utf8) {
  window = key_target(window);
  if (!is_window(window) || !input_allowed(window)) return;
  WindowEvent e;
  e.kind = EventKind::kText;
  // Control characters are dropped, so a tab or a return does not arrive as text on top of its key
  // event. Input made up of nothing else sends no event.
  for (char16_t c : utf8_to_utf16(utf8))
    if (c >= 0x20 && c != 0x7F) e.text += c;
  if (e.text.empty()) return;
  send(window, e);
}

// Lets a handler close its own window without being inside its own event when it goes. Whether
// input is allowed is judged when the task runs, not now.
void WindowSystem::post_close(WindowId window) {
  post([this, window] { deliver_close(window); });
}

// A handler that returns true keeps its window; unhandled, the close destroys it. While a modal
// dialog shuts the window out, the request is dropped rather than delayed.
void WindowSystem::deliver_close(WindowId window) {
  if (!is_window(window) || !input_allowed(window)) return;
  WindowEvent e;
  e.kind = EventKind::kClose;
  if (!send(window, e)) destroy_window(window);
}

// --- layered windows ---

void WindowSystem::set_opacity(WindowId window, uint8_t alpha) {
  Record* r = find(window);
  if (!r) return;
  r->opacity = alpha;
  if (!is_child(*r)) native_opacity(window, alpha);
}

uint8_t WindowSystem::opacity(WindowId window) const {
  const Record* r = find(window);
  return r ? r->opacity : 0;
}

void WindowSystem::set_color_key(WindowId window, ColourRef key) {
  if (Record* r = find(window)) r->color_key = key;
}

// --- modal loops ---

int32_t WindowSystem::run_modal(WindowId dialog, WindowId parent) {
  Record* r = find(dialog);
  if (!r) return kModalAborted;
  // Ownership makes the dialog go away with its parent, which ends this loop through
  // destroy_window. A dialog that already has an owner keeps it, and one naming itself as parent
  // is left alone so as not to form a cycle.
  if (r->options.owner == 0 && parent != dialog && is_window(parent)) r->options.owner = parent;
  // The index of this loop's entry. An index is used because nested dialogs may make the vector
  // reallocate; they shrink it back to their own depth when they finish.
  const size_t depth = modal_.size();
  modal_.push_back(Modal{dialog, false, kModalAborted});
  // Whatever ends the loop, a failure of the dialog's set-up or of a handler included, the
  // loop's entry goes and the dialog with it: a stale entry would keep dropping the input of
  // every other window.
  auto finish = [&] {
    // The entry goes first, so the clean-up of the dialog and the focus change already run with
    // the outer windows' input allowed again.
    modal_.resize(depth);
    if (is_window(dialog)) destroy_window(dialog);
    if (is_window(parent)) set_focus(parent);
  };
  int32_t code = kModalAborted;
  try {
    WindowEvent init;
    init.kind = EventKind::kInitDialog;
    send(dialog, init);
    show(dialog, true);
    set_focus(dialog);
    // The dialog may have ended from kInitDialog, in which case no turn runs and its code is
    // returned straight away.
    while (!modal_[depth].ended && !quitting()) {
      turn();
      if (modal_[depth].ended || quitting()) break;
      if (!native_pump(idle_timeout(kMaxWait))) break;
    }
    code = modal_[depth].ended ? modal_[depth].code : kModalAborted;
  } catch (...) {
    try {
      finish();
    } catch (...) {
      modal_.resize(depth);  // the dialog's own clean-up failed too: the first failure is reported
    }
    throw;
  }
  finish();
  return code;
}

// Marks the innermost loop that has not ended yet; the loop itself leaves at its next check. Two
// calls in a row with dialogs A and B open, B inside A, therefore end B and then A. Returns false
// when nothing is left to end.
bool WindowSystem::end_modal(int32_t code) {
  for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
    if (!it->ended) {
      it->ended = true;
      it->code = code;
      return true;
    }
  }
  return false;
}

// --- tooltips ---

DcRect place_popup(DcPoint pointer, DcPoint size, const DcRect& area, int32_t gap) {
  // Below and to the right of the pointer; to its left where the right edge would cut the
  // pop-up, above it where the bottom edge would. Whatever happens it starts in the area.
  int32_t x = pointer.x;
  int32_t y = pointer.y + gap;
  // In an area of 800 by 600, a pop-up of 100 by 50 at pointer (780, 100) with a gap of 20 would
  // reach 880, so it flips to {680,120,780,170}. The gap applies only below the pointer; above it
  // the pop-up ends right at the pointer.
  if (x + size.x > area.right) x = pointer.x - size.x;
  if (y + size.y > area.bottom) y = pointer.y - size.y;
  // Applied last, with the left edge winning: a pop-up wider than the area starts at its left and
  // runs over on the right.
  x = std::max(area.left, std::min(x, area.right - size.x));
  y = std::max(area.top, std::min(y, area.bottom - size.y));
  return {x, y, x + size.x, y + size.y};
}

DcRect place_tooltip(DcPoint pointer, DcPoint size, const DcRect& screen) {
  return place_popup(pointer, size, screen, kTooltipOffsetY);
}

DcRect keep_within(const DcRect& rect, const DcRect& area) {
  // Computed in 64 bits so that extreme coordinates cannot overflow. {90,0,120,20} in
  // {0,0,100,100} has width 30, so x becomes min(90, 70) and the result is {70,0,100,20}.
  const int64_t w = static_cast<int64_t>(rect.right) - rect.left, h = static_cast<int64_t>(rect.bottom) - rect.top;
  // The right and bottom edges first, then the left and top ones, which win when the
  // rectangle is the larger.
  const int64_t x = std::max<int64_t>(area.left, std::min<int64_t>(rect.left, area.right - w));
  const int64_t y = std::max<int64_t>(area.top, std::min<int64_t>(rect.top, area.bottom - h));
  const auto fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {fit(x), fit(y), fit(x + w), fit(y + h)};
}

// Tries the full height below the anchor, then above it, and otherwise shortens the list to the
// larger side. In an area 0 to 600 high, an anchor from 500 to 520 with height 200 opens at 300.
// An anchor from 300 to 320 with height 400 has 280 below and 300 above, so the list fills 0 to
// 300.
DcRect place_drop_down(const DcRect& anchor, DcPoint size, const DcRect& area) {
  const int32_t width = std::max(0, std::min(size.x, area.right - area.left));
  const int32_t below = std::max(0, area.bottom - anchor.bottom), above = std::max(0, anchor.top - area.top);
  int32_t top = 0, height = std::max(0, size.y);
  if (height <= below) {
    top = anchor.bottom;
  } else if (height <= above) {
    top = anchor.top - height;
  } else if (below >= above) {
    height = below;
    top = anchor.bottom;
  } else {
    height = above;
    top = area.top;
  }
  // An anchor outside the area: the list still opens inside it.
  top = std::max(area.top, std::min(top, area.bottom - height));
  const int32_t left = std::max(area.left, std::min(anchor.left, area.right - width));
  return {left, top, left + width, top + height};
}

// An id already present is updated in place, so it keeps its rank; tooltip_motion takes the first
// match where tools overlap. The rectangle is in the owner's client coordinates.
void WindowSystem::add_tool(WindowId owner, int32_t tool, const DcRect& rect, const std::u16string& text) {
  Record* r = find(owner);
  if (!r) return;
  for (Tool& t : r->tools) {
    if (t.id == tool) {
      t.rect = rect;
      t.text = text;
      return;
    }
  }
  r->tools.push_back(Tool{tool, rect, text});
}

void WindowSystem::remove_tool(WindowId owner, int32_t tool) {
  Record* r = find(owner);
  if (!r) return;
  std::erase_if(r->tools, [tool](const Tool& t) { return t.id == tool; });
  if (tip_owner_ == owner && tip_tool_ == tool) {
    hide_tooltip();
    tip_owner_ = 0;
    tip_pending_ = false;
  }
}

// Negative widths become 0, which show_tooltip treats as no limit.
void WindowSystem::set_tooltip_max_width(WindowId owner, int32_t width) {
  if (Record* r = find(owner)) r->tip_max_width = std::max(0, width);
}

void WindowSystem::activate_tooltips(WindowId owner, bool active) {
  Record* r = find(owner);
  if (!r) return;
  r->tips_active = active;
  if (!active && tip_owner_ == owner) {
    hide_tooltip();
    tip_owner_ = 0;
    tip_pending_ = false;
  }
}

size_t WindowSystem::tool_count(WindowId owner) const {
  const Record* r = find(owner);
  return r ? r->tools.size() : 0;
}

std::optional<ShownTooltip> WindowSystem::shown_tooltip() const { return tip_shown_; }

void WindowSystem::set_tooltip_painter(std::unique_ptr<TooltipPainter> painter) {
  tip_painter_ = painter ? std::move(painter) : std::make_unique<PlainTooltipPainter>();
}

// Restarts the delay when the pointer enters another tool and ends the tip when it leaves them
// all. The owner and tool stay recorded after a press has hidden the tip, so moving on within the
// same tool does not bring it back.
void WindowSystem::tooltip_motion(WindowId owner, DcPoint client) {
  const Record* r = find(owner);
  const Tool* hit = nullptr;
  if (r && r->tips_active) {
    for (const Tool& t : r->tools) {
      if (contains(t.rect, client)) {
        hit = &t;
        break;
      }
    }
  }
  if (hit && tip_owner_ == owner && tip_tool_ == hit->id) return;  // still on the same tool
  // Another window's tip is not this one's to end; pointer_over does that when the hover changes.
  if (!hit && tip_owner_ != owner) return;
  hide_tooltip();
  tip_pending_ = hit != nullptr;
  tip_owner_ = hit ? owner : 0;
  tip_tool_ = hit ? hit->id : 0;
  tip_since_ = tick_count();
}

void WindowSystem::hide_tooltip() {
  if (!tip_shown_) return;
  const WindowId popup = tip_shown_->popup;
  // Cleared before the destruction, because destroy_window looks at tip_shown_ itself and would
  // otherwise destroy the same pop-up a second time.
  tip_shown_.reset();
  destroy_window(popup);
}

void WindowSystem::tooltip_tick() {
  if (tip_pending_ && tick_count() - tip_since_ >= kTooltipDelay) show_tooltip();
}

void WindowSystem::show_tooltip() {
  // Cleared first, so that an attempt that fails or finds no text is not repeated on each turn.
  tip_pending_ = false;
  const Record* r = find(tip_owner_);
  if (!r) return;
  const Tool* tool = nullptr;
  for (const Tool& t : r->tools)
    if (t.id == tip_tool_) tool = &t;
  if (!tool || tool->text.empty()) return;
  ShownTooltip shown{tip_owner_, tool->id, tool->text, r->tip_max_width, 0};
  DcPoint size = tip_painter_->measure(shown.text, shown.max_width);
  // A painter may answer with more than the maximum, so the width is cut here as well. Both
  // extents are later raised to at least 1 so the pop-up is never empty.
  if (shown.max_width > 0) size.x = std::min(size.x, shown.max_width);
  WindowOptions options;
  options.flags = kWindowPopup | kWindowTopmost | kWindowTooltip;
  options.owner = tip_owner_;
  options.rect = place_tooltip(cursor_, DcPoint{std::max(1, size.x), std::max(1, size.y)}, screen_area(cursor_));
  tip_shown_ = shown;
  const WindowId popup = create_window(options, tip_handler_.get());
  if (!popup) {
    tip_shown_.reset();
    return;
  }
  tip_shown_->popup = popup;
  show(popup, true);
}

// --- the loop ---

void WindowSystem::turn() {
  // Painting comes last so that what tasks, timers and tooltips changed is on the display before
  // the loop sleeps.
  drain_posted();
  loop_timer_service().dispatch_due();
  tooltip_tick();
  // A copy, because handlers may create, raise or destroy windows while painting. Ids that are
  // gone by their turn are skipped, and windows created meanwhile wait for the next one.
  std::vector<WindowId> ids(z_order_.begin(), z_order_.end());
  for (WindowId id : ids)
    if (Record* r = find(id)) paint(*r);
}

// Returns the shortest of the cap, the next timer and the rest of the tooltip delay. With a cap of
// 1000 and a timer due in 300, the loop sleeps at most 300.
uint32_t WindowSystem::idle_timeout(uint32_t cap) const {
  uint32_t wait = cap;
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    // Entries posted during the turn were left in the queue by drain_posted, so the loop must come
    // round again without sleeping.
    if (!posted_.empty()) return 0;
  }
  if (auto next = loop_timer_service().time_to_next_tick()) wait = std::min(wait, *next);
  if (tip_pending_) {
    const uint32_t waited = tick_count() - tip_since_;
    wait = std::min(wait, waited >= kTooltipDelay ? 0u : kTooltipDelay - waited);
  }
  return wait;
}

int32_t WindowSystem::run() {
  // Drops a request left from an earlier run, which would otherwise end this one after its first
  // turn.
  quit_.reset();
  while (true) {
    turn();
    // Tested before sleeping as well as after, so a request made during the turn takes effect
    // without waiting for input.
    if (quit_) break;
    if (!native_pump(idle_timeout(kMaxWait))) break;
    if (quit_) break;
  }
  // The request stays until the next run: what the program does on its way out (a task
  // drained by a last update, a window's clean-up) opens no loop that waits for a person.
  return quit_ ? *quit_ : kModalAborted;
}

// Only records the code and does not wake a sleeping loop, which sees it at its next check. From
// another thread, post a task that calls this, since quit_ has no lock.
void WindowSystem::quit(int32_t code) { quit_ = code; }

}  // namespace platform
