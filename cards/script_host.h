// The script host: runs card scripts in a fresh, sandboxed duktape heap per run.
//
// A run (`script_run`) builds its own heap and global object, defines the natives below and
// the document objects (cards/script_object_model.h), runs the script and tears everything
// down; nothing of a run survives it but the output or the error text.
//
// The sandbox: no module loading, no file, network or process functions; the heap is held
// to 64 MiB by the run's allocator and every run has a budget of the thread's processor time
// (half a second), charged by the engine's instructions, calls, regular-expression
// backtracking, number conversions, allocations and collections, and watched by a timer on the
// thread's processor clock that marks the deadline as it passes. A spent budget stops the
// script at its next instruction or inside a long native call (the string searches check it
// every 64 KiB, every property read and write checks it), and again at every later check
// until the run has ended, so a script cannot catch the stop and go on; the run fails as on a
// script error.
//
// Natives: version, print, echo, lang, locale, isURL, isFileLink, toURL, include, trap,
// untrap, stringsAreUtf8, throwError, clear, intern, clone, seal, getpda, getslx, toint32,
// and the helper escapeHTML. The debugging natives of older engines keep their names and
// are harmless here: `trap`, `untrap` and `getpda` do nothing, `version` is a constant.
// `print` shows one message box per run; later calls go to the log.
//
// Errors are collected with the prefix "Error (line, 0): " (the engine gives no column);
// any error fails the run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "cards/html_attachment.h"
#include "core/bbox.h"
#include "core/str.h"

class MapObject;
class FeatureLayer;

namespace Pexlor::Cards {

// The input of a run.
struct ScriptContext {
  MapObject* map = nullptr;
  FeatureLayer* layer = nullptr;
  int64_t object_id = -1;  // negative: no current feature
  // Where `include` reads attachments (the panel that will show the card), or null.
  ::AttachmentTextSource* attachments = nullptr;
};

// Names compared without regard to case, as the property bags compare them.
struct NoCaseLess {
  bool operator()(const sunvex::str_t& a, const sunvex::str_t& b) const { return a.compare(b, false) < 0; }
};

// Everything one run reads and writes.
struct ScriptEnv {
  MapObject* map = nullptr;
  FeatureLayer* layer = nullptr;
  sunvex::str_t output;
  sunvex::str_t error;
  sunvex::str_t language;
  sunvex::str_t locale;
  sunvex::str_t table_name;
  // The current feature's display texts by field name (the object-id text also as "OID").
  std::map<sunvex::str_t, sunvex::str_t> values;
  ::AttachmentTextSource* attachments = nullptr;
  sunvex::str_t display_value;
  sunvex::bbox_t map_extent;
  // Processor time the run may take, in microseconds; 0: the default.
  long budget_us = 0;
  bool printed = false;  // a message box was shown in this run
  int print_logged = 0;  // units of `print` text sent to the log in this run
};

// Run results.
inline constexpr int kScriptOk = 0;
inline constexpr int kScriptFailed = -1;
inline constexpr int kScriptNoStandardClasses = -11;

// The default budget: half a second of the thread's processor time.
inline constexpr long kDefaultScriptBudgetUs = 500000;
// The budget of runs whose environment names none (`kDefaultScriptBudgetUs` until changed; at
// least 1 microsecond). Tests and fuzz targets lower it.
void script_set_budget(long microseconds);
// The clock runs are metered by (nanoseconds of processor time). The default (null) is the
// running thread's processor time, with a timer on that clock that fires at the deadline, so
// that even one long native call (a search through a long text, a method over a long array)
// stops there. Tests install a clock of their own to stop scripts at a chosen point; no
// timer runs then and every check reads that clock.
using ScriptClock = long long (*)();
void script_set_clock(ScriptClock clock);
// The text a run's error becomes when its budget stopped it.
inline constexpr char16_t kScriptBudgetError[] = u"Error: the script used up its processor time and was stopped";
// The most text a run may echo (UTF-16 units): beyond it the run fails.
inline constexpr int kScriptOutputLimit = 16 << 20;
// The most text `print` sends to the log in one run (UTF-16 units); the rest is dropped.
inline constexpr int kScriptPrintLogLimit = 64 << 10;
// The heap limit of a run.
inline constexpr size_t kScriptHeapLimit = 0x4000000;

void script_prepare_env(const ScriptContext& context, ScriptEnv& env, const sunvex::str_t& language,
                        const sunvex::str_t& locale);
int script_run(ScriptEnv& env, const sunvex::str_t& script);
// Mode 0: a script; mode 1: a template. True with the output on success, false with the
// error text on failure.
bool script_eval(const sunvex::str_t& text, const ScriptContext& context, int mode, sunvex::str_t& out);

// The process-wide language pair scripts read through `lang` and `locale` ("en", "en-US"
// until a language is selected). The host installs itself as the toolkit's language hook when
// the library is loaded; `script_install_language_hook` installs it again (after a test
// removed it).
void script_set_language(const sunvex::str_t& name);
void script_set_locale(const sunvex::str_t& locale);
sunvex::str_t script_language();
sunvex::str_t script_locale();
void script_install_language_hook();

// Shows the text of `print` (the application installs a message box; without one, or after
// the first box of a run, the text goes to the log). An empty function removes it.
using ScriptPrintBox = std::function<void(const sunvex::str_t& text)>;
void set_script_print_box(ScriptPrintBox box);

}  // namespace Pexlor::Cards
