// The fast paths' plumbing of TStream (bytequill/stream.h): how this
// library's readers parse bytes where a stream holds them, its writers lay
// text out in a stream's own buffer, and large reads run on several
// threads. Not for programs of their own, which read and write through
// TStream's own members: it may change in any version. A stream of one's
// own works without overriding any of it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace bq {

class TStream;

namespace detail {

class TStreamFastPaths {
  public:
    // The bytes from the position on that the stream holds in memory
    // already, for a reader that parses them where they lie; empty where it
    // holds none (the next read then fetches more). Valid until the next
    // call on the stream.
    virtual std::span<const uint8_t> Ahead() { return {}; }
    // Moves the position COUNT bytes on, within what Ahead() gave.
    virtual void Pass(int32_t count);

    // Room for at least MINIMUM bytes at the position in the stream's own
    // buffer, for a writer that lays its text out there; empty where the
    // stream offers none or can take no more (the writer then calls
    // Write). Wrote(COUNT) takes the first COUNT bytes laid out there, as
    // a Write of them would.
    virtual std::span<uint8_t> WriteRoom(int32_t) { return {}; }
    virtual void Wrote(int32_t) {}
    // Whether what is written goes to the system (a file, a pipe), whose
    // writes cost about what making the text does: a long record write is
    // then made in parts on other threads while this one writes.
    virtual bool WritesToSystem() const { return false; }

    // A stream of its own that reads the same bytes from FIRST up to END,
    // its size, for a reader on another thread; several may be read at
    // once while this stream stands still. Null where the stream cannot
    // give one (the base stream; one that writes, or reads no regular file).
    virtual std::unique_ptr<TStream> Section(int64_t first, int64_t end);

  protected:
    ~TStreamFastPaths() = default;
};

}  // namespace detail
}  // namespace bq
