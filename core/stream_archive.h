// `StreamArchive`: a read-only archive over a blob stream of the engine, for reading an
// object stored in a blob field (the map project, a workspace's domains) without first
// copying the whole value into memory. The byte form is that of core/archive.h.
#pragma once

#include <cstdint>

#include "core/archive.h"
#include "core/blob_io.h"

// A read-only archive over a blob stream of the engine. The stream is rewound when the
// archive is made and is not owned; it must outlive the archive.
//
// Seeking forward reads and drops bytes; seeking backward rewinds the stream and reads the
// target's count of bytes again, so readers go front to back. Seeking from the end,
// writing and writing reversed throw `GisNotImplementedException`. Reads and seeks are
// checked against the stream's size (at most 4 GiB - 1: archive positions are 32-bit).
class StreamArchive final : public Archive {
 public:
  explicit StreamArchive(qzd::blob_io_t& stream);

  StreamArchive(const StreamArchive&) = delete;
  StreamArchive& operator=(const StreamArchive&) = delete;

  void Seek(int32_t offset, int32_t origin) override;
  uint32_t Tell() override;
  void Write(const void* bytes, uint32_t n) override;
  void Read(void* destination, uint32_t n) override;
  void WriteReversed(const void* bytes, uint32_t n) override;
  void ReadReversed(void* destination, uint32_t n) override;
  uint64_t Size() override;

 private:
  // Reads and drops n bytes.
  void skip(uint64_t n);

  qzd::blob_io_t* stream_;
};

