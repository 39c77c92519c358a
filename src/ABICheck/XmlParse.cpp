/*
 * Reads abi-compliance-checker's XML report with pugixml into a tree of Value nodes and keeps the
 * tree and the severity counters in the process-wide XmlState. Xmlparse::parse first walks each
 * child of added_symbols and removed_symbols with traverse, which gathers header and name elements
 * into symbol_collection. It then hands each problems_with_* section to print_level_element_info,
 * which files entries under the High, Medium or Low group. Element text has its "@attribute"
 * references replaced in the document as it is read, and a missing required element or attribute
 * throws AppError through malformed.
 */
#include "ABICheck/XmlParse.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "shared/AppError.h"

namespace ABICheck {

namespace {

// Every read failure goes through here, so all messages share the fixed prefix that the tests
// match on.
[[noreturn]] void malformed(const std::string& what) {
    throw shared::AppError("abi-compliance-checker报告无法读取：" + what);
}

pugi::xml_node first_child(pugi::xml_node parent, const char* name) {
    const pugi::xml_node child = parent.child(name);
    if (!child) malformed("<" + std::string(parent.name()) + "> 缺少 <" + name + ">");
    return child;
}

std::string required_attribute(pugi::xml_node element, const char* name) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) malformed("<" + std::string(element.name()) + "> 缺少属性 " + name);
    return attribute.value();
}

/// The text that stands before an element's first child element, CDATA included.
std::string own_text(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
        // Reading stops at the first child element, so text after a child is left out; comments
        // and other node types are skipped.
        if (node.type() == pugi::node_element) break;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
    }
    return text;
}

/// Replaces the text that stands before an element's first child element.
void set_own_text(pugi::xml_node element, const std::string& text) {
    // Removes each text and CDATA node before the first child element and puts one pcdata node in
    // their place, before that child or at the end when the element has no child element; CDATA
    // thus becomes plain text.
    pugi::xml_node node = element.first_child();
    while (node && node.type() != pugi::node_element) {
        const pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            element.remove_child(node);
        node = next;
    }
    pugi::xml_node pcdata = node ? element.insert_child_before(pugi::node_pcdata, node)
                                 : element.append_child(pugi::node_pcdata);
    pcdata.set_value(text.c_str());
}

/// A word character after "@": a letter, a number or the underscore.
bool is_word_char(UChar32 c) {
    // U_GC_N_MASK covers every Unicode number category, so digits and other numeric characters
    // also continue a word.
    return c == '_' || u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

/// Every "@word" of `text`, in order of appearance, repeats included.
std::vector<std::string> at_words(std::string_view text) {
    std::vector<std::string> words;
    // Offsets are int32_t because ICU's U8_NEXT works on int32_t indices and length.
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (text[static_cast<std::size_t>(i)] != '@') {
            ++i;
            continue;
        }
        int32_t end = i + 1;
        while (end < length) {
            int32_t next = end;
            UChar32 c;
            // U8_NEXT decodes one UTF-8 code point and advances next; an ill-formed sequence gives
            // a negative c, which ends the word.
            U8_NEXT(text.data(), next, length, c);
            if (c < 0 || !is_word_char(c)) break;
            end = next;
        }
        if (end > i + 1) {
            words.emplace_back(text.substr(static_cast<std::size_t>(i + 1),
                                           static_cast<std::size_t>(end - i - 1)));
        }
        // Scanning resumes after the word, or one byte after a lone "@". For example, "@target_x,
        // @missing" yields "target_x" and "missing".
        i = end > i + 1 ? end : i + 1;
    }
    return words;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that itself contains `from` is
    // not rewritten again and the loop terminates.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

Value title_node(const std::string& title) { return Value{{"title", title}}; }

// Severities other than High, Medium and Low, such as Safe, have no group, and the caller then
// drops their section.
Value* group_of(const std::string& severity) {
    XmlState& state = xml_state();
    if (severity == "High") return &state.high_group;
    if (severity == "Medium") return &state.medium_group;
    if (severity == "Low") return &state.low_group;
    return nullptr;
}

// Uses the same split as group_of, so a severity without a group is never counted.
void count(const std::string& severity) {
    XmlState& state = xml_state();
    if (severity == "High") ++state.high;
    if (severity == "Medium") ++state.medium;
    if (severity == "Low") ++state.low;
}

/// An entry for one type, symbol or constant: only its first problem is shown and counted.
Value entry_node(pugi::xml_node item, const std::string& severity) {
    // Only the first problem child is read, so later problems of the same item are neither shown
    // nor counted; a missing problem, change or effect throws.
    const pugi::xml_node problem = first_child(item, "problem");
    const pugi::xml_node change = first_child(problem, "change");
    const pugi::xml_node effect = first_child(problem, "effect");
    // process_element_text also rewrites the change and effect elements in the loaded document
    // while their text is taken.
    Value entry = {{"title", required_attribute(item, "name")},
                   {"word", required_attribute(problem, "id")},
                   {"info", Value::array({Value{{"change", process_element_text(change)},
                                                {"effect", process_element_text(effect)}}})}};
    count(severity);
    return entry;
}

void append_if_filled(Value& parent, Value child) {
    // Headers without entries and sections without headers stay out of the tree.
    if (!child["children"].empty()) parent["children"].push_back(std::move(child));
}

}  // namespace

// The function-local static is created on first use and lives for the rest of the process.
XmlState& xml_state() {
    static XmlState state;
    return state;
}

// Assigning a default XmlState restores zero counters, the four titled empty groups and empty
// lists.
void reset_xml_state_for_tests() { xml_state() = XmlState{}; }

// For example, with target="MAX", old_value="1" and new_value="2", "@target from @old_value to
// @new_value, @target_x, @missing" becomes "MAX from 1 to 2, MAX_x, @missing". Replacing "@target"
// also hits the prefix of "@target_x", and "@missing" names no attribute, so it stays.
std::string process_element_text(pugi::xml_node element) {
    std::string text = own_text(element);
    // Empty own text returns at once and leaves the element untouched.
    if (text.empty()) return text;
    for (const std::string& word : at_words(text)) {
        const pugi::xml_attribute attribute = element.attribute(word.c_str());
        if (attribute) replace_all(text, "@" + word, attribute.value());
    }
    set_own_text(element, text);
    return text;
}

void print_element_info(pugi::xml_node element) {
    XmlState& state = xml_state();
    const std::string_view tag = element.name();
    // The tag is matched by substring, so any tag containing "header" or "name" is collected; a
    // tag containing both is collected twice and counted twice.
    if (tag.find("header") != std::string_view::npos) {
        ++state.other;
        state.symbol_collection.push_back(title_node(required_attribute(element, "name")));
    }
    if (tag.find("name") != std::string_view::npos) {
        ++state.other;
        state.symbol_collection.push_back(title_node(own_text(element)));
    }
}

void traverse(pugi::xml_node element) {
    // The text is rewritten before print_element_info reads it, so collected titles already have
    // their "@" references replaced.
    process_element_text(element);
    print_element_info(element);
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element) traverse(child);
    }
}

void print_level_element_info(pugi::xml_node section) {
    process_element_text(section);
    const std::string_view kind = section.name();
    const std::string severity = required_attribute(section, "severity");
    // The title stays empty for problems_with_types sections; constants sections take their items
    // from constant elements, all other kinds from type elements.
    Value section_node = {{"title", ""}, {"children", Value::array()}};
    if (kind == "problems_with_symbols") section_node["title"] = "problems_with_symbols";
    if (kind == "problems_with_constants") section_node["title"] = "problems_with_constants";
    const char* item_tag = kind == "problems_with_constants" ? "constant" : "type";

    for (pugi::xml_node header : section.children("header")) {
        Value header_node = {{"title", required_attribute(header, "name")},
                             {"children", Value::array()}};
        // Each library name is appended to the header title, so header s.h with libraries l1 and
        // l2 becomes "s.h-l1-l2", and the symbols of both libraries sit under that one header.
        if (kind == "problems_with_symbols") {
            for (pugi::xml_node library : header.children("library")) {
                header_node["title"] = header_node["title"].get<std::string>() + "-" +
                                       required_attribute(library, "name");
                for (pugi::xml_node symbol : library.children("symbol")) {
                    header_node["children"].push_back(entry_node(symbol, severity));
                }
            }
        } else {
            for (pugi::xml_node item : header.children(item_tag)) {
                header_node["children"].push_back(entry_node(item, severity));
            }
        }
        append_if_filled(section_node, std::move(header_node));
    }
    Value* group = group_of(severity);
    if (group != nullptr) append_if_filled(*group, std::move(section_node));
}

Xmlparse::Xmlparse(std::string path_, const shared::Log& log_)
    : path(std::move(path_)), log(log_) {}

Value Xmlparse::parse() {
    std::error_code ec;
    // A missing file, or a failed existence check, gives an empty array and leaves the shared
    // state and the four counts untouched.
    if (!std::filesystem::exists(path, ec)) return Value::array();

    pugi::xml_document document;
    const pugi::xml_parse_result loaded = document.load_file(path.c_str());
    if (!loaded) {
        malformed(path + "：" + loaded.description() + "（偏移 " + std::to_string(loaded.offset) +
                  "）");
    }
    XmlState& state = xml_state();
    // Only the first report element under the root is read; any later report element is ignored.
    const pugi::xml_node report = first_child(document.document_element(), "report");

    // Each pair is the tag to read and the title to give; removed symbols are titled
    // "remove_symbols".
    const std::pair<const char*, const char*> symbol_lists[] = {
        {"added_symbols", "added_symbols"}, {"removed_symbols", "remove_symbols"}};
    for (const auto& [tag, title] : symbol_lists) {
        for (pugi::xml_node child : first_child(report, tag).children()) {
            if (child.type() != pugi::node_element) continue;
            // Each child element of a symbol list becomes its own titled entry holding what
            // traverse gathered; the collection is then emptied for the next child.
            traverse(child);
            state.symbol_group["children"].push_back(
                Value{{"title", title}, {"children", std::move(state.symbol_collection)}});
            state.symbol_collection = Value::array();
        }
    }
    // The symbol group is added to the result only when some list child produced an entry.
    if (!state.symbol_group["children"].empty()) state.result.push_back(state.symbol_group);

    // Sections are read kind by kind, types before symbols before constants, whatever their order
    // in the document; the groups are then appended in the fixed order High, Medium, Low.
    for (const char* kind :
         {"problems_with_types", "problems_with_symbols", "problems_with_constants"}) {
        for (pugi::xml_node section : report.children(kind)) print_level_element_info(section);
    }
    for (const Value* group : {&state.high_group, &state.medium_group, &state.low_group}) {
        if (!(*group)["children"].empty()) state.result.push_back(*group);
    }

    // The counts copy the process-wide totals, so a second parse in the same process reports
    // cumulative numbers.
    high_num = state.high;
    mid_num = state.medium;
    low_num = state.low;
    else_num = state.other;
    // The placeholder is added only when neither the symbol lists nor any severity group produced
    // anything.
    if (state.result.empty()) state.result.push_back(title_node("符号表无变化"));
    return state.result;
}

}  // namespace ABICheck
