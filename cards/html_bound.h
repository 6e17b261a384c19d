// Bounds on the HTML and CSS that reach the HTML engine.
//
// Documents come from the map (card templates, attachments, the about page's texts), so they
// are outside input. The engine parses, styles and lays out recursively and rebuilds
// formatting elements without a limit: deep nesting overflows the stack, and formatting
// elements left open across many paragraphs (the parser reopens every one of them in each
// new paragraph) grow the tree quadratically. Every document and every style sheet passes one
// scan first, linear in its bytes, that estimates the tree the parser will build and is
// refused when that tree or its style sheets are too big:
//
//   bytes of a document                 `kMaxHtmlTextBytes`
//   element nesting                     `kMaxHtmlNesting` (reopened formatting elements count)
//   elements, reopened ones included    `kMaxHtmlElements`
//   bytes of style sheets of a document `kMaxHtmlStyleBytes` (style elements and imports)
//   nesting of CSS blocks               `kMaxCssNesting` (at-rules such as @media in each other)
//   CSS blocks times elements           `kMaxHtmlStyleWork` (every rule is matched against
//                                       every element)
// Within these a document is laid out in well under a second.
//
// The scan pairs tags the way the parser does closely enough to count no less than the parser
// builds for the shapes that matter: an end tag closes up to its open name; p, li, dt, dd,
// td, th, tr and option close an open sibling of their name; formatting elements (a, b, big,
// code, em, font, i, nobr, s, small, strike, strong, tt, u) closed implicitly stay active and
// are reopened before the next text or element, at most three alike (same name and
// attributes), as the parser keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxHtmlTextBytes = 128u << 10;
inline constexpr int32_t kMaxHtmlNesting = 256;
inline constexpr int32_t kMaxHtmlElements = 20000;
inline constexpr size_t kMaxHtmlStyleBytes = 64u << 10;
inline constexpr int32_t kMaxCssNesting = 16;
inline constexpr int64_t kMaxHtmlStyleWork = 4000000;

// What the scan of a document found: why it is refused (empty when it is within every bound),
// the elements the parser will build and the CSS blocks of its style elements, as far as the
// scan went.
struct HtmlScan {
  std::string refusal;
  int32_t elements = 0;
  int32_t style_blocks = 0;
};
HtmlScan html_scan(std::string_view html);
inline std::string html_refusal(std::string_view html) { return html_scan(html).refusal; }

// Why a style sheet is refused (bytes, nesting); empty when it is within them. `blocks`, when
// given, gets the number of its blocks ("{").
std::string css_refusal(std::string_view css, int32_t* blocks = nullptr);

// True when the markup's element nesting stays within `kMaxHtmlNesting` (the nesting part of
// `html_refusal`).
bool html_nesting_within_bound(std::string_view text);

// The page shown instead of a refused document: the message and the reason.
std::string html_refusal_page(const std::string& reason);
