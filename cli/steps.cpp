/*
 * Runs image operations through the library and turns their reports into summary notes, warnings
 * and entries of the run's record. ApplySteps hands over a whole span at once; CheckStoredValues
 * goes step by step, since each comparison needs the image as the steps before it left it. Both
 * work on the caller's image itself, and both throw when a check value cannot be computed.
 */
#include "cli/steps.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "bytequill/memory_text.h"
#include "cli/messages.h"
#include "cli/report.h"

namespace bq::cli {

std::string ApplySteps(const TOptions& options, std::span<const TStepOption> given,
                       TSparseImage& image) {
    std::vector<TImageStep> steps;
    for (const TStepOption& option : given) steps.push_back(option.step);
    const std::vector<TStepReport> reports = ApplyImageSteps(image, steps, options.fillByte);
    std::string notes;
    // One index ties given[i], steps[i] and reports[i] together, so the order must stay the same
    // in all three.
    for (size_t i = 0; i < reports.size(); ++i) {
        const TStepOption& option = given[i];
        if (options.record && StepDone(reports[i]))
            options.record->AddOperation({option.option, steps[i], reports[i], {}, {}});
        const auto* check = std::get_if<TCheckValueReport>(&reports[i]);
        // Only a check value may be reported as not done: its fault is read through check with no
        // test for null.
        if (!StepDone(reports[i]))
            throw Exception(option.option + ": " + DescribeCheckValueFault(*check) +
                            "; nothing was written");
        // The range's end is exclusive: first 0x100 and end 0x200 are shown as 0x100 to 0x1FF.
        if (check != nullptr && check->gapBytes > 0)
            Warn(option.option + ": " + Counted(check->gapBytes, "gap byte") +
                 " inside its range " + DescribeRange(check->over.first, check->over.end - 1) +
                 (check->gapBytes == 1 ? " was" : " were") + " counted as " +
                 HexByte(options.fillByte));
        if (const auto* swapped = std::get_if<TSwapReport>(&reports[i]);
            swapped && swapped->filled > 0)
            Warn(option.option + "=" + std::to_string(std::get<TSwapStep>(steps[i]).width) + ": " +
                 Counted(swapped->filled, "unwritten byte") +
                 " in partly written words filled with " + HexByte(options.fillByte));
        notes += option.option + " " + DescribeImageStep(steps[i], reports[i]) + "\n";
    }
    return notes;
}

bool ChecksStoredValues(const TOptions& options) {
    return options.info &&
           std::any_of(options.steps.begin(), options.steps.end(), [](const TStepOption& given) {
               return std::holds_alternative<TCheckValueStep>(given.step);
           });
}

int CheckStoredValues(const TOptions& options, TSparseImage& image) {
    bool differs = false;
    for (const TStepOption& given : options.steps) {
        const auto* checkValue = std::get_if<TCheckValueStep>(&given.step);
        if (checkValue == nullptr) {
            ApplyImageSteps(image, {&given.step, 1}, options.fillByte);
            continue;
        }
        const TCheckValueCheck check =
            CheckStoredValue(image, checkValue->request, options.fillByte);
        // A fault ends the run at once, unlike a mere difference, which is noted while later
        // values are still checked.
        if (check.computed.fault != TCheckValueFault::None)
            throw Exception(given.option + ": " + DescribeCheckValueFault(check.computed));
        if (options.record) {
            options.record->AddOperation(
                {given.option, given.step, check.computed, {}, check.Matches()});
        }
        // Drops the two leading dashes, so "--crc" prints as "crc".
        std::cout << "\n"
                  << given.option.substr(2) << ": "
                  << DescribeCheckValueCheck(checkValue->request, check) << "\n"
                  << std::flush;
        differs = differs || !check.Matches();
    }
    return differs ? 1 : 0;
}

}  // namespace bq::cli
