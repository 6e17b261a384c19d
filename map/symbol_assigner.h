// Format: doc/file-format.md, section 20 'The binary project'.
// Symbol assigners: which symbol a renderer draws each feature with.
// A renderer asks its assigner for every feature (`SymbolFor`, with the cursor on the
// feature's row), lets it name the fields it reads before each query (`PrepareFields`) and
// passes the end of its pass on to it (`Flush`), so that symbols that batch their shapes
// draw them. A symbol returned by `SymbolFor` stays owned by the assigner.
//
// This file holds the common base and the three assigners that hold at most one symbol:
//   SimpleSymbolAssigner  (5004)  always its symbol
//   MaskedSymbolAssigner  (5018)  its symbol when a 32-bit integer field shares a bit with
//                                 the mask, else nothing
//   FieldSymbolAssigner   (5017)  a symbol stored in each row's own field
// The unique-value and class-breaks assigners are in their own files; assigner_kind.h
// reads and writes any of them behind the renderer's kind byte.
//
// Stored forms (core/archive.h), one chunk each:
//   SimpleSymbolAssigner  version 1: string label | string description | symbol reference
//   MaskedSymbolAssigner  version 1: the whole simple chunk (nested) | string field name
//                                    | u32 mask
//   FieldSymbolAssigner   version 1: string field name
// A symbol reference is the chunk of `write_symbol_ref` (draw/symbol_archive.h); no symbol
// is 05 08000000 00000000. A simple assigner labelled "A" without a description or symbol:
//   01 11000000 | 01 4100 | 00 | 05 08000000 00000000                       (18 bytes)
// Readers skip to the end of their chunk, so newer writers may append fields.
//
// An assigner belongs to one map copy and is used by the one thread that draws it; it
// takes no lock. Cached field indexes last from one `PrepareFields` to the next.
#pragma once

#include <cstdint>
#include <set>

#include "core/archive.h"
#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/str.h"
#include "core/typed_object.h"
#include "draw/symbol.h"
#include "map/map_type_ids.h"
#include "map/legend_classes.h"

namespace Pexlor::GeoDatabase {
class Cursor;
}

// The names of the fields a query fetches (`QueryFilter::SubFields`), without regard to case.
using FieldSet = std::set<sunvex::str_t, nocase_less>;

class SymbolAssigner : public Pexlor::System::StreamSerialize {
 public:
  SymbolAssigner(const SymbolAssigner&) = delete;
  SymbolAssigner& operator=(const SymbolAssigner&) = delete;
  ~SymbolAssigner() override = default;

  // Answers 5003 and 1002.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kSymbolAssigner; }

  // The symbol for the cursor's current row, or null to draw nothing.
  virtual Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) = 0;
  // Adds the fields this assigner reads to `fields` and forgets cached field indexes.
  virtual void PrepareFields(FieldSet& fields) = 0;
  // Flushes every symbol the assigner holds.
  virtual void Flush(DrawContext& ctx, DrawProgress* progress) = 0;

 protected:
  SymbolAssigner() = default;
};

// Flushes a symbol that may be null.
void flush_symbol(Symbol* symbol, DrawContext& ctx, DrawProgress* progress);

class SimpleSymbolAssigner : public SymbolAssigner {
 public:
  SimpleSymbolAssigner() = default;

  // Answers 5004, 5003, 1002 and, with its legend, 5014.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kSimpleSymbolAssigner; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) override;
  void PrepareFields(FieldSet& fields) override;
  void Flush(DrawContext& ctx, DrawProgress* progress) override;

  Symbol* GetSymbol() const { return symbol_.get(); }
  void SetSymbol(SymbolPtr symbol) { symbol_ = std::move(symbol); }

  sunvex::str_t Label;
  sunvex::str_t Description;

  // The legend: one class, the symbol (possibly null) and the label.
  int32_t LegendCount() { return 1; }
  Symbol* LegendSymbol(int32_t) { return symbol_.get(); }
  sunvex::str_t LegendLabel(int32_t) { return Label; }

 private:
  SymbolPtr symbol_;
  LegendPart<SimpleSymbolAssigner> legend_{this};
};

class MaskedSymbolAssigner final : public SimpleSymbolAssigner {
 public:
  MaskedSymbolAssigner() = default;

  // Answers 5018 and what the simple assigner answers.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kMaskedSymbolAssigner; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // The symbol when the mask is not 0 and the field's value is a 32-bit integer sharing a
  // bit with it; null otherwise (other value types, 16- and 64-bit integers included).
  Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) override;
  // Adds the field name when it is not empty.
  void PrepareFields(FieldSet& fields) override;

  uint32_t Mask = 0;
  sunvex::str_t FieldName;

 private:
  int32_t field_index_ = -1;
};

class FieldSymbolAssigner final : public SymbolAssigner {
 public:
  FieldSymbolAssigner() = default;
  ~FieldSymbolAssigner() override = default;

  // Answers 5017, 5003 and 1002; it has no legend.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return map_type_ids::kFieldSymbolAssigner; }
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Reads the symbol reference stored in the row's field: a byte value (variant type 8) or a
  // blob stream (type 12, read from its start). Any other value gives no symbol. The symbol
  // read replaces the one held, which is therefore valid only until the next call; a held
  // symbol that was set up for this pass is flushed first, so shapes it batched are drawn.
  Symbol* SymbolFor(Pexlor::GeoDatabase::Cursor& cursor) override;
  // Adds the field name (even an empty one), forgets the field index and drops the symbol
  // of the previous pass.
  void PrepareFields(FieldSet& fields) override;
  // Flushes the symbol held.
  void Flush(DrawContext& ctx, DrawProgress* progress) override;

  Symbol* CurrentSymbol() const { return current_.get(); }

  sunvex::str_t FieldName;

 private:
  int32_t field_index_ = -1;
  SymbolPtr current_;
  bool unflushed_ = false;  // `current_` was handed out since the last flush
};
