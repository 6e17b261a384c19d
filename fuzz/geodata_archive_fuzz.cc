// The geodata layer's readers of stored archive bytes: domain sets, coded-value domains,
// field display settings, subtype data and dataset references. Each either reads or fails
// with a clean GisException, within the bytes it was given. (A spatial reference's chunk is
// one archive string, whose text PROJ parses.)
//   byte 0: which reader (mod 5); byte 1: bit 0 sets the archive's byte reversal
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/archive.h"
#include "core/blob.h"
#include "core/gis_exception.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"

namespace {

using namespace Pexlor::GeoDatabase;

class FuzzTable final : public Table {
 public:
  explicit FuzzTable(Workspace* ws) : Table(ws, sunvex::str_t(u"t"), 2, 64) {}
  Cursor* OpenCursor(QueryFilter*) override { return nullptr; }
};

class FuzzWorkspace final : public Workspace {
 public:
  void* QueryType(int32_t id) override {
    return id == geo_type_ids::kDomainSet ? &domains : Workspace::QueryType(id);
  }
  void Write(Archive&) override {}
  void Read(Archive&) override {}
  Dataset* OpenDataset(const sunvex::str_t&, int32_t) override { return nullptr; }
  void Close() override {}
  void FirstEntry() override {}
  bool NextEntry() override { return false; }
  void EndEntries() override {}
  sunvex::str_t* EntryName() override { return nullptr; }
  qzd::blob_io_t* EntryBody() override { return nullptr; }

  DomainSet domains;
};

void read_with(uint8_t which, Archive& archive, FuzzWorkspace& ws) {
  switch (which % 5) {
    case 0: {
      read_domain_set(ws.domains, archive);
      break;
    }
    case 1: {
      CodedValueDomain domain;
      domain.Read(archive);
      break;
    }
    case 2: {
      FieldDisplay display;
      display.Read(archive);
      break;
    }
    case 3: {
      auto seed = std::make_unique<CodedValueDomain>();
      seed->Name = u"D";
      ws.domains.Add(std::move(seed));
      FuzzTable table(&ws);
      table.ReadSubtypes(archive);
      break;
    }
    default:
      read_dataset_ref(archive, &ws);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzWorkspace ws;
  MemoryArchive archive(sunvex::blob_t(data + 2, size - 2));
  archive.swap_bytes = data[1] & 1;
  try {
    read_with(data[0], archive, ws);
  } catch (const Pexlor::GisException&) {
    return 0;
  }
  return 0;
}
