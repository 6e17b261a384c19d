/*
 * Connects shapelib to positioned files and converts its records to shape buffers and back. The
 * four open and create functions hand shapelib one shared hook table, so the handles they return
 * read, write and close through the hook functions here. A failed flush or close raises a
 * per-thread counter, the only trace a writer gets of bytes lost at closing. ShapeToGeometry and
 * GeometryToShape are the two directions of conversion, while read_point_record and read_dbf_text
 * look into shapelib's own handle structures to avoid its per-record copies. The date functions at
 * the end share no state with the rest.
 */
#include "geodata/shape_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/gis_exception.h"
#include "core/shape_buffer.h"
#include "platform/positioned_file.h"
#include "platform/text_convert.h"

namespace Pexlor::GeoDatabaseShape {

namespace {

using sunvex::shp_t;

void quiet_error(const char*) {}

// Shapefiles are read and written through positioned calls with a read buffer of our own
// (`platform::PositionedFile`): a stdio stream pays an lseek for every seek shapelib makes,
// one or two a record.
platform::PositionedFile* as_file(SAFile file) { return reinterpret_cast<platform::PositionedFile*>(file); }

// Turns a stdio mode into open flags: "rb" gives O_RDONLY, "r+b" gives O_RDWR, and "w+b" gives
// O_RDWR with create and truncate. The 'b' is ignored. Null signals failure, as with fopen.
SAFile hook_open(const char* filename, const char* access) {
  if (filename == nullptr || access == nullptr) return nullptr;
  const bool update = std::strchr(access, '+') != nullptr;
  int flags = 0;
  if (access[0] == 'r') {
    flags |= update ? O_RDWR : O_RDONLY;
  } else if (access[0] == 'w') {
    flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  } else {
    return nullptr;  // shapelib reads, updates and creates; it never appends
  }
  return reinterpret_cast<SAFile>(platform::PositionedFile::Open(filename, flags));
}

// Counts whole items as fread does: when only 20 bytes of one 28-byte item arrive, the division
// gives 0. Zero sizes are tested first because the overflow test divides by size, and that test
// keeps size * nmemb from wrapping.
SAOffset hook_read(void* p, SAOffset size, SAOffset nmemb, SAFile file) {
  if (size == 0 || nmemb == 0 || nmemb > std::numeric_limits<size_t>::max() / size) return 0;
  return as_file(file)->Read(p, static_cast<size_t>(size * nmemb)) / size;
}

SAOffset hook_write(void* p, SAOffset size, SAOffset nmemb, SAFile file) {
  if (size == 0 || nmemb == 0 || nmemb > std::numeric_limits<size_t>::max() / size) return 0;
  return as_file(file)->Write(p, static_cast<size_t>(size * nmemb)) / size;
}

// As fseek: the offset is signed, and a position before the start is refused.
SAOffset hook_seek(SAFile file, SAOffset offset, int whence) {
  // SAOffset is unsigned, so the cast brings back a negative distance for seeks relative to the
  // current position or the end.
  return as_file(file)->Seek(static_cast<int64_t>(offset), whence) ? 0 : static_cast<SAOffset>(-1);
}

SAOffset hook_tell(SAFile file) { return static_cast<SAOffset>(as_file(file)->Tell()); }

// Counts failed flush and close calls, not files: a handle that fails at both adds two. It is
// never reset, so only a difference taken on the thread that closes the handles means anything.
thread_local uint64_t write_failures = 0;

int hook_flush(SAFile file) {
  if (as_file(file)->Flush()) return 0;
  ++write_failures;
  return EOF;
}

// Ends the life of the object made in hook_open, so the handle must not be used again. The result
// of Close is kept before the delete, and a failure is counted because the returned EOF goes no
// further than shapelib.
int hook_close(SAFile file) {
  platform::PositionedFile* f = as_file(file);
  const bool closed = f->Close();
  delete f;
  if (!closed) ++write_failures;
  return closed ? 0 : EOF;
}

int hook_remove(const char* filename) { return std::remove(filename); }

SAHooks* quiet_hooks() {
  // Built once, on first use, and shared by all handles. The defaults go in first so that the
  // hooks not replaced below still point at working functions.
  static SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.FOpen = hook_open;
    h.FRead = hook_read;
    h.FWrite = hook_write;
    h.FSeek = hook_seek;
    h.FTell = hook_tell;
    h.FFlush = hook_flush;
    h.FClose = hook_close;
    h.Remove = hook_remove;
    h.Error = quiet_error;
    return h;
  }();
  return &hooks;
}

// Being noreturn, it can end the default branch of a switch in a function that must return a
// value.
[[noreturn]] void invalid_shape_type() { throw Pexlor::UserMessageException(u"Invalid shape type"); }

}  // namespace

// Replacing after the conversion cannot damage a character: in UTF-8 the bytes of a multi-byte
// character are all 0x80 or above, so a '\\' byte is always a real backslash.
std::string os_path(const sunvex::str_t& path) {
  std::string out = platform::utf16_to_utf8(path.view());
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

uint64_t shape_file_write_failures() { return write_failures; }

ShpHandle shp_open(const sunvex::str_t& path, const char* mode) {
  // The temporary path string lives until the end of the full expression, so c_str() stays valid
  // during the call.
  return ShpHandle(SHPOpenLL(os_path(path).c_str(), mode, quiet_hooks()));
}
DbfHandle dbf_open(const sunvex::str_t& path, const char* mode) {
  return DbfHandle(DBFOpenLL(os_path(path).c_str(), mode, quiet_hooks()));
}
ShpHandle shp_create(const sunvex::str_t& path, int shapefile_type) {
  return ShpHandle(SHPCreateLL(os_path(path).c_str(), shapefile_type, quiet_hooks()));
}
DbfHandle dbf_create(const sunvex::str_t& path) {
  return DbfHandle(DBFCreateLL(os_path(path).c_str(), "LDID/87", quiet_hooks()));
}

int32_t shape_code_of_shapefile_type(int t) {
  switch (t) {
    case 0: case 1: case 3: case 5: case 8:
    case 11: case 13: case 15: case 18:
    case 21: case 23: case 25: case 28:
    case 31:
      return t;  // the basic shape codes are the shapefile types
    default:
      invalid_shape_type();
  }
}

// The plain codes are answered first, and 0 has to be, since the switch on the general kind has no
// case for a null shape. The rest are chosen by flags: a polyline with M only goes through pick(3,
// 13, 23) and gives 23.
int shapefile_type_of_shape(int32_t code) {
  switch (code) {
    case 0: case 1: case 3: case 5: case 8:
      return code;
    default:
      break;
  }
  const sunvex::shape_type_info_t info = sunvex::shape_type_decompose(code);
  const int32_t kind = sunvex::shape_general_type(code);
  const auto pick = [&](int plain, int z, int m) { return info.has_z ? z : info.has_m ? m : plain; };
  switch (kind) {
    case sunvex::kShapePolyline: return pick(3, 13, 23);
    case sunvex::kShapePolygon: return pick(5, 15, 25);
    case sunvex::kShapePoint: return pick(1, 11, 21);
    case sunvex::kShapeMultipoint: return pick(8, 18, 28);
    case sunvex::kShapeMultipatch: return 31;
    default: invalid_shape_type();
  }
}

// The object must not be null. An unknown type throws before the shape is touched; a null type, or
// a buffer that cannot be created, leaves the shape reset to type 0. Otherwise create fixes the
// layout, and the points, Z, M and parts are then written into it.
void ShapeToGeometry(const SHPObject* o, shp_t& shape) {
  const int32_t code = shape_code_of_shapefile_type(o->nSHPType);
  const int32_t n = std::max(o->nVertices, 0);
  const int32_t kind = sunvex::shape_general_type(code);
  const bool has_parts = kind == sunvex::kShapePolyline || kind == sunvex::kShapePolygon ||
                         kind == sunvex::kShapeMultipatch;
  // At least one part for the kinds that have parts: a polyline of 3 vertices with nParts 0 gets
  // one part starting at 0. Points and multipoints get none.
  const int32_t parts = has_parts ? std::max(o->nParts, 1) : 0;
  if (code == 0) {
    shape.reset(0);
    return;
  }
  if (!shape.create(code, n, parts, 0)) {
    shape.reset(0);
    return;
  }
  // The points go straight into the shape's bytes, x and y interleaved.
  if (n > 0 && shape.points() != nullptr) {
    // The position is kept as an offset and applied to what writable_data returns, so the write
    // does not rely on the bytes staying where points() saw them. Each point takes 16 bytes: point
    // 2 has x at `at` + 32 and y at `at` + 40.
    const ptrdiff_t at = shape.points() - shape.data();
    uint8_t* bytes = shape.writable_data();
    if (bytes != nullptr) {
      for (int32_t i = 0; i < n; ++i) {
        sunvex::store_le_f64(bytes + at + 16 * static_cast<ptrdiff_t>(i), o->padfX[i]);
        sunvex::store_le_f64(bytes + at + 16 * static_cast<ptrdiff_t>(i) + 8, o->padfY[i]);
      }
    }
  }
  // The shape's type is `code`: its z and m flags are read once.
  const sunvex::shape_type_info_t type_info = sunvex::shape_type_decompose(code);
  if (n > 0 && type_info.has_z && o->padfZ != nullptr) shape.set_z_values(o->padfZ);
  if (n > 0 && type_info.has_m && o->padfM != nullptr && shape.m_values() != nullptr) {
    const auto offset = shape.m_values() - shape.data();
    std::memcpy(shape.writable_data() + offset, o->padfM, 8 * static_cast<size_t>(n));
    shape.refresh();
  }
  if (parts > 0) {
    const auto offset = shape.parts() - shape.data();
    // -1 marks a shape without part types, and the loop then writes only the starts.
    const auto types = shape.part_types() != nullptr ? shape.part_types() - shape.data() : -1;
    uint8_t* bytes = shape.writable_data();
    for (int32_t k = 0; k < parts; ++k) {
      // With nParts above 0, `parts` equals nParts, so k stays inside shapelib's arrays. The part
      // invented for an object without parts must not read them and gets 0.
      const bool stored = o->nParts > 0 && o->panPartStart != nullptr;
      sunvex::store_le_i32(bytes + offset + 4 * k, stored ? o->panPartStart[k] : 0);
      if (types >= 0) {
        const bool typed = o->nParts > 0 && o->panPartType != nullptr;
        sunvex::store_le_i32(bytes + types + 4 * k, typed ? o->panPartType[k] : 0);
      }
    }
  }
  // Both calls follow the last direct write, because the extent depends on the coordinates stored
  // above.
  shape.refresh();
  shape.update_extent();
}

bool read_point_record(SHPHandle shp, int record, double* x, double* y) {
  if (shp == nullptr || shp->nShapeType != SHPT_POINT || record < 0 || record >= shp->nRecords ||
      shp->panRecOffset == nullptr || shp->panRecSize == nullptr)
    return false;
  // The index gives the offset of the 8-byte record header and the size of the content after it: 4
  // bytes of type and two doubles make 20, so 28 with the header. The sum is taken in 64 bits so
  // it cannot wrap. A record at offset 100 needs a file of at least 128 bytes.
  const unsigned int offset = shp->panRecOffset[record];
  // (Offset 0 is a record shapelib has not placed; it reads those itself.)
  if (offset == 0 || shp->panRecSize[record] < 20 || uint64_t{offset} + 28 > shp->nFileSize) return false;
  uint8_t bytes[28];
  // Goes through the handle's own hooks and moves its file position, so the handle must not be in
  // use on another thread meanwhile.
  if (shp->sHooks.FSeek(shp->fpSHP, offset, SEEK_SET) != 0 || shp->sHooks.FRead(bytes, 28, 1, shp->fpSHP) != 1)
    return false;
  // A point file may also hold null records, so the type is checked per record. x and y are
  // written only after this check.
  if (sunvex::load_le_i32(bytes + 8) != SHPT_POINT) return false;
  *x = sunvex::load_le_f64(bytes + 12);
  *y = sunvex::load_le_f64(bytes + 20);
  return true;
}

// The returned pointer belongs to `buffer` and is good until that string changes. A field of
// blanks gives an empty text, not null.
const char* read_dbf_text(DBFHandle dbf, int record, int column, std::string& buffer) {
  if (dbf == nullptr || column < 0 || column >= dbf->nFields || dbf->panFieldOffset == nullptr ||
      dbf->panFieldSize == nullptr)
    return nullptr;
  const char* row = DBFReadTuple(dbf, record);
  if (row == nullptr) return nullptr;
  const char* field = row + dbf->panFieldOffset[column];
  size_t end = static_cast<size_t>(std::max(dbf->panFieldSize[column], 0));
  // The NUL is looked for first, so anything after it is ignored when blanks are trimmed. A
  // 10-byte field of two blanks, "ab c" and four blanks ends with begin 2 and end 6, giving "ab
  // c". Both trailing loops stop at begin, so the length cannot go negative.
  if (const void* nul = std::memchr(field, 0, end); nul != nullptr) end = static_cast<size_t>(static_cast<const char*>(nul) - field);
  size_t begin = 0;
  while (begin < end && field[begin] == ' ') ++begin;
  // Wide fields hold short texts: the blanks after them go eight at a time.
  static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (end - begin >= 8 && std::memcmp(field + end - 8, kBlanks, 8) == 0) end -= 8;
  while (end > begin && field[end - 1] == ' ') --end;
  buffer.assign(field + begin, end - begin);
  return buffer.c_str();
}

// The object borrows the addresses of the parameters and locals, which is enough because
// ShapeToGeometry copies the values before it returns. nParts stays 0.
void point_geometry(double x, double y, shp_t& shape) {
  double z = 0, m = 0;
  SHPObject object{};
  object.nSHPType = SHPT_POINT;
  object.nShapeId = -1;
  object.nVertices = 1;
  object.padfX = &x;
  object.padfY = &y;
  object.padfZ = &z;
  object.padfM = &m;
  ShapeToGeometry(&object, shape);
}

// The type is settled first, so an unsupported shape throws before anything is allocated.
// SHPCreateObject copies the arrays, so the vectors may go when this returns.
ShpObject GeometryToShape(int record, const shp_t& shape) {
  const int type = shapefile_type_of_shape(shape.type());
  const int32_t n = shape.num_points();
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z, m;
  for (int32_t i = 0; i < n; ++i) {
    const sunvex::xy_t p = shape.point(i);
    x[i] = p.x, y[i] = p.y;
  }
  if (shape.has_z() && shape.z_values() != nullptr) {
    z.resize(static_cast<size_t>(n));
    std::memcpy(z.data(), shape.z_values(), 8 * z.size());
  }
  if (shape.has_m() && shape.m_values() != nullptr) {
    m.resize(static_cast<size_t>(n));
    std::memcpy(m.data(), shape.m_values(), 8 * m.size());
  }
  const int32_t parts = shape.num_parts();
  std::vector<int> starts(static_cast<size_t>(parts)), types;
  for (int32_t k = 0; k < parts; ++k) starts[k] = shape.part_start(k);
  if (shape.part_types() != nullptr) {
    types.resize(static_cast<size_t>(parts));
    for (int32_t k = 0; k < parts; ++k) types[k] = sunvex::load_le_i32(shape.part_types() + 4 * k);
  }
  // An empty vector is passed as null, which tells shapelib that the values are absent; it then
  // fills in its own defaults.
  return ShpObject(SHPCreateObject(type, record, parts, parts > 0 ? starts.data() : nullptr,
                                   types.empty() ? nullptr : types.data(), n, x.data(), y.data(),
                                   z.empty() ? nullptr : z.data(), m.empty() ? nullptr : m.data()));
}

// The short path needs a year of four digits at most and the other fields of two at most. Year
// 12024 takes snprintf, which widens the text instead of losing a digit.
void FormatIsoDate(const sunvex::datetime_t& v, IsoDateText& text) {
  const int fields[6] = {v.year(), v.month(), v.day(), v.hour(), v.minute(), v.second()};
  const bool plain = fields[0] >= 0 && fields[0] <= 9999 &&
                     std::all_of(fields + 1, fields + 6, [](int f) { return f >= 0 && f <= 99; });
  if (!plain) {
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d", fields[0], fields[1], fields[2], fields[3],
                  fields[4], fields[5]);
    return;
  }
  // "YYYY-MM-DDTHH:MM:SS" written digit by digit: an import writes two dates a row.
  const auto put = [](char* at, int value, int digits) {
    // Fills from the right and pads with zeros: 7 in two digits puts '7' at index 1, then '0' at
    // index 0.
    for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  };
  put(text.data(), fields[0], 4);
  // The separators sit between the digit groups written around them; the text is 19 characters
  // with its NUL at index 19.
  text[4] = '-', text[7] = '-', text[10] = 'T', text[13] = ':', text[16] = ':', text[19] = 0;
  put(text.data() + 5, fields[1], 2);
  put(text.data() + 8, fields[2], 2);
  put(text.data() + 11, fields[3], 2);
  put(text.data() + 14, fields[4], 2);
  put(text.data() + 17, fields[5], 2);
}

sunvex::str_t FormatIsoDate(const sunvex::datetime_t& v) {
  IsoDateText text;
  FormatIsoDate(v, text);
  return sunvex::str_t(text.data());
}

sunvex::datetime_t ParseIsoDate(const sunvex::str_t& text) {
  int f[6] = {0, 0, 0, 0, 0, 0};
  // sscanf stops at the first mismatch and leaves the remaining fields 0: "2024-03-05 10:00" has a
  // blank where 'T' is expected, so it gives midnight of that day.
  std::sscanf(text.narrow(), "%d-%d-%dT%d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  return sunvex::datetime_t(f[0], f[1], f[2], f[3], f[4], f[5], 0);
}

}  // namespace Pexlor::GeoDatabaseShape
