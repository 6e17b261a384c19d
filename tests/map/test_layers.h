// Layers for the map tests: a plain layer that logs its drawing, and a dataset layer with an
// extent and a spatial reference of its own. Both store only the `MapLayer` chunk, so a
// collection can read them back through the object-factory registry (`register_test_layers`).
#pragma once

#include <string>
#include <vector>

#include "core/bbox.h"
#include "map/identifiable.h"
#include "map/map_layer.h"

namespace map_test {

inline constexpr int32_t kTestLayerId = 5900;
inline constexpr int32_t kTestDatasetLayerId = 5901;

// With `identifiable`, it answers identify with the hits of `hits` (their layer order set
// to the caller's value) and logs each call as "name:identify:caller:pass".
class TestLayer : public MapLayer, public Identifiable {
 public:
  void* QueryType(int32_t id) override {
    if (id == map_type_ids::kIdentifiable && identifiable) return static_cast<Identifiable*>(this);
    return MapLayer::QueryType(id);
  }
  void layer_identify(double, double, DisplayTransform&, double, int32_t caller, bool polygon_pass) override {
    log->push_back(std::string(GetName().narrow()) + ":identify:" + std::to_string(caller) + ":" +
                   (polygon_pass ? "1" : "0"));
    if (fail_identify) throw "identify failed";
    for (IdentifyHit hit : hits) {
      hit.layer_order = caller;
      raise_identify_hit(hit);
    }
  }
  int32_t TypeId() const override { return kTestLayerId; }
  void DrawContent(uint32_t flags, DrawContext&, DrawProgress*) override {
    log->push_back(std::string(GetName().narrow()) + ":" + std::to_string(flags));
  }
  uint32_t DrawPasses() override { return passes; }
  bool IsValid() override { return valid; }

  uint32_t passes = kDrawPassShapes;
  bool valid = true;
  bool identifiable = false;
  bool fail_identify = false;
  std::vector<IdentifyHit> hits;
  std::vector<std::string>* log = &own_log;
  std::vector<std::string> own_log;
};

class TestDatasetLayer : public DatasetLayer {
 public:
  int32_t TypeId() const override { return kTestDatasetLayerId; }
  void DrawContent(uint32_t, DrawContext&, DrawProgress*) override {}
  uint32_t DrawPasses() override { return kDrawPassShapes; }
  bool IsValid() override { return true; }
  // The extent as set, in whatever reference it is asked for (counted).
  sunvex::bbox_t GetExtent(Pexlor::GeoDatabase::SpatialReference*) override {
    ++extent_asked;
    return extent;
  }
  Pexlor::GeoDatabase::SpatialReference* GetSpatialReference() override { return reference; }

  sunvex::bbox_t extent;
  int extent_asked = 0;
  Pexlor::GeoDatabase::SpatialReference* reference = nullptr;
  // What every layer read from an archive gets as its reference.
  static inline Pexlor::GeoDatabase::SpatialReference* read_reference = nullptr;
  void Read(Archive& archive) override {
    DatasetLayer::Read(archive);
    reference = read_reference;
  }
};

inline void register_test_layers() {
  ObjectFactoryRegistry::Register(kTestLayerId, []() -> TypedObject* { return new TestLayer(); });
  ObjectFactoryRegistry::Register(kTestDatasetLayerId, []() -> TypedObject* { return new TestDatasetLayer(); });
}

}  // namespace map_test
