// The print tests' fakes: a page target that logs the document calls, keeps a copy of every
// page it is handed and fails where it is told to (optionally writing a real PDF beside
// it); a map host over a map object and a view of the test's own with named elements; fake
// printable elements that log where they were painted; and the layer builders of the small
// maps (groups, feature layers of one and of three classes, a pushpin layer, imagery).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/page_target.h"
#include "core/variant.h"
#include "draw/display_transform.h"
#include "draw/fill_symbols.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "map/raster_layer.h"
#include "map/renderer.h"
#include "map/symbol_assigner.h"
#include "map/unique_value_assigner.h"
#include "platform/surface.h"
#include "ui/mapwindow/elements/map_element.h"
#include "ui/mapwindow/map_host.h"

namespace print_test {

using Pexlor::App::PageCaps;
using Pexlor::App::PageTarget;
using sunvex::str_t;

// What the fake targets of one test did and are to do.
struct TargetLog {
  std::vector<std::string> calls;
  std::vector<Bitmap> pages;       // copies of the pages handed over
  int targets = 0;                 // targets made
  std::vector<bool> dialogs;       // each choice: shown as a dialog or the default
  bool cancel = false;             // the dialog is cancelled
  int fail_start_page = 0;         // the n-th StartPage (from 1) fails; 0 none
  int fail_end_page = 0;           // the n-th EndPage fails
  bool fail_start_doc = false;
  int start_pages = 0;
  int end_pages = 0;
  PageCaps caps{600, 800, 100, 0, 0};
  std::string pdf;                 // when set, a real PDF is written there as well

  std::string joined() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }
};

class FakeTarget final : public PageTarget {
 public:
  explicit FakeTarget(TargetLog* log) : log_(log) {
    if (!log->pdf.empty()) {
      Pexlor::App::PrintSettings s;
      s.path = log->pdf;
      real_ = std::make_unique<Pexlor::App::PdfPageTarget>(s);
    }
  }
  ~FakeTarget() override { log_->calls.push_back("~target"); }
  PageCaps Caps() const override { return log_->caps; }
  int32_t StartDoc(const str_t& name) override {
    log_->calls.push_back(std::string("StartDoc(") + name.narrow() + ")");
    if (log_->fail_start_doc) return 0;
    return real_ ? real_->StartDoc(name) : 1;
  }
  int32_t StartPage() override {
    log_->calls.push_back("StartPage");
    if (++log_->start_pages == log_->fail_start_page) return 0;
    return real_ ? real_->StartPage() : 1;
  }
  void DrawPage(const Bitmap& page) override {
    log_->calls.push_back("DrawPage");
    log_->pages.push_back(page);
    if (real_) real_->DrawPage(page);
  }
  int32_t EndPage() override {
    log_->calls.push_back("EndPage");
    if (++log_->end_pages == log_->fail_end_page) return 0;
    return real_ ? real_->EndPage() : 1;
  }
  int32_t EndDoc() override {
    log_->calls.push_back("EndDoc");
    return real_ ? real_->EndDoc() : 1;
  }
  int32_t AbortDoc() override {
    log_->calls.push_back("AbortDoc");
    return real_ ? real_->AbortDoc() : 1;
  }
  std::string LastError() const override { return log_->fail_start_doc ? "out.pdf: Permission denied" : ""; }

 private:
  TargetLog* log_;
  std::unique_ptr<Pexlor::App::PdfPageTarget> real_;
};

// A chooser that makes fake targets logging to `log`.
inline Pexlor::App::TargetChooser fake_chooser(TargetLog* log) {
  return [log](bool dialog) -> std::unique_ptr<PageTarget> {
    log->dialogs.push_back(dialog);
    if (dialog && log->cancel) return nullptr;
    ++log->targets;
    return std::make_unique<FakeTarget>(log);
  };
}

// A printable element of a fixed size at 96 DPI, grown with the context's DPI; it logs the
// rectangle it was painted in and fills it with its colour.
class FakeElement final : public Pexlor::UI::PrintableElement {
 public:
  FakeElement(const char16_t* element_name, int32_t w, int32_t h, Colour colour) : w_(w), h_(h), colour_(colour) {
    name = str_t(element_name);
  }
  RectF GetRect() override { return rect_; }
  void GetSizeFor(DrawContext* dc, int32_t* width, int32_t* height) override {
    const double dpi = dc != nullptr && dc->transformation != nullptr ? dc->transformation->dpi : 96;
    *width = static_cast<int32_t>(w_ * dpi / 96);
    *height = static_cast<int32_t>(h_ * dpi / 96);
  }
  void SetRect(const RectF* rect) override { rect_ = *rect; }
  void Paint(DrawContext* dc, uint32_t) override {
    painted.push_back(rect_);
    Brush brush;
    brush.colour = colour_;
    if (dc != nullptr && dc->canvas != nullptr) dc->canvas->DrawRect(nullptr, &brush, rect_);
  }
  std::vector<RectF> painted;

 private:
  RectF rect_{10, 10, 20, 20};
  int32_t w_, h_;
  Colour colour_;
};

// An element without the printable interface.
class PlainElement final : public Pexlor::UI::MapElement {
 public:
  void Paint(DrawContext*, uint32_t) override { ++paints; }
  int paints = 0;
};

class FakeHost final : public Pexlor::UI::MapHost {
 public:
  FakeHost(MapObject* map, DisplayTransform* view) : map_(map), view_(view) {}
  MapObject* GetMap() const override { return map_; }
  DisplayTransform* GetDisplayTransform() const override { return view_; }
  void Refresh(Canvas*, bool) override {}
  void UpdateOverview() override {}
  void ShowCallout(double, double, const str_t&, int64_t, FeatureLayer*, uint64_t) override {}
  void OnPanelResized() override {}
  void OnPanelResizing() override {}
  void SetArrowCursor() override {}
  void SetSizeWECursor() override {}
  void SetHandCursor() override {}
  platform::WindowId GetWindow() override { return 7; }
  Pexlor::UI::ModuleHandle GetModule() override { return Pexlor::UI::kProgramModule; }
  Pexlor::UI::FrameHost* GetFrameHost() override { return nullptr; }
  Pexlor::UI::MapElement* FindElement(const str_t& name) const override {
    const auto it = elements.find(std::u16string(name.view()));
    return it == elements.end() ? nullptr : it->second;
  }
  int32_t CountCallouts() override { return 0; }
  Pexlor::UI::MapElement* GetCallout(int32_t) override { return nullptr; }
  PropertyHolder* GetDocumentProperties() override { return nullptr; }
  Workspace* GetDocumentWorkspace() override { return nullptr; }
  Workspace* GetPushpinStoreWorkspace() override { return nullptr; }
  bool IsPasswordProtected() override { return false; }
  Canvas* GetElementCanvas() override { return nullptr; }
  PropertySet* GetProgramProperties() override { return nullptr; }

  std::map<std::u16string, Pexlor::UI::MapElement*> elements;

 private:
  MapObject* map_;
  DisplayTransform* view_;
};

// --- layers ---

inline SymbolPtr fill_symbol(Colour c) {
  auto s = std::make_unique<SimpleFillSymbol>();
  s->Color = c;
  s->SetOutline(nullptr);
  return s;
}

inline SymbolPtr marker_symbol(Colour c) {
  auto s = std::make_unique<SimpleMarkerSymbol>();
  s->Color = c;
  s->Size = 2;
  s->SetOutline(false);
  return s;
}

// `n` classes "class 0" ... with values "v0" ...; markers or fills in colours of their own.
inline std::unique_ptr<SymbolAssigner> classes(int n, bool markers) {
  auto a = std::make_unique<UniqueValueSymbolAssigner<str_t>>();
  a->FieldName = str_t(u"KIND");
  for (int i = 0; i < n; ++i) {
    const std::u16string digit(1, static_cast<char16_t>(u'0' + i));
    const Colour c = 0xff000000u | (static_cast<Colour>(20 * i) << 8) | 0xc8u;
    a->AddEntry(str_t((u"v" + digit).c_str()), str_t((u"class " + digit).c_str()),
                markers ? marker_symbol(c) : fill_symbol(c));
  }
  return a;
}

inline std::unique_ptr<SymbolAssigner> one_class(SymbolPtr symbol) {
  auto a = std::make_unique<SimpleSymbolAssigner>();
  a->SetSymbol(std::move(symbol));
  return a;
}

inline std::unique_ptr<FeatureLayer> feature_layer(const char16_t* name, std::unique_ptr<SymbolAssigner> assigner,
                                                   bool visible = true) {
  auto layer = std::make_unique<FeatureLayer>();
  layer->SetName(str_t(name));
  layer->SetVisible(visible);
  if (assigner != nullptr) {
    auto renderer = std::make_unique<ShapeRenderer>();
    renderer->SetAssigner(std::move(assigner));
    layer->AddRenderer(std::move(renderer));
  }
  return layer;
}

inline std::unique_ptr<FeatureLayer> pushpin_layer(const char16_t* name, int classes_count) {
  auto layer = feature_layer(name, classes(classes_count, true));
  layer->Properties().Set(u"EXTTYPE", qzd::qzd_variant_t().set_string(str_t(u"BOOKMARKS")));
  return layer;
}

inline std::unique_ptr<GroupLayer> group_layer(const char16_t* name, std::vector<std::unique_ptr<MapLayer>> children,
                                               bool visible = true) {
  auto group = std::make_unique<GroupLayer>();
  group->SetName(str_t(name));
  group->SetVisible(visible);
  for (auto& c : children) group->GetLayers().Add(std::move(c));
  return group;
}

inline std::unique_ptr<RasterLayer> raster_layer(const char16_t* name) {
  auto layer = std::make_unique<RasterLayer>();
  layer->SetName(str_t(name));
  return layer;
}

template <class... T>
std::vector<std::unique_ptr<MapLayer>> layers(std::unique_ptr<T>... items) {
  std::vector<std::unique_ptr<MapLayer>> out;
  (out.push_back(std::move(items)), ...);
  return out;
}

// A printed page as an opaque screen picture, to compare with a reference picture: `at`
// gives the page's pixel (x, y) as 0x00RRGGBB.
template <class PixelAt>
std::unique_ptr<platform::MemorySurface> page_picture(int32_t width, int32_t height, PixelAt at) {
  auto surface = std::make_unique<platform::MemorySurface>(width, height, platform::PixelLayout::Rgb32());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = at(x, y);
      uint8_t* d = surface->display_row(y) + 4 * static_cast<size_t>(x);
      d[0] = p & 0xff;
      d[1] = (p >> 8) & 0xff;
      d[2] = (p >> 16) & 0xff;
      d[3] = 0xff;
    }
  return surface;
}

}  // namespace print_test
