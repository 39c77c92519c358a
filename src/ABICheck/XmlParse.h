#pragma once

#include <pugixml.hpp>
#include <string>

#include "shared/Log.h"
#include "shared/Value.h"

namespace ABICheck {

using shared::Value;

/// The reader's state belongs to the process: one ABI run reads one report, and a second parse
/// in the same process adds to the same groups, list and counters.
struct XmlState {
    long high = 0;
    long medium = 0;
    long low = 0;
    long other = 0;
    Value high_group = {{"title", "高危险等级变化"}, {"children", Value::array()}};
    Value medium_group = {{"title", "中危险等级变化"}, {"children", Value::array()}};
    Value low_group = {{"title", "低危险等级变化"}, {"children", Value::array()}};
    Value symbol_group = {{"title", "符号表变化"}, {"children", Value::array()}};
    Value result = Value::array();
    Value symbol_collection = Value::array();
};

/// The process-wide state of the reader.
XmlState& xml_state();

/// Puts the process-wide state back to its initial values (tests only).
void reset_xml_state_for_tests();

/// Replaces "@name" in an element's own text by the value of its attribute `name`, for every
/// "@word" of the original text that names an attribute; the element keeps the result, which
/// is also returned.
std::string process_element_text(pugi::xml_node element);

/// One step of the symbol-list walk: counts and collects `header` and `name` elements.
void print_element_info(pugi::xml_node element);

/// Walks an element and its descendants depth first, parent before children.
void traverse(pugi::xml_node element);

/// Reads one problems_with_types / problems_with_symbols / problems_with_constants section
/// into the group of its severity.
void print_level_element_info(pugi::xml_node section);

/// Reader of the checker's XML report.
class Xmlparse {
  public:
    Xmlparse(std::string path, const shared::Log& log);

    /// The report tree (the process-wide result list); sets the four counts. An empty list and
    /// zero counts when no file exists at `path`. Throws AppError when the file is not
    /// well-formed or lacks an element or attribute that is read.
    Value parse();

    std::string path;
    const shared::Log& log;
    long high_num = 0;
    long mid_num = 0;
    long low_num = 0;
    long else_num = 0;
};

}  // namespace ABICheck
