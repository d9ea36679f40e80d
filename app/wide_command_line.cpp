// Turning the wide (UTF-16) command line of Windows into the narrow text the program reads and writes.
#include "app/wide_command_line.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

constexpr char32_t replacementCharacter = U'\uFFFD';
constexpr char32_t highSurrogateFirst = 0xD800;
constexpr char32_t lowSurrogateFirst = 0xDC00;
constexpr char32_t surrogateLast = 0xDFFF;
constexpr char32_t lastCodePoint = 0x10FFFF;
constexpr char32_t lastAscii = 0x7F;

/// The character that starts at `text[at]`, read as `utf8FromWide` says; advances `at`
/// past it (by one element, or two for a surrogate pair). `at` must be inside `text`.
char32_t nextCharacter(std::wstring_view text, std::size_t& at) {
    // Through the unsigned type of the same width, so that a negative element (where
    // wchar_t is signed) is beyond every code point rather than sign-extended into one.
    const auto unit = [&text](std::size_t i) {
        return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    };
    const char32_t first = unit(at++);
    if (first < highSurrogateFirst || (first > surrogateLast && first <= lastCodePoint)) {
        return first;
    }
    if (first < lowSurrogateFirst && at < text.size()) {
        const char32_t second = unit(at);
        if (second >= lowSurrogateFirst && second <= surrogateLast) {
            ++at;
            constexpr char32_t surrogateBits = 10;
            constexpr char32_t firstSupplementary = 0x10000;
            return firstSupplementary + ((first - highSurrogateFirst) << surrogateBits) + (second - lowSurrogateFirst);
        }
    }
    return replacementCharacter;
}

/// Appends `character`, a code point that is no surrogate, to `out` in UTF-8: one byte for
/// ASCII, otherwise a leading byte and one to three continuation bytes of six bits each.
void appendUtf8(std::string& out, char32_t character) {
    constexpr int continuationBits = 6;
    constexpr char32_t continuationMarker = 0x80;
    constexpr char32_t continuationMask = 0x3F;
    // The largest code point of two and of three bytes, and the leading byte's marker of
    // each number of continuation bytes.
    constexpr char32_t lastOfTwoBytes = 0x7FF;
    constexpr char32_t lastOfThreeBytes = 0xFFFF;
    constexpr std::array<char32_t, 4> leadingMarkers{0x00, 0xC0, 0xE0, 0xF0};
    const auto append = [&out](char32_t byte) { out += static_cast<char>(static_cast<unsigned char>(byte)); };
    if (character <= lastAscii) {
        append(character);
        return;
    }
    const int continuations = character <= lastOfTwoBytes ? 1 : character <= lastOfThreeBytes ? 2 : 3;
    append(leadingMarkers[static_cast<std::size_t>(continuations)] | (character >> (continuations * continuationBits)));
    for (int shift = (continuations - 1) * continuationBits; shift >= 0; shift -= continuationBits) {
        append(continuationMarker | ((character >> shift) & continuationMask));
    }
}

}  // namespace

std::string utf8FromWide(std::wstring_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        appendUtf8(out, nextCharacter(text, at));
    }
    return out;
}

std::string asciiFromWide(std::wstring_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t character = nextCharacter(text, at);
        out += character <= lastAscii ? static_cast<char>(character) : unshownCharacter;
    }
    return out;
}

#ifdef _WIN32
std::string textInCodePage(std::wstring_view text, unsigned int codePage) {
    if (codePage == CP_UTF8) {
        return utf8FromWide(text);
    }
    // One character at a time, so that a character the code page lacks is one
    // `unshownCharacter` even where UTF-16 writes it in two units, as a surrogate pair.
    constexpr std::size_t characterBytesLimit = 8;
    const std::array<char, 2> unshown{unshownCharacter, '\0'};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        nextCharacter(text, at);
        const std::wstring_view character = text.substr(start, at - start);
        std::array<char, characterBytesLimit> bytes{};
        BOOL unshownUsed = FALSE;
        const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, character.data(), static_cast<int>(character.size()),
                                             bytes.data(), static_cast<int>(bytes.size()), unshown.data(), &unshownUsed);
        if (size <= 0) {
            return asciiFromWide(text);
        }
        if (unshownUsed != FALSE) {
            out += unshownCharacter;
        } else {
            out.append(bytes.data(), static_cast<std::size_t>(size));
        }
    }
    return out;
}

std::string consoleFromWide(std::wstring_view text) {
    const UINT consoleCodePage = GetConsoleOutputCP();
    return textInCodePage(text, consoleCodePage != 0 ? consoleCodePage : GetACP());
}
#endif
