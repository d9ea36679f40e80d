// Fuzz target: every argument string is accepted exactly when it denotes a number from 30 to
// 2147483647 after optional white space and sign, and then as that number.
#include "app/command_line.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool isWhiteSpace(char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The duration `text` should give, worked out from its characters alone.
std::optional<std::int32_t> expectedDuration(std::string_view text) {
    constexpr std::string_view largest = "2147483647";
    constexpr std::int64_t smallest = 30;

    std::size_t at = 0;
    while (at < text.size() && isWhiteSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digitsStart = at;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    if (at == digitsStart) {
        return std::nullopt;
    }
    std::string_view digits = text.substr(digitsStart, at - digitsStart);
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    const bool tooLarge = digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
    if ((negative && !digits.empty()) || tooLarge) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
    }
    if (value < smallest) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The argument is what a process would receive: the bytes up to the first NUL.
    std::string argument(data, data + size);
    argument.resize(std::strlen(argument.c_str()));
    const char* argv[] = {"queuesim", argument.c_str(), nullptr};
    if (parseDuration(2, argv) != expectedDuration(argument)) {
        std::abort();
    }
    return 0;
}
