// Writes the desktop's files that list the formats, from the format table:
//   bytequill-desktop-data mime OUTPUT
//     the shared MIME data of the formats bytequill defines, with their
//     globs and the magic of their signatures;
//   bytequill-desktop-data fill TEMPLATE OUTPUT
//     TEMPLATE with @MIME_TYPES@ (the desktop entry's list), @MEDIATYPES@
//     (the metainfo's), @INPUT_FORMATS@ and @OUTPUT_FORMATS@ (the words of
//     -I and -O), @FORMAT_OPTIONS@ (the formats' own options) and
//     @FORMAT_OPTION_CASES@ (their values, for the shell's completion).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bytequill/formats.h"

namespace {

using namespace bq;

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The matches for the signature's bytes from NEXT on, nested: each byte
// one match, or for a hex digit two, 0x30 to 0x3F (the digits, and six
// signs) and 0x40 to 0x47 or 0x60 to 0x67 (the letters of either case,
// and four others): magic has no character classes, and blanks, the mark
// of ordinary text, match neither.
void Matches(std::ostream& out, std::span<const TSignatureByte> signature, size_t next,
             int indent) {
    if (next == signature.size()) return;
    const TSignatureByte& byte = signature[next];
    struct TChoice {
        unsigned value, mask;
    };
    std::vector<TChoice> choices;
    if (byte.hexDigit)
        choices = {{0x30, 0xF0}, {0x40, 0xD8}};
    else
        choices = {{byte.value, byte.mask}};
    for (const TChoice& choice : choices) {
        out << std::string(static_cast<size_t>(indent), ' ') << "<match type=\"byte\" offset=\""
            << byte.offset << "\" value=\"" << Hex(choice.value) << "\"";
        if (choice.mask != 0xFF) out << " mask=\"" << Hex(choice.mask) << "\"";
        if (next + 1 == signature.size()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        Matches(out, signature, next + 1, indent + 2);
        out << std::string(static_cast<size_t>(indent), ' ') << "</match>\n";
    }
}

std::string MimeData() {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- The formats bytequill reads, made by bytequill-desktop-data from its\n"
           "     table of formats. The content decides where an extension is shared:\n"
           "     each type's magic is the signature its files begin with. -->\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const TFormatDescription* format : Formats()) {
        if (!format->mimeDefinedHere) continue;
        out << "  <mime-type type=\"" << format->mimeType << "\">\n"
            << "    <comment>" << format->mimeComment << "</comment>\n";
        if (!format->mimeAcronym.empty())
            out << "    <acronym>" << format->mimeAcronym << "</acronym>\n";
        if (format->text) out << "    <sub-class-of type=\"text/plain\"/>\n";
        out << "    <generic-icon name=\""
            << (format->text ? "text-x-generic" : "application-x-executable") << "\"/>\n";
        if (!format->signature.empty()) {
            out << "    <magic priority=\"50\">\n";
            Matches(out, format->signature, 0, 6);
            out << "    </magic>\n";
        }
        for (std::string_view extension : format->extensions)
            out << "    <glob pattern=\"*." << extension << "\"/>\n";
        out << "  </mime-type>\n";
    }
    out << "</mime-info>\n";
    return out.str();
}

std::string FormatWords(bool input) {
    std::string words = input ? "auto" : "";
    for (const TFormatDescription* format : Formats())
        if (input ? format->CanRead() : format->CanWrite())
            words += (words.empty() ? "" : " ") + std::string(format->name);
    return words;
}

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

std::string Filled(std::string text) {
    std::string mimeTypes, mediaTypes, options, cases;
    for (const TFormatDescription* format : Formats()) {
        if (format->mimeDefinedHere) {
            mimeTypes += std::string(format->mimeType) + ";";
            mediaTypes += (mediaTypes.empty() ? "" : "\n    ") + std::string("<mediatype>") +
                          std::string(format->mimeType) + "</mediatype>";
        }
        for (const TFormatOption& option : format->options) {
            // An option that several formats declare is completed once.
            if (FormatOfOption(option.name) != format) continue;
            options += " --" + std::string(option.name) + "=";
            std::string words;
            for (std::string_view word : option.words)
                words += (words.empty() ? "" : " ") + std::string(word);
            cases += "        --" + std::string(option.name) + ")\n";
            if (!words.empty())
                cases += "            COMPREPLY=($(compgen -W '" + words + "' -- \"$cur\"))\n";
            cases += "            return\n            ;;\n";
        }
    }
    text = Replaced(text, "@MIME_TYPES@", mimeTypes);
    text = Replaced(text, "@MEDIATYPES@", mediaTypes);
    text = Replaced(text, "@INPUT_FORMATS@", FormatWords(true));
    text = Replaced(text, "@OUTPUT_FORMATS@", FormatWords(false));
    text = Replaced(text, "@FORMAT_OPTIONS@", options);
    // The cases stand on lines of their own; none leaves no blank line.
    text = Replaced(text, "@FORMAT_OPTION_CASES@\n", cases);
    return text;
}

bool WriteFile(const std::string& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary);
    out << content;
    out.close();
    if (!out) std::cerr << "bytequill-desktop-data: cannot write " << name << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "mime" && argc == 3) return WriteFile(argv[2], MimeData()) ? 0 : 1;
    if (mode == "fill" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            std::cerr << "bytequill-desktop-data: cannot read " << argv[2] << "\n";
            return 1;
        }
        return WriteFile(argv[3], Filled(text.str())) ? 0 : 1;
    }
    std::cerr << "Usage: bytequill-desktop-data mime OUTPUT\n"
                 "  or:  bytequill-desktop-data fill TEMPLATE OUTPUT\n";
    return 2;
}
