/*
 * Parses the command line against one static table of option specs, each giving its spellings,
 * kind, allowed choices, help visibility and a store callback that writes into Options. parse_args
 * walks the arguments once, matching each by exact name, and takes its value inline (after "=" on
 * double-dash names) or from the next argument. It then checks choices and whole-number form
 * before storing. usage_text and help_text render the same table in table order, skipping specs
 * whose help is absent. A bad option stops parsing at once, but unknown arguments are collected
 * and reported together at the end.
 */
#include "frontend/Options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

namespace frontend {

namespace {

// text takes any value, limited by choices when there are any; whole must also pass
// parse_whole_number; flag takes no value.
enum class Kind { text, whole, flag };

struct OptionSpec {
    std::vector<std::string> names;
    Kind kind;
    std::vector<std::string> choices;
    std::optional<std::string> help;  // absent: hidden; empty text: listed without help
    std::string metavar;
    // Called with the accepted value, or with an empty string for a flag.
    std::function<void(Options&, const std::string&)> store;
};

// Allowed values of -os-runable and -os-to-check; error messages list them in this order.
const std::vector<std::string> kRunable = {"uos-1060", "uos-1050", "uos-1042", "uos-1040",
                                           "norvix-a", "norvix-b", "norvix-b-u1", "norvix-b-u1-w"};
const std::vector<std::string> kToCheck = {"norvix-a", "norvix-b", "norvix-b-u1", "norvix-b-u1-w",
                                           "norvix-b-u1-h"};

// Built once on first call. Table order sets the order of usage and help entries. -l and
// -arch-to-check have no help text, so they are accepted but hidden.
const std::vector<OptionSpec>& table() {
    static const std::vector<OptionSpec> specs = {
        {{"-p", "--package"}, Kind::text, {}, "Package name", "PACKAGE",
         [](Options& o, const std::string& v) { o.package = v; }},
        {{"-os-runable"}, Kind::text, kRunable, "OS version where the package can run", "OS_RUNABLE",
         [](Options& o, const std::string& v) { o.os_runable = v; }},
        {{"-os-to-check"}, Kind::text, kToCheck, "OS version to check if the package can run", "OS_TO_CHECK",
         [](Options& o, const std::string& v) { o.os_to_check = v; }},
        {{"-l", "--level"}, Kind::text, {"debug", "info"}, std::nullopt, "LEVEL",
         [](Options& o, const std::string& v) { o.level = v; }},
        {{"-arch-to-check"}, Kind::text, {"amd64", "arm64"}, std::nullopt, "ARCH_TO_CHECK",
         [](Options& o, const std::string& v) { o.arch_to_check = v; }},
        {{"--java-jdk"}, Kind::whole, {}, "Java version to migrate to (between 9 and 17).", "JAVA_JDK",
         [](Options& o, const std::string& v) { o.java_jdk = parse_whole_number(v); }},
        {{"-S"}, Kind::flag, {}, "", "", [](Options& o, const std::string&) { o.S = true; }},
        {{"-abi-check"}, Kind::flag, {}, "src-abi-check", "", [](Options& o, const std::string&) { o.abi_check = true; }},
        {{"-old-version"}, Kind::text, {}, "src-abi-check-new-version", "OLD_VERSION",
         [](Options& o, const std::string& v) { o.old_version = v; }},
        {{"-new-version"}, Kind::text, {}, "src-abi-check-old-version", "NEW_VERSION",
         [](Options& o, const std::string& v) { o.new_version = v; }},
        {{"-ulmex-path"}, Kind::text, {}, "ulmex path for cibot", "ULMEX_PATH",
         [](Options& o, const std::string& v) { o.ulmex_path = v; }},
        {{"-os-check"}, Kind::flag, {}, "os-check", "", [](Options& o, const std::string&) { o.os_check = true; }},
        {{"-os-list"}, Kind::flag, {}, "os-check", "", [](Options& o, const std::string&) { o.os_list = true; }},
        {{"-old-os-version"}, Kind::text, {}, "os-new-version", "OLD_OS_VERSION",
         [](Options& o, const std::string& v) { o.old_os_version = v; }},
        {{"-new-os-version"}, Kind::text, {}, "os-old-version", "NEW_OS_VERSION",
         [](Options& o, const std::string& v) { o.new_os_version = v; }},
    };
    return specs;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    // The separator goes in only once out is non-empty, so an empty first item makes the next item
    // lose its separator.
    for (const auto& item : items) out += (out.empty() ? "" : sep) + item;
    return out;
}

std::string metavar(const OptionSpec& spec) {
    if (spec.kind == Kind::flag) return "";
    // Choices replace the metavar, e.g. "{debug,info}" for -l.
    if (!spec.choices.empty()) return "{" + join(spec.choices, ",") + "}";
    return spec.metavar;
}

std::string usage_item(const OptionSpec& spec) {
    std::string mv = metavar(spec);
    // Usage shows only the first spelling, e.g. "[-p PACKAGE]".
    return "[" + spec.names.front() + (mv.empty() ? "" : " " + mv) + "]";
}

std::string display_names(const OptionSpec& spec) { return join(spec.names, "/"); }

// Exact, case-sensitive match on whole names, so "-os" is not taken as a prefix of -os-check.
const OptionSpec* find(const std::string& name) {
    for (const auto& spec : table()) {
        for (const auto& n : spec.names) {
            if (n == name) return &spec;
        }
    }
    return nullptr;
}

/// A value that starts with "-" is taken for an option, unless it reads as a negative number.
bool looks_like_option(const std::string& arg) {
    // A lone "-" or anything not starting with "-" is always a value.
    if (arg.size() < 2 || arg[0] != '-') return false;
    char* end = nullptr;
    std::strtod(arg.c_str(), &end);
    // If strtod consumes the whole string, the text is a number such as "-3", "-1e5" or "-inf" and
    // stays a value. "-S" stops at its first character and so counts as an option.
    return !(end != nullptr && *end == '\0');
}

}  // namespace

std::optional<long long> parse_whole_number(const std::string& text) {
    // Trims blanks at both ends, allows one leading sign, then requires digits only: " 12 \n"
    // gives 12, while "9.5", "0x10" and "+" give nothing.
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string body = text.substr(begin, end - begin);
    std::size_t digits = (!body.empty() && (body[0] == '+' || body[0] == '-')) ? 1 : 0;
    // An empty body or a lone sign has no digits.
    if (digits == body.size()) return std::nullopt;
    for (std::size_t i = digits; i < body.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(body[i]))) return std::nullopt;
    }
    errno = 0;
    long long value = std::strtoll(body.c_str(), nullptr, 10);
    // A value outside the long long range, such as twenty nines, makes strtoll set ERANGE, and
    // nothing is returned.
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::string usage_text(const std::string& prog) {
    const std::string lead = "usage: " + prog + " ";
    // Continuation lines are indented by the width of the lead so that items line up under the
    // first one.
    const std::string indent(lead.size(), ' ');
    std::vector<std::string> items = {"[-h]"};
    for (const auto& spec : table()) {
        if (spec.help) items.push_back(usage_item(spec));
    }
    std::string out = lead, line;
    for (const auto& item : items) {
        // Wraps before an item that would take the line past 100 characters, counting the lead's
        // width. The first item on a line is always placed, so an item that is too long still gets
        // a line of its own.
        if (!line.empty() && lead.size() + line.size() + 1 + item.size() > 100) {
            out += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    return out + line + "\n";
}

std::string help_text(const std::string& prog) {
    std::string out = usage_text(prog) + "\nCheck if a package can run on a specific OS version\n\noptions:\n";
    auto entry = [&out](const std::string& head, const std::string& help) {
        std::string line = "  " + head;
        if (help.empty()) {
            out += line + "\n";
        } else if (line.size() <= 22) {
            out += line + std::string(24 - line.size(), ' ') + help + "\n";
        } else {
            out += line + "\n" + std::string(24, ' ') + help + "\n";
        }
    };
    // -h is handled directly by parse_args rather than in the table, so its entry is written by
    // hand and comes first.
    entry("-h, --help", "show this help message and exit");
    for (const auto& spec : table()) {
        if (!spec.help) continue;
        std::string mv = metavar(spec);
        std::vector<std::string> heads;
        // Each spelling gets the metavar, e.g. "-p PACKAGE, --package PACKAGE".
        for (const auto& n : spec.names) heads.push_back(mv.empty() ? n : n + " " + mv);
        entry(join(heads, ", "), *spec.help);
    }
    return out;
}

ParseOutcome parse_args(const std::vector<std::string>& args, const std::string&) {
    ParseOutcome outcome;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Help returns at once and drops any unknown arguments collected so far; an error from an
        // earlier option has already returned.
        if (arg == "-h" || arg == "--help") {
            outcome.show_help = true;
            return outcome;
        }
        std::optional<std::string> inline_value;
        // Only double-dash names are split at "=": "--package=/y.deb" works, but "-p=/y.deb" is
        // looked up whole and ends up unrecognized.
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        const OptionSpec* spec = find(arg);
        if (spec == nullptr) {
            // The argument is kept as written, "=value" included, for the message.
            unknown.push_back(args[i]);
            continue;
        }
        if (spec->kind == Kind::flag) {
            if (inline_value) {
                outcome.error = "argument " + display_names(*spec) + ": ignored explicit argument '" + *inline_value + "'";
                return outcome;
            }
            spec->store(outcome.options, "");
            continue;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            value = args[++i];
        } else {
            outcome.error = "argument " + display_names(*spec) + ": expected one argument";
            return outcome;
        }
        // Choices are checked before the whole-number test and before storing, so a rejected value
        // leaves Options untouched.
        if (!spec->choices.empty()) {
            bool ok = false;
            for (const auto& c : spec->choices) ok = ok || c == value;
            if (!ok) {
                std::vector<std::string> quoted;
                for (const auto& c : spec->choices) quoted.push_back("'" + c + "'");
                outcome.error = "argument " + display_names(*spec) + ": invalid choice: '" + value +
                                "' (choose from " + join(quoted, ", ") + ")";
                return outcome;
            }
        }
        if (spec->kind == Kind::whole && !parse_whole_number(value)) {
            outcome.error = "argument " + display_names(*spec) + ": invalid int value: '" + value + "'";
            return outcome;
        }
        // Storing overwrites, so a repeated option keeps the last value given.
        spec->store(outcome.options, value);
    }
    // Unknown arguments do not stop parsing, but a later hard error returns first and replaces
    // them.
    if (!unknown.empty()) outcome.error = "unrecognized arguments: " + join(unknown, " ");
    return outcome;
}

}  // namespace frontend
