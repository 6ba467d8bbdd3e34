// The steps of a replacing write that each system takes its own way
// (posix/replacing_file_stream.cpp, windows/replacing_file_stream.cpp),
// behind one list, and the parts of the stream that those steps use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/replacing_file_stream.h"

namespace bq {

// What the caller asked of a replacing write.
struct TReplaceRequest {
    std::string fileName;
    bool sync = true;
    TCopyProgress copyProgress{};
    std::function<void()> waiting{};
    int waitSeconds = 30;
    bool handleSignals = true;
};

class TReplacingSteps {
  public:
    using TPlan = TReplacingFileStream::TPlan;

    // Finds the target, takes what earlier writes left behind, and opens
    // the file that the new content goes to (or the target itself, where it
    // is written in place). Raises EFCreateError naming the file.
    static TReplacingFileStream::TPlanPointer MakePlan(TReplaceRequest request);
    // The descriptor that the stream writes to.
    static int Descriptor(const TPlan& plan);
    static std::vector<TLeftover> TakeLeftovers(TPlan& plan);
    // Puts the flushed new content in place; false with the reason recorded
    // in the stream and the plan.
    static bool PutInPlace(TReplacingFileStream& stream, TPlan& plan);
    static TWriteFailure Failure(const TPlan& plan, int error);
    // Once the stream is closed: removes what a write that was not put in
    // place leaves.
    static void Discard(TPlan& plan) noexcept;

    // The stream's own parts that the steps use.
    static int Handle(TReplacingFileStream& stream) { return stream.Handle(); }
    static void RecordError(TReplacingFileStream& stream, int error) { stream.RecordError(error); }
};

}  // namespace bq
