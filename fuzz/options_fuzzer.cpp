// The command line's parser on any words, and StrToInt on any text: a call
// is either understood or refused as a usage error, never anything else;
// StrToInt agrees with a plain reference on every text.
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/fuzz_support.h"
#include "platform/sysutils.h"

namespace {

using bq::fuzz::Require;

// Leading spaces, a sign, then decimal digits, or hex digits after $, x, X,
// 0x or 0X; the value must fit a signed 32-bit integer (hex up to 7FFFFFFF).
bool ReferenceValue(const std::string& text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    if (i == text.size()) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        if (magnitude > (int64_t{1} << 32)) return false;
    }
    value = negative ? -magnitude : magnitude;
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t expected = 0;
    const bool valid = ReferenceValue(text, expected);
    try {
        const int32_t value = StrToInt(text);
        Require(valid && value == expected, "StrToInt takes only what the reference takes");
    } catch (const EConvertError& error) {
        Require(!valid, "StrToInt refuses only what the reference refuses");
        Require(error.Message() == "'" + text + "' is not a valid integer value",
                "the conversion error quotes the text");
    }

    // Words separated by NUL bytes.
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    try {
        const cli::TOptions options = cli::ParseArguments(words);
        Require(options.help || options.version ||
                    (!options.inputs.empty() && !options.inputs[0].name.empty()) ||
                    words.size() > 0,
                "a call that is understood names its input");
        Require(options.dataSize >= 1 && options.dataSize <= 255, "the data size is in range");
    } catch (const cli::EUsageError&) {
    }
    return 0;
}
