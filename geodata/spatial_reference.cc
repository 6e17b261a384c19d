#include "geodata/spatial_reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "core/shape_buffer.h"
#include "geodata/proj_library.h"
#include "platform/text_convert.h"

namespace Pexlor::GeoDatabase {

namespace {

using sunvex::bbox_t;
using sunvex::shp_t;
using sunvex::str_t;

// A thread keeps at most this many transformation objects; when one more is needed, all
// are dropped (a map uses a handful of pairs, so this only bounds a pathological caller).
constexpr size_t kMaxCachedOperations = 64;

std::atomic<uint64_t> next_serial{1};

// PROJ's functions, called only with a context or an object made through them (so the
// library is open).
const ProjLibrary& proj() { return *proj_library(); }

void quiet_log(void*, int, const char*) {}

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
    return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
  }
};

// What one thread owns of PROJ: its context, its transformation objects and the working
// arrays of its reprojections.
struct ThreadProj {
  PJ_CONTEXT* context = nullptr;
  std::unordered_map<std::pair<uint64_t, uint64_t>, PJ*, PairHash> operations;
  std::vector<double> xy;
  std::vector<double> z;

  ThreadProj() {
    if (const ProjLibrary* library = proj_library()) context = library->proj_context_create();
    if (context != nullptr) {
      proj().proj_log_level(context, PJ_LOG_NONE);
      proj().proj_log_func(context, nullptr, quiet_log);
      proj().proj_context_set_enable_network(context, 0);
    }
  }
  ~ThreadProj() {
    drop_operations();
    if (context != nullptr) proj().proj_context_destroy(context);
  }
  ThreadProj(const ThreadProj&) = delete;
  ThreadProj& operator=(const ThreadProj&) = delete;

  void drop_operations() {
    for (auto& [key, op] : operations) {
      if (op != nullptr) proj().proj_destroy(op);
    }
    operations.clear();
  }
};

ThreadProj& thread_proj() {
  thread_local ThreadProj state;
  return state;
}

// Every transformation built so far, by the definitions of its two references, kept as a
// prototype that the other threads clone into their own contexts: building one searches
// PROJ's database for the operations between the two (tens of milliseconds, more for a
// datum shift), a clone takes a tenth of that and transforms exactly as the original. The
// render threads and the interface thread thus build each pair once between them. The
// prototypes live in a context of their own, touched only under the lock, and are never
// used to transform. The table is never destroyed: threads may still clone while the
// process ends.
class SharedOperations {
 public:
  static SharedOperations& get() {
    static SharedOperations* shared = new SharedOperations;
    return *shared;
  }

  // A transformation from `source` to `target` for `context`: a clone of the prototype, or
  // one built now (and kept as the prototype). Null when PROJ finds none, which is kept too.
  PJ* Operation(PJ_CONTEXT* context, const std::string& source, const std::string& target) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = prototypes_.find({source, target});
    if (found != prototypes_.end()) return found->second ? proj().proj_clone(context, found->second) : nullptr;
    PJ* op = proj().proj_create_crs_to_crs(context, source.c_str(), target.c_str(), nullptr);
    PJ* prototype = op != nullptr && context_ != nullptr ? proj().proj_clone(context_, op) : nullptr;
    if (op == nullptr || prototype != nullptr) {
      if (prototypes_.size() >= kMaxCachedOperations) Drop();
      prototypes_.emplace(std::make_pair(source, target), prototype);
    }
    return op;
  }

 private:
  SharedOperations() {
    if (const ProjLibrary* library = proj_library()) context_ = library->proj_context_create();
    if (context_ != nullptr) {
      proj().proj_log_level(context_, PJ_LOG_NONE);
      proj().proj_log_func(context_, nullptr, quiet_log);
      proj().proj_context_set_enable_network(context_, 0);
    }
  }

  void Drop() {
    for (auto& [key, op] : prototypes_) {
      if (op != nullptr) proj().proj_destroy(op);
    }
    prototypes_.clear();
  }

  std::mutex lock_;
  PJ_CONTEXT* context_ = nullptr;
  std::map<std::pair<std::string, std::string>, PJ*> prototypes_;
};

// The transformation from `source` to `target` in this thread's context (null when PROJ
// finds none; the failure is remembered as well).
PJ* operation_for(const SpatialReference* source, const SpatialReference* target) {
  ThreadProj& t = thread_proj();
  const std::pair<uint64_t, uint64_t> key{source->serial(), target->serial()};
  const auto found = t.operations.find(key);
  if (found != t.operations.end()) return found->second;
  if (t.operations.size() >= kMaxCachedOperations) t.drop_operations();
  PJ* op = t.context == nullptr
               ? nullptr
               : SharedOperations::get().Operation(t.context, source->crs_text(), target->crs_text());
  t.operations.emplace(key, op);
  return op;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool failed(double x, double y) { return !std::isfinite(x) || !std::isfinite(y); }

// Runs the operation over n interleaved (x, y) pairs and, when given, n z values. False
// when PROJ reports an error other than a coordinate it could not transform (those come
// back as HUGE_VAL).
bool run_operation(PJ* op, double* xy, double* z, size_t n) {
  proj().proj_errno_reset(op);
  proj().proj_trans_generic(op, PJ_FWD, xy, 2 * sizeof(double), n, xy + 1, 2 * sizeof(double), n, z,
                            z == nullptr ? 0 : sizeof(double), z == nullptr ? 0 : n, nullptr, 0, 0);
  const int error = proj().proj_errno(op);
  return error == 0 || (error & PROJ_ERR_COORD_TRANSFM) != 0;
}

bool usable(const SpatialReference* r) { return r != nullptr && r->IsValid(); }

// Longitudes a rounding error beyond +-180 (data written as 180.00000000000006, or moved by
// a column coder's quantisation) are taken as +-180: PROJ would wrap them to the other side of the world, and an edge along the
// antimeridian would then cross the whole map.
void snap_antimeridian(const SpatialReference* source, double* xy, size_t n) {
  if (!source->IsGeographic()) return;
  constexpr double kSlack = 1e-6;
  for (size_t i = 0; i < n; ++i) {
    double& x = xy[2 * i];
    if (x > 180 && x <= 180 + kSlack) x = 180;
    else if (x < -180 && x >= -180 - kSlack) x = -180;
  }
}

// Parameters whose values name grids or other files PROJ would open.
constexpr std::string_view kFileParameters[] = {"nadgrids", "geoidgrids", "grids", "xy_grids", "z_grids",
                                                "file", "model"};

bool plain_name(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A grid file name without any folder part, in PROJ's data folders or known to its database.
bool provided_grid(std::string_view grid) {
  if (!grid.empty() && grid[0] == '@') grid.remove_prefix(1);  // an optional grid
  if (grid.empty() || grid[0] == '.') return false;
  for (const char c : grid) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  if (grid == "null") return true;  // PROJ's built-in grid of zero shifts
  PJ_CONTEXT* context = thread_proj().context;
  if (context == nullptr) return false;
  const std::string name(grid);
  if (proj().proj_grid_get_info_from_database(context, name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr) != 0) {
    return true;
  }
  std::vector<std::string> folders;
  if (const char* db = proj().proj_context_get_database_path(context); db != nullptr) {
    const std::string path(db);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) folders.push_back(path.substr(0, slash));
  }
  if (const char* user = proj().proj_context_get_user_writable_directory(context, 0); user != nullptr) {
    folders.emplace_back(user);
  }
  for (const std::string& folder : folders) {
    struct stat st;
    if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

// What became of one sample of an area reprojected.
enum class SampleState : uint8_t {
  kGood,       // reprojected, and the way back lands on it again
  kFailed,     // PROJ could not reproject it (beyond the projection's reach)
  kElsewhere,  // reprojected, but the way back lands elsewhere: it lies beyond the edge of
               // the source's world (east of the antimeridian of a world map), and PROJ
               // wrapped it round to a place on the other side
};

// Reprojects the samples of an area and checks each by the way back.
class AreaSamples {
 public:
  AreaSamples(PJ* op, PJ* back, const SpatialReference* source, const bbox_t& rect)
      : op_(op), back_(back), geographic_(source->IsGeographic()) {
    // A wrapped point comes back a world away; the way back of a good one is exact to far
    // less than a thousandth of the area.
    const double side = std::max(rect.xmax - rect.xmin, rect.ymax - rect.ymin);
    const double size =
        std::max({std::fabs(rect.xmin), std::fabs(rect.xmax), std::fabs(rect.ymin), std::fabs(rect.ymax)});
    tolerance_ = std::max(side * 1e-3, (1 + size) * 1e-9);
  }

  // `xy` becomes the samples `at` reprojected and `state` what became of each. False when
  // PROJ refuses the whole run.
  bool Run(const std::vector<double>& at, std::vector<double>& xy, std::vector<SampleState>& state) {
    const size_t count = at.size() / 2;
    xy = at;
    if (!run_operation(op_, xy.data(), nullptr, count)) return false;
    state.assign(count, SampleState::kGood);
    for (size_t k = 0; k < count; ++k) {
      if (failed(xy[2 * k], xy[2 * k + 1])) state[k] = SampleState::kFailed;
    }
    if (back_ == nullptr) return true;
    back_xy_ = xy;
    if (!run_operation(back_, back_xy_.data(), nullptr, count)) return true;
    for (size_t k = 0; k < count; ++k) {
      if (state[k] == SampleState::kGood && !ComesBack(at[2 * k], at[2 * k + 1], back_xy_[2 * k], back_xy_[2 * k + 1]))
        state[k] = SampleState::kElsewhere;
    }
    return true;
  }

  // For each pair of a good sample and one that lands elsewhere (interleaved x, y in the
  // source), the reprojected point nearest the second that still comes back, found by
  // halving the segment between them (all pairs at once); appended to `found`.
  void Edges(std::vector<double>& inside, std::vector<double>& outside, std::vector<double>& found) {
    const size_t count = inside.size() / 2;
    std::vector<double> mid(2 * count), xy;
    std::vector<SampleState> state;
    std::vector<double> best = inside;
    if (!run_operation(op_, best.data(), nullptr, count)) return;
    for (int step = 0; step < kEdgeSteps; ++step) {
      for (size_t k = 0; k < 2 * count; ++k) mid[k] = (inside[k] + outside[k]) / 2;
      if (!Run(mid, xy, state)) return;
      for (size_t k = 0; k < count; ++k) {
        double* to = state[k] == SampleState::kGood ? &inside[2 * k] : &outside[2 * k];
        to[0] = mid[2 * k];
        to[1] = mid[2 * k + 1];
        if (state[k] == SampleState::kGood) {
          best[2 * k] = xy[2 * k];
          best[2 * k + 1] = xy[2 * k + 1];
        }
      }
    }
    for (size_t k = 0; k < count; ++k) {
      if (!failed(best[2 * k], best[2 * k + 1])) found.insert(found.end(), {best[2 * k], best[2 * k + 1]});
    }
  }

 private:
  // Halvings of the segment between a good sample and its neighbour: a millionth of a
  // millionth of it is left.
  static constexpr int kEdgeSteps = 40;

  bool ComesBack(double x, double y, double bx, double by) const {
    if (failed(bx, by) || std::fabs(by - y) > tolerance_) return false;
    // At a pole every longitude is the same place.
    if (geographic_ && std::fabs(y) >= 90 - 1e-9) return true;
    return std::fabs(bx - x) <= tolerance_;
  }

  PJ* op_;
  PJ* back_;
  bool geographic_;
  double tolerance_ = 0;
  std::vector<double> back_xy_;
};

}  // namespace

bool definition_is_safe(std::string_view text) {
  if (text.size() > kMaxDefinitionBytes) return false;
  const std::vector<std::string> words = split_words(text);
  if (words.empty() || words.size() > kMaxDefinitionParameters) return false;
  for (const std::string& word : words) {
    std::string_view w(word);
    if (w[0] == '+') w.remove_prefix(1);
    const size_t equals = w.find('=');
    const std::string_view name = w.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : w.substr(equals + 1);
    if (!plain_name(name)) return false;
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x21 || u == 0x7f || c == '/' || c == '\\') return false;
    }
    if (name == "init") return false;  // reads definitions out of files
    if (std::find(std::begin(kFileParameters), std::end(kFileParameters), name) != std::end(kFileParameters)) {
      size_t from = 0;
      for (;;) {
        const size_t comma = value.find(',', from);
        if (!provided_grid(value.substr(from, comma - from))) return false;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
    }
  }
  return true;
}

SpatialReference::SpatialReference(const str_t& definition, deferred_t)
    : definition_(definition), serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {
  const std::string text = platform::utf16_to_utf8(definition.view());
  if (!definition_is_safe(text)) return;
  for (const std::string& word : split_words(text)) {
    if (word == "+type=crs") continue;
    if (!base_.empty()) base_ += ' ';
    base_ += word;
  }
  if (!base_.empty()) crs_text_ = base_ + " +type=crs";
}

SpatialReference::SpatialReference(const str_t& definition) : SpatialReference(definition, deferred_t{}) {
  parsed();
}

const SpatialReference::parsed_t& SpatialReference::parsed() const {
  std::call_once(parse_once_, [this] { parse(); });
  return parsed_;
}

void SpatialReference::parse() const {
  if (crs_text_.empty()) return;
  PJ_CONTEXT* context = thread_proj().context;
  if (context == nullptr) return;
  PJ* crs = proj().proj_create(context, crs_text_.c_str());
  if (crs == nullptr) return;
  const bool is_crs = proj().proj_is_crs(crs) != 0;
  const PJ_TYPE type = proj().proj_get_type(crs);
  proj().proj_destroy(crs);
  if (!is_crs) return;
  parsed_t& p = parsed_;
  p.geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;

  // The parameters PROJ used, as the plain (non-CRS) object lists them.
  std::vector<std::string> used;
  if (PJ* plain = proj().proj_create(context, base_.c_str()); plain != nullptr) {
    const PJ_PROJ_INFO info = proj().proj_pj_info(plain);
    if (info.definition != nullptr) used = split_words(info.definition);
    proj().proj_destroy(plain);
  }
  if (used.empty()) {
    used = split_words(base_);
    for (std::string& w : used) {
      if (!w.empty() && w[0] == '+') w.erase(0, 1);
    }
  }
  std::erase(used, std::string("no_defs"));
  std::sort(used.begin(), used.end());
  p.world_bounded = p.geographic;
  for (const std::string& w : used) {
    p.parameters += w;
    p.parameters += ' ';
    // Parameters that let coordinates leave (-180, -90, 180, 90) or move its meaning.
    const std::string_view name = std::string_view(w).substr(0, w.find('='));
    for (const std::string_view unbounded : {"over", "lon_wrap", "axis", "pm", "to_meter"}) {
      if (name == unbounded) p.world_bounded = false;
    }
  }
  p.valid = true;
}

sunvex::bbox_t SpatialReference::WorldBox() const {
  sunvex::bbox_t box;
  box.clear();
  if (parsed().valid && parsed().world_bounded) box = sunvex::finite_bbox(-180, -90, 180, 90);
  return box;
}

SpatialReference::~SpatialReference() = default;

void SpatialReference::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_string(archive, definition_);
  end_chunk_write(chunk);
}

void SpatialReference::Read(Archive&) { throw GisNotImplementedException(); }

bool SpatialReference::IsSameAs(const SpatialReference* target, const SpatialReference* source) {
  if (target == nullptr || source == nullptr) return false;
  if (target == source) return true;
  const parsed_t &t = target->parsed(), &s = source->parsed();
  return t.valid && s.valid && t.parameters == s.parameters;
}

bool SpatialReference::TransformPoint(const SpatialReference* target, const SpatialReference* source,
                                      double* x, double* y) {
  if (target == nullptr) return false;
  if (IsSameAs(target, source)) return true;
  if (!usable(target) || !usable(source)) return false;
  PJ* op = operation_for(source, target);
  if (op == nullptr) return false;
  double xy[2] = {*x, *y};
  proj().proj_errno_reset(op);
  proj().proj_trans_generic(op, PJ_FWD, &xy[0], sizeof(double), 1, &xy[1], sizeof(double), 1, nullptr, 0,
                            0, nullptr, 0, 0);
  if (proj().proj_errno(op) != 0 || failed(xy[0], xy[1])) return false;
  *x = xy[0];
  *y = xy[1];
  return true;
}

shp_t densify_rect(const bbox_t& rect, int32_t per_edge) {
  shp_t shape;
  const int32_t n = 4 * per_edge + 1;
  if (per_edge < 1 || !shape.create(5, n, 1, 0)) return shape;
  const double w = (rect.xmax - rect.xmin) / per_edge;
  const double h = (rect.ymax - rect.ymin) / per_edge;
  std::vector<double> xy(2 * static_cast<size_t>(n));
  for (int32_t i = 0; i < per_edge; ++i) {
    const size_t a = 2 * static_cast<size_t>(i);
    const size_t b = a + 2 * static_cast<size_t>(per_edge);
    const size_t c = b + 2 * static_cast<size_t>(per_edge);
    const size_t d = c + 2 * static_cast<size_t>(per_edge);
    xy[a] = rect.xmin + i * w, xy[a + 1] = rect.ymin;
    xy[b] = rect.xmax, xy[b + 1] = rect.ymin + i * h;
    xy[c] = rect.xmax - i * w, xy[c + 1] = rect.ymax;
    xy[d] = rect.xmin, xy[d + 1] = rect.ymax - i * h;
  }
  xy[2 * static_cast<size_t>(n) - 2] = rect.xmin;
  xy[2 * static_cast<size_t>(n) - 1] = rect.ymin;
  shape.set_points(xy.data());
  shape.refresh();
  shape.update_extent();
  return shape;
}

bool SpatialReference::TransformExtent(bbox_t& rect, const SpatialReference* target,
                                       const SpatialReference* source) {
  if (target == nullptr) return false;
  shp_t outline = densify_rect(rect, 10);
  if (!TransformShape(target, source, outline)) return false;
  rect = outline.extent();
  return true;
}

bool SpatialReference::TransformPoints(const SpatialReference* target, const SpatialReference* source, double* xy,
                                       size_t n) {
  if (target == nullptr) return false;
  if (IsSameAs(target, source)) return true;
  if (!usable(target) || !usable(source)) return false;
  PJ* op = operation_for(source, target);
  if (op == nullptr) return false;
  if (n == 0) return true;
  ThreadProj& t = thread_proj();
  t.xy.assign(xy, xy + 2 * n);
  snap_antimeridian(source, xy, n);
  if (!run_operation(op, xy, nullptr, n)) {
    std::memcpy(xy, t.xy.data(), 16 * n);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (failed(xy[2 * i], xy[2 * i + 1])) xy[2 * i] = xy[2 * i + 1] = HUGE_VAL;
  }
  return true;
}

namespace {

// The last areas this thread reprojected, by the serials of their two references and the
// rectangle: a map draws the same view through each of its layers, and again on every
// repaint, and each reprojection of an area runs hundreds of samples there and back.
// References never change after they are made, and a serial names one reference for the
// life of the process, so a kept answer is the answer.
struct AreaMemo {
  uint64_t source = 0, target = 0;
  bbox_t in, out;
  bool ok = false;
  bool Matches(uint64_t s, uint64_t t, const bbox_t& r) const {
    return source == s && target == t && in.kind == r.kind && in.xmin == r.xmin && in.ymin == r.ymin &&
           in.xmax == r.xmax && in.ymax == r.ymax;
  }
};
constexpr size_t kAreaMemos = 4;
struct AreaMemos {
  AreaMemo memo[kAreaMemos];
  size_t next = 0;
};
AreaMemos& area_memos() {
  thread_local AreaMemos memos;
  return memos;
}

bool transform_area(bbox_t& rect, const SpatialReference* target, const SpatialReference* source);

}  // namespace

bool SpatialReference::TransformArea(bbox_t& rect, const SpatialReference* target, const SpatialReference* source) {
  if (target == nullptr) return false;
  if (IsSameAs(target, source)) return true;
  if (!usable(target) || !usable(source)) return false;
  AreaMemos& memos = area_memos();
  for (const AreaMemo& m : memos.memo) {
    if (m.Matches(source->serial(), target->serial(), rect)) {
      if (m.ok) rect = m.out;
      return m.ok;
    }
  }
  AreaMemo& m = memos.memo[memos.next];
  memos.next = (memos.next + 1) % kAreaMemos;
  m = AreaMemo{};  // no stale key while the area is reprojected
  const bbox_t in = rect;
  const bool ok = transform_area(rect, target, source);
  m.source = source->serial();
  m.target = target->serial();
  m.in = in;
  m.out = rect;
  m.ok = ok;
  return ok;
}

namespace {

bool transform_area(bbox_t& rect, const SpatialReference* target, const SpatialReference* source) {
  PJ* op = operation_for(source, target);
  if (op == nullptr) return false;
  constexpr int32_t n = SpatialReference::kAreaSamples;
  constexpr size_t count = static_cast<size_t>(n) * n;
  std::vector<double> at(2 * count);
  for (int32_t j = 0; j < n; ++j) {
    const double y = j + 1 == n ? rect.ymax : rect.ymin + (rect.ymax - rect.ymin) * j / (n - 1);
    for (int32_t i = 0; i < n; ++i) {
      const size_t k = 2 * (static_cast<size_t>(j) * n + i);
      at[k] = i + 1 == n ? rect.xmax : rect.xmin + (rect.xmax - rect.xmin) * i / (n - 1);
      at[k + 1] = y;
    }
  }
  snap_antimeridian(source, at.data(), count);
  AreaSamples samples(op, operation_for(target, source), source, rect);
  std::vector<double> xy;
  std::vector<SampleState> state;
  if (!samples.Run(at, xy, state)) return false;

  bool any = false, failures = false;
  bbox_t box;
  const auto add = [&](double x, double y) {
    box.expand(sunvex::finite_bbox(x, y, x, y));
    any = true;
  };
  for (size_t k = 0; k < count; ++k) {
    if (state[k] == SampleState::kGood) add(xy[2 * k], xy[2 * k + 1]);
    failures = failures || state[k] == SampleState::kFailed;
  }
  if (!any) return false;

  // Between a sample that comes back and a neighbour that lands elsewhere lies the edge of
  // the projection's world; the last point before it bounds the area there.
  std::vector<double> inside, outside;
  const auto pair_up = [&](size_t a, size_t b) {
    const bool good_a = state[a] == SampleState::kGood, good_b = state[b] == SampleState::kGood;
    if (good_a == good_b) return;
    const size_t g = good_a ? a : b, o = good_a ? b : a;
    if (state[o] != SampleState::kElsewhere) return;
    inside.insert(inside.end(), {at[2 * g], at[2 * g + 1]});
    outside.insert(outside.end(), {at[2 * o], at[2 * o + 1]});
  };
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(j) * n + i;
      if (i + 1 < n) pair_up(k, k + 1);
      if (j + 1 < n) pair_up(k, k + n);
    }
  }
  if (!inside.empty()) {
    std::vector<double> found;
    samples.Edges(inside, outside, found);
    for (size_t k = 0; k + 1 < found.size(); k += 2) add(found[k], found[k + 1]);
  }

  if (failures) {
    const double dx = (box.xmax - box.xmin) / 10, dy = (box.ymax - box.ymin) / 10;
    box.xmin -= dx;
    box.xmax += dx;
    box.ymin -= dy;
    box.ymax += dy;
  }
  rect = box;
  return true;
}

}  // namespace

bool SpatialReference::TransformShape(const SpatialReference* target, const SpatialReference* source,
                                      shp_t& shape) {
  if (target == nullptr) return false;
  if (IsSameAs(target, source)) return true;
  if (!usable(target) || !usable(source)) return false;
  const int32_t n = shape.num_points();
  if (n <= 0 || shape.points() == nullptr) return true;
  PJ* op = operation_for(source, target);
  if (op == nullptr) return false;

  ThreadProj& t = thread_proj();
  const size_t count = static_cast<size_t>(n);
  const bool with_z = shape.has_z() && shape.z_values() != nullptr;
  const ptrdiff_t points_at = shape.points() - shape.data();
  const ptrdiff_t z_at = with_z ? shape.z_values() - shape.data() : 0;
  const auto aligned = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % alignof(double) == 0; };

  // The points are transformed where they lie in the shape's bytes when they are aligned
  // for doubles (one copy saved), or else in the thread's working arrays; either way the
  // working arrays keep the coordinates as they were, so that a failed operation leaves
  // the shape as it was.
  t.xy.resize(2 * count);
  std::memcpy(t.xy.data(), shape.points(), 16 * count);
  if (with_z) {
    t.z.resize(count);
    std::memcpy(t.z.data(), shape.z_values(), 8 * count);
  }
  uint8_t* bytes = nullptr;
  {
    const uint8_t* at = shape.data();
    if (aligned(at + points_at) && (!with_z || aligned(at + z_at))) bytes = shape.writable_data();
  }
  if (bytes != nullptr && !(aligned(bytes + points_at) && (!with_z || aligned(bytes + z_at)))) {
    // A copy made for writing may lie elsewhere; it holds the same bytes.
    shape.refresh();
    bytes = nullptr;
  }
  const auto restore = [&] {
    if (bytes == nullptr) return;
    std::memcpy(bytes + points_at, t.xy.data(), 16 * count);
    if (with_z) std::memcpy(bytes + z_at, t.z.data(), 8 * count);
    shape.refresh();
  };
  double* xy = bytes != nullptr ? reinterpret_cast<double*>(bytes + points_at) : t.xy.data();
  double* z = !with_z ? nullptr : bytes != nullptr ? reinterpret_cast<double*>(bytes + z_at) : t.z.data();
  snap_antimeridian(source, xy, count);
  if (!run_operation(op, xy, z, count)) {
    restore();
    return false;
  }

  // The failures counted and the points' box worked out in one pass (the box is used only
  // when no point failed, so every coordinate is finite).
  size_t failures = 0;
  sunvex::xy_box_t box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  // Without branches: a failed point is one whose coordinates are not both finite, and each
  // bound moves as widen_min and widen_max move it (only to a value strictly beyond it).
  for (size_t i = 0; i < count; ++i) {
    const double x = xy[2 * i], y = xy[2 * i + 1];
    failures += static_cast<size_t>(!(std::fabs(x) <= DBL_MAX) | !(std::fabs(y) <= DBL_MAX));
    box.xmin = x < box.xmin ? x : box.xmin;
    box.xmax = x > box.xmax ? x : box.xmax;
    box.ymin = y < box.ymin ? y : box.ymin;
    box.ymax = y > box.ymax ? y : box.ymax;
  }

  if (failures == count) {
    // One point that fails is an error of the whole call: the shape stays as it was.
    if (count == 1) {
      restore();
      return false;
    }
    shape.reset(0);
    return false;
  }

  if (failures == 0) {
    // The points (and z values) written over the old ones and the extent worked out in the
    // shape's bytes, then its header read once.
    if (bytes == nullptr) {
      bytes = shape.writable_data();
      if (bytes != nullptr) {
        std::memcpy(bytes + points_at, xy, 16 * count);
        if (with_z) std::memcpy(bytes + z_at, z, 8 * count);
      }
    }
    if (bytes != nullptr) sunvex::shape_buffer_update_extent(bytes, shape.size(), box);
    shape.refresh();
    return true;
  } else {
    // Rebuild the shape from the points that survived, dropping emptied parts.
    const int32_t parts = shape.num_parts();
    std::vector<double> kept_xy;
    std::vector<double> kept_z;
    std::vector<int32_t> kept_starts;
    kept_xy.reserve(2 * (count - failures));
    const auto keep_range = [&](size_t from, size_t to) {
      const size_t before = kept_xy.size() / 2;
      for (size_t i = from; i < to; ++i) {
        if (failed(xy[2 * i], xy[2 * i + 1])) continue;
        kept_xy.push_back(xy[2 * i]);
        kept_xy.push_back(xy[2 * i + 1]);
        if (with_z) kept_z.push_back(z[i]);
      }
      if (kept_xy.size() / 2 > before) kept_starts.push_back(static_cast<int32_t>(before));
    };
    if (parts > 0 && shape.parts() != nullptr) {
      for (int32_t k = 0; k < parts; ++k) {
        const int64_t from = std::clamp<int64_t>(shape.part_start(k), 0, n);
        const int64_t to = k + 1 < parts ? std::clamp<int64_t>(shape.part_start(k + 1), from, n) : n;
        keep_range(static_cast<size_t>(from), static_cast<size_t>(to));
      }
    } else {
      keep_range(0, count);
      kept_starts.clear();
    }
    const int32_t type = shape.type();
    const int32_t kept = static_cast<int32_t>(kept_xy.size() / 2);
    const int32_t kept_parts = static_cast<int32_t>(kept_starts.size());
    shp_t rebuilt;
    if (!rebuilt.create(type, kept, kept_parts, 0)) {
      restore();
      return false;
    }
    if (kept_parts > 0) {
      const ptrdiff_t offset = rebuilt.parts() - rebuilt.data();
      uint8_t* rebuilt_bytes = rebuilt.writable_data();
      for (int32_t k = 0; k < kept_parts; ++k) sunvex::store_le_i32(rebuilt_bytes + offset + 4 * k, kept_starts[k]);
      rebuilt.refresh();
    }
    rebuilt.set_points(kept_xy.data());
    if (with_z) rebuilt.set_z_values(kept_z.data());
    shape = rebuilt;
  }
  shape.refresh();
  shape.update_extent();
  return true;
}

SpatialReferenceCache& SpatialReferenceCache::Instance() {
  static SpatialReferenceCache cache;
  return cache;
}

SpatialReference* SpatialReferenceCache::Get(const str_t& definition) {
  str_t key = definition;
  key.trim();
  const std::u16string text(key.view());
  SpatialReference* known = nullptr;
  {
    platform::CriticalSectionLock hold(lock_);
    const auto found = references_.find(text);
    if (found != references_.end()) known = found->second.get();
  }
  // (The default, made unparsed, is parsed here outside the lock; it is invalid where PROJ
  // is missing, and never handed out from here then.)
  if (known != nullptr) return known->IsValid() ? known : nullptr;
  auto made = std::make_unique<SpatialReference>(key);
  if (!made->IsValid()) return nullptr;
  platform::CriticalSectionLock hold(lock_);
  // Another thread may have stored the same text meanwhile: its reference is the shared one.
  return references_.emplace(text, std::move(made)).first->second.get();
}

// Made without parsing: a store that only keeps it does not load PROJ. It is parsed on
// the first question about it, and is invalid then only where PROJ is missing.
SpatialReference* SpatialReferenceCache::DefaultGeographic() {
  const std::u16string text(kDefaultGeographicDefinition);
  {
    platform::CriticalSectionLock hold(lock_);
    const auto found = references_.find(text);
    if (found != references_.end()) return found->second.get();
  }
  auto made = std::make_unique<SpatialReference>(str_t(text.c_str()), SpatialReference::deferred_t{});
  platform::CriticalSectionLock hold(lock_);
  return references_.emplace(text, std::move(made)).first->second.get();
}

SpatialReference* read_spatial_reference(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  const str_t definition = archive_read_string(archive);
  end_chunk_read(chunk);
  return SpatialReferenceCache::Instance().Get(definition);
}

}  // namespace Pexlor::GeoDatabase
