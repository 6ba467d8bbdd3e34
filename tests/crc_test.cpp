// CRCs by the parameter model: the catalogue's check values, the names and
// the parameter lists, and python3-crcmod's values for random models.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "bytequill/crc.h"
#include "tests/test_support.h"

namespace bq {
namespace {

const uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, EachCatalogueModelGivesItsCheckValue) {
    ASSERT_GE(CrcCatalogue().size(), 11u);
    for (const TCrcModel& model : CrcCatalogue()) {
        EXPECT_EQ(ComputeCrc(model, kCheckInput), model.check) << model.name;
        // The same in pieces of every size, the slices and the byte steps mixed.
        std::vector<uint8_t> bytes(1000);
        std::mt19937 random(static_cast<unsigned>(model.width));
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        const uint64_t whole = ComputeCrc(model, bytes);
        TCrc pieces(model);
        for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % 13 + 1)
            pieces.Update(bytes.data() + at, std::min(step, bytes.size() - at));
        EXPECT_EQ(pieces.Value(), whole) << model.name;
        TCrc repeated(model);
        repeated.UpdateRepeated(0xFF, 10000);
        EXPECT_EQ(repeated.Value(), ComputeCrc(model, std::vector<uint8_t>(10000, 0xFF)))
            << model.name;
        // The parameter list of the model is the same model.
        std::ostringstream list;
        list << std::hex << "width=" << std::dec << model.width << std::hex << ",poly=0x"
             << model.poly << ",init=0x" << model.init << ",refin=" << std::boolalpha << model.refin
             << ",refout=" << model.refout << ",xorout=0x" << model.xorout;
        const TParsedCrcModel parsed = ParseCrcModel(list.str());
        ASSERT_EQ(parsed.fault, TCrcModelFault::None) << list.str();
        EXPECT_EQ(parsed.model.check, model.check) << list.str();
    }
}

TEST(Crc, NamesAndParameterLists) {
    const struct {
        const char* text;
        TCrcModelFault fault;
        uint64_t check;
    } cases[] = {
        {"CRC-32", TCrcModelFault::None, 0xCBF43926},
        {"crc-32/iso-hdlc", TCrcModelFault::None, 0xCBF43926},
        {"CRC-32C", TCrcModelFault::None, 0xE3069283},
        {"CRC-16/CCITT-FALSE", TCrcModelFault::None, 0x29B1},
        {"crc-16/modbus", TCrcModelFault::None, 0x4B37},
        {"CRC-64/XZ", TCrcModelFault::None, 0x995DC9BBDF1939FA},
        // CRC-16/IBM-3740's parameters in any order and case; defaults for the rest.
        {"POLY=0x1021,width=16,init=0xffff", TCrcModelFault::None, 0x29B1},
        {"width=16,poly=0x1021", TCrcModelFault::None, 0x31C3},
        {"width=16,poly=4129,refin=true,refout=true", TCrcModelFault::None, 0x2189},
        // CRC-16/CMS: refin and refout differ from the reflected form.
        {"width=16,poly=0x8005,init=0xFFFF,refin=false,refout=false", TCrcModelFault::None, 0xAEE7},
        // CRC-16/GENIBUS inverts at the end.
        {"width=16,poly=0x1021,init=0xFFFF,xorout=0xFFFF", TCrcModelFault::None, 0xD64E},
        {"CRC-16/NOPE", TCrcModelFault::UnknownName, 0},
        {"width=16,poly=0x1021,colour=red", TCrcModelFault::BadParameter, 0},
        {"width=16,width=16,poly=0x1021", TCrcModelFault::BadParameter, 0},
        {"width=16,poly=0x11021", TCrcModelFault::BadValue, 0},
        {"width=16,poly=0x1021,refin=yes", TCrcModelFault::BadValue, 0},
        {"width=16,poly=0xG", TCrcModelFault::BadValue, 0},
        {"width=16,poly=", TCrcModelFault::BadValue, 0},
        {"poly=0x1021", TCrcModelFault::MissingWidth, 0},
        {"width=7,poly=0x1", TCrcModelFault::WidthOutOfRange, 0},
        {"width=65,poly=0x1", TCrcModelFault::WidthOutOfRange, 0},
    };
    for (const auto& c : cases) {
        const TParsedCrcModel parsed = ParseCrcModel(c.text);
        EXPECT_EQ(parsed.fault, c.fault) << c.text;
        if (c.fault == TCrcModelFault::None) {
            EXPECT_EQ(parsed.model.check, c.check) << c.text;
        }
    }
}

// The folding of long inputs, the tables and a bit at a time agree at every
// length around the points where one hands over to the other, from any
// alignment, for reflected and unreflected models of every width.
TEST(Crc, FoldingTablesAndBitsAgreeAtEveryLength) {
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    for (const TCrcModel& model : CrcCatalogue()) {
        const uint64_t mask = model.width == 64 ? ~uint64_t{0} : (uint64_t{1} << model.width) - 1;
        const auto bitwise = [&](const uint8_t* data, size_t count) {
            uint64_t r = model.init;
            for (size_t i = 0; i < count; ++i) {
                uint8_t byte = data[i];
                if (model.refin) {
                    uint8_t reflected = 0;
                    for (int b = 0; b < 8; ++b) reflected |= ((byte >> b) & 1) << (7 - b);
                    byte = reflected;
                }
                for (int b = 7; b >= 0; --b) {
                    const bool top = ((r >> (model.width - 1)) & 1) != (((byte >> b) & 1) != 0);
                    r = (r << 1) & mask;
                    if (top) r ^= model.poly;
                }
            }
            if (model.refout) {
                uint64_t reflected = 0;
                for (int32_t b = 0; b < model.width; ++b)
                    reflected |= ((r >> b) & 1) << (model.width - 1 - b);
                r = reflected;
            }
            return (r ^ model.xorout) & mask;
        };
        for (const size_t length : {size_t{255}, size_t{256}, size_t{257}, size_t{271}, size_t{383},
                                    size_t{4096}, size_t{69999}}) {
            for (const size_t offset : {size_t{0}, size_t{1}}) {
                const uint8_t* data = bytes.data() + offset;
                EXPECT_EQ(ComputeCrc(model, {data, length}), bitwise(data, length))
                    << model.name << " " << length << " from " << offset;
                // A first piece through the tables, the rest folded.
                TCrc split(model);
                split.Update(data, 5);
                split.Update(data + 5, length - 5);
                EXPECT_EQ(split.Value(), bitwise(data, length)) << model.name << " " << length;
            }
        }
    }
}

// Random models of the widths crcmod takes, with refin equal to refout as
// crcmod computes them, over random bytes.
TEST(Crc, RandomModelsAsPythonCrcmodComputesThem) {
    if (std::system("/usr/bin/python3 -c 'import crcmod' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-crcmod (Debian) is needed; scripts/test installs it";
    test::ScratchFolder folder;
    std::mt19937_64 random(11);
    std::string bytes(777, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    test::WriteWholeFile(folder / "data", bytes);
    struct TCase {
        TCrcModel model;
        std::string python;
    };
    std::vector<TCase> cases;
    for (int i = 0; i < 60; ++i) {
        TCrcModel model;
        const int32_t widths[] = {8, 16, 24, 32, 64};
        model.width = widths[i % 5];
        const uint64_t mask = model.width == 64 ? ~uint64_t{0} : (uint64_t{1} << model.width) - 1;
        model.poly = (random() & mask) | 1;  // crcmod wants the lowest term
        model.init = random() & mask;
        model.refin = model.refout = (random() & 1) != 0;
        model.xorout = (random() & 1) != 0 ? random() & mask : 0;
        // crcmod starts from the CRC of nothing: the register reflected for
        // its reflected algorithm, then XOROUT.
        uint64_t start = model.init;
        if (model.refin) {
            uint64_t reflected = 0;
            for (int32_t b = 0; b < model.width; ++b)
                reflected |= ((start >> b) & 1) << (model.width - 1 - b);
            start = reflected;
        }
        start ^= model.xorout;
        std::ostringstream call;
        call << "print(crcmod.mkCrcFun((1 << " << model.width << ") | " << model.poly << ", "
             << start << ", " << (model.refin ? "True" : "False") << ", " << model.xorout
             << ")(data))\n";
        cases.push_back({model, call.str()});
    }
    std::string script =
        "import crcmod\ndata = open('" + (folder / "data").string() + "', 'rb').read()\n";
    for (const TCase& c : cases) script += c.python;
    test::WriteWholeFile(folder / "crcs.py", script);
    std::istringstream values(
        test::ToolOutput("/usr/bin/python3 " + (folder / "crcs.py").string()));
    for (const TCase& c : cases) {
        uint64_t expected = 0;
        ASSERT_TRUE(values >> expected) << c.python;
        EXPECT_EQ(
            ComputeCrc(c.model, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}),
            expected)
            << c.python;
    }
}

}  // namespace
}  // namespace bq
