/*
 * Gives card scripts their view of the map, its layers, tables and fields, and of query rows.
 * register_document_objects runs first on a new heap: it puts the proxy handler and the class
 * prototypes in the global stash, where the push functions later find them, and defines the
 * globals whose getters ask the host anew at each read. Lists, bags and cursors are proxies whose
 * target function carries hidden properties, and the traps choose their behaviour by the kind
 * stored there. Select calls end in script_select, which wraps an open geodata cursor in such a
 * proxy, and each step of it builds one Feature from the current row. Iterators and cursor records
 * belong to the heap state's record store; the heap holds raw pointers to them, which finalizers
 * release.
 */
#include "cards/script_object_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cards/script_engine.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "geodata/spatial_reference.h"
#include "map/feature_layer.h"
#include "map/group_layer.h"
#include "map/map_layer.h"
#include "map/map_object.h"
#include "map/map_type_ids.h"

namespace Pexlor::Cards::engine {

using sunvex::str_t;
namespace gdb = Pexlor::GeoDatabase;

namespace {

// Hidden property names (engine symbols, invisible to scripts).
#define HIDDEN(name) "\xFF" name
// The hidden names from here to kOwner live on proxy targets or on the callables made for "next",
// so natives must hold the target itself: reading one through a proxy lands in trap_get, which
// answers undefined for symbols.
constexpr const char* kKind = HIDDEN("kind");
constexpr const char* kPtr = HIDDEN("ptr");
constexpr const char* kSelf = HIDDEN("self");
// Maps each lower-cased name to an entry {n, v}: n is the name as last written, v the value.
constexpr const char* kVals = HIDDEN("vals");
// The sorted names of a bag, built at the first step of its iteration and kept from then on; names
// added later are not visited.
constexpr const char* kKeys = HIDDEN("keys");
constexpr const char* kPos = HIDDEN("pos");
// Set on the callable that "next" yields; it refers to the target, not to the proxy.
constexpr const char* kOwner = HIDDEN("owner");
// Set on layer objects, which are plain objects and not proxies; it holds the MapLayer pointer.
constexpr const char* kLayer = HIDDEN("layer");
constexpr const char* kHandler = HIDDEN("handler");

// Values start at 1 because duk_get_int gives 0 for a missing property, so an object without a
// kind matches none of these.
enum HostKind { kList = 1, kBag = 2, kCursor = 3 };

// ---- host state

FeatureLayer* as_feature_layer(MapLayer* layer) {
  // QueryType answers null for a layer of another type, so the result serves as the type test as
  // well as the cast.
  return layer == nullptr ? nullptr : static_cast<FeatureLayer*>(layer->QueryType(map_type_ids::kFeatureLayer));
}

// The map's feature layers through all groups, in tree order.
void collect_feature_layers(LayerCollection& layers, std::vector<FeatureLayer*>& out, int depth = 0) {
  // The map's own layers are at depth 0 and each group adds one, so layers below 64 nested groups
  // are left out and the recursion stays bounded.
  if (depth > 64) return;
  for (int32_t i = 0; i < layers.Count(); ++i) {
    MapLayer* layer = layers.At(i);
    if (FeatureLayer* feature = as_feature_layer(layer)) {
      out.push_back(feature);
    } else if (layer != nullptr && layer->QueryType(map_type_ids::kGroupLayer) != nullptr) {
      collect_feature_layers(static_cast<GroupLayer*>(layer->QueryType(map_type_ids::kGroupLayer))->GetLayers(), out,
                             depth + 1);
    }
  }
}

// Collected again at each call, so the result follows the layer tree as it is now; without a map
// it is empty.
std::vector<FeatureLayer*> feature_layers(ScriptEnv& env) {
  std::vector<FeatureLayer*> out;
  if (env.map != nullptr) collect_feature_layers(env.map->GetLayers(), out);
  return out;
}

// The first match in tree order wins when several layers show the same table, and that layer then
// supplies the display field and formats. Layers without a feature class are passed over.
FeatureLayer* feature_layer_of_table(ScriptEnv& env, const str_t& name, bool case_sensitive) {
  for (FeatureLayer* layer : feature_layers(env)) {
    gdb::FeatureClass* fc = layer->GetFeatureClass();
    if (fc != nullptr && fc->Name().equals(name, case_sensitive)) return layer;
  }
  return nullptr;
}

// One list: next and find push an object or null.
class ListIter {
 public:
  // push_list takes iterators as unique_ptr to this base, so deleting one must reach the derived
  // destructor.
  virtual ~ListIter() = default;
  // Null means the end of the list here: list_next_call turns it into StopIteration. In find it
  // means that no element has the name.
  virtual void next(duk_context* ctx) = 0;
  virtual void find(duk_context* ctx, const str_t& name) = 0;
};

void push_layer_object(duk_context* ctx, MapLayer* layer);
void push_table_object(duk_context* ctx, FeatureLayer* layer);
void push_field_object(duk_context* ctx, gdb::FieldDef& field);

// Refers to the live collection and asks for its count at every step, so the collection must
// outlive the iterator. A lookup by name does not move the position.
class LayerIter final : public ListIter {
 public:
  explicit LayerIter(LayerCollection& layers) : layers_(layers) {}
  void next(duk_context* ctx) override {
    if (position_ >= layers_.Count()) return duk_push_null(ctx);
    push_layer_object(ctx, layers_.At(position_++));
  }
  void find(duk_context* ctx, const str_t& name) override {
    for (int32_t i = 0; i < layers_.Count(); ++i) {
      if (layers_.At(i)->GetName() == name) return push_layer_object(ctx, layers_.At(i));
    }
    duk_push_null(ctx);
  }

 private:
  LayerCollection& layers_;
  int32_t position_ = 0;
};

// Takes its own copy of the layer list when it is created. A table shown by two layers therefore
// comes up twice, once for each layer.
class TableIter final : public ListIter {
 public:
  explicit TableIter(ScriptEnv& env) : layers_(feature_layers(env)) {}
  void next(duk_context* ctx) override {
    if (position_ >= layers_.size()) return duk_push_null(ctx);
    push_table_object(ctx, layers_[position_++]);
  }
  void find(duk_context* ctx, const str_t& name) override {
    for (FeatureLayer* layer : layers_) {
      gdb::FeatureClass* fc = layer->GetFeatureClass();
      if (fc != nullptr && fc->Name() == name) return push_table_object(ctx, layer);
    }
    duk_push_null(ctx);
  }

 private:
  std::vector<FeatureLayer*> layers_;
  size_t position_ = 0;
};

// Resolves the table once, in the constructor, with an exact-case match. An unknown table leaves
// fc_ null and the list acts as empty.
class FieldIter final : public ListIter {
 public:
  FieldIter(ScriptEnv& env, const str_t& table) {
    if (FeatureLayer* layer = feature_layer_of_table(env, table, true)) fc_ = layer->GetFeatureClass();
  }
  void next(duk_context* ctx) override {
    if (fc_ == nullptr || position_ >= fc_->FieldCount()) return duk_push_null(ctx);
    push_field_object(ctx, *fc_->Field(position_++));
  }
  void find(duk_context* ctx, const str_t& name) override {
    if (fc_ != nullptr) {
      for (int32_t i = 0; i < fc_->FieldCount(); ++i) {
        if (fc_->Field(i)->Name == name) return push_field_object(ctx, *fc_->Field(i));
      }
    }
    duk_push_null(ctx);
  }

 private:
  gdb::FeatureClass* fc_ = nullptr;
  int32_t position_ = 0;
};

// The private record of a Cursor.
struct CursorRecord {
  str_t table;
  str_t display_field;
  gdb::FeatureClass* fc = nullptr;
  std::vector<str_t> fields;
  // Runs parallel to `fields` and is filled only after the cursor's Reset has succeeded;
  // cursor_next uses one index for both.
  std::vector<int32_t> columns;  // the cursor's column of each field, -1 for none
  // Must stay declared before the cursor: members are destroyed in reverse order, so swapping the
  // two would free the filter while the cursor still refers to it.
  std::unique_ptr<gdb::QueryFilter> filter;
  gdb::CursorRef cursor;  // released before the filter it reads
};

// ---- engine plumbing

template <class T>
T* target_ptr(duk_context* ctx, duk_idx_t target) {
  // The stored pointer carries no type, so T has to agree with the target's kind: ListIter for a
  // list, CursorRecord for a cursor. A missing pointer reads as null.
  duk_get_prop_string(ctx, target, kPtr);
  void* p = duk_get_pointer(ctx, -1);
  duk_pop(ctx);
  return static_cast<T*>(p);
}

int target_kind(duk_context* ctx, duk_idx_t target) {
  duk_get_prop_string(ctx, target, kKind);
  const int kind = duk_get_int(ctx, -1);
  duk_pop(ctx);
  return kind;
}

// Host errors (a failing cursor, memory) become script errors.
template <class F>
duk_ret_t guarded(duk_context* ctx, F&& body) {
  std::string message;
  try {
    return body();
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Raised after the catch block, when the exception object is done with, because
  // duk_generic_error does not return. The message goes through "%s" so that a percent sign in it
  // is not taken for a format.
  return duk_generic_error(ctx, "%s", message.c_str());
}

duk_ret_t list_finalizer(duk_context* ctx) {
  engine::heap_state(ctx).records->Free(target_ptr<ListIter>(ctx, 0));
  // Clearing the pointer keeps a second finalizer run, which the engine allows for an object that
  // became reachable again, from freeing the record twice. Later use sees null, which ends
  // iteration and finds no names.
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, kPtr);
  return 0;
}

duk_ret_t cursor_finalizer(duk_context* ctx) {
  engine::heap_state(ctx).records->Free(target_ptr<CursorRecord>(ctx, 0));
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, kPtr);
  return 0;
}

// A proxy can be called only if its target is callable, which is why the target is a function; a
// call on the proxy goes to trap_apply instead of here.
duk_ret_t target_call(duk_context*) { return 0; }

// The callable returned by a list's or bag's "next": its owner is the list's target.
duk_ret_t list_next_call(duk_context* ctx) {
  // The position is kept on the owner (bag) or in its iterator (list), not in this callable, so
  // two callables read from the same list continue one another.
  return guarded(ctx, [&]() -> duk_ret_t {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kOwner);
    const duk_idx_t owner = duk_get_top_index(ctx);
    if (target_kind(ctx, owner) == kBag) {
      duk_get_prop_string(ctx, owner, kKeys);
      if (!duk_is_array(ctx, -1)) {
        // The first use: the names in order, ignoring case.
        duk_pop(ctx);
        duk_get_prop_string(ctx, owner, kVals);
        std::vector<std::pair<str_t, std::string>> names;
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        while (duk_next(ctx, -1, 0)) {
          // The str_t copy is for comparing, the std::string keeps the engine's own bytes for the
          // key. Keys arrive lower-cased by trap_set, which is what makes the order independent of
          // case.
          names.emplace_back(to_str(ctx, -1), duk_get_string(ctx, -1));
          duk_pop(ctx);
        }
        duk_pop_2(ctx);
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        duk_push_array(ctx);
        for (size_t i = 0; i < names.size(); ++i) {
          duk_push_lstring(ctx, names[i].second.data(), names[i].second.size());
          duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        // One copy is stored on the owner, the other stays on the stack, so both paths reach the
        // code below with the key array on top.
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, owner, kKeys);
      }
      duk_get_prop_string(ctx, owner, kPos);
      const duk_uarridx_t position = static_cast<duk_uarridx_t>(duk_get_uint(ctx, -1));
      duk_pop(ctx);
      // For a bag filled with Zeta and alpha the keys are [alpha, zeta]: the first call reads
      // position 0 and stores 1, the second reads 1 and stores 2, and the third finds 2 >= 2 and
      // stops. Each call yields the value, not the name.
      if (position >= duk_get_length(ctx, -1)) throw_stop_iteration(ctx);
      duk_push_uint(ctx, position + 1);
      duk_put_prop_string(ctx, owner, kPos);
      duk_get_prop_index(ctx, -1, position);  // the key
      duk_get_prop_string(ctx, owner, kVals);
      // duk_get_prop wants the object below the key, so the two change places first; the key is
      // then replaced by its entry.
      duk_swap_top(ctx, -2);
      duk_get_prop(ctx, -2);  // the entry {n, v}
      duk_get_prop_string(ctx, -1, "v");
      return 1;
    }
    ListIter* iter = target_ptr<ListIter>(ctx, owner);
    if (iter == nullptr) throw_stop_iteration(ctx);
    iter->next(ctx);
    if (duk_is_null(ctx, -1)) throw_stop_iteration(ctx);
    return 1;
  });
}

duk_ret_t cursor_next_native(duk_context* ctx);

// Proxy traps: (target, key, receiver) for get, (target, key, value, receiver) for set,
// (target, this, arguments) for apply.
duk_ret_t trap_get(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    const int kind = target_kind(ctx, 0);
    // Symbol keys never become names to look up, so the engine's own probes, such as those for
    // converting an object to a primitive, find nothing. This also hides the target's hidden
    // properties from code that holds only the proxy.
    if (duk_is_symbol(ctx, 1)) {
      duk_push_undefined(ctx);
      return 1;
    }
    const str_t key = to_str(ctx, 1);
    // This name and "next" are tested before any lookup, so a field or layer with such a name
    // cannot be read by it; a bag entry of that name still turns up in iteration.
    if (key == u"__iterator__") {
      duk_get_prop_string(ctx, 0, kSelf);
      return 1;
    }
    // Cursors must be dealt with before the code at the end, which takes the stored pointer for a
    // ListIter.
    if (kind == kCursor) {
      if (key == u"next") {
        auto* record = target_ptr<CursorRecord>(ctx, 0);
        if (record != nullptr && record->cursor) {
          // A CursorIter over this cursor.
          duk_push_c_function(ctx, cursor_next_native, DUK_VARARGS);
          duk_dup(ctx, 0);
          duk_put_prop_string(ctx, -2, kOwner);
          duk_push_global_stash(ctx);
          duk_get_prop_string(ctx, -1, HIDDEN("CursorIterProto"));
          // With this prototype the callable works both as it() and as it.next(): the second finds
          // cursor_next_native on the prototype, which then takes the owner from `this`. The call
          // pops the prototype, leaving the stash for the pop below.
          duk_set_prototype(ctx, -3);
          duk_pop(ctx);
        } else {
          // Reached for a cursor that never opened and for one that has run out, since cursor_next
          // drops the geodata cursor at the end.
          duk_push_global_stash(ctx);
          duk_get_prop_string(ctx, -1, HIDDEN("CursorProto"));
          duk_get_prop_string(ctx, -1, "next");
        }
        return 1;
      }
      duk_push_null(ctx);
      return 1;
    }
    if (key == u"next") {
      duk_push_c_function(ctx, list_next_call, 0);
      duk_dup(ctx, 0);
      duk_put_prop_string(ctx, -2, kOwner);
      return 1;
    }
    if (kind == kBag) {
      // The same folding as in trap_set, so a value written as "Name" is found under "NAME". A
      // missing name gives undefined in a bag but null in a list.
      str_t lower = key;
      lower.to_lower();
      duk_get_prop_string(ctx, 0, kVals);
      push_str(ctx, lower);
      if (!duk_get_prop(ctx, -2)) {
        duk_push_undefined(ctx);
        return 1;
      }
      duk_get_prop_string(ctx, -1, "v");
      return 1;
    }
    ListIter* iter = target_ptr<ListIter>(ctx, 0);
    if (iter == nullptr) duk_push_null(ctx);
    else iter->find(ctx, key);
    return 1;
  });
}

duk_ret_t trap_set(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    // Writes to lists and cursors, and writes under symbol keys, are dropped without an error.
    if (target_kind(ctx, 0) == kBag && !duk_is_symbol(ctx, 1)) {
      const str_t key = to_str(ctx, 1);
      str_t lower = key;
      lower.to_lower();
      duk_get_prop_string(ctx, 0, kVals);
      push_str(ctx, lower);
      duk_push_object(ctx);
      push_str(ctx, key);
      duk_put_prop_string(ctx, -2, "n");
      duk_dup(ctx, 2);
      duk_put_prop_string(ctx, -2, "v");
      // The stack holds the values object, the lower-cased key and the entry. Writing "Name" and
      // then "NAME" leaves a single entry under "name", with n = "NAME" and the later value.
      duk_put_prop(ctx, -3);
    }
    // A false result would make the engine throw a TypeError in strict code, so ignored writes
    // report success as well.
    duk_push_true(ctx);
    return 1;
  });
}

duk_ret_t trap_apply(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kSelf);
  return 1;
}

// Pushes a new proxy of `kind` whose target holds `ptr` (freed by `finalizer`).
void push_host_proxy(duk_context* ctx, int kind, void* ptr, duk_c_function finalizer) {
  // The hidden properties are written to the target before the proxy exists; written through the
  // proxy they would go to trap_set, which drops symbol keys.
  duk_push_c_function(ctx, target_call, DUK_VARARGS);
  const duk_idx_t target = duk_get_top_index(ctx);
  duk_push_int(ctx, kind);
  duk_put_prop_string(ctx, target, kKind);
  duk_push_pointer(ctx, ptr);
  duk_put_prop_string(ctx, target, kPtr);
  if (kind == kBag) {
    // A bare object has no prototype, so a name such as "toString" is found only if it was stored.
    duk_push_bare_object(ctx);
    duk_put_prop_string(ctx, target, kVals);
    duk_push_uint(ctx, 0);
    duk_put_prop_string(ctx, target, kPos);
  }
  if (finalizer != nullptr) {
    duk_push_c_function(ctx, finalizer, 1);
    duk_set_finalizer(ctx, target);
  }
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kHandler);
  duk_remove(ctx, -2);
  // duk_push_proxy consumes the target and the handler above it, so it gets a copy of the target;
  // the original is still needed to store the proxy on it.
  duk_dup(ctx, target);
  duk_swap_top(ctx, -2);  // target copy, handler
  duk_push_proxy(ctx, 0);
  // The target refers to its proxy, which `__iterator__` and calls return.
  duk_dup_top(ctx);
  // Target and proxy now refer to each other, so reference counting alone cannot free them. The
  // finalizer, and with it the record's release, waits for a mark-and-sweep collection or the end
  // of the heap.
  duk_put_prop_string(ctx, target, kSelf);
  duk_remove(ctx, target);
}

void push_list(duk_context* ctx, std::unique_ptr<ListIter> iter) {
  // The record store becomes the owner and the target keeps the raw pointer, which list_finalizer
  // hands back. Bags need neither, as their contents are engine values.
  push_host_proxy(ctx, kList, engine::heap_state(ctx).records->Adopt(std::move(iter)), list_finalizer);
}

void push_bag(duk_context* ctx) { push_host_proxy(ctx, kBag, nullptr, nullptr); }

// Stores the value at the top under `name` in the bag at `bag` (the value is popped).
void bag_put(duk_context* ctx, duk_idx_t bag, const str_t& name) {
  // Relative indices shift with every push: a bag at -2 would be at -3 once the name is pushed.
  // The absolute index stays right.
  bag = duk_normalize_index(ctx, bag);
  push_str(ctx, name);
  duk_swap_top(ctx, -2);
  duk_put_prop(ctx, bag);  // through the set trap
}

void put_str(duk_context* ctx, duk_idx_t object, const char* name, const str_t& value) {
  object = duk_normalize_index(ctx, object);
  push_str(ctx, value);
  duk_put_prop_string(ctx, object, name);
}

// Works only after register_document_objects has filled the stash; before that it pushes
// undefined, and duk_set_prototype would leave the object without a prototype.
void push_proto(duk_context* ctx, const char* stash_name) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, stash_name);
  duk_remove(ctx, -2);
}

// A plain object with IsEmpty, XMin, XMax, YMin, YMax.
void push_extent_record(duk_context* ctx, const sunvex::bbox_t& box) {
  duk_push_object(ctx);
  // The coordinates are copied whatever the kind, so IsEmpty is what tells a script whether they
  // mean anything. The property names match those script_select reads, so a record can be passed
  // back as a spatial condition.
  duk_push_boolean(ctx, sunvex::bbox_base_kind(box.kind) != sunvex::kBoxFinite);
  duk_put_prop_string(ctx, -2, "IsEmpty");
  const double values[] = {box.xmin, box.xmax, box.ymin, box.ymax};
  const char* names[] = {"XMin", "XMax", "YMin", "YMax"};
  for (int i = 0; i < 4; ++i) {
    duk_push_number(ctx, values[i]);
    duk_put_prop_string(ctx, -2, names[i]);
  }
}

void push_table_object(duk_context* ctx, FeatureLayer* layer) {
  gdb::FeatureClass* fc = layer != nullptr ? layer->GetFeatureClass() : nullptr;
  if (fc == nullptr) return duk_push_null(ctx);
  // The object holds no pointer to the layer: own_select and table_fields find the layer again
  // through the Name property.
  duk_push_object(ctx);
  push_proto(ctx, HIDDEN("TableProto"));
  duk_set_prototype(ctx, -2);
  put_str(ctx, -1, "Name", fc->Name());
  put_str(ctx, -1, "PrimaryFieldName", layer->GetDisplayField());
  duk_push_boolean(ctx, sunvex::bbox_base_kind(fc->Extent().kind) == sunvex::kBoxFinite);
  duk_put_prop_string(ctx, -2, "IsSpatialTable");
}

void push_field_object(duk_context* ctx, gdb::FieldDef& field) {
  ScriptEnv& env = env_of(ctx);
  duk_push_object(ctx);
  put_str(ctx, -1, "Name", field.Name);
  str_t alias = field.Alias;
  if (env.layer != nullptr) {
    // A non-empty alias in the current layer's display format goes before the alias in the field
    // definition.
    if (gdb::FieldDisplay* display = env.layer->GetFieldFormat(field.Name); display != nullptr && !display->Alias().empty())
      alias = display->Alias();
  }
  put_str(ctx, -1, "AliasName", alias);
  put_str(ctx, -1, "FieldType", str_t(gdb::field_type_name(field.Type)));
}

void push_layer_object(duk_context* ctx, MapLayer* layer) {
  if (layer == nullptr) return duk_push_null(ctx);
  ScriptEnv& env = env_of(ctx);
  FeatureLayer* feature = as_feature_layer(layer);
  auto* group = static_cast<GroupLayer*>(layer->QueryType(map_type_ids::kGroupLayer));
  auto* raster = static_cast<DatasetLayer*>(layer->QueryType(map_type_ids::kRasterLayer));
  // A layer that is neither feature, group nor raster has no script object and becomes null.
  if (feature == nullptr && group == nullptr && raster == nullptr) return duk_push_null(ctx);
  duk_push_object(ctx);
  push_proto(ctx, HIDDEN("LayerProto"));
  duk_set_prototype(ctx, -2);
  put_str(ctx, -1, "Name", layer->GetName());
  // Extents are asked for in the map's spatial reference; without a map the layer gets a null
  // reference.
  gdb::SpatialReference* reference = env.map != nullptr ? env.map->GetSpatialReference() : nullptr;
  if (feature != nullptr) {
    push_extent_record(ctx, feature->GetExtent(reference));
    duk_put_prop_string(ctx, -2, "Extent");
    push_table_object(ctx, feature);
    duk_put_prop_string(ctx, -2, "Table");
    put_str(ctx, -1, "LayerType", str_t(u"FeatureLayer"));
    put_str(ctx, -1, "DefQuery", feature->GetWhereClause());
  } else if (raster != nullptr) {
    push_extent_record(ctx, raster->GetExtent(reference));
    duk_put_prop_string(ctx, -2, "Extent");
    put_str(ctx, -1, "LayerType", str_t(u"RasterLayer"));
  } else {
    put_str(ctx, -1, "LayerType", str_t(u"GroupLayer"));
    // Child objects are made only when a script steps through the list or looks one up, so nested
    // groups are not expanded here. The list is stored on the object, so its position carries over
    // between reads of Children.
    push_list(ctx, std::make_unique<LayerIter>(group->GetLayers()));
    duk_put_prop_string(ctx, -2, "Children");
  }
  duk_push_pointer(ctx, layer);
  duk_put_prop_string(ctx, -2, "ptr");
  duk_push_pointer(ctx, layer);
  // layer_is_field_visible reads this hidden copy, so a script that overwrites the visible "ptr"
  // does not change which layer is used.
  duk_put_prop_string(ctx, -2, kLayer);
}

// ---- select and cursors

bool is_text(duk_context* ctx, duk_idx_t index) { return duk_is_string(ctx, index) && !duk_is_symbol(ctx, index); }

double number_property(duk_context* ctx, duk_idx_t object, const char* name) {
  duk_get_prop_string(ctx, object, name);
  // Missing values and values that are not numbers end up as 0: "12" gives 12, "abc" gives NaN and
  // then 0.
  double value = duk_is_undefined(ctx, -1) ? NAN : duk_to_number(ctx, -1);
  duk_pop(ctx);
  return std::isnan(value) ? 0 : value;
}

// The conditions are the values from `first` to the top.
void script_select(duk_context* ctx, const str_t* table, duk_idx_t first) {
  ScriptEnv& env = env_of(ctx);
  // Taken before anything is pushed, so the loop sees only the caller's conditions.
  const duk_idx_t top = duk_get_top(ctx);
  FeatureLayer* layer = table != nullptr ? feature_layer_of_table(env, *table, false) : nullptr;
  if (layer == nullptr) return duk_push_null(ctx);
  auto record = std::make_unique<CursorRecord>();
  record->table = *table;
  record->fc = layer->GetFeatureClass();
  record->display_field = layer->GetDisplayField();
  gdb::FeatureClass& fc = *record->fc;
  record->filter = std::make_unique<gdb::QueryFilter>();
  str_t where;
  for (duk_idx_t i = first; i < top; ++i) {
    if (is_text(ctx, i)) {
      const str_t text = to_str(ctx, i);
      // The conditions "A = 1" and "B = 2" give the clause "A = 1 AND ( B = 2 ) ".
      if (where.empty()) {
        where = text;
      } else {
        where.append(u" AND ( ");
        where.append(text);
        where.append(u" ) ");
      }
    } else if (duk_is_array(ctx, i)) {
      // Arrays are tested before objects because an array is an object too. Names the table does
      // not have are skipped.
      const duk_size_t count = duk_get_length(ctx, i);
      // A script can set a length without storing elements, so the count is capped to bound the
      // loop.
      for (duk_size_t k = 0; k < count && k < 100000; ++k) {
        duk_get_prop_index(ctx, i, static_cast<duk_uarridx_t>(k));
        const str_t name = to_str(ctx, -1);
        duk_pop(ctx);
        if (fc.FieldByName(name) != nullptr) {
          record->filter->SubFields.insert(name);
          record->fields.push_back(name);
        }
      }
    } else if (duk_is_object(ctx, i)) {
      sunvex::bbox_t box;
      box.kind = sunvex::kBoxFinite;
      // Each such object replaces the filter, so of several extents the last one counts.
      // Properties it lacks read as 0.
      box.xmin = number_property(ctx, i, "XMin");
      box.xmax = number_property(ctx, i, "XMax");
      box.ymax = number_property(ctx, i, "YMax");
      box.ymin = number_property(ctx, i, "YMin");
      auto spatial = std::make_unique<gdb::SpatialFilter>(fc.ShapeFieldName(), box, nullptr, str_t(), 0.0, 0);
      record->filter = std::move(spatial);
    }
  }
  // Set only after the loop, because an extent condition puts a new filter in place and a clause
  // set earlier would go with the old one.
  record->filter->SetWhereClause(where);
  // Also taken when an array was given but none of its names exist: the query then returns all
  // fields.
  if (record->fields.empty()) {
    for (int32_t i = 0; i < fc.FieldCount(); ++i) {
      record->filter->SubFields.insert(fc.Field(i)->Name);
      record->fields.push_back(fc.Field(i)->Name);
    }
  }
  record->cursor = gdb::CursorRef(&fc, fc.OpenCursor(record->filter.get()));
  if (record->cursor) {
    if (record->cursor->Reset()) {
      // Each field is paired with its own column, by name: the cursor may order its
      // columns otherwise (and add the subtype field); names take the table's spelling.
      for (str_t& field : record->fields) {
        // With fields (b, a) and a cursor that orders its columns a, b, the columns become (1, 0),
        // and cursor_next reads b from column 1.
        const int32_t column = record->cursor->FieldIndex(field);
        str_t name;
        if (column >= 0 && record->cursor->FieldName(column, name)) field = name;
        record->columns.push_back(column);
      }
    } else {
      // The script still gets a Cursor object, one without rows; cursor_next stops before it would
      // use the columns, which stay empty here.
      record->cursor.reset();
    }
  }
  push_host_proxy(ctx, kCursor, engine::heap_state(ctx).records->Adopt(std::move(record)), cursor_finalizer);
}

// The next row of the cursor whose target is at `target`, as a Feature, or StopIteration.
duk_ret_t cursor_next(duk_context* ctx, duk_idx_t target) {
  auto* record = target_ptr<CursorRecord>(ctx, target);
  if (record == nullptr || !record->cursor || !record->cursor->MoveNext()) {
    // Closes the geodata cursor as soon as the rows run out instead of waiting for a collection;
    // later calls find it closed and stop again. throw_stop_iteration does not come back, so the
    // code below has a current row.
    if (record != nullptr) record->cursor.reset();
    throw_stop_iteration(ctx);
  }
  duk_push_object(ctx);
  push_proto(ctx, HIDDEN("FeatureProto"));
  duk_set_prototype(ctx, -2);
  push_bag(ctx);
  for (size_t i = 0; i < record->fields.size(); ++i) {
    qzd::qzd_variant_t value;
    if (record->columns[i] >= 0) record->cursor->GetValue(record->columns[i], value);
    switch (value.type()) {
      case qzd::variant_type::kInt16: duk_push_int(ctx, value.Get<int16_t>()); break;
      case qzd::variant_type::kInt32: duk_push_int(ctx, value.Get<int32_t>()); break;
      // Numbers are exact to 2^53.
      case qzd::variant_type::kInt64: duk_push_number(ctx, static_cast<double>(value.Get<int64_t>())); break;
      case qzd::variant_type::kFloat: duk_push_number(ctx, value.Get<float>()); break;
      case qzd::variant_type::kDouble: duk_push_number(ctx, value.Get<double>()); break;
      case qzd::variant_type::kString: push_str(ctx, value.Get<str_t>()); break;
      // Variant types not listed above reach the script as null.
      default: duk_push_null(ctx);
    }
    // The bag lies just below the value. It folds the name's case, so scripts may spell fields as
    // they like.
    bag_put(ctx, -2, record->fields[i]);
  }
  duk_put_prop_string(ctx, -2, "Values");
  put_str(ctx, -1, "DisplayField", record->display_field);
  put_str(ctx, -1, "TableName", record->table);
  return 1;
}

// The Cursor and CursorIter `next`: a CursorIter (the callable a cursor's "next" gives)
// names its cursor's target; Cursor.prototype.next is only reached on a cursor without
// an open geodata cursor, which has no rows.
duk_ret_t cursor_next_native(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kOwner);
    // A callable made by trap_get carries its owner. The prototype's function does not, so the
    // owner is looked up on `this`: a CursorIter has one, while a cursor proxy answers undefined
    // and the iteration ends.
    if (duk_is_undefined(ctx, -1)) {
      duk_pop_2(ctx);
      duk_push_this(ctx);
      duk_get_prop_string(ctx, -1, kOwner);
      if (duk_is_undefined(ctx, -1)) throw_stop_iteration(ctx);
    }
    return cursor_next(ctx, duk_get_top_index(ctx));
  });
}

// ---- globals

duk_ret_t map_select(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    if (duk_get_top(ctx) == 0 || !is_text(ctx, 0)) {
      duk_push_null(ctx);
      return 1;
    }
    const str_t table = to_str(ctx, 0);
    // Argument 0 is the table name, so the conditions start at 1.
    script_select(ctx, &table, 1);
    return 1;
  });
}

duk_ret_t own_select(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "Name");
    const bool has = is_text(ctx, -1);
    const str_t table = has ? to_str(ctx, -1) : str_t();
    // Both values must be gone before script_select runs, since it takes everything up to the top
    // of the stack as conditions.
    duk_pop_2(ctx);
    script_select(ctx, has ? &table : nullptr, 0);
    return 1;
  });
}

duk_ret_t layer_is_field_visible(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    bool visible = false;
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, kLayer);
    // An object without the hidden pointer, such as one from `new Layer()`, gives null here and so
    // the answer false.
    FeatureLayer* layer = as_feature_layer(static_cast<MapLayer*>(duk_get_pointer(ctx, -1)));
    duk_pop_2(ctx);
    if (layer != nullptr && duk_get_top(ctx) >= 1) {
      str_t name;
      if (is_text(ctx, 0)) {
        name = to_str(ctx, 0);
      } else if (duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, "Name");
        if (is_text(ctx, -1)) name = to_str(ctx, -1);
        duk_pop(ctx);
      }
      if (gdb::FieldDisplay* display = layer->GetFieldFormat(name)) visible = display->IsVisible();
    }
    duk_push_boolean(ctx, visible);
    return 1;
  });
}

duk_ret_t table_fields(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "Name");
    const str_t name = is_text(ctx, -1) ? to_str(ctx, -1) : str_t();
    duk_pop_2(ctx);
    // Each read of Fields makes a new iterator, so a script has to keep the list in a variable to
    // step through it.
    push_list(ctx, std::make_unique<FieldIter>(env_of(ctx), name));
    return 1;
  });
}

duk_ret_t feature_table(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "TableName");
    // Case is ignored because TableName keeps the spelling the script gave to Select.
    FeatureLayer* layer = is_text(ctx, -1) ? feature_layer_of_table(env_of(ctx), to_str(ctx, -1), false) : nullptr;
    duk_pop_2(ctx);
    if (layer == nullptr) duk_push_null(ctx);
    else push_table_object(ctx, layer);
    return 1;
  });
}

duk_ret_t map_get(duk_context* ctx) {
  return guarded(ctx, [&]() -> duk_ret_t {
    ScriptEnv& env = env_of(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, HIDDEN("which"));
    // All getters share this function; define_getter stores the number that tells them apart on
    // each function object. Returning 0 gives the script undefined, as happens for the map's own
    // properties when there is no map.
    const int which = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
    MapObject* map = env.map;
    static const char16_t* const kUnits[] = {u"unknown units", u"inch", u"point", u"feet", u"yard",
                                             u"mile", u"nautical mile", u"millimeter", u"centimeter",
                                             u"meter", u"kilometer", u"decimal degree", u"decimeter"};
    switch (which) {
      case 0:  // Name
        if (map == nullptr) return 0;
        push_str(ctx, map->GetName());
        return 1;
      case 1:  // Layers
        if (map == nullptr) return 0;
        push_list(ctx, std::make_unique<LayerIter>(map->GetLayers()));
        return 1;
      case 2: {  // Unit
        if (map == nullptr) return 0;
        const int32_t unit = map->GetMapUnits();
        // The code indexes the 13 names directly, so their order matters: 9 gives "meter", while
        // -1 or 13 gives an empty text.
        push_str(ctx, str_t(unit >= 0 && unit <= 12 ? kUnits[unit] : u""));
        return 1;
      }
      case 3:  // Extent
        if (map == nullptr) return 0;
        push_extent_record(ctx, map->GetFullExtent());
        return 1;
      case 4:  // CurrentExtent
        // Comes from the environment and not from the map, so it is there without a map too.
        push_extent_record(ctx, env.map_extent);
        return 1;
      case 5: {  // Projection
        if (map == nullptr) return 0;
        gdb::SpatialReference* reference = map->GetSpatialReference();
        push_str(ctx, reference != nullptr ? reference->Definition() : str_t());
        return 1;
      }
      case 10:  // DB.Tables
        push_list(ctx, std::make_unique<TableIter>(env));
        return 1;
      case 11:  // DB.Properties
        // A new empty bag at every read; what a script stores in one is not seen through the next.
        push_bag(ctx);
        return 1;
      case 20:  // CF.Table
        if (FeatureLayer* layer = feature_layer_of_table(env, env.table_name, true)) push_table_object(ctx, layer);
        else duk_push_null(ctx);
        return 1;
      case 21:  // CF.DisplayName
        push_str(ctx, env.display_value);
        return 1;
      case 22:  // CF.Values
        push_bag(ctx);
        // These are display texts, unlike the Values of a cursor row, where numbers stay numbers.
        // The bag is filled anew at each read, so a script's changes to it do not last.
        for (const auto& [name, text] : env.values) {
          push_str(ctx, text);
          bag_put(ctx, -2, name);
        }
        return 1;
      default:
        return 0;
    }
  });
}

// Defines a getter `name` on the object at `object` that calls map_get with `which`.
void define_getter(duk_context* ctx, duk_idx_t object, const char* name, int which) {
  object = duk_normalize_index(ctx, object);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, map_get, 0);
  duk_push_int(ctx, which);
  duk_put_prop_string(ctx, -2, HIDDEN("which"));
  // Takes the name and the function from the stack. There is no setter, so assigning to the
  // property does not replace it.
  duk_def_prop(ctx, object, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

void define_accessor(duk_context* ctx, duk_idx_t object, const char* name, duk_c_function getter) {
  object = duk_normalize_index(ctx, object);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, getter, 0);
  // Not marked enumerable, unlike the properties from define_getter, so a for-in loop over the
  // object does not show it.
  duk_def_prop(ctx, object, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE);
}

void define_method(duk_context* ctx, duk_idx_t object, const char* name, duk_c_function function, duk_idx_t nargs) {
  object = duk_normalize_index(ctx, object);
  // A fixed nargs pads missing arguments with undefined and drops extra ones; DUK_VARARGS keeps
  // the stack as the caller passed it, which the Select functions need to count their conditions.
  duk_push_c_function(ctx, function, nargs);
  duk_put_prop_string(ctx, object, name);
}

// With no return value, `new` yields the fresh object with the class prototype and no host data
// behind it.
duk_ret_t plain_constructor(duk_context*) { return 0; }

duk_ret_t cursor_constructor(duk_context* ctx) {
  if (!duk_is_constructor_call(ctx)) return 0;
  // The returned proxy takes the place of the object `new` made. Its record is null, so its "next"
  // stops at once.
  push_host_proxy(ctx, kCursor, nullptr, cursor_finalizer);
  return 1;
}

duk_ret_t extent_constructor(duk_context* ctx) {
  duk_push_this(ctx);
  const char* names[] = {"XMin", "YMin", "XMax", "YMax"};
  for (duk_idx_t i = 0; i < 4; ++i) {
    // `this` lies above the arguments, hence the minus one. The function is registered with four
    // arguments, so missing ones are undefined, turn into NaN and end as 0: new Extent(1, 2, 3)
    // has YMax 0.
    double value = i < duk_get_top(ctx) - 1 ? duk_to_number(ctx, i) : 0;
    if (std::isnan(value)) value = 0;
    duk_push_number(ctx, value);
    duk_put_prop_string(ctx, -2, names[i]);
  }
  return 1;
}

// Defines the class `name` on the global at `global` with a constructor and stores its
// prototype in the stash under `stash_name`; the prototype is left on the stack.
void define_class(duk_context* ctx, duk_idx_t global, const char* name, duk_c_function constructor, duk_idx_t nargs,
                  const char* stash_name) {
  global = duk_normalize_index(ctx, global);
  duk_push_c_function(ctx, constructor, nargs);
  duk_push_object(ctx);
  duk_dup_top(ctx);
  duk_put_prop_string(ctx, -3, "prototype");
  duk_push_global_stash(ctx);
  duk_dup(ctx, -2);
  // Host objects take their prototype from the stash, so a script that reassigns the global class
  // or its prototype property does not affect them.
  duk_put_prop_string(ctx, -2, stash_name);
  duk_pop(ctx);
  // The stack goes from constructor, prototype to the reverse, so the next call consumes the
  // constructor and leaves the prototype for the caller to extend and pop.
  duk_swap_top(ctx, -2);
  duk_put_prop_string(ctx, global, name);
}

}  // namespace

void register_document_objects(duk_context* ctx) {
  // The global object must be on top of the stack at entry and is there again at the end; its
  // index is fixed because every step below pushes above it.
  const duk_idx_t global = duk_normalize_index(ctx, -1);
  ScriptEnv& env = env_of(ctx);

  // The proxy handler shared by lists, bags and cursors.
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  define_method(ctx, -1, "get", trap_get, 3);
  define_method(ctx, -1, "set", trap_set, 4);
  define_method(ctx, -1, "apply", trap_apply, 3);
  duk_put_prop_string(ctx, -2, kHandler);
  duk_pop(ctx);

  // Map
  duk_push_object(ctx);
  define_method(ctx, -1, "Select", map_select, DUK_VARARGS);
  const char* map_names[] = {"Name", "Layers", "Unit", "Extent", "CurrentExtent", "Projection"};
  // The loop index is the number map_get switches on, so the order of the names must match its
  // cases 0 to 5.
  for (int i = 0; i < 6; ++i) define_getter(ctx, -1, map_names[i], i);
  for (const char* lower : {"name", "unit", "extent", "projection"}) {
    duk_push_undefined(ctx);
    duk_put_prop_string(ctx, -2, lower);
  }
  duk_put_prop_string(ctx, global, "Map");
  // DB
  duk_push_object(ctx);
  define_getter(ctx, -1, "Tables", 10);
  define_getter(ctx, -1, "Properties", 11);
  duk_put_prop_string(ctx, global, "DB");
  // CF
  duk_push_object(ctx);
  define_getter(ctx, -1, "Table", 20);
  define_getter(ctx, -1, "DisplayName", 21);
  define_getter(ctx, -1, "Values", 22);
  duk_put_prop_string(ctx, global, "CF");

  // Classes
  define_class(ctx, global, "Cursor", cursor_constructor, 1, HIDDEN("CursorProto"));
  define_method(ctx, -1, "next", cursor_next_native, 0);
  duk_pop(ctx);
  define_class(ctx, global, "CursorIter", plain_constructor, 0, HIDDEN("CursorIterProto"));
  define_method(ctx, -1, "next", cursor_next_native, 0);
  duk_pop(ctx);
  define_class(ctx, global, "Layer", plain_constructor, 0, HIDDEN("LayerProto"));
  define_method(ctx, -1, "Select", own_select, DUK_VARARGS);
  // The same native as Select: the types of the arguments, not the method's name, decide whether a
  // condition is spatial.
  define_method(ctx, -1, "SpatialSelect", own_select, DUK_VARARGS);
  define_method(ctx, -1, "IsFieldVisible", layer_is_field_visible, 1);
  duk_pop(ctx);
  define_class(ctx, global, "Table", plain_constructor, 0, HIDDEN("TableProto"));
  define_method(ctx, -1, "Select", own_select, DUK_VARARGS);
  define_method(ctx, -1, "SpatialSelect", own_select, DUK_VARARGS);
  define_accessor(ctx, -1, "Fields", table_fields);
  duk_pop(ctx);
  define_class(ctx, global, "Extent", extent_constructor, 4, HIDDEN("ExtentProto"));
  duk_push_undefined(ctx);
  duk_put_prop_string(ctx, -2, "IsEmpty");
  duk_pop(ctx);
  // Feature objects share a prototype with the Table getter; the global `Feature` is one
  // without a table name.
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  // On the global `Feature` this getter finds no TableName and gives null.
  define_accessor(ctx, -1, "Table", feature_table);
  duk_put_prop_string(ctx, -2, HIDDEN("FeatureProto"));
  duk_pop(ctx);
  duk_push_object(ctx);
  push_proto(ctx, HIDDEN("FeatureProto"));
  duk_set_prototype(ctx, -2);
  duk_put_prop_string(ctx, global, "Feature");

  // Comes last because building the layer object takes the layer and table prototypes from the
  // stash. Without a current layer the name CFL is not defined at all.
  if (env.layer != nullptr) {
    push_layer_object(ctx, env.layer);
    if (duk_is_null(ctx, -1)) (void)duk_generic_error(ctx, "the current layer has no script object");
    duk_put_prop_string(ctx, global, "CFL");
  }
}

}  // namespace Pexlor::Cards::engine
