// `ElementRegistry`: who can make the overlay element of each config name. The map window
// creates its elements by name and skips the names no maker was registered for, so each
// element class joins the window by registering its maker here; tests register recording
// stand-ins the same way.
//
// A maker receives what the map window hands every element (`ElementMakeArgs`) and returns
// the new element, or null when it cannot make one now (for example without a display
// transformation). Names compare exactly. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/canvas.h"
#include "core/str.h"
#include "ui/mapwindow/elements/map_element.h"

class MapObject;

namespace Pexlor::UI {

class StyleSheet;

// What the map window gives the makers.
struct ElementMakeArgs {
  // The index of the element's first tooltip key (0, "empty", when it has none).
  uint32_t first_tooltip() const {
    return tooltip_indices.empty() || tooltip_indices[0] < 0 ? 0u : static_cast<uint32_t>(tooltip_indices[0]);
  }

  DrawContext* overlay = nullptr;        // the overlay canvas and the view's transformation
  const StyleSheet* styles = nullptr;    // the element style sheet
  DisplayTransform* transform = nullptr;  // the view's display transformation, null before a map
  bool fades = true;                     // crossfade looks
  bool map_open = false;
  // What the element's row of the window's creation table adds, each in the row's order:
  // Its tooltip keys' indices in the window's tooltip texts (consecutive: an element with
  // several keys reads the first and counts on from it).
  std::vector<int32_t> tooltip_indices;
  std::vector<uint32_t> png_ids;         // its picture resources
  // Its creation numbers: the overview's expanded, maximum and button-box sizes and frame
  // insets (210, 150, 360, 270, 17, 17, 3, 3); the slide bar's x, y, width and height; a
  // tool button's x, y, width and height (0, 0, 12, 12).
  std::vector<double> numbers;
  // Its creation flags: the overview's fades, collapsed at start and its third flag; the
  // slide bar's fades; a tool button's toggle, on, fades, visible and fit to picture.
  std::vector<uint8_t> flags;
  // The overview's own copy of the current map, kept (and replaced) by the window; it must
  // outlive the overview element.
  MapObject* map_copy = nullptr;
  sunvex::str_t title;  // the upper panel's title
  // The skin's "UpperPanelHeight": the upper panel's height; the info panel sits one pixel
  // below it.
  double height = 0;
  // Runs a task on the user-interface thread (the window's post); elements that hear from
  // other threads use it.
  std::function<void(std::function<void()>)> post;
};

class ElementRegistry {
 public:
  using Maker = std::function<std::unique_ptr<PrintableElement>(const ElementMakeArgs&)>;

  // Registers (or replaces) the maker for `name`.
  void Register(const sunvex::str_t& name, Maker maker);
  // Forgets the maker of `name`; nothing when there is none.
  void Unregister(const sunvex::str_t& name);
  bool Has(const sunvex::str_t& name) const;
  // The new element, with its name set; null when no maker is registered or it made none.
  std::unique_ptr<PrintableElement> Make(const sunvex::str_t& name, const ElementMakeArgs& args) const;
  size_t size() const { return makers_.size(); }

 private:
  const Maker* Find(const sunvex::str_t& name) const;
  std::vector<std::pair<sunvex::str_t, Maker>> makers_;
};

// The registry the map window reads.
ElementRegistry& element_registry();

// Registers the makers of every element class the map window shows (the window does it
// when it is made; names registered since are replaced).
void register_map_window_elements(ElementRegistry& registry);

}  // namespace Pexlor::UI
