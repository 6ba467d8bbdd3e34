/*
 * Runs a list of edits on one image in the order given, each working on what the step before left.
 * Each step that is started gets its own report, and a report that is not done ends the run.
 * Changes already made to the image are not undone.
 */
#include "bytequill/image_operations.h"

namespace bq {

std::vector<TStepReport> ApplyImageSteps(TSparseImage& image, std::span<const TImageStep> steps,
                                         uint8_t fill) {
    std::vector<TStepReport> reports;
    for (const TImageStep& step : steps) {
        TStepReport& report = reports.emplace_back();
        switch (step.kind) {
            case TImageStep::TKind::Crop:
                report.crop = CropImage(image, step.ranges);
                break;
            case TImageStep::TKind::Exclude:
                report.crop = ExcludeFromImage(image, step.ranges);
                break;
            case TImageStep::TKind::FillRange:
                for (const TAddressRun& range : step.ranges)
                    report.filled += FillImageRange(image, range, fill);
                break;
            case TImageStep::TKind::PadTo:
                report.filled = PadImageTo(image, step.address, fill);
                break;
            case TImageStep::TKind::Swap: {
                const TSwapReport swapped = SwapImageBytes(image, step.width, fill);
                report.filled = swapped.filled;
                report.words = swapped.words;
                break;
            }
            case TImageStep::TKind::Stamp:
                report.stamp = StampImage(image, step.address, step.bytes);
                break;
            case TImageStep::TKind::CheckValue:
                // Only this case assigns done; the others leave it as the report was created.
                report.done = StoreCheckValue(image, step.check, fill, &report.check);
                break;
        }
        // The step that stopped the run has the last report, and the steps after it have none.
        if (!report.done) break;
    }
    return reports;
}

}  // namespace bq
