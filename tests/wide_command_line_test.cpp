// Tests for turning the wide command line of Windows into the text the program reads.
#include "app/wide_command_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"

namespace {

/// A wide text and what a conversion makes of it.
struct WideCase {
    const char* what;
    std::wstring wide;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const WideCase& c) {
    return out << c.what;
}

/// Names each case of a table by its `what`.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.what;
}

/// A single UTF-16 code unit, which no string literal may hold alone when it is a surrogate.
std::wstring unit(char16_t value) {
    return {static_cast<wchar_t>(value)};
}

constexpr char16_t highSurrogate = 0xD83D;
constexpr char16_t lowSurrogate = 0xDE00;
/// The first and the last unit of each half of the surrogates.
constexpr char16_t firstHighSurrogate = 0xD800;
constexpr char16_t lastHighSurrogate = 0xDBFF;
constexpr char16_t firstLowSurrogate = 0xDC00;
constexpr char16_t lastLowSurrogate = 0xDFFF;
/// U+1F600, which UTF-16 writes as `highSurrogate` and `lowSurrogate`, in UTF-8.
constexpr std::string_view pairInUtf8 = "\xF0\x9F\x98\x80";
/// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view replacementInUtf8 = "\xEF\xBF\xBD";

class Utf8FromWideText : public testing::TestWithParam<WideCase> {};

TEST_P(Utf8FromWideText, GivesTheBytesOfUtf8) {
    EXPECT_EQ(utf8FromWide(GetParam().wide), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8FromWideText, testing::Values(
    WideCase{"ascii", L" +60\t", " +60\t"},
    WideCase{"empty", L"", ""},
    // The largest code point of each length, and the first of the next (the first of four
    // bytes, U+10000, is the first surrogate pair, below).
    WideCase{"lastOfOneByte", L"\u007F", "\x7F"},
    WideCase{"firstOfTwoBytes", L"\u0080", "\xC2\x80"},
    WideCase{"lastOfTwoBytes", L"\u07FF", "\xDF\xBF"},
    WideCase{"firstOfThreeBytes", L"\u0800", "\xE0\xA0\x80"},
    WideCase{"lastOfThreeBytes", L"\uFFFF", "\xEF\xBF\xBF"},
    // The units just outside the surrogates are characters of their own.
    WideCase{"lastBeforeSurrogates", L"\uD7FF", "\xED\x9F\xBF"},
    WideCase{"firstAfterSurrogates", L"\uE000", "\xEE\x80\x80"},
    WideCase{"fullwidthDigits", L"\uFF16\uFF10", "\xEF\xBC\x96\xEF\xBC\x90"},
    WideCase{"arabicIndicDigits", L"\u0666\u0660", "\xD9\xA6\xD9\xA0"},
    WideCase{"euroAfterDigits", L"60\u20AC", "60\xE2\x82\xAC"},
    // Surrogates: a pair is one character of four bytes, the last one included; one alone,
    // or a pair in the wrong order, is a replacement character each.
    WideCase{"surrogatePair", unit(highSurrogate) + unit(lowSurrogate), std::string(pairInUtf8)},
    WideCase{"firstOfFourBytes", unit(firstHighSurrogate) + unit(firstLowSurrogate), "\xF0\x90\x80\x80"},
    WideCase{"lastCodePoint", unit(lastHighSurrogate) + unit(lastLowSurrogate), "\xF4\x8F\xBF\xBF"},
    WideCase{"highAtTheEnd", L"6" + unit(highSurrogate), "6" + std::string(replacementInUtf8)},
    WideCase{"highBeforeDigit", unit(highSurrogate) + L"6", std::string(replacementInUtf8) + "6"},
    WideCase{"highBeforeHigh", unit(highSurrogate) + unit(highSurrogate) + unit(lowSurrogate),
             std::string(replacementInUtf8) + std::string(pairInUtf8)},
    WideCase{"lowAlone", unit(lowSurrogate), std::string(replacementInUtf8)},
    WideCase{"lowBeforeLow", unit(lowSurrogate) + unit(lowSurrogate),
             std::string(replacementInUtf8) + std::string(replacementInUtf8)},
    WideCase{"pairReversed", unit(lowSurrogate) + unit(highSurrogate),
             std::string(replacementInUtf8) + std::string(replacementInUtf8)},
    // The edges of each half: a high one is followed by a low one, not by the last high one
    // or the first unit after the surrogates; a low one, the first and the last, pairs with
    // nothing that follows it.
    WideCase{"firstHighAtTheEnd", unit(firstHighSurrogate), std::string(replacementInUtf8)},
    WideCase{"lastHighAtTheEnd", unit(lastHighSurrogate), std::string(replacementInUtf8)},
    WideCase{"firstHighBeforeLastHigh", unit(firstHighSurrogate) + unit(lastHighSurrogate),
             std::string(replacementInUtf8) + std::string(replacementInUtf8)},
    WideCase{"lastHighBeforeFirstAfter", unit(lastHighSurrogate) + L"\uE000",
             std::string(replacementInUtf8) + "\xEE\x80\x80"},
    WideCase{"firstLowBeforeFirstLow", unit(firstLowSurrogate) + unit(firstLowSurrogate),
             std::string(replacementInUtf8) + std::string(replacementInUtf8)},
    WideCase{"lastLowBeforeLastLow", unit(lastLowSurrogate) + unit(lastLowSurrogate),
             std::string(replacementInUtf8) + std::string(replacementInUtf8)}),
    caseName<WideCase>);

// A buffer of exactly the text's length, with no terminator after it, so that AddressSanitizer
// sees a read past its end, which a std::wstring's terminating zero would hide.
TEST(Utf8FromWide, StopsAtTheEndOfAnUnterminatedBuffer) {
    const std::vector<wchar_t> buffer{L'6', static_cast<wchar_t>(highSurrogate)};
    const std::wstring_view text(buffer.data(), buffer.size());
    EXPECT_EQ(utf8FromWide(text), "6" + std::string(replacementInUtf8));
    EXPECT_EQ(asciiFromWide(text), "6?");
}

TEST(Utf8FromWide, NoUnitOutsideAsciiGivesAnAsciiByte) {
    constexpr char32_t lastAscii = 0x7F;
    constexpr char32_t lastUnit = 0xFFFF;
    constexpr unsigned char firstNonAsciiByte = 0x80;
    for (char32_t value = lastAscii + 1; value <= lastUnit; ++value) {
        const std::string bytes = utf8FromWide(unit(static_cast<char16_t>(value)));
        for (const char byte : bytes) {
            ASSERT_GE(static_cast<unsigned char>(byte), firstNonAsciiByte) << "unit " << static_cast<std::uint32_t>(value);
        }
    }
}

// Where wchar_t has 32 bits (not on Windows, whose wchar_t is a UTF-16 code unit), an
// element may be a whole code point, or none at all.
TEST(Utf8FromWide, ReadsAWideElementAsItsCodePoint) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        GTEST_SKIP() << "wchar_t is a UTF-16 code unit here";
    } else {
        constexpr wchar_t emoji = 0x1F600;
        constexpr wchar_t beyondUnicode = 0x110000;
        EXPECT_EQ(utf8FromWide(std::wstring(1, emoji)), pairInUtf8);
        EXPECT_EQ(utf8FromWide(std::wstring(1, beyondUnicode)), replacementInUtf8);
        EXPECT_EQ(utf8FromWide(std::wstring(1, static_cast<wchar_t>(-1))), replacementInUtf8);
    }
}

class AsciiFromWideText : public testing::TestWithParam<WideCase> {};

TEST_P(AsciiFromWideText, ShowsEachOtherCharacterAsAQuestionMark) {
    EXPECT_EQ(asciiFromWide(GetParam().wide), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AsciiFromWideText, testing::Values(
    WideCase{"ascii", L"Z:\\bin\\queuesim.exe", "Z:\\bin\\queuesim.exe"},
    WideCase{"controlCharacters", L"\u0001\u007F", "\x01\x7F"},
    WideCase{"latinAndFullwidth", L"sim-\u00E9\uFF16.exe", "sim-??.exe"},
    WideCase{"surrogatePair", L"a" + unit(highSurrogate) + unit(lowSurrogate) + L"b", "a?b"},
    WideCase{"loneSurrogates", unit(lowSurrogate) + unit(highSurrogate), "??"}),
    caseName<WideCase>);

#ifdef _WIN32
/// A Windows code page and what `textInCodePage` makes of `codePageName` in it.
struct CodePageCase {
    const char* what;
    unsigned int codePage;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const CodePageCase& c) {
    return out << c.what;
}

/// A name with a Latin letter that some code pages have, a fullwidth digit, which best fit
/// would write as the ASCII digit, and U+1F600, which UTF-16 writes as a surrogate pair.
constexpr std::wstring_view codePageName = L"sim-\u00E9\uFF16\U0001F600";

class TextInCodePage : public testing::TestWithParam<CodePageCase> {};

TEST_P(TextInCodePage, WritesWhatTheCodePageLacksAsAQuestionMark) {
    EXPECT_EQ(textInCodePage(codePageName, GetParam().codePage), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TextInCodePage, testing::Values(
    CodePageCase{"windows1252", 1252, "sim-\xE9??"},
    CodePageCase{"oem437", 437, "sim-\x82??"},
    // Shift-JIS has the fullwidth digit, in two bytes, and neither the Latin letter nor the emoji.
    CodePageCase{"shiftJis", 932, "sim-?\x82\x55?"},
    CodePageCase{"utf8", 65001, "sim-\xC3\xA9\xEF\xBC\x96\xF0\x9F\x98\x80"},
    // ISO-2022-JP, which Windows converts to only with best fit.
    CodePageCase{"iso2022Jp", 50220, "sim-???"}),
    caseName<CodePageCase>);

TEST(TextInCodePage, WritesALoneSurrogateAsOneQuestionMark) {
    EXPECT_EQ(textInCodePage(unit(lowSurrogate) + L"6" + unit(highSurrogate), 1252), "?6?");
}
#endif

/// A wide argument and the duration read from it.
struct ArgumentCase {
    const char* what;
    std::wstring_view argument;
    std::optional<std::int32_t> expected;
};

std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) {
    return out << c.what;
}

class WideArgument : public testing::TestWithParam<ArgumentCase> {};

// What a Windows user types is read as the same text typed on Linux: no digit, sign or
// white space outside ASCII counts as one.
TEST_P(WideArgument, IsReadAsOnLinux) {
    const std::string argument = utf8FromWide(GetParam().argument);
    const std::array<const char*, 3> argv{"queuesim", argument.c_str(), nullptr};
    EXPECT_EQ(parseDuration(2, argv.data()), GetParam().expected);
}

constexpr std::optional<std::int32_t> rejected = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Table, WideArgument, testing::Values(
    ArgumentCase{"asciiDigits", L"60", 60},
    ArgumentCase{"spaceAndPlus", L" +60", 60},
    ArgumentCase{"euroAfterDigits", L"60\u20AC", 60},
    ArgumentCase{"fullwidthAfterDigits", L"60\uFF10", 60},
    ArgumentCase{"fullwidthDigits", L"\uFF16\uFF10", rejected},
    ArgumentCase{"fullwidthPlus", L"\uFF0B60", rejected},
    ArgumentCase{"fullwidthMinus", L"\uFF0D60", rejected},
    ArgumentCase{"arabicIndicDigits", L"\u0666\u0660", rejected},
    ArgumentCase{"noBreakSpace", L"\u00A060", rejected},
    ArgumentCase{"ideographicSpace", L"\u300060", rejected},
    ArgumentCase{"superscriptDigits", L"\u00B9\u00B2\u00B3", rejected}),
    caseName<ArgumentCase>);

}  // namespace
