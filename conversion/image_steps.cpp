/*
 * Runs a list of editing steps on one image, in order, each working on what the steps before it
 * left. An Apply overload for each step type calls the operation and wraps its result as a
 * TStepReport.
 */
#include "bytequill/image_operations.h"

namespace bq {

namespace {

TStepReport Apply(TSparseImage& image, const TCropStep& step, uint8_t /*fill*/) {
    return CropImage(image, step.ranges);
}

TStepReport Apply(TSparseImage& image, const TExcludeStep& step, uint8_t /*fill*/) {
    return ExcludeFromImage(image, step.ranges);
}

TStepReport Apply(TSparseImage& image, const TFillRangeStep& step, uint8_t fill) {
    return TFillReport{FillImageRange(image, step.range, fill)};
}

TStepReport Apply(TSparseImage& image, const TPadToStep& step, uint8_t fill) {
    return TFillReport{PadImageTo(image, step.end, fill)};
}

TStepReport Apply(TSparseImage& image, const TSwapStep& step, uint8_t fill) {
    return SwapImageBytes(image, step.width, fill);
}

TStepReport Apply(TSparseImage& image, const TCheckValueStep& step, uint8_t fill) {
    TCheckValueReport report;
    // The boolean answer can be dropped because the report carries the same outcome in its fault.
    StoreCheckValue(image, step.request, fill, &report);
    return report;
}

TStepReport Apply(TSparseImage& image, const TStampStep& step, uint8_t /*fill*/) {
    return StampImage(image, step.at, step.bytes);
}

}  // namespace

// Only a check value report can say that a step failed; reports of other kinds count as done.
bool StepDone(const TStepReport& report) {
    const auto* check = std::get_if<TCheckValueReport>(&report);
    return check == nullptr || check->fault == TCheckValueFault::None;
}

std::vector<TStepReport> ApplyImageSteps(TSparseImage& image, std::span<const TImageStep> steps,
                                         uint8_t fill) {
    std::vector<TStepReport> reports;
    for (const TImageStep& step : steps) {
        // The step's type selects the overload at compile time, so a new step type needs its own
        // Apply.
        reports.push_back(
            std::visit([&](const auto& kind) { return Apply(image, kind, fill); }, step));
        // The failed step's report stays as the last one, and the changes of earlier steps are not
        // undone. Fewer reports than steps therefore means an early stop, but a failure in the
        // final step shows only through StepDone.
        if (!StepDone(reports.back())) break;
    }
    return reports;
}

}  // namespace bq
