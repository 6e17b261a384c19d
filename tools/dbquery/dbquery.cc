// dbquery: runs a query-language text against a database file and prints the result rows.
//
//   dbquery [--offset N] [--key HEX] FILE 'TEXT' [name=value ...]
//
// Opens the database read-only through the engine's public interface (a keyed database, as
// `mkdb --key` makes, with the same key in hexadecimal; the scan for it in the file begins
// at byte N, as dbdump's --offset: it reaches 61,440,000 bytes from there), prepares the text,
// gives each named parameter its value (converted by the parameter's type: integers in
// decimal, floats and doubles as numbers, strings as they are; every parameter of the text
// must be given one), executes it and prints one line per row, the values tab-separated in the format of
// dbdump: integers in decimal, floats and doubles as "%.17g" prints them, strings as UTF-8,
// shapes as "<shape N bytes>", blobs and serialized objects as "<blob N bytes>", anything
// else and null values as NULL.
//
// On failure one line goes to standard error, the tool's name, the file and the engine's
// error text, and the exit status is 1 (a file that cannot be opened: the reason too, as in
// "dbquery: nc.db: Can't open storage (No such file or directory)"); bad arguments give
// the usage and status 2, --help the usage on standard output.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/blob.h"
#include "core/engine_error.h"
#include "core/shape.h"
#include "core/str.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "db/file/page_cipher.h"
#include "db/file/storage.h"
#include "platform/text_convert.h"
#include "tools/command_line.h"

namespace {

using namespace qzd;

constexpr char kUsage[] = "usage: dbquery [--offset N] [--key HEX] FILE 'TEXT' [name=value ...]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool parse_int64(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool parse_double(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Sets the parameter cell from the text by the parameter's type; an error text when the
// value does not fit.
void set_param(qzd_variant_t& cell, int32_t type, const std::string& name, const std::string& text) {
  int64_t i = 0;
  double d = 0;
  const std::string bad = "bad value for parameter " + name;
  switch (type) {
    case 1:
      if (!parse_int64(text, INT16_MIN, INT16_MAX, &i)) raise_error(bad.c_str());
      cell.set_int16(static_cast<int16_t>(i));
      return;
    case 2:
      if (!parse_int64(text, INT32_MIN, INT32_MAX, &i)) raise_error(bad.c_str());
      cell.set_int32(static_cast<int32_t>(i));
      return;
    case 3:
    case 4:
      if (!parse_int64(text, INT64_MIN, INT64_MAX, &i)) raise_error(bad.c_str());
      cell.set_int64(i);
      return;
    case 5:
      if (!parse_double(text, &d)) raise_error(bad.c_str());
      cell.set_float(static_cast<float>(d));
      return;
    case 6:
      if (!parse_double(text, &d)) raise_error(bad.c_str());
      cell.set_double(d);
      return;
    case 7:
      cell.set_string(sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(text))));
      return;
    default: {
      const std::string message = "parameter " + name + " cannot be given as text";
      raise_error(message.c_str());
    }
  }
}

std::string value_text(const qzd_variant_t& v) {
  char number[64];
  switch (v.type()) {
    case variant_type::kInt16:
      return std::to_string(v.Get<int16_t>());
    case variant_type::kInt32:
      return std::to_string(v.Get<int32_t>());
    case variant_type::kInt64:
      return std::to_string(v.Get<int64_t>());
    case variant_type::kFloat:
      std::snprintf(number, sizeof number, "%.17g", static_cast<double>(v.Get<float>()));
      return number;
    case variant_type::kDouble:
      std::snprintf(number, sizeof number, "%.17g", v.Get<double>());
      return number;
    case variant_type::kString:
      return platform::utf16_to_utf8(v.Get<sunvex::str_t>().view());
    case variant_type::kShape:
      return "<shape " + std::to_string(v.Get<sunvex::shp_t>().size()) + " bytes>";
    case variant_type::kBytes:
      return "<blob " + std::to_string(v.Get<sunvex::blob_t>().size()) + " bytes>";
    default:
      return "NULL";
  }
}

int run(const std::string& file, int64_t offset, const std::vector<uint8_t>& key, const std::string& text,
        const std::vector<std::string>& assignments) {
  install_query_language();
  db_handle_t handle;
  const std::u16string path = platform::utf8_to_utf16(file);
  storage_params_t params;
  params.path = sunvex::str_t(path.c_str());
  params.scan_from = offset;
  params.key = key.empty() ? nullptr : key.data();
  params.key_length = static_cast<int32_t>(key.size());
  params.buffer_count = 64;
  params.initial_page_count = 0;
  params.page_size = 0;
  try {
    handle.open_params(params);
  } catch (const char* message) {
    std::fprintf(stderr, "dbquery: %s\n", tools::open_failure(file, message, offset, !key.empty()).c_str());
    return 1;
  }
  int status = 0;
  Connection* connection = nullptr;
  new_connection(&connection);
  try {
    if (!connection->connect(path.c_str())) raise_error("cannot connect to the database");
    ref_holder<IHQuery> query;
    connection->prepare_utf8(query.out(), text.c_str(), false);
    if (!query) raise_error("the text could not be prepared");
    ref_holder<IRecordSet> rows(query->execute(nullptr));
    std::vector<bool> given(static_cast<size_t>(std::max(query->param_count(), 0)), false);
    for (const std::string& a : assignments) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      int32_t found = -1;
      for (int32_t i = 0; i < query->param_count() && found < 0; ++i)
        if (query->param_name(i).narrow() == name) found = i;
      if (found < 0) {
        const std::string message = "unknown parameter " + name;
        raise_error(message.c_str());
      }
      set_param(*rows->param_cell(found), query->param_type(found), name, a.substr(eq + 1));
      given[static_cast<size_t>(found)] = true;
    }
    // A parameter left out would run the text with a null value, a question never asked.
    for (int32_t i = 0; i < query->param_count(); ++i) {
      if (given[static_cast<size_t>(i)]) continue;
      const std::string name = query->param_name(i).narrow();
      const std::string message = "parameter " + name + " has no value (give " + name + "=VALUE)";
      raise_error(message.c_str());
    }
    const int32_t columns = rows->column_count();
    for (bool more = rows->execute(false); more; more = rows->next()) {
      std::string line;
      for (int32_t c = 0; c < columns; ++c) {
        if (c) line += '\t';
        line += value_text(*rows->value_cell(c));
      }
      std::printf("%s\n", line.c_str());
    }
  } catch (const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dbquery: %s: %s\n", file.c_str(), tools::engine_words(message, !key.empty()).c_str());
    status = 1;
  }
  connection->disconnect();
  connection->release();
  handle.close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> key;
  int64_t offset = 0;
  bool has_offset = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (positional.empty() && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (positional.empty() && a == "--key") {
      if (!key.empty() || i + 1 >= argc || !tools::parse_hex_key(argv[++i], key)) return usage();
    } else if (positional.empty() && a == "--offset") {
      if (has_offset || i + 1 >= argc) return usage();
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(argv[++i], &end, 0);
      if (end == argv[i] || *end != 0 || errno != 0 || v < 0) return usage();
      offset = v;
      has_offset = true;
    } else if (positional.empty() && a.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) return usage();
  std::vector<std::string> assignments(positional.begin() + 2, positional.end());
  for (const std::string& a : assignments)
    if (a.find('=') == std::string::npos || a.front() == '=') return usage();
  int status = 1;
  try {
    status = run(positional[0], offset, key, positional[1], assignments);
  } catch (const char* message) {
    std::fprintf(stderr, "dbquery: %s: %s\n", positional[0].c_str(), tools::engine_words(message, !key.empty()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbquery: %s: %s\n", positional[0].c_str(), e.what());
  }
  qzd::wipe_bytes(key.data(), key.size());
  return status;
}
