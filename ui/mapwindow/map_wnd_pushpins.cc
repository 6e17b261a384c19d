// The map window's pushpins: opening the map's pushpin table and adding its layer to every
// map copy, adding, editing and deleting pushpins through the edit window, the captions of
// the pushpin layer, and the context menu's "add a pushpin" item.
#include <cerrno>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "core/gis_exception.h"
#include "core/shape.h"
#include "geodata/shape_dataset.h"
#include "geodata/spatial_reference.h"
#include "map/map_list.h"
#include "platform/app_log.h"
#include "platform/text_convert.h"
#include "pushpins/bookmark_wnd.h"
#include "pushpins/pin_files.h"
#include "pushpins/pushpin_layer.h"
#include "pushpins/pushpin_store.h"
#include "ui/mapwindow/file_chooser_wnd.h"
#include "ui/mapwindow/map_settings.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/output_progress_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace Pexlor::UI {

namespace {

using GeoDatabase::SpatialReference;
using GeoDatabase::SpatialReferenceCache;
using sunvex::str_t;

// The picture as the menu layer takes it: top row first, 0xAARRGGBB.
std::shared_ptr<platform::PixelPicture> menu_picture(const Bitmap& bitmap) {
  auto pixels = std::make_shared<platform::PixelPicture>();
  if (bitmap.format != kBitmap32 || bitmap.pixels == nullptr || bitmap.width <= 0 || bitmap.height <= 0) return pixels;
  pixels->width = bitmap.width;
  pixels->height = bitmap.height;
  pixels->argb.resize(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height));
  const size_t stride = bitmap.Stride();
  for (int32_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* row = bitmap.pixels + stride * static_cast<size_t>(bitmap.height - 1 - y);
    for (int32_t x = 0; x < bitmap.width; ++x) {
      const uint8_t* p = row + 4 * x;
      pixels->argb[static_cast<size_t>(y) * static_cast<size_t>(bitmap.width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
  }
  return pixels;
}

// The translated text of `key` with its "%s" replaced by `subject` (UTF-8).
str_t pin_text_with(const char16_t* key, const std::string& subject) {
  std::u16string text(translate(key).view());
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::utf8_to_utf16(subject));
  return str_t(std::u16string_view(text));
}

// Why the pushpin file `file` was not read (`import`) or written, in the user's language:
// the importer's and exporter's own messages by their keys; any other (a table's own error)
// is told as a sentence of ours naming the file, its English going to standard error.
str_t pin_file_text(const Pushpins::PinFileResult& r, const std::string& file, bool import) {
  if (!r.key.empty()) return translate(r.key.c_str());
  platform::log_line(file + (import ? ": the pushpins could not be imported: " : ": the pushpins could not be exported: ") +
                     r.message);
  return pin_text_with(import ? u"pins_import_failed" : u"pins_export_failed", file);
}

}  // namespace

Pushpins::BookmarkWnd& MapWnd::bookmark_wnd() {
  if (bookmark_wnd_ == nullptr) bookmark_wnd_ = std::make_unique<Pushpins::BookmarkWnd>();
  return *bookmark_wnd_;
}

void MapWnd::OpenPushpinStore() {
  pushpin_store_.reset();
  pushpin_layer_ = nullptr;
  Pushpins::PushpinStoreOptions options;
  const PropertySet* properties = program_properties_.get();
  if (properties != nullptr && properties->Has(u"MapGUID")) {
    const qzd::qzd_variant_t& guid = properties->Get(u"MapGUID");
    if (guid.type() == qzd::variant_type::kString) options.encoded_guid = encode_map_guid(guid.Get<str_t>().view());
  }
  AppSettings& settings = app_settings();
  options.file_name = &settings.pushpin_file_name;
  options.folder = &settings.pushpin_folder;
  options.now = sunvex::datetime_t::now();
  options.data_home = pushpin_data_home;
  options.private_data_home = pushpin_data_home_is_copy;
  pushpin_store_ = Pushpins::PushpinStore::Open(options);
  if (!options.moved_aside.empty()) {
    // The pins of a table that does not open are not lost: the user is told where it lies.
    const str_t text = pin_text_with(u"pushpin_table_moved_aside", options.moved_aside + ".shp");
    if (show_pushpin_error) {
      show_pushpin_error(text);
    } else if (platform::WindowSystem* system = system_.load()) {
      // After the opening, so that the box does not hold the map's start-up.
      system->post([this, system, text] {
        MessageWnd box(str_t(u"mb_error_header"), 0, text);
        box.DoModal(*system, window_.load());
      });
    }
  }
  if (pushpin_store_ == nullptr) return;  // the map works on without pushpins
  pushpin_store_->SetChangeListener([this] { OnPushpinsChanged(); });
  // The settings window's export and import of the table as KML or KMZ files.
  props_.export_pushpins = [this](const str_t& path) {
    const std::string file = platform::utf16_to_utf8(std::u16string(path.view()));
    // A device or a pipe is written without holding the window: what its reader does not
    // take at once goes by a worker, with its progress shown and Cancel.
    const auto in_place = [this, &file](platform::OutputFile& out, std::span<const uint8_t> bytes) {
      return write_in_place_output(props_.system(), props_.GetHwnd(), str_t(u"props_bm_export_kml"), file, out, bytes);
    };
    const Pushpins::PinFileResult r = Pushpins::export_pushpins(pushpin_layer_, view_.view_transform(), file, in_place);
    if (r.ok) return r.count;
    // A cancel is the user's own: nothing to tell.
    if (r.error == ECANCELED) return -1;
    // A file that could not be written is named with its reason in the user's words; the
    // system's own words go to standard error.
    if (r.key == "pins_cannot_write_file") {
      platform::log_line(file + ": the pushpins could not be written" + (r.reason.empty() ? "" : ": " + r.reason));
      throw UserMessageException(output_failure_text(file, r.error));
    }
    throw UserMessageException(pin_file_text(r, file, false));
  };
  props_.import_pushpins = [this](const str_t& path, bool merge) {
    if (pushpin_store_ == nullptr) throw UserMessageException(translate(u"pins_cannot_open_file"));
    const std::string file = platform::utf16_to_utf8(std::u16string(path.view()));
    const Pushpins::PinFileResult r = Pushpins::import_pushpins(*pushpin_store_, file, merge);
    props_.import_notes = import_notes_text(r.skipped, r.cut);
    Refresh(nullptr, false);
    if (!r.ok) throw UserMessageException(pin_file_text(r, file, true));
    return r.count;
  };
  // The files are chosen in our own chooser, over the settings window (unless the program
  // gave another way).
  if (!props_.choose_file) {
    props_.choose_file = [this](bool save) {
      platform::WindowSystem* system = props_.system();
      if (system == nullptr || props_.GetHwnd() == 0) return str_t();
      return run_pushpin_file_chooser(*system, props_.GetHwnd(), save);
    };
  }
  Pushpins::ShapeDataset* table = pushpin_store_->table();
  const Pushpins::PinSet& pins = bookmark_wnd().pins();
  const double dpi = view_.view_transform() != nullptr ? view_.view_transform()->dpi : 0;
  // The layer is copied into the other map copies without its table (a table outside the
  // document's folder is never looked up by its stored reference), then every copy is bound.
  std::unique_ptr<FeatureLayer> layer = Pushpins::make_pushpin_layer(nullptr, pins, dpi, translate(u"pushpins"));
  pushpin_layer_ = layer.get();
  if (MapList* maps = view_.maps()) {
    view_.StopRendering();
    maps->AddLayerToAllMaps(std::move(layer));
    if (const std::vector<MapLayer*>* siblings = maps->FindSiblingLayers(pushpin_layer_)) {
      for (MapLayer* sibling : *siblings) {
        if (auto* copy = query_type<FeatureLayer>(sibling, map_type_ids::kFeatureLayer)) copy->SetFeatureClass(table);
      }
    }
    pushpin_layer_->SetFeatureClass(table);
    Refresh(nullptr, false);
  } else {
    pushpin_layer_ = nullptr;
    pushpin_store_.reset();
    return;
  }
  TranslatePushpinLayer();
  // The item (a pushpin at the GPS position) is enabled once GPS has a fix.
  context_menu_.SetPicture(0, menu_picture(*pins.pictures[Pushpins::kDefaultPin]));
}

void MapWnd::TranslatePushpinLayer() {
  if (pushpin_layer_ == nullptr) return;
  const str_t caption = translate(u"pushpins");
  pushpin_layer_->SetName(caption);
  MapList* maps = view_.maps();
  if (maps == nullptr) return;
  GeoDatabase::FeatureClass* table = pushpin_layer_->GetFeatureClass();
  const std::vector<MapLayer*>* siblings = maps->FindSiblingLayers(pushpin_layer_);
  if (siblings == nullptr) return;
  for (MapLayer* sibling : *siblings) {
    auto* copy = query_type<FeatureLayer>(sibling, map_type_ids::kFeatureLayer);
    if (copy == nullptr) continue;
    copy->SetName(caption);
    Pushpins::caption_pushpin_columns(*copy, table, [](const char16_t* key) { return translate(key); });
  }
}

void MapWnd::AddPushpinAt(double x, double y, const str_t& name, const str_t& description, int32_t symbol) {
  if (pushpin_store_ == nullptr) throw Pexlor::UserMessageException(u"Cannot add feature to spatial index");
  std::vector<qzd::qzd_variant_t> row(7);
  row[0].set_int32(0);
  row[1].set_shape(sunvex::make_point_shape(x, y));
  row[2].set_string(name);
  row[3].set_string(description);
  row[4].set_int32(symbol);
  const sunvex::datetime_t now = sunvex::datetime_t::now();
  row[5].set_datetime(now);
  row[6].set_datetime(now);
  pushpin_store_->Insert(row.data(), 7);
}

bool MapWnd::TryPushpinChange(const std::function<void()>& change) {
  str_t error;
  bool done = false;
  bool gone = false;
  for (int attempt = 0; attempt < 2 && !done && !gone; ++attempt) {
    try {
      change();
      done = true;
    } catch (const Pushpins::PushpinGone&) {
      // Asked through a reference to a pin that is no more: nothing to try again.
      gone = true;
      error = translate(u"bookmark_wnd_gone");
    } catch (const Pexlor::UserMessageException& e) {
      error = e.message;
    } catch (const Pexlor::GisException&) {
      error = str_t(u"Cannot add feature to spatial index");
    }
  }
  // A change that failed twice is told, never swallowed.
  if (!done) TellPushpinError(error);
  Refresh(nullptr, false);
  return done;
}

void MapWnd::TellPushpinError(const str_t& text) {
  if (show_pushpin_error) {
    show_pushpin_error(text);
  } else if (platform::WindowSystem* system = system_.load()) {
    MessageWnd box(str_t(u"mb_error_header"), 0, text);
    box.DoModal(*system, window_.load());
  }
}

namespace {

int32_t run_dialog(const std::function<int32_t(Pushpins::BookmarkWnd&)>& run, Pushpins::BookmarkWnd& dialog,
                   platform::WindowSystem* system, platform::WindowId window) {
  if (run) return run(dialog);
  if (system == nullptr) return 1;
  return dialog.DoModal(*system, window);
}

}  // namespace

bool MapWnd::AddPushpinAtMapPoint(double x, double y) {
  if (pushpin_store_ == nullptr) return false;
  DisplayTransform* t = view_.view_transform();
  if (t != nullptr && t->spatial_reference != nullptr)
    SpatialReference::TransformPoint(SpatialReferenceCache::Instance().DefaultGeographic(), t->spatial_reference, &x, &y);
  return AddPushpinAtDegrees(x, y);
}

bool MapWnd::AddPushpinAtDegrees(double x, double y) {
  if (pushpin_store_ == nullptr) return false;
  Pushpins::BookmarkWnd& dialog = bookmark_wnd();
  dialog.LoadPushpin(-1, nullptr);
  if (run_dialog(run_pushpin_dialog, dialog, system_.load(), window_.load()) != 0) return false;
  const str_t name = dialog.name, description = dialog.description;
  const int32_t symbol = dialog.symbol;
  return TryPushpinChange([&] { AddPushpinAt(x, y, name, description, symbol); });
}

bool MapWnd::EditPushpin(int32_t row) {
  return pushpin_store_ != nullptr && EditPushpin(pushpin_store_->Ref(row));
}

bool MapWnd::DeletePushpin(int32_t row) {
  return pushpin_store_ != nullptr && DeletePushpin(pushpin_store_->Ref(row));
}

bool MapWnd::EditPushpin(const Pushpins::PinRef& pin) {
  if (pushpin_store_ == nullptr) return false;
  Pushpins::BookmarkWnd& dialog = bookmark_wnd();
  if (!pushpin_store_->IsCurrent(pin) || !dialog.LoadPushpin(pin.row, GetMap())) {
    // Deleted meanwhile, or its row taken by another pin: nothing to edit, nothing written.
    TellPushpinError(translate(u"bookmark_wnd_gone"));
    return false;
  }
  const int32_t result = run_dialog(run_pushpin_dialog, dialog, system_.load(), window_.load());
  // (While the window was open the pin may have gone: the store refuses the reference then.)
  if (result == 0) {
    std::vector<qzd::qzd_variant_t> values(7);
    values[0].set_int32(0);
    values[1].set_int32(0);
    values[2].set_string(dialog.name);
    values[3].set_string(dialog.description);
    values[4].set_int32(dialog.symbol);
    values[6].set_datetime(sunvex::datetime_t::now());
    return TryPushpinChange([&] { pushpin_store_->Update(pin, values.data()); });
  }
  if (dialog.delete_requested) return DeletePushpin(pin);
  return false;
}

bool MapWnd::DeletePushpin(const Pushpins::PinRef& pin) {
  if (pushpin_store_ == nullptr) return false;
  return TryPushpinChange([&] { pushpin_store_->Delete(pin); });
}

}  // namespace Pexlor::UI
