#include "cli/options.h"

#include "platform/sysutils.h"

namespace bq::cli {

const char kUsage[] =
    "Usage: bytequill-cli [OPTION]... INPUT OUTPUT\n"
    "Load an Intel HEX, Motorola S-record or binary file as one byte image from\n"
    "address 0 (0xFF where no record wrote) and write it as Intel HEX.\n"
    "\n"
    "INPUT is a file, - for standard input, or DATA: followed by the content\n"
    "itself. OUTPUT is a file, replaced only once it is written in full, or - for\n"
    "standard output. The kind of INPUT is found out: Intel HEX, then S-records,\n"
    "then its bytes as they stand.\n"
    "\n"
    "Options:\n"
    "  -s, --data-size N        data bytes per record, 1 to 255 (default 32);\n"
    "                           decimal, $1F or 0x1F; smaller values write 1,\n"
    "                           larger ones 255\n"
    "      --checksum-errors=ask|ignore|stop\n"
    "                           at a checksum error: ask on the terminal, go on,\n"
    "                           or stop reading that format (the input is then\n"
    "                           taken as binary); default ask when standard input\n"
    "                           and standard error are terminals and INPUT is\n"
    "                           not -, stop otherwise\n"
    "      --address-records=auto|linear\n"
    "                           auto: segment records (02) up to 1 MiB, linear\n"
    "                           records (04) above; linear: 04 records always\n"
    "      --verify             read OUTPUT back and compare it with the image\n"
    "  -q                       no summary line on standard error\n"
    "      --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on an error (reading, writing, verifying),\n"
    "2 on a usage error.\n";

namespace {

int32_t DataSizeOf(const std::string& text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError& error) {
        throw EUsageError(error.Message());
    }
}

template <typename T>
T ChoiceOf(const std::string& option, const std::string& value,
           std::initializer_list<std::pair<const char*, T>> choices, const char* expected) {
    for (const auto& [name, choice] : choices)
        if (value == name) return choice;
    throw EUsageError("invalid value '" + value + "' for " + option + " (expected " + expected +
                      ")");
}

}  // namespace

TOptions ParseArguments(const std::vector<std::string>& arguments) {
    TOptions options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" or "--name value" for options that take a value.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto value = [&]() -> std::string {
            if (equals != std::string::npos) return argument.substr(equals + 1);
            if (name.size() > 2 && name[1] != '-') return name.substr(2);  // -s32
            if (i + 1 >= arguments.size()) throw EUsageError("option " + name + " needs a value");
            return arguments[++i];
        };
        const bool shortDataSize = argument.size() >= 2 && argument.compare(0, 2, "-s") == 0;
        if (shortDataSize || name == "--data-size") {
            options.dataSize = DataSizeOf(value());
        } else if (name == "--checksum-errors") {
            options.checksumMode = ChoiceOf<TChecksumMode>(name, value(),
                                                           {{"ask", TChecksumMode::Ask},
                                                            {"ignore", TChecksumMode::Ignore},
                                                            {"stop", TChecksumMode::Stop}},
                                                           "ask, ignore or stop");
        } else if (name == "--address-records") {
            options.addressRecords = ChoiceOf<TAddressRecords>(
                name, value(),
                {{"auto", TAddressRecords::Auto}, {"linear", TAddressRecords::Linear}},
                "auto or linear");
        } else if (argument == "--verify") {
            options.verify = true;
        } else if (argument == "-q") {
            options.quiet = true;
        } else if (argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            throw EUsageError("unknown option '" + argument + "'");
        }
    }
    if (options.help || options.version) return options;
    if (operands.size() < 2)
        throw EUsageError(operands.empty() ? "missing INPUT and OUTPUT operands"
                                           : "missing OUTPUT operand");
    if (operands.size() > 2) throw EUsageError("extra operand '" + operands[2] + "'");
    options.input = operands[0];
    options.output = operands[1];
    if (options.verify && options.output == "-")
        throw EUsageError("--verify needs an OUTPUT file, not standard output");
    return options;
}

}  // namespace bq::cli
