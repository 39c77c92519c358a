/*
 * Parses the symbol-version sections of objdump -p output and compares them in both directions.
 * parse_version_headers keeps only definitions and references with flags 0x00, grouping references
 * under the preceding "required from" library. dep_version_check maps each library's target copy
 * (checkso) to its definitions and reports versions the programs require from it;
 * elf_version_check maps each program's base name to its definitions and reports versions the
 * target copies require from it. Both read objdump output through private_headers, and a library
 * without checkso takes no part.
 */
#include <algorithm>
#include <cctype>

#include "ComplianceCheck/DependText.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "shared/Notation.h"

namespace ComplianceCheck {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

/// A definition line: a run of digits at the start, one blank, then the flags 0x00.
bool is_definition(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // Example: "2 0x00 0x0a0c8d00 FOO_1.0" matches, while flags 0x01 (the base entry) and 0x02
    // (weak) do not.
    return line.compare(i, 5, " 0x00") == 0;
}

/// "  required from libfoo.so.1:" with exactly two leading white-space characters.
bool is_required_from(const std::string& line) {
    // With a third leading blank, position 2 holds a blank rather than 'r', so the line opens no
    // block.
    return line.size() > 2 && is_space(line[0]) && is_space(line[1]) &&
           line.compare(2, 14, "required from ") == 0 && line.back() == ':';
}

/// "    0x0a0c8d02 0x00 ..." with four leading white-space characters: a non-weak reference.
bool is_reference(const std::string& line) {
    // 19 is four blanks, "0x", eight hash characters and " 0x00"; a shorter line cannot hold the
    // checked fields.
    if (line.size() < 4 + 2 + 8 + 5) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!is_space(line[i])) return false;
    }
    if (line.compare(4, 2, "0x") != 0) return false;
    for (std::size_t i = 6; i < 14; ++i) {
        if (!is_word(line[i])) return false;
    }
    // Flags 0x02 (weak) fail here, so weak references are never compared.
    return line.compare(14, 5, " 0x00") == 0;
}

std::string field(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string();
}

}  // namespace

VersionHeaders parse_version_headers(const std::string& objdump_out) {
    VersionHeaders headers;
    auto lines = text::split(objdump_out, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const auto& line : lines) {
        if (is_definition(line)) {
            // The fourth whitespace-separated word is the version name, FOO_1.0 in the example
            // above; a shorter line gives "".
            headers.definitions.push_back(field(text::split_ws(line), 3));
        } else if (is_required_from(line)) {
            std::string library = field(text::split_ws(line), 2);
            // Drops the trailing colon: "  required from libc.so.6:" gives libc.so.6.
            if (!library.empty()) library.pop_back();
            headers.references.push_back({library, true, {}});
        } else if (is_reference(line)) {
            // References before any "required from" line go to an unnamed block with library "".
            if (headers.references.empty()) headers.references.push_back({"", false, {}});
            headers.references.back().versions.push_back(field(text::split_ws(line), 3));
        }
    }
    return headers;
}

void ElfDependCheck::dep_version_check() {
    shared::Value definitions = shared::Value::object();
    for (const auto& [so, entry] : so_info.items()) {
        if (!entry.contains("checkso")) continue;
        definitions[so] =
            parse_version_headers(private_headers(entry["checkso"].get<std::string>()).out)
                .definitions;
    }
    log.debug("依赖库版本定义信息:" + shared::to_notation(definitions));

    shared::Value missing = shared::Value::object();
    for (const auto& elf : elfs) {
        for (const auto& block : parse_version_headers(private_headers(elf).out).references) {
            if (block.named) log.debug(elf + "引用" + block.library);
            // Blocks match by their "required from" name against so_info keys; references to any
            // other library are skipped.
            const auto defined = definitions.find(block.library);
            if (defined == definitions.end()) continue;
            for (const auto& version : block.versions) {
                const bool found =
                    std::find(defined->begin(), defined->end(), version) != defined->end();
                log.debug(std::string(found ? "Find" : "No Find") + " elf：" + elf +
                          " dependent version " + version + " in so:" + block.library);
                // Shape is library, version, requiring programs: two programs needing FOO_1.1 that
                // target libfoo.so.1 lacks give {libfoo.so.1: {FOO_1.1: [app1, app2]}}.
                if (!found) missing[block.library][version].push_back(elf);
            }
        }
    }
    so_vers_missing = std::move(missing);
}

void ElfDependCheck::elf_version_check() {
    std::map<std::string, std::vector<std::string>> definitions;
    for (const auto& elf : elfs) {
        // Programs sharing a base name overwrite one another here; the last in elfs wins.
        definitions[text::base_name(elf)] =
            parse_version_headers(private_headers(elf).out).definitions;
    }
    shared::Value missing = shared::Value::object();
    for (const auto& [so, entry] : so_info.items()) {
        if (!entry.contains("checkso")) continue;
        for (const auto& block :
             parse_version_headers(private_headers(entry["checkso"].get<std::string>()).out)
                 .references) {
            const auto defined = definitions.find(block.library);
            if (defined == definitions.end()) continue;
            for (const auto& version : block.versions) {
                const bool found = text::contains(defined->second, version);
                log.debug(std::string(found ? "Find" : "No Find") + " elf：" + so +
                          " dependent version " + version + " in so:" + block.library);
                // The last level holds so_info keys of the target copies that need the version,
                // under the package file's name.
                if (!found) missing[block.library][version].push_back(so);
            }
        }
    }
    elf_vers_missing = std::move(missing);
}

}  // namespace ComplianceCheck
