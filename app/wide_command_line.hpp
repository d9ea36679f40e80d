// Turning the wide (UTF-16) command line of Windows into the narrow text the program reads and writes.
#pragma once

#include <string>
#include <string_view>

/// Byte written for a character that the output's encoding has no byte for.
inline constexpr char unshownCharacter = '?';

/// `text` in UTF-8. Each element of `text` is a UTF-16 code unit, as Windows hands the
/// command line to `wmain`; a high surrogate followed by a low one is the character they
/// make, and a surrogate without its partner becomes U+FFFD. Where `wchar_t` is wider than
/// 16 bits, an element above 0xFFFF is the code point itself, and one beyond U+10FFFF (or
/// negative) becomes U+FFFD. Every byte that encodes a character outside ASCII is 0x80 or
/// above, so no such character becomes a digit, a sign or white space.
[[nodiscard]] std::string utf8FromWide(std::wstring_view text);

/// `text` with each of its ASCII characters kept and each other character, read as in
/// `utf8FromWide` (a surrogate pair is one character), written as `unshownCharacter`.
[[nodiscard]] std::string asciiFromWide(std::wstring_view text);

#ifdef _WIN32
/// `text` in the Windows code page `codePage` (UTF-8 for `CP_UTF8`), read as in
/// `utf8FromWide`. Each character that the code page has no bytes for (a surrogate pair is
/// one character, a lone surrogate one too) is written as one `unshownCharacter`, never as
/// a look-alike (no best-fit mapping: a fullwidth digit stays no digit). Where Windows cannot convert to the
/// code page without best fit, or not at all, the result is `asciiFromWide(text)`.
[[nodiscard]] std::string textInCodePage(std::wstring_view text, unsigned int codePage);

/// `text` as `textInCodePage` writes it in the output code page of the program's console,
/// or, when the program has no console, in the system's ANSI code page.
[[nodiscard]] std::string consoleFromWide(std::wstring_view text);
#endif
