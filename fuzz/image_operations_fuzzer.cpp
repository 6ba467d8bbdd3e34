// Any series of stores, merges, crops, exclusions, fills, pads, swaps and
// moves leaves the sparse image holding exactly the bytes that a plain map
// of address to byte holds after the same series. The input is read as a
// program of one-byte commands with their operands; addresses lie in small
// windows at 0, at 0x08000000 and at the top of the address space, so that
// ranges meet, touch and reach 0xFFFFFFFF.
#include <map>

#include "bytequill/image_operations.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;
using TModel = std::map<int64_t, uint8_t>;

// Hands out the input as operands, from front to back. Past the end Byte gives 0 and does not
// advance, so a command cut short still gets all its operands, and the caller's loop ends through
// More.
class TProgram {
  public:
    TProgram(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    bool More() const { return FAt < FSize; }
    uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    // An address in one of three windows of 8 KiB.
    int64_t Address() {
        const uint8_t window = Byte() % 3;
        // Eight bits from one byte and the upper five of another make a 13-bit offset, 0 to
        // 0x1FFF, which is exactly one window.
        const int64_t offset = (int64_t{Byte()} << 5 | Byte() >> 3) & 0x1FFF;
        const int64_t base = window == 0   ? 0
                             : window == 1 ? 0x08000000
                                           : (int64_t{1} << 32) - 0x2000;
        return base + offset;
    }
    // The length is 1 to 200, and a range that would run over the address limit is cut there.
    bq::TAddressRun Range() {
        const int64_t first = Address();
        const int64_t length = 1 + Byte() % 200;
        return {first, std::min(first + length, bq::TSparseImage::kAddressLimit)};
    }

  private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

// Writes the same bytes into the image and the model. An address stored before takes the new byte
// in the model, so the image has to let the later store win too. The count is at most 64, the size
// of the buffer, and stops at the address limit.
void Store(bq::TSparseImage& image, TModel& model, TProgram& program) {
    const int64_t first = program.Address();
    const auto count = static_cast<int32_t>(
        std::min<int64_t>(1 + program.Byte() % 64, bq::TSparseImage::kAddressLimit - first));
    uint8_t bytes[64];
    for (int32_t i = 0; i < count; ++i) {
        bytes[i] = program.Byte();
        model[first + i] = bytes[i];
    }
    image.Store(first, bytes, count);
}

// Equality is shown in two steps: every byte of the image is in the model with the same value,
// then the number of bytes held equals the model's size. The first step alone would let an image
// pass that had lost bytes.
void Expect(bq::TSparseImage& image, const TModel& model) {
    image.Settle();
    int64_t held = 0;
    for (const bq::TSparseImage::TPiece& piece : image.Pieces()) {
        Require(piece.first < piece.end, "no piece is empty");
        for (int64_t address = piece.first; address < piece.end; ++address) {
            const auto found = model.find(address);
            Require(found != model.end(), "the image holds no byte the model lacks");
            Require(piece.bytes[address - piece.first] == found->second,
                    "the image's bytes are the model's");
        }
        held += piece.end - piece.first;
    }
    Require(held == static_cast<int64_t>(model.size()), "the image holds every byte of the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    TProgram program(data, size);
    TSparseImage image;
    TModel model;
    const uint8_t fill = 0xA5;
    // At most 64 commands run, which bounds the work for one input, as the whole image is compared
    // after each of them.
    for (int command = 0; program.More() && command < 64; ++command) {
        switch (program.Byte() % 8) {
            case 0:
                Store(image, model, program);
                break;
            case 1: {
                // A second image merged in by one of the rules.
                TSparseImage later;
                // The second image gets a model of its own, so that the overlap can be counted
                // from the two models before either changes.
                TModel laterModel;
                for (int stores = 1 + program.Byte() % 4; stores > 0; --stores)
                    Store(later, laterModel, program);
                const auto mode = static_cast<TOverlapMode>(program.Byte() % 3);
                TOverlap overlap;
                const bool merged = MergeImage(image, std::move(later), mode, &overlap);
                int64_t both = 0, differing = 0;
                for (const auto& [address, byte] : laterModel) {
                    const auto found = model.find(address);
                    if (found == model.end()) continue;
                    ++both;
                    differing += found->second != byte;
                }
                Require(overlap.bytes == both && overlap.differing == differing,
                        "the overlap counts the bytes both write");
                // Under the Error rule, bytes that both images write with equal values do not
                // stand in the way of the merge.
                Require(merged == (mode != TOverlapMode::Error || differing == 0),
                        "only differing bytes refuse a merge");
                // A refused merge leaves the model as it was. The break leaves only the switch, so
                // the comparison below it still checks that the image is unchanged too.
                if (!merged) break;
                // Only the First rule keeps the byte already there. Under Error a merge that got
                // this far has equal bytes wherever both write, so overwriting them changes
                // nothing.
                for (const auto& [address, byte] : laterModel)
                    if (mode != TOverlapMode::First || !model.contains(address))
                        model[address] = byte;
                break;
            }
            case 2:
            case 3: {
                const bool crop = program.Byte() % 2 == 0;
                // The two ranges may overlap or come in descending order; they are passed on as
                // read.
                const TAddressRun ranges[] = {program.Range(), program.Range()};
                const TCropReport report =
                    crop ? CropImage(image, ranges) : ExcludeFromImage(image, ranges);
                int64_t dropped = 0;
                for (auto at = model.begin(); at != model.end();) {
                    bool inside = false;
                    for (const TAddressRun& range : ranges)
                        inside = inside || (at->first >= range.first && at->first < range.end);
                    // One test serves both commands: a crop drops the bytes outside the ranges, an
                    // exclusion those inside.
                    if (inside != crop) {
                        // erase returns the next entry, so the iterator must not be advanced again
                        // here.
                        at = model.erase(at);
                        ++dropped;
                    } else {
                        ++at;
                    }
                }
                Require(report.dropped == dropped, "a crop counts what it drops");
                break;
            }
            case 4: {
                const TAddressRun range = program.Range();
                int64_t made = 0;
                // emplace leaves an address that already has a byte alone and reports true only
                // for a new one, so just the gaps are filled and counted.
                for (int64_t address = range.first; address < range.end; ++address)
                    made += model.emplace(address, fill).second;
                Require(FillImageRange(image, range, fill) == made, "a fill counts what it makes");
                break;
            }
            case 5: {
                // Up to a few KiB above the lowest byte, or below it.
                const int64_t end = std::min((model.empty() ? 0 : model.begin()->first) +
                                                 static_cast<int8_t>(program.Byte()) * 32,
                                             TSparseImage::kAddressLimit);
                image.Settle();
                int64_t made = 0;
                // Padding starts at the lowest byte held, not at address 0. With that byte at
                // 0x100 and an operand of 2 the end is 0x140, and the gaps from 0x100 to 0x13F are
                // filled. An empty model, or an end at or below the lowest byte, makes nothing.
                if (!model.empty())
                    for (int64_t address = model.begin()->first; address < end; ++address)
                        made += model.emplace(address, fill).second;
                Require(PadImageTo(image, end, fill) == made, "a pad counts what it makes");
                break;
            }
            case 6: {
                const int32_t width = program.Byte() % 2 == 0 ? 2 : 4;
                TModel swapped;
                for (const auto& entry : model) {
                    // Words are aligned to absolute addresses, not to where the data start.
                    // Several bytes of one word build the same result again, which does no harm
                    // because the source model is not changed meanwhile.
                    const int64_t word = entry.first - entry.first % width;
                    for (int64_t k = 0; k < width; ++k) {
                        const auto found = model.find(word + k);
                        // Each byte goes to its mirrored place in the word. With width 4 and a
                        // lone byte at 0x101, that byte moves to 0x102, and 0x100, 0x101 and 0x103
                        // take the fill byte.
                        swapped[word + width - 1 - k] = found == model.end() ? fill : found->second;
                    }
                }
                // A swap loses no byte, so whatever the model grew by is fill: 3 for a lone byte
                // in a word of 4.
                const int64_t filled = static_cast<int64_t>(swapped.size() - model.size());
                Require(SwapImageBytes(image, width, fill).filled == filled,
                        "a swap counts what it fills");
                model = std::move(swapped);
                break;
            }
            case 7: {
                // The offset runs from -12416 to 12319, more than a window's 8 KiB either way, so
                // a move can push data out at both ends of the address space.
                const int64_t offset = static_cast<int8_t>(program.Byte()) * 97;
                // The map is sorted, so its first and last addresses decide for all of them. An
                // empty image can be moved by any offset.
                const bool fits =
                    model.empty() || (model.begin()->first + offset >= 0 &&
                                      model.rbegin()->first + offset < TSparseImage::kAddressLimit);
                Require(MoveImage(image, offset) == fits, "a move refuses only what leaves");
                if (fits && offset != 0) {
                    // The shifted bytes go into a new map, since their new addresses may fall on
                    // entries not yet moved.
                    TModel moved;
                    for (const auto& [address, byte] : model) moved[address + offset] = byte;
                    model = std::move(moved);
                }
                break;
            }
        }
        // Comparing after every command, refused ones included, ties a difference to the command
        // that made it.
        Expect(image, model);
    }
    return 0;
}
