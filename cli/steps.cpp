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
    for (size_t i = 0; i < reports.size(); ++i) {
        const TStepOption& option = given[i];
        if (options.record && reports[i].done)
            options.record->AddOperation({option.option, steps[i], reports[i], {}, {}});
        if (!reports[i].done)
            throw Exception(option.option + ": " + DescribeCheckValueFault(reports[i].check) +
                            "; nothing was written");
        if (steps[i].kind == TImageStep::TKind::CheckValue && reports[i].check.gapBytes > 0)
            Warn(option.option + ": " + Counted(reports[i].check.gapBytes, "gap byte") +
                 " inside its range " +
                 DescribeRange(reports[i].check.over.first, reports[i].check.over.end - 1) +
                 (reports[i].check.gapBytes == 1 ? " was" : " were") + " counted as " +
                 HexByte(options.fillByte));
        if (steps[i].kind == TImageStep::TKind::Swap && reports[i].filled > 0)
            Warn(option.option + "=" + std::to_string(steps[i].width) + ": " +
                 Counted(reports[i].filled, "unwritten byte") +
                 " in partly written words filled with " + HexByte(options.fillByte));
        notes += option.option + " " + DescribeImageStep(steps[i], reports[i]) + "\n";
    }
    return notes;
}

bool ChecksStoredValues(const TOptions& options) {
    return options.info &&
           std::any_of(options.steps.begin(), options.steps.end(), [](const TStepOption& given) {
               return given.step.kind == TImageStep::TKind::CheckValue;
           });
}

int CheckStoredValues(const TOptions& options, TSparseImage& image) {
    bool differs = false;
    for (const TStepOption& given : options.steps) {
        if (given.step.kind != TImageStep::TKind::CheckValue) {
            ApplyImageSteps(image, {&given.step, 1}, options.fillByte);
            continue;
        }
        const TCheckValueCheck check = CheckStoredValue(image, given.step.check, options.fillByte);
        if (check.computed.fault != TCheckValueFault::None)
            throw Exception(given.option + ": " + DescribeCheckValueFault(check.computed));
        if (options.record) {
            TStepReport found;
            found.check = check.computed;
            options.record->AddOperation({given.option, given.step, found, {}, check.Matches()});
        }
        std::cout << "\n"
                  << given.option.substr(2) << ": "
                  << DescribeCheckValueCheck(given.step.check, check) << "\n"
                  << std::flush;
        differs = differs || !check.Matches();
    }
    return differs ? 1 : 0;
}

}  // namespace bq::cli
