/*
 * Turns text into a 32-bit integer and words failures as messages for people. The write messages
 * nest: CouldNotWriteMessage puts the file's full path before the reason that DescribeWriteFailure
 * assembles, while DescribeLeftover words what became of one file from a stopped write. Nothing
 * here keeps state between calls.
 */
#include "platform/sysutils.h"

#include <limits>
#include <new>

#include "bytequill/errors.h"
#include "bytequill/wording.h"
#include "platform/replacing_file_stream.h"

namespace bq {

namespace {

// The base is checked last, so one set of ranges serves both bases: 'A' counts as 10, which base
// 16 takes and base 10 turns into -1.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    return value < base ? value : -1;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
    const auto fail = [text]() -> int32_t {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    // The sign has been taken by now, so "-$10" gives -16 while "$-10" fails at its minus.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A lone sign or prefix, such as "-" or "0x", ends here just as blank text does.
    if (i == text.size()) return fail();

    // Accumulate the magnitude in 64 bits; one more than INT32_MAX is allowed
    // so that the most negative value can be written.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) return fail();
        magnitude = magnitude * base + digit;
        // Checked after every digit, so the magnitude is at most 2147483648 before the next step
        // and cannot overflow 64 bits, however long the text is.
        if (magnitude > kLimit) return fail();
    }
    // "-$80000000" gives the lowest value, but "$80000000" raises: hex digits do not wrap to
    // negative numbers.
    if (!negative && magnitude == kLimit) return fail();
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace bq

namespace bq {

std::string DescribeWriteFailure(const TWriteFailure& failure) {
    // A held lock or a replaced name takes precedence over the system's error number, which is
    // worded only when neither is set.
    std::string text =
        failure.lockHeld ? "another process holds a lock on \"" + failure.target + "\""
        : failure.nameReplaced
            ? "the name was given to another file during the write, so the output went into a "
              "file that \"" +
                  failure.target + "\" no longer leads to"
            : SysErrorMessage(failure.error);
    if (failure.missingBytes > 0)
        text += "; " + std::to_string(failure.missingBytes) + " more bytes are needed";
    // The backup is named only for an incomplete file, and incomplete wins over oldContentKept.
    if (failure.incomplete) {
        text += "; the file is incomplete";
        if (!failure.backup.empty())
            text += "; its old content is in \"" + ExpandFileName(failure.backup) + "\"";
    } else if (failure.oldContentKept) {
        text += "; the file keeps its old content";
    }
    if (!failure.keptOutput.empty())
        text += "; the new content is in \"" + ExpandFileName(failure.keptOutput) + "\"";
    return text;
}

std::string DescribeLeftover(const TLeftover& leftover) {
    const std::string name = "\"" + ExpandFileName(leftover.name) + "\"";
    if (leftover.removed) return "removed " + name + ", left by a write that was stopped";
    return name +
           " was left by a write that was stopped: it holds a file's old content or a "
           "complete output";
}

std::string CouldNotWriteMessage(std::string_view fileName, const TWriteFailure& failure) {
    return "Could not write \"" + ExpandFileName(fileName) + "\": " + DescribeWriteFailure(failure);
}

std::string CurrentExceptionMessage() {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight this ends the
        // program through std::terminate.
        throw;
    } catch (const Exception& error) {
        return error.Message();
    } catch (const std::bad_alloc&) {
        // Has to come before std::exception, its base class, whose handler would give what()
        // instead of EOutOfMemory's wording.
        return EOutOfMemory().Message();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace bq
