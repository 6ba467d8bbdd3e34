// The replacing stream's life, the same on every system; each system's
// steps (platform/replacing_steps.h) do the work.
#include "platform/replacing_file_stream.h"

#include <utility>

#include "platform/replacing_steps.h"

namespace bq {

TReplacingFileStream::TReplacingFileStream(const std::string& fileName, bool sync,
                                           TCopyProgress copyProgress,
                                           std::function<void()> waiting, int waitSeconds,
                                           bool handleSignals)
    : TReplacingFileStream(
          TReplacingSteps::MakePlan({fileName, sync, std::move(copyProgress), std::move(waiting),
                                     waitSeconds, handleSignals})) {}

// The base is built first, while PLAN still holds the plan that Descriptor reads. FPlan then takes
// it over, and FLeftovers, declared after FPlan, must read it from there.
TReplacingFileStream::TReplacingFileStream(TPlanPointer plan)
    : THandleStream(TReplacingSteps::Descriptor(*plan), true),
      FPlan(std::move(plan)),
      FLeftovers(TReplacingSteps::TakeLeftovers(*FPlan)) {}

// Closed here and not left to the base's destructor, which runs only after FPlan is gone: Discard
// needs both a closed stream and a living plan.
TReplacingFileStream::~TReplacingFileStream() {
    Close();
    TReplacingSteps::Discard(*FPlan);
}

bool TReplacingFileStream::Commit() {
    // An earlier write error makes Flush() false too, so incomplete content is never put in place.
    return Flush() && TReplacingSteps::PutInPlace(*this, *FPlan);
}

TWriteFailure TReplacingFileStream::Failure() const {
    return TReplacingSteps::Failure(*FPlan, LastError());
}

}  // namespace bq
