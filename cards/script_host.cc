#include "cards/script_host.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "cards/number_text.h"
#include "cards/script_engine.h"
#include "cards/template_script.h"
#include "core/number_format.h"
#include "core/value_visitor.h"
#include "geodata/domain.h"
#include "geodata/geodatabase.h"
#include "geodata/query_filter.h"
#include "map/feature_layer.h"
#include "map/map_object.h"
#include "platform/app_log.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/script_hooks.h"

namespace Pexlor::Cards {

using sunvex::str_t;
namespace gdb = Pexlor::GeoDatabase;

// ---- the language pair

namespace {

struct LanguagePair {
  str_t language{u"en"};
  str_t locale{u"en-US"};
};

LanguagePair& language_pair() {
  static LanguagePair pair;
  return pair;
}

class LanguageHook final : public Pexlor::UI::ScriptLanguageHook {
 public:
  void SetLanguage(const str_t& name) override { script_set_language(name); }
  void SetLocale(const str_t& locale) override { script_set_locale(locale); }
};

long& default_budget_us() {
  static long budget = kDefaultScriptBudgetUs;
  return budget;
}

ScriptClock& clock_for_runs() {
  static ScriptClock clock = nullptr;
  return clock;
}

ScriptPrintBox& print_box() {
  static ScriptPrintBox box;
  return box;
}

}  // namespace

void script_set_language(const str_t& name) { language_pair().language = name; }
void script_set_locale(const str_t& locale) { language_pair().locale = locale; }
str_t script_language() { return language_pair().language; }
str_t script_locale() { return language_pair().locale; }

void script_install_language_hook() {
  static LanguageHook hook;
  Pexlor::UI::set_script_language_hook(&hook);
}

namespace {
// The host hears of every language selection from the moment the library is loaded.
[[maybe_unused]] const bool g_hook_installed = (script_install_language_hook(), true);
}  // namespace

void set_script_print_box(ScriptPrintBox box) { print_box() = std::move(box); }

void script_set_budget(long microseconds) { default_budget_us() = microseconds > 0 ? microseconds : 1; }

void script_set_clock(ScriptClock clock) { clock_for_runs() = clock; }

// ---- preparing a run

namespace {

// The value's text when no format is given; numbers as stored (see cards/number_text.h).
str_t plain_text(const qzd::qzd_variant_t& value) {
  if (value.type() == qzd::variant_type::kDouble) return number_text(value.Get<double>());
  if (value.type() == qzd::variant_type::kFloat) return number_text(value.Get<float>());
  Pexlor::ToStrVisitor visitor;
  value.accept(visitor);
  return visitor.Result();
}

// A coded-value domain is a number format.
NumberFormat* format_of(gdb::CodedValueDomain* domain) { return domain; }

// The display text of one field of the cursor's row, by the first rule that applies: the
// field's own format (its domain); the subtype's name for the subtype field; the field's
// domain for the row's subtype; the layer's display format; the value's plain text.
str_t display_text(FeatureLayer* layer, gdb::FeatureClass& fc, gdb::Cursor& cursor, const gdb::FieldDef& def,
                   const qzd::qzd_variant_t& value, const str_t& plain) {
  if (NumberFormat* format = format_of(def.Domain)) return format->Format(value);
  if (fc.HasSubtypes()) {
    int32_t code = 0;
    const int32_t subtype_index = cursor.FieldIndex(fc.SubtypeFieldName());
    if (subtype_index >= 0) {
      if (const qzd::qzd_variant_t* cell = cursor.ValueCell(subtype_index)) {
        Pexlor::NumericVisitor<int> numeric;
        cell->accept(numeric);
        code = numeric.result;
      }
    }
    if (def.Name.equals(fc.SubtypeFieldName(), false)) {
      str_t name = fc.SubtypeName(code);
      if (!name.empty()) return name;
    }
    if (NumberFormat* format = format_of(fc.SubtypeFieldDomain(code, def.Name))) return format->Format(value);
  }
  if (layer != nullptr) {
    if (gdb::FieldDisplay* display = layer->GetFieldFormat(def.Name); display != nullptr && display->Format() != nullptr)
      return display->Format()->Format(value);
  }
  return plain;
}

// How reading a run of the row's fields ended.
enum class FieldsRead { kRead, kFailed, kNoRow };

// Reads fields [first, last) of the feature class for the filter's row into `env`: each
// field's display text under its name. A walk that ended on an engine error (a damaged page
// of one of the fields) is `kFailed` and stores nothing; no row at all is `kNoRow`.
FieldsRead read_fields(gdb::FeatureClass& fc, gdb::QueryFilter& filter, int32_t first, int32_t last, ScriptEnv& env) {
  filter.SubFields.clear();
  for (int32_t i = first; i < last; ++i) filter.SubFields.insert(fc.Field(i)->Name);
  filter.SubFields.insert(fc.OIDFieldName());
  gdb::CursorRef cursor(&fc, fc.OpenCursor(&filter));
  if (!cursor) return FieldsRead::kFailed;
  if (!cursor->Reset() || !cursor->MoveNext()) return cursor->Error().empty() ? FieldsRead::kNoRow : FieldsRead::kFailed;
  for (int32_t i = first; i < last; ++i) {
    const gdb::FieldDef& def = *fc.Field(i);
    const int32_t index = cursor->FieldIndex(def.Name);
    qzd::qzd_variant_t value;
    if (index >= 0) cursor->GetValue(index, value);
    const str_t plain = plain_text(value);
    if (def.Name.empty()) continue;
    if (def.Type == static_cast<int32_t>(gdb::FieldType::OID)) env.values[str_t(u"OID")] = plain;
    env.values[def.Name] = display_text(env.layer, fc, *cursor.get(), def, value, plain);
  }
  return FieldsRead::kRead;
}

// What a field that cannot be read shows, in the user's language.
str_t unreadable_text() {
  const str_t& translated = UI::translate(u"card_value_unreadable");
  return translated.empty() ? str_t(u"(value unreadable)") : translated;
}

// The row's fields in blocks of five. A block that cannot be read (a damaged page of one of
// its columns) is read again field by field, so that it costs only the fields that do not
// read: each of those shows as unreadable in the user's language, and the later blocks are
// read as usual. A missing row ends the reading.
void read_values(const ScriptContext& context, gdb::FeatureClass& fc, ScriptEnv& env) {
  gdb::QueryFilter filter;
  if (context.object_id >= 0) filter.ObjectIds.insert(context.object_id);
  const int32_t count = fc.FieldCount();
  for (int32_t block = 0; block < count / 5 + 1; ++block) {
    const int32_t first = block * 5;
    const int32_t last = std::min(first + 5, count);
    if (first >= last) break;
    const FieldsRead read = read_fields(fc, filter, first, last, env);
    if (read == FieldsRead::kNoRow) return;
    if (read == FieldsRead::kRead) continue;
    for (int32_t i = first; i < last; ++i) {
      const gdb::FieldDef& def = *fc.Field(i);
      if (def.Name.empty()) continue;
      const FieldsRead alone = read_fields(fc, filter, i, i + 1, env);
      if (alone == FieldsRead::kNoRow) return;
      if (alone == FieldsRead::kRead) continue;
      const str_t unreadable = unreadable_text();
      if (def.Type == static_cast<int32_t>(gdb::FieldType::OID)) env.values[str_t(u"OID")] = unreadable;
      env.values[def.Name] = unreadable;
    }
  }
}

void read_display_value(const ScriptContext& context, gdb::FeatureClass& fc, ScriptEnv& env) {
  gdb::QueryFilter filter;
  if (context.object_id >= 0) filter.ObjectIds.insert(context.object_id);
  const str_t display_field = context.layer->GetDisplayField();
  filter.SubFields.insert(display_field);
  filter.SubFields.insert(fc.OIDFieldName());
  gdb::CursorRef cursor(&fc, fc.OpenCursor(&filter));
  if (!cursor || !cursor->Reset() || !cursor->MoveNext()) return;
  const int32_t index = cursor->FieldIndex(display_field);
  if (index < 0) return;
  qzd::qzd_variant_t value;
  cursor->GetValue(index, value);
  env.display_value = plain_text(value);
}

}  // namespace

void script_prepare_env(const ScriptContext& context, ScriptEnv& env, const str_t& language, const str_t& locale) {
  env.output = str_t(u" ");
  env.map = context.map;
  env.map_extent = context.map != nullptr ? context.map->GetFullExtent() : sunvex::bbox_t{};
  env.attachments = context.attachments;
  if (context.layer != nullptr) {
    env.layer = context.layer;
    if (gdb::FeatureClass* fc = context.layer->GetFeatureClass()) {
      env.table_name = fc->Name();
      read_values(context, *fc, env);
      read_display_value(context, *fc, env);
    }
  }
  env.language = language;
  env.locale = locale;
}

// ---- engine helpers

namespace engine {

HeapState& heap_state(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<HeapState*>(functions.udata);
}

void charge_work(duk_context* ctx, size_t chars) {
  if (trelmoss_duk_budget_charge(&heap_state(ctx).budget, 1 + static_cast<long>(chars / 64)) != 0)
    (void)duk_range_error(ctx, "execution timeout");
}

void push_u16(duk_context* ctx, std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (char16_t unit : text) {
    const uint32_t c = unit;
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

void push_str(duk_context* ctx, const str_t& text) { push_u16(ctx, text.view()); }

std::u16string from_engine(const char* bytes, size_t length) {
  std::u16string out;
  out.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    const unsigned char b = p[i];
    uint32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < length) {
      c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < length) {
      c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      n = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < length) {
      c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      n = 4;
    }
    i += n;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else if (c <= 0xFFFF) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'\uFFFD';
    }
  }
  return out;
}

str_t to_str(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* bytes = duk_to_lstring(ctx, index, &length);
  return str_t(std::u16string_view(from_engine(bytes, length)));
}

void throw_stop_iteration(duk_context* ctx) {
  duk_get_global_string(ctx, "StopIteration");
  (void)duk_throw(ctx);
  std::abort();  // not reached: the engine throws
}

}  // namespace engine

// ---- the run

namespace {

using engine::HeapState;

constexpr size_t kBlockHeader = 16;  // the size of each block, kept in front of it
constexpr ptrdiff_t kScriptNativeStack = 500000;
// Bytes of allocation charged to the budget as one unit of work.
constexpr size_t kBytesPerWorkUnit = 4096;

// The processor time of the calling thread, in nanoseconds.
long long thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The signal of the budget timer; its handler marks the budget it carries as expired and
// zeroes the executor's countdown, so the next instruction, the next check of a long native
// loop or the next charge stops the script.
int budget_signal() { return SIGRTMIN + 7; }

void on_budget_signal(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code != SI_TIMER) return;  // only our timers carry a budget
  auto* budget = static_cast<trelmoss_duk_budget*>(info->si_value.sival_ptr);
  if (budget == nullptr) return;
  budget->expired = 1;
  if (budget->interrupt_counter != nullptr) *budget->interrupt_counter = 0;
}

bool budget_handler_installed() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_budget_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(budget_signal(), &action, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

namespace engine {

// A one-shot timer on the calling thread's processor clock that fires at the budget's
// deadline, so that the stop does not wait for a check to read the clock: a long native call
// sees it at its next loop check. Where no such timer can be made (or the thread blocks its
// signal) the checks read the clock instead.
class BudgetTimer {
 public:
  BudgetTimer() = default;
  BudgetTimer(const BudgetTimer&) = delete;
  BudgetTimer& operator=(const BudgetTimer&) = delete;
  ~BudgetTimer() { Disarm(); }

  bool Arm(trelmoss_duk_budget* budget) {
    if (!budget_handler_installed()) return false;
    sigset_t current;
    if (pthread_sigmask(SIG_SETMASK, nullptr, &current) != 0 || sigismember(&current, budget_signal()) == 1)
      return false;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = budget_signal();
    event.sigev_value.sival_ptr = budget;
    event._sigev_un._tid = static_cast<pid_t>(::gettid());
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_) != 0) return false;
    armed_ = true;
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(budget->deadline / 1000000000LL);
    at.it_value.tv_nsec = static_cast<long>(budget->deadline % 1000000000LL);
    if (timer_settime(timer_, TIMER_ABSTIME, &at, nullptr) != 0) {
      Disarm();
      return false;
    }
    return true;
  }

  // Deletes the timer and takes a signal it raised that is still pending, so that no handler
  // runs for a budget that is gone.
  void Disarm() {
    if (!armed_) return;
    armed_ = false;
    sigset_t only, previous;
    sigemptyset(&only);
    sigaddset(&only, budget_signal());
    pthread_sigmask(SIG_BLOCK, &only, &previous);
    timer_delete(timer_);
    const timespec now{};
    while (sigtimedwait(&only, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

 private:
  timer_t timer_{};
  bool armed_ = false;
};

}  // namespace engine

namespace {

using engine::BudgetTimer;

// Charges an allocation of `size` bytes: false when the budget is spent (the allocation then
// fails, and the engine's next check stops the script).
bool charge_allocation(HeapState* state, size_t size) {
  return trelmoss_duk_budget_charge(&state->budget, 1 + static_cast<long>(size / kBytesPerWorkUnit)) == 0;
}

// An allocation refused at the heap's limit is retried after a full collection: the clock is
// read at each, so that the retries stop once the budget is spent.
void* refused_at_limit(HeapState* state) {
  (void)trelmoss_duk_budget_charge(&state->budget, TRELMOSS_DUK_WORK_PER_READ);
  return nullptr;
}

// Blocks count with their headers against the heap's limit.
void* heap_alloc(void* udata, duk_size_t size) {
  auto* state = static_cast<HeapState*>(udata);
  if (!charge_allocation(state, size)) return nullptr;
  if (size > state->limit - kBlockHeader || size + kBlockHeader > state->limit - state->used)
    return refused_at_limit(state);
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state->used += size + kBlockHeader;
  ++state->budget.blocks;
  return block + kBlockHeader;
}

void heap_free(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  auto* state = static_cast<HeapState*>(udata);
  unsigned char* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  state->used -= size + kBlockHeader;
  --state->budget.blocks;
  std::free(block);
}

void* heap_realloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return size == 0 ? nullptr : heap_alloc(udata, size);
  if (size == 0) {
    heap_free(udata, ptr);
    return nullptr;
  }
  auto* state = static_cast<HeapState*>(udata);
  if (!charge_allocation(state, size)) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
  size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > state->limit - kBlockHeader || (size > old_size && size - old_size > state->limit - state->used))
    return refused_at_limit(state);
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  state->used = state->used - old_size + size;
  return grown + kBlockHeader;
}

// An error the engine cannot recover from; the heap is abandoned, not destroyed.
struct EngineFatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void heap_fatal(void*, const char* message) { throw EngineFatal(message != nullptr ? message : "fatal"); }

// A native that stopped the script without an error throws this value's stash key.
constexpr const char* kStopKey = "\xFF" "stop";

[[noreturn]] void stop_script(duk_context* ctx) {
  engine::heap_state(ctx).stopped = true;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kStopKey);
  (void)duk_throw(ctx);
  std::abort();
}

void check_stopped(duk_context* ctx) {
  if (engine::heap_state(ctx).stopped) stop_script(ctx);
}

// The arguments' string values joined by single blanks, with a line feed.
str_t joined_arguments(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  str_t text;
  for (duk_idx_t i = 0; i < count; ++i) {
    if (i > 0) text.append(u' ');
    text.append(engine::to_str(ctx, i));
  }
  text.append(u'\n');
  engine::charge_work(ctx, text.length());
  return text;
}

// Appends to the run's output; a run that echoes more than the limit fails.
void append_output(duk_context* ctx, const str_t& text) {
  str_t& output = engine::env_of(ctx).output;
  if (text.length() > kScriptOutputLimit - output.length()) (void)duk_range_error(ctx, "card output too large");
  output.append(text);
}

duk_ret_t native_echo(duk_context* ctx) {
  check_stopped(ctx);
  append_output(ctx, joined_arguments(ctx));
  return 0;
}

duk_ret_t native_print(duk_context* ctx) {
  check_stopped(ctx);
  const str_t text = joined_arguments(ctx);
  ScriptEnv& env = engine::env_of(ctx);
  if (!env.printed && print_box()) {
    env.printed = true;
    // The box's own loop runs on this thread: the time it is open is not the script's.
    trelmoss_duk_budget& budget = engine::heap_state(ctx).budget;
    const long long opened = budget.clock != nullptr ? budget.clock() : 0;
    print_box()(text);
    if (budget.clock != nullptr) budget.deadline += budget.clock() - opened;
  } else if (env.print_logged < kScriptPrintLogLimit) {
    env.print_logged += text.length();
    platform::log_line("script print: " + sunvex::to_utf8_std_string(text.left(kScriptPrintLogLimit)));
  }
  return 0;
}

duk_ret_t native_lang(duk_context* ctx) {
  engine::push_str(ctx, engine::env_of(ctx).language);
  return 1;
}

duk_ret_t native_locale(duk_context* ctx) {
  engine::push_str(ctx, engine::env_of(ctx).locale);
  return 1;
}

duk_ret_t native_include(duk_context* ctx) {
  check_stopped(ctx);
  if (duk_get_top(ctx) != 1) stop_script(ctx);
  str_t name = engine::to_str(ctx, 0);
  name.trim();
  ScriptEnv& env = engine::env_of(ctx);
  if (env.attachments != nullptr) {
    str_t text = env.attachments->LoadAttachmentText(name);
    text.append(u'\n');
    engine::charge_work(ctx, text.length());
    append_output(ctx, text);
  }
  duk_push_true(ctx);
  return 1;
}

duk_ret_t native_throw_error(duk_context* ctx) { return duk_error(ctx, DUK_ERR_ERROR, "This is an error"); }

// The text with &, <, >, " and ' written as character references.
duk_ret_t native_escape_html(duk_context* ctx) {
  const str_t text = duk_get_top(ctx) > 0 ? engine::to_str(ctx, 0) : str_t();
  std::u16string out;
  for (char16_t c : text.view()) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  engine::charge_work(ctx, out.size());
  engine::push_u16(ctx, out);
  return 1;
}

// Natives written in the engine's own terms: the URL tests (the engine's regular
// expressions, case-insensitive, anchored at the end), the debugging natives of older
// engines (harmless), StopIteration and the iteration helper of the for-in rewrite.
constexpr const char* kPrelude = R"JS(
(function (g) {
  'use strict';
  var web = /^\s*((http:\/\/)|(https:\/\/)|(ftp:\/\/)|(file:)|(www.)|(ftp.))[-\w\s;:@&=?$_.+!*',\/|{}%]+$/i;
  var mail = /^\s*(mailto:)?[-\w_.]+@[-\w_.]+\s*$/i;
  var escape = g.escapeHTML;
  var call = Function.prototype.call;
  function define(name, value) {
    Object.defineProperty(g, name, { value: value, writable: true, enumerable: false, configurable: true });
  }
  function isFileLink(s) {
    return s.length >= 3 && (/^[A-Za-z]:\\/.test(s) || s.substr(0, 2) === '\\\\' || s.substr(0, 2) === '.\\');
  }
  define('isURL', function () {
    if (arguments.length !== 1) return false;
    var s = String(arguments[0]);
    return s.indexOf('mailto:') === 0 || web.test(s) || mail.test(s);
  });
  define('isFileLink', function () {
    if (arguments.length !== 1) return false;
    return isFileLink(String(arguments[0]));
  });
  define('toURL', function () {
    if (arguments.length !== 1) return false;
    var s = String(arguments[0]);
    function link(href, text) { return '<a href="' + escape(href) + '">' + escape(text) + '</a>'; }
    var isMailto = s.indexOf('mailto:') === 0;
    if (isMailto || mail.test(s)) {
      var t = isMailto ? s.split('mailto:').join('') : s;
      return link('mailto:' + t, t);
    }
    // Only what can open is a link: web addresses ("www." ones as http addresses); other
    // schemes and file paths are shown as text.
    if (web.test(s)) {
      var t = s.replace(/^\s+/, '');
      if (/^https?:\/\//i.test(t)) return link(t, s);
      if (/^www\./i.test(t)) return link('http://' + t, s);
      return escape(s);
    }
    if (isFileLink(s)) return escape(s);
    return '';
  });
  define('version', function () { return 170; });
  define('trap', function () { return undefined; });
  define('untrap', function () { return undefined; });
  define('stringsAreUtf8', function () { return true; });
  define('clear', function (o) {
    if (arguments.length === 0) o = g;
    if (o === null || (typeof o !== 'object' && typeof o !== 'function')) return undefined;
    Object.getOwnPropertyNames(o).forEach(function (k) { try { delete o[k]; } catch (e) { } });
    return undefined;
  });
  define('intern', function (s) { return String(s); });
  define('clone', function (f) {
    if (typeof f !== 'function') throw new TypeError('clone: not a function');
    return function () { return f.apply(this, arguments); };
  });
  define('seal', function seal(o, deep) {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function')) return undefined;
    Object.seal(o);
    if (deep) Object.getOwnPropertyNames(o).forEach(function (k) { seal(o[k], true); });
    return undefined;
  });
  define('getpda', function () { return []; });
  define('getslx', function (f) { return typeof f === 'function' ? String(f).split('\n').length : 0; });
  define('toint32', function (v) { return v | 0; });
  function StopIterationType() { }
  StopIterationType.prototype.toString = function () { return '[object StopIteration]'; };
  var stop = new StopIterationType();
  Object.defineProperty(g, 'StopIteration', { value: stop, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(g, '__forin', { writable: false, enumerable: false, configurable: false,
    value: function (o, each) {
      if (o !== null && o !== undefined && (typeof o === 'object' || typeof o === 'function')) {
        var f = o.__iterator__;
        if (typeof f === 'function') {
          // Host objects answer every name, "call" included: the engine's own call.
          var it = call.call(f, o, !each);
          return { v: undefined, step: function () {
            try { this.v = it.next(); return true; } catch (e) { if (e === stop) return false; throw e; }
          } };
        }
      }
      var keys = [];
      if (o !== null && o !== undefined) {
        for (var k in o) keys.push(k);
      }
      var i = 0;
      return { v: undefined, step: function () {
        if (i >= keys.length) return false;
        var k = keys[i++];
        this.v = each ? o[k] : k;
        return true;
      } };
    } });
  delete g.Duktape;
})(this);
)JS";

struct NativeSpec {
  const char* name;
  duk_c_function function;
};

constexpr NativeSpec kNatives[] = {
    {"print", native_print},   {"echo", native_echo},       {"lang", native_lang},
    {"locale", native_locale}, {"include", native_include}, {"escapeHTML", native_escape_html},
    {"throwError", native_throw_error},
};

// The error value at the top as the error text: "Error (line, 0): " and the message, cut at
// each line feed; without a line number "Error:" and the message.
void report_error(duk_context* ctx, ScriptEnv& env) {
  // The line in the script: the error's own when the script raised it, else that of the
  // innermost script frame of its stack (a native or a helper raised it).
  int line = 0;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "fileName");
    const bool in_script = duk_is_string(ctx, -1) && std::strcmp(duk_get_string(ctx, -1), "Error") == 0;
    duk_pop(ctx);
    if (in_script) {
      duk_get_prop_string(ctx, -1, "lineNumber");
      if (duk_is_number(ctx, -1)) line = duk_get_int(ctx, -1);
      duk_pop(ctx);
    } else {
      duk_get_prop_string(ctx, -1, "stack");
      if (duk_is_string(ctx, -1)) {
        const std::string_view stack = duk_get_string(ctx, -1);
        const size_t at = stack.find("(Error:");
        if (at != std::string_view::npos) {
          for (size_t i = at + 7; i < stack.size() && stack[i] >= '0' && stack[i] <= '9' && line < 100000000; ++i)
            line = line * 10 + (stack[i] - '0');
        }
      }
      duk_pop(ctx);
    }
  }
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &length);
  const str_t message = str_t(std::u16string_view(engine::from_engine(text, length)));
  str_t prefix;
  if (line != 0) prefix = str_t(u"Error (") + str_t(std::to_string(line).c_str()) + u", 0): ";
  else prefix = u"Error:";
  std::u16string_view rest = message.view();
  for (;;) {
    const size_t feed = rest.find(u'\n');
    env.error.append(prefix);
    if (feed == std::u16string_view::npos) {
      env.error.append(str_t(rest));
      break;
    }
    env.error.append(str_t(rest.substr(0, feed + 1)));
    rest = rest.substr(feed + 1);
  }
}

// Runs inside the engine's protection: everything that may throw a script error.
duk_ret_t run_protected(duk_context* ctx, void* udata) {
  const auto* script = static_cast<const std::string*>(udata);
  duk_push_global_object(ctx);
  for (const NativeSpec& native : kNatives) {
    duk_push_c_function(ctx, native.function, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, native.name);
  }
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_put_prop_string(ctx, -2, kStopKey);
  duk_pop(ctx);
  duk_push_string(ctx, "prelude");
  duk_compile_string_filename(ctx, 0, kPrelude);
  duk_call(ctx, 0);
  duk_pop(ctx);
  engine::register_document_objects(ctx);
  duk_pop(ctx);  // the global object
  // The script's budget runs from here: compiling it, running it.
  HeapState& state = engine::heap_state(ctx);
  const ScriptClock clock = clock_for_runs() != nullptr ? clock_for_runs() : thread_cpu_ns;
  state.budget.work = 0;
  state.budget.deadline = clock() + state.budget_ns;
  state.budget.clock = clock;
  if (clock == thread_cpu_ns && state.timer != nullptr) state.budget.timed = state.timer->Arm(&state.budget) ? 1 : 0;
  duk_push_lstring(ctx, script->data(), script->size());
  duk_push_string(ctx, "Error");
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  duk_pop(ctx);
  return 0;
}

}  // namespace

int script_run(ScriptEnv& env, const str_t& script) {
  engine::HostRecords records;  // freed after the heap
  HeapState state;
  state.records = &records;
  const long budget_us = env.budget_us > 0 ? env.budget_us : default_budget_us();
  // The checks stop the script at seven tenths of its budget, less the time kept back for
  // freeing the blocks its heap holds: the rest is for what comes after the stop (a
  // collection under way, the unwinding and the teardown, which frees every block of a heap
  // of up to 64 MiB one by one).
  state.budget_ns = static_cast<long long>(budget_us) * 700;
  state.budget.clock = nullptr;  // the host's own set-up is not metered
  state.budget.deadline = 0;
  state.budget.work = 0;
  state.budget.spent = 0;
  state.budget.expired = 0;
  state.budget.timed = 0;
  state.budget.teardown = 0;
  state.budget.blocks = 0;
  state.budget.interrupt_counter = nullptr;
  // The engine may use 500000 bytes of native stack below this frame.
  state.budget.stack_low = static_cast<const char*>(__builtin_frame_address(0)) - kScriptNativeStack;
  state.env = &env;
  duk_context* ctx = duk_create_heap(heap_alloc, heap_realloc, heap_free, &state, heap_fatal);
  if (ctx == nullptr) return kScriptFailed;
  std::string bytes;
  {
    // The script in the engine's form.
    duk_push_global_stash(ctx);
    engine::push_str(ctx, script);
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    bytes.assign(text, length);
    duk_pop_2(ctx);
  }
  // After the run the budget stops nothing: reading the error and the heap's finalizers
  // (which free cursors) run unmetered.
  BudgetTimer timer;  // disarmed before the state it points at is gone
  state.timer = &timer;
  auto end_budget = [&state, &timer] {
    timer.Disarm();
    const bool spent = state.budget.spent != 0 || state.budget.expired != 0;
    state.budget.clock = nullptr;
    state.budget.spent = 0;
    return spent;
  };
  try {
    const duk_int_t result = duk_safe_call(ctx, run_protected, &bytes, 0, 1);
    const bool spent = end_budget();
    // A stopped script fails whatever it caught or printed, with the reason as its error.
    if (spent) {
      env.error = str_t(kScriptBudgetError);
    } else if (result != DUK_EXEC_SUCCESS) {
      bool stopped_silently = false;
      if (state.stopped) {
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, kStopKey);
        stopped_silently = duk_strict_equals(ctx, -1, -3) != 0;
        duk_pop_2(ctx);
      }
      if (!stopped_silently) report_error(ctx, env);
    }
  } catch (const EngineFatal& fatal) {
    // The heap cannot be used any more, not even to destroy it.
    env.error.append(str_t(std::u16string_view(engine::from_engine(fatal.what(), std::strlen(fatal.what())))));
    return kScriptFailed;
  }
  // What script objects hold is freed by `records` after the heap: the heap is destroyed
  // without collections or finalizers.
  state.budget.teardown = 1;
  duk_destroy_heap(ctx);
  return env.error.empty() ? kScriptOk : kScriptFailed;
}

bool script_eval(const str_t& text, const ScriptContext& context, int mode, str_t& out) {
  if (mode != 0 && mode != 1) return false;
  ScriptEnv env;
  try {
    script_prepare_env(context, env, script_language(), script_locale());
  } catch (const std::exception& e) {
    out = str_t(e.what());
    return false;
  }
  const str_t script = rewrite_for_in(mode == 1 ? template_to_script(text) : text);
  if (script_run(env, script) != kScriptOk) {
    out = env.error;
    return false;
  }
  out = env.output;
  return true;
}

}  // namespace Pexlor::Cards
