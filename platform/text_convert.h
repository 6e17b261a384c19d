// Text conversion at the boundaries with the operating system and libraries.
//
// UTF-8 <-> UTF-16 with full surrogate-pair handling. Ill-formed input (bad lead or
// continuation bytes, overlong forms, surrogates encoded in UTF-8, code points above
// U+10FFFF, lone surrogates in UTF-16) becomes U+FFFD, one per maximal bad subsequence.
// This is not the engine's own per-unit codec for stored texts, which has its own rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8_to_utf16(std::string_view utf8);
// The same into `out`, replacing its content (its room is kept for the next text).
void utf8_to_utf16(std::string_view utf8, std::u16string& out);
std::string utf16_to_utf8(std::u16string_view utf16);
// The same for a text that must convert exactly (a file name): nothing when it holds a lone
// surrogate, which the conversion above would replace.
std::optional<std::string> utf16_to_utf8_exact(std::u16string_view utf16);
// Text of unknown encoding (a .dbf without a code page mark): UTF-8 when all of it is
// well-formed UTF-8, else each byte one Latin-1 character.
std::u16string utf8_or_latin1_to_utf16(std::string_view text);

}  // namespace platform
