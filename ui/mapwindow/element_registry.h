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

#include "core/canvas.h"
#include "core/str.h"
#include "ui/mapwindow/map_element.h"

class MapObject;

namespace Pexlor::UI {

class StyleSheet;

// What the map window gives the makers.
struct ElementMakeArgs {
  DrawContext* overlay = nullptr;        // the overlay canvas and the view's transformation
  const StyleSheet* styles = nullptr;    // the element style sheet
  DisplayTransform* transform = nullptr;  // the view's display transformation, null before a map
  bool fades = true;                     // crossfade looks
  bool map_open = false;
  // Index of the element's first tooltip key in the window's tooltip texts; its further
  // keys follow in the order the element's maker documents.
  uint32_t tooltip_base = 0;
  // The overview's own copy of the current map, kept (and replaced) by the window; it must
  // outlive the overview element.
  MapObject* overview_map = nullptr;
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

}  // namespace Pexlor::UI
