// The reader of the checker's XML report, on arbitrary files.
#include <cstddef>
#include <cstdint>

#include "ABICheck/XmlParse.h"
#include "FuzzSupport.h"
#include "shared/AppError.h"
#include "shared/Notation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::scratch_file(data, size, "report.xml");
    ABICheck::reset_xml_state_for_tests();
    ABICheck::Xmlparse reader(path, fuzz::quiet_log());
    // A report that is not well-formed, or lacks what is read, ends the run with a message:
    // an ordinary outcome. The tree of a report that was read must be writable to the page.
    try {
        const shared::Value tree = reader.parse();
        (void)shared::to_notation(tree);
        if (reader.high_num < 0 || reader.mid_num < 0 || reader.low_num < 0) __builtin_trap();
    } catch (const shared::AppError&) {
    }
    return 0;
}
