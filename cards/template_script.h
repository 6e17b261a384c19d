// Card templates into scripts.
//
// A card template is HTML with script between "<%" and "%>". `template_to_script` turns it
// into one script in which every piece of text becomes a call of `echo`:
//   - the template is split into lines at CR LF, at a lone CR and at a lone LF alike, and
//     empty lines are dropped (blank lines vanish);
//   - in text, a piece up to "<%" becomes  echo('piece');  with every apostrophe written
//     as \' (nothing else is escaped, so a backslash starts an escape sequence of the
//     script); the rest of a line becomes  echo('rest\r\n');  and CR LF;
//   - in code, everything up to "%>" is copied; the rest of a line is copied with CR LF.
// The mode is carried from line to line, so a block may span lines, and a line that ends
// right after "%>" still echoes the escaped CR LF.
//
// `rewrite_for_in` then makes the iteration of older scripts run on an ES5 engine:
// `for ([var] x in e)` and `for each ([var] x in e)` become loops over `__forin(e, each)`,
// a helper the script host defines, which walks the host's lists, bags and cursors through
// their `__iterator__` and `next` and ordinary objects as before (keys, or values for
// `for each`). Strings, comments and regular expressions are skipped; C-style `for (;;)`
// loops are left alone.
#pragma once

#include "core/str.h"

namespace Pexlor::Cards {

sunvex::str_t template_to_script(const sunvex::str_t& template_text);

// The script text with every for-in and for-each header rewritten (see above).
sunvex::str_t rewrite_for_in(const sunvex::str_t& script);

}  // namespace Pexlor::Cards
