// test-label: cards
// The script host: runs, the natives, the error texts, the language pair and the sandbox.

#include "cards/script_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/template_script.h"
#include "platform/app_log.h"
#include "ui/toolkit/script_hooks.h"

namespace {

using namespace Pexlor::Cards;
using sunvex::str_t;

std::u16string u16(const char* s) { return std::u16string(sunvex::string_from_utf8(s).view()); }

struct ScriptResult {
  int result;
  std::u16string output;
  std::u16string error;
};

// Runs plain script text: it skips the template conversion but goes through rewrite_for_in, which
// "for each" loops need before the engine can parse them. A budget of 0 does not mean unlimited,
// since ALongNativeCallIsStoppedInsideIt passes 0 and still expects the budget error.
ScriptResult run_script(const char* script, ::AttachmentTextSource* attachments = nullptr, long budget_us = 0) {
  ScriptEnv env;
  // The output starts with the blank that the expected texts below begin with, and value_of strips
  // it again.
  env.output = str_t(u" ");
  // Language and locale are read anew for each run, so a change of selection shows in the next run
  // without further set-up.
  env.language = script_language();
  env.locale = script_locale();
  env.attachments = attachments;
  env.budget_us = budget_us;
  const int result = script_run(env, rewrite_for_in(sunvex::string_from_utf8(script)));
  // The views point into env, which ends with this function, so the result takes copies.
  return {result, std::u16string(env.output.view()), std::u16string(env.error.view())};
}

// The value of one expression, echoed.
std::u16string value_of(const char* expression) {
  // For 1+1 the script is echo(1+1); and its output " 2\n", which is cut down to "2". A failed run
  // is reported here but does not end the test.
  const ScriptResult run = run_script(("echo(" + std::string(expression) + ");").c_str());
  EXPECT_EQ(run.result, kScriptOk) << testing::PrintToString(run.error);
  // The leading blank from run_script keeps this in range; substr(1) on an empty string would
  // throw.
  std::u16string out = run.output.substr(1);
  // One line feed is removed, the one echo adds, so a line feed belonging to the value itself
  // survives.
  if (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

class Attachments final : public ::AttachmentTextSource {
 public:
  // The name is recorded exactly as received and matched exactly. A name passed on with its
  // surrounding blanks would get an empty text and show up in asked.
  str_t LoadAttachmentText(const str_t& name) override {
    asked.push_back(std::u16string(name.view()));
    return name == u"part.js" ? str_t(u"var included = 1;") : str_t();
  }
  std::vector<std::u16string> asked;
};

TEST(ScriptRun, TemplateOutputStartsWithABlankAndEveryEchoEndsWithALineFeed) {
  str_t out;
  // Mode 1 converts the template first. The three pieces become echo('<b>'), echo(1+1) and
  // echo('</b>\r\n'), each adding its own line feed, which is why the text ends in \r\n\n.
  ASSERT_TRUE(script_eval(str_t(u"<b><%echo(1+1)%></b>"), ScriptContext{}, 1, out)) << testing::PrintToString(std::u16string(out.view()));
  EXPECT_EQ(std::u16string(out.view()), u" <b>\n2\n</b>\r\n\n");
  ASSERT_TRUE(script_eval(str_t(u"It's"), ScriptContext{}, 1, out));
  EXPECT_EQ(std::u16string(out.view()), u" It's\r\n\n");
  // A mode of 2 is refused even for a text that mode 1 would accept.
  EXPECT_FALSE(script_eval(str_t(u"x"), ScriptContext{}, 2, out));
}

TEST(ScriptNatives, EchoJoinsItsArgumentsWithBlanks) {
  EXPECT_EQ(run_script("echo('a', 2);").output, u" a 2\n");
  EXPECT_EQ(run_script("echo();").output, u" \n");
  // The doubled backslashes leave the escapes for the script to decode. The surrogate pair d83d,
  // de00 must come out as the same two UTF-16 units, which is U+1F600.
  EXPECT_EQ(run_script("echo('\\u00e9\\ud83d\\ude00');").output, u" \u00e9\U0001F600\n");
  // A conversion that fails fails the run.
  EXPECT_EQ(run_script("echo({ toString: function () { throw new Error('no'); } });").result, kScriptFailed);
}

TEST(ScriptNatives, UrlTests) {
  struct Case {
    const char* expression;
    const char* expected;
  };
  // Backslashes are unescaped twice, by C++ and then by the script, so eight in the source are the
  // two that begin a server path. A wrong argument count makes these natives return false, whereas
  // include stops the script. For plain words toURL gives an empty text, and for an address with
  // leading blanks it trims the link target but keeps the blanks in the visible text.
  const Case cases[] = {
      {"isURL('WWW.host.org/p')", "true"},
      {"isURL('http://host.org/a?b=c&d')", "true"},
      {"isURL('mailto:')", "true"},
      {"isURL('a.b@c.org')", "true"},
      {"isURL('plain words')", "false"},
      {"isURL()", "false"},
      {"isURL('a', 'b')", "false"},
      {"isFileLink('c:\\\\x')", "true"},
      {"isFileLink('.\\\\x')", "true"},
      {"isFileLink('\\\\\\\\server\\\\x')", "true"},
      {"isFileLink('c:')", "false"},
      {"isFileLink('c:/x')", "false"},
      {"toURL('a@b.c')", "<a href=\"mailto:a@b.c\">a@b.c</a>"},
      {"toURL('mailto:a@b.c')", "<a href=\"mailto:a@b.c\">a@b.c</a>"},
      // Only what can open is a link: "www." addresses as http ones; other schemes and
      // file paths as text.
      {"toURL('www.host.org')", "<a href=\"http://www.host.org\">www.host.org</a>"},
      {"toURL('WWW.Host.org/p?q=1')", "<a href=\"http://WWW.Host.org/p?q=1\">WWW.Host.org/p?q=1</a>"},
      {"toURL('  https://host.org/a')", "<a href=\"https://host.org/a\">  https://host.org/a</a>"},
      {"toURL('ftp://host.org/f')", "ftp://host.org/f"},
      {"toURL('ftp.host.org')", "ftp.host.org"},
      {"toURL('file:///etc/passwd')", "file:///etc/passwd"},
      {"toURL('file:x&y')", "file:x&amp;y"},
      {"toURL('c:\\\\x')", "c:\\x"},
      {"toURL('\\\\\\\\server\\\\x')", "\\\\server\\x"},
      {"toURL('plain words')", ""},
      // The markup is escaped in the address and the text.
      {"toURL('mailto:a\"><b')", "<a href=\"mailto:a&quot;&gt;&lt;b\">a&quot;&gt;&lt;b</a>"},
      {"toURL('http://h/?a=1&b=\\'2')", "<a href=\"http://h/?a=1&amp;b=&#39;2\">http://h/?a=1&amp;b=&#39;2</a>"},
      {"toURL()", "false"},
      {"escapeHTML('A<B & \"C\"')", "A&lt;B &amp; &quot;C&quot;"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.expression), u16(c.expected)) << c.expression;
}

TEST(ScriptNatives, IncludeAppendsTheAttachmentText) {
  Attachments attachments;
  // The blanks and the line feed around the name are trimmed before the source is asked. The
  // attachment is added to the output as text, followed by a line feed as with echo; it is not run
  // as script.
  ScriptResult run = run_script("include('  part.js \\n'); echo('after');", &attachments);
  EXPECT_EQ(run.result, kScriptOk);
  EXPECT_EQ(run.output, u" var included = 1;\nafter\n");
  // This must stop the test on a mismatch, because the next line indexes the first element.
  ASSERT_EQ(attachments.asked.size(), 1u);
  EXPECT_EQ(attachments.asked[0], u"part.js");
  // Without a source nothing is appended.
  EXPECT_EQ(run_script("include('part.js'); echo('x');").output, u" x\n");
  // A wrong argument count stops the script silently; the run succeeds, even when the
  // script tries to catch the stop.
  run = run_script("echo('a'); include(); echo('b');", &attachments);
  EXPECT_EQ(run.result, kScriptOk);
  // What was echoed before the stop is kept, and echo('b') is never reached.
  EXPECT_EQ(run.output, u" a\n");
  EXPECT_EQ(run.error, u"");
  run = run_script("try { include('a', 'b'); } catch (e) { } echo('b');", &attachments);
  EXPECT_EQ(run.result, kScriptOk);
  // Neither the catch block nor the echo after it resumes the script, so just the initial blank is
  // left.
  EXPECT_EQ(run.output, u" ");
}

TEST(ScriptNatives, LanguageAndLocaleFollowTheSelection) {
  // The hook connects the toolkit's selection to the values script_language() and script_locale()
  // hand to run_script.
  script_install_language_hook();
  EXPECT_EQ(value_of("lang()"), u"en");
  EXPECT_EQ(value_of("locale()"), u"en-US");
  Pexlor::UI::script_set_language(str_t(u"ru"));
  Pexlor::UI::script_set_locale(str_t(u"ru-RU"));
  EXPECT_EQ(value_of("lang() + ' ' + locale()"), u"ru ru-RU");
  // The selection outlives a single run, so the starting values are put back and the hook is
  // removed before other tests run.
  Pexlor::UI::script_set_language(str_t(u"en"));
  Pexlor::UI::script_set_locale(str_t(u"en-US"));
  Pexlor::UI::set_script_language_hook(nullptr);
}

TEST(ScriptErrors, ErrorsFailTheRunWithTheirLine) {
  ScriptResult run = run_script("throwError();");
  EXPECT_EQ(run.result, kScriptFailed);
  // The prefix "Error (1, 0): " is 14 characters long; the fifteenth is the first letter of the
  // error's own text.
  EXPECT_EQ(run.error.substr(0, 15), u"Error (1, 0): E") << testing::PrintToString(run.error);
  EXPECT_NE(run.error.find(u"This is an error"), std::u16string::npos);
  run = run_script("var a = 1;\r\nvar b = 2;\r\nvar = ;\r\n");
  EXPECT_EQ(run.result, kScriptFailed);
  EXPECT_EQ(run.error.substr(0, 14), u"Error (3, 0): ") << testing::PrintToString(run.error);
  EXPECT_NE(run.error.find(u"SyntaxError"), std::u16string::npos);
  run = run_script("echo('before'); null.x;");
  EXPECT_EQ(run.result, kScriptFailed);
  EXPECT_NE(run.error.find(u"TypeError"), std::u16string::npos);
  // A thrown value that is no error has no line.
  run = run_script("throw 5;");
  EXPECT_EQ(run.error, u"Error:5");
  // A message with line feeds gets the prefix on every piece.
  run = run_script("throw new Error('a\\nb');");
  // The text "Error: a\nb" is split at the line feed and each piece gets the full prefix, with the
  // same line number.
  EXPECT_EQ(run.error, u"Error (1, 0): Error: a\nError (1, 0): b");
  str_t out;
  // On failure script_eval returns the error text through the same parameter that carries the
  // output on success.
  EXPECT_FALSE(script_eval(str_t(u"<% throwError(); %>"), ScriptContext{}, 1, out));
  EXPECT_NE(std::u16string(out.view()).find(u"This is an error"), std::u16string::npos);
}

TEST(ScriptNatives, DebuggingNativesAreHarmless) {
  EXPECT_EQ(value_of("version()"), u"170");
  EXPECT_EQ(value_of("typeof trap(function () {}, 0, 'x')"), u"undefined");
  EXPECT_EQ(value_of("typeof untrap(function () {})"), u"undefined");
  EXPECT_EQ(value_of("getpda({ a: 1 }).length"), u"0");
  EXPECT_EQ(value_of("stringsAreUtf8()"), u"true");
  // The fraction is dropped and the rest wraps at 2^32: 4294967297 - 4294967296 = 1.
  EXPECT_EQ(value_of("toint32(4294967297.5)"), u"1");
  EXPECT_EQ(value_of("intern(12)"), u"12");
  EXPECT_EQ(value_of("clone(function (a) { return a + 1; })(1)"), u"2");
  // Adding a property to a sealed object is ignored without an error in non-strict code, so o.b
  // reads as undefined.
  EXPECT_EQ(value_of("(function () { var o = { a: 1 }; seal(o); o.b = 2; return o.b; })()"), u"undefined");
  EXPECT_EQ(value_of("(function () { var o = { a: 1, b: 2 }; clear(o); return Object.keys(o).length; })()"), u"0");
  EXPECT_EQ(value_of("getslx(function () {\n}) >= 1"), u"true");
}

TEST(ScriptSandbox, NoModulesFilesOrProcesses) {
  for (const char* name : {"require", "Duktape", "process", "module", "exports", "load", "readFile", "system",
                           "XMLHttpRequest", "print2"}) {
    // typeof on an undeclared name gives "undefined" instead of throwing, so absent names can be
    // checked without failing the run.
    EXPECT_EQ(value_of(("typeof " + std::string(name)).c_str()), u"undefined") << name;
  }
  // Using the absent names, rather than just asking for their type, must fail the run.
  EXPECT_EQ(run_script("Duktape.act(-1);").result, kScriptFailed);
  EXPECT_EQ(run_script("Duktape.modSearch('fs');").result, kScriptFailed);
  EXPECT_EQ(run_script("require('fs');").result, kScriptFailed);
}

TEST(ScriptSandbox, AScriptWithinTheBudgetRunsToItsEnd) {
  // The sum of 0 to 999 is 999 * 1000 / 2 = 499500, so a loop cut short would show a smaller
  // number or nothing.
  EXPECT_EQ(run_script("var n = 0; for (var i = 0; i < 1000; i++) n += i; echo(n);", nullptr, 100000).output, u" 499500\n");
  // Catching errors of its own is no stop.
  EXPECT_EQ(run_script("var n = 0; for (var i = 0; i < 100; i++) { try { null.x; } catch (e) { n++; } } echo(n);").output,
            u" 100\n");
}

// Scripts a map's publisher could write to freeze or exhaust the viewer. Each ends, stopped by
// its processor-time budget or by the heap cap, and fails like a script error: whatever it
// catches, loops over or prints, no card comes of it.
TEST(ScriptSandbox, HostileScriptsAreStoppedAndLeaveNoCard) {
  // The final b makes every attempt fail, and the nested plus signs let forty a's be divided into
  // groups in 2^39 ways, all of which a backtracking matcher would try.
  const std::string backtrack = "/(a+)+$/.test('" + std::string(40, 'a') + "b')";
  // 4294967295 is 2^32 - 1, the greatest length an array can have. The array holds no elements, so
  // the cost lies in a native stepping through the indices.
  const std::string sparse = "var a = []; a.length = 4294967295; ";
  const std::string sparse31 = "var a = []; a.length = 2147483647; ";  // the most some natives take
  struct Case {
    const char* what;
    std::string script;
  };
  // Many cases wrap the work in try and catch because a stop that a script could catch would let
  // its loop carry on. The others spend their time within natives, where few script instructions
  // run.
  const Case cases[] = {
      {"endless loop", "while (true) {}"},
      {"catches the stop and goes on", "for (;;) { try { while (true) {} } catch (e) { } }"},
      {"goes on in finally", "for (;;) { try { while (true) {} } finally { continue; } }"},
      {"catches in a called function", "function f() { try { for (;;) {} } catch (e) { return 1; } } for (;;) f();"},
      {"allocation loop", "var a = []; for (;;) { try { a.push({ n: a.length, s: 'x' + a.length }); } catch (e) { a = []; } }"},
      {"object churn", "for (;;) { var o = { a: [1, 2, 3], b: 'xy' + Math.random() }; }"},
      {"string doubling", "var s = 'x'; for (;;) { try { s = s + s; } catch (e) { s = 'x'; } }"},
      {"backtracking regular expression", backtrack + ";"},
      {"backtracking, caught", "for (;;) { try { " + backtrack + "; } catch (e) { } }"},
      {"recursion that catches its overflow", "function f() { try { f(); } catch (e) { f(); } } f();"},
      {"join over a sparse array", sparse + "a.join(',');"},
      {"indexOf over a sparse array", sparse31 + "a.indexOf(1);"},
      {"forEach over a sparse array", sparse + "a.forEach(function () { });"},
      {"sort of a sparse array", sparse31 + "a[7] = 1; a.sort();"},
      {"reverse of a sparse array", sparse + "a[7] = 1; a.reverse();"},
      {"print in an endless loop", "for (;;) print('x');"},
      {"echo in an endless loop, caught", "for (;;) { try { echo('x'); } catch (e) { } }"},
      {"echo of a long text, caught", "var s = 'x'; for (var i = 0; i < 20; i++) s += s; for (;;) { try { echo(s); } catch (e) { } }"},
      {"JSON of a deep structure, caught", "for (;;) { try { var o = []; for (;;) o = [o, o]; } catch (e) { JSON.stringify(e); } }"},
      {"indexOf in a long text, repeated", "var s = 'a'; for (var i = 0; i < 24; i++) s += s; for (;;) s.indexOf('b');"},
      {"reverse of a long array, repeated", "var a = []; for (var i = 0; i < 1 << 20; i++) a.push(i); for (;;) a.reverse();"},
  };
  // Prints after the first in a run go to the log, so the endless print loop would flood it
  // without this empty sink.
  platform::set_log_sink([](std::string_view) {});
  for (const Case& c : cases) {
    const ScriptResult run = run_script(c.script.c_str(), nullptr, 100000);
    EXPECT_EQ(run.result, kScriptFailed) << c.what;
    // Stopped by the budget or the heap cap, not by a mistake of its own.
    const bool budget = run.error == kScriptBudgetError, heap = run.error.find(u"alloc") != std::u16string::npos;
    // Either limit is accepted, since which one a script meets first can depend on the speed of
    // the machine.
    EXPECT_TRUE(budget || heap) << c.what << ": " << testing::PrintToString(run.error);
  }
  // Through the card's entry, under the default budget: no output to show, only the reason.
  str_t out;
  EXPECT_FALSE(script_eval(str_t(u"<p><% for (;;) { try { while (true) {} } catch (e) { } } %></p>"), ScriptContext{}, 1, out));
  // The <p> was echoed before the loop began, yet the result is exactly the reason, so partial
  // output is dropped on failure.
  EXPECT_EQ(std::u16string(out.view()), std::u16string(kScriptBudgetError));
  platform::set_log_sink(nullptr);
}

// A clock for runs that counts its reads: it reads 0 up to read number `expire_after`, and
// past any deadline from the next read on.
struct CountingClock {
  static inline long long reads = 0;
  static inline long long expire_after = 0;
  // The count goes up before the comparison. With expire_after at 5, reads 1 to 5 return 0 and
  // read 6 returns 2^60.
  static long long now() { return ++reads > expire_after ? (1LL << 60) : 0; }
  // Runs `script` on this clock: the clock reads it made.
  static long long count(const std::string& script, ScriptResult* result = nullptr) {
    reads = 0;
    const ScriptResult run = run_script(script.c_str());
    if (result != nullptr) *result = run;
    return reads;
  }
};

// One long native call checks its budget as it works, so a budget that runs out during the
// call stops the script inside it, not at the next instruction after it: the clock expires
// right after the set-up's last read, and the call is the script's last long work.
TEST(ScriptSandbox, ALongNativeCallIsStoppedInsideIt) {
  struct Case {
    const char* what;
    const char* setup;
    const char* call;
  };
  // Twenty-three doublings give 2^23 = 8388608 letters. None of them is a b, so the searches below
  // have to go through the whole text.
  const char* text = "var s = 'a'; for (var i = 0; i < 23; i++) s += s; ";
  // The array has 32768 elements, all present, and -1 is not among them, so indexOf cannot end
  // early.
  const char* array = "var a = (function () { var a = []; for (var i = 0; i < 1 << 15; i++) a[i] = i; return a; })(); ";
  const Case cases[] = {
      {"indexOf in a long text", text, "s.indexOf('b');"},
      {"lastIndexOf in a long text", text, "s.lastIndexOf('b');"},
      {"replace in a long text", text, "s.replace('b', 'c');"},
      {"split of a long text", text, "s.split('b');"},
      {"indexOf over a long array", array, "a.indexOf(-1);"},
      {"reverse of a long array", array, "a.reverse();"},
      {"join of a long array", array, "a.join('');"},
  };
  script_set_clock(CountingClock::now);
  for (const Case& c : cases) {
    // A limit of 2^62 is never reached, so the next two runs just measure how often the clock is
    // read.
    CountingClock::expire_after = 1LL << 62;
    const std::string setup = std::string(c.setup) + "echo('set up');";
    // Both scripts begin with the same set-up text, so the reads counted for the set-up run tell
    // where the call begins in this one.
    const std::string whole = std::string(c.setup) + c.call + " echo('done');";
    ScriptResult run;
    const long long setup_reads = CountingClock::count(setup, &run);
    // Without a set-up that completes, its read count would be no baseline for the checks that
    // follow.
    ASSERT_EQ(run.result, kScriptOk) << c.what << ": " << testing::PrintToString(run.error);
    // The call reads the clock as it goes.
    EXPECT_GT(CountingClock::count(whole), setup_reads + 1) << c.what;
    // The first read past the set-up's count now reports a time beyond the deadline, which places
    // the expiry in the native call.
    CountingClock::expire_after = setup_reads;
    CountingClock::count(whole, &run);
    EXPECT_EQ(run.result, kScriptFailed) << c.what;
    EXPECT_EQ(run.error, kScriptBudgetError) << c.what;
    // The echo after the call must not have run, so the stop did not wait for a later instruction.
    EXPECT_EQ(run.output.find(u"done"), std::u16string::npos) << c.what;
  }
  // The installed clock would otherwise stay in force for later tests.
  script_set_clock(nullptr);
}

TEST(ScriptSandbox, AnAllocationLoopFailsAtTheHeapCap) {
  // Every string pushed stays reachable from the array, so garbage collection cannot free it. The
  // texts start at 33 characters and roughly double each time, passing 16 million after twenty
  // rounds.
  const ScriptResult run = run_script("var a = []; var s = 'xxxxxxxxxxxxxxxx'; while (true) { s = s + s; a.push(s + 'y'); }",
                             nullptr);
  EXPECT_EQ(run.result, kScriptFailed);
  EXPECT_NE(run.error.find(u"Error"), std::u16string::npos) << testing::PrintToString(run.error);
}

TEST(ScriptSandbox, OutputIsBounded) {
  // Each echo adds 2^22 = 4194304 characters, so few are needed to reach the limit. The large
  // budget keeps time from being what ends the run.
  const ScriptResult run = run_script("var s = 'x'; for (var i = 0; i < 22; i++) s += s; for (;;) echo(s);", nullptr, 60000000);
  EXPECT_EQ(run.result, kScriptFailed);
  EXPECT_NE(run.error.find(u"RangeError: card output too large"), std::u16string::npos) << testing::PrintToString(run.error);
  EXPECT_LE(run.output.size(), static_cast<size_t>(kScriptOutputLimit));
}

TEST(ScriptSandbox, DeepNestingFailsWithoutCrashing) {
  // The five scripts nest in different places: the script parser, the regular expression compiler,
  // the JSON parser, script calls, and a native that calls back into script through toString. Each
  // must end in a RangeError instead of exhausting the native stack.
  for (const std::string& script : {std::string(3000, '(') + "1" + std::string(3000, ')'),
                                    "var r = new RegExp('" + std::string(12000, '(') + std::string(12000, ')') + "');",
                                    "JSON.parse('" + std::string(5000, '[') + std::string(5000, ']') + "');",
                                    std::string("function f(n) { return 1 + f(n + 1); } f(0);"),
                                    std::string("var a = []; a.toString = function () { return String(a); }; String(a);")}) {
    const ScriptResult run = run_script(script.c_str());
    // The label is cut to 40 characters because the generated scripts run to thousands of
    // brackets.
    EXPECT_EQ(run.result, kScriptFailed) << script.substr(0, 40);
    EXPECT_NE(run.error.find(u"RangeError"), std::u16string::npos) << testing::PrintToString(run.error);
  }
}

TEST(ScriptSandbox, PrintShowsOneBoxPerRun) {
  std::vector<std::u16string> boxes;
  std::vector<std::string> lines;
  // Both callbacks capture local vectors by reference, so they have to be removed before this test
  // returns.
  set_script_print_box([&](const str_t& text) { boxes.push_back(std::u16string(text.view())); });
  platform::set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  // Of the 1000 prints the first opens the box and the other 999 become log lines.
  EXPECT_EQ(run_script("for (var i = 0; i < 1000; i++) print('n', i);").result, kScriptOk);
  // The allowance starts afresh with each run, so this print opens a second box and adds no log
  // line.
  EXPECT_EQ(run_script("print('again');").result, kScriptOk);
  platform::set_log_sink(nullptr);
  set_script_print_box(nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], u"n 0\n");
  EXPECT_EQ(boxes[1], u"again\n");
  EXPECT_EQ(lines.size(), 999u);
}

TEST(ScriptIteration, ForInOverOrdinaryObjectsAndStopIteration) {
  EXPECT_EQ(value_of("(function () { var s = ''; for (var k in { a: 1, b: 2 }) s += k; return s; })()"), u"ab");
  // "for each" hands out the values, 1 + 2 + 3 = 6; a plain for-in would have joined the indices.
  EXPECT_EQ(value_of("(function () { var s = 0; for each (var v in [1, 2, 3]) s += v; return s; })()"), u"6");
  EXPECT_EQ(value_of("(function () { var s = ''; for (var k in null) s += k; return s; })()"), u"");
  EXPECT_EQ(value_of("String(StopIteration)"), u"[object StopIteration]");
  // A script object with its own iterator protocol.
  EXPECT_EQ(value_of("(function () { var n = 0; var it = { __iterator__: function () { return { next: function () {"
                     " if (n >= 3) throw StopIteration; return n++; } }; } };"
                     " var s = ''; for (var x in it) s += x; return s; })()"),
            u"012");
}

}  // namespace
