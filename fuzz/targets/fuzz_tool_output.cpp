// The readers of tool output: dpkg -c, dpkg -S, ldd, objdump -p and nm -C -D. The first
// byte picks the reader, the rest is the tool's output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ComplianceCheck/DebInfo.h"
#include "ComplianceCheck/ElfDependCheck.h"
#include "ComplianceCheck/SymCheck.h"

namespace {

// A broken property traps, so the fuzzer records it as a crash together with its input.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, so there is nothing to run.
    if (size == 0) return 0;
    const std::string out(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace ComplianceCheck;
    // Seven cases: 5 and 6 both run the nm reader, differing only in its flag, which is true for
    // 5.
    switch (data[0] % 7) {
        case 0:
            for (const auto& path : deb_member_paths(out)) check(!path.empty());
            break;
        case 1: {
            const DpkgSearchLine line = split_dpkg_search_line(out);
            check(!line.pieces.empty());
            // The first piece of a dpkg -S line never keeps a colon.
            check(line.pieces[0].find(':') == std::string::npos);
            break;
        }
        case 2:
            for (const auto& path : ldd_library_paths(out))
                check(path.find(' ') == std::string::npos);
            break;
        case 3:
            for (const auto& name : needed_libraries(out)) check(!name.empty());
            break;
        case 4: {
            const VersionHeaders headers = parse_version_headers(out);
            for (const auto& block : headers.references)
                check(block.named || block.library.empty());
            break;
        }
        case 5:
        case 6:
            for (const auto& symbol : parse_nm_symbols(out, data[0] % 7 == 5))
                check(!symbol.empty());
            break;
    }
    return 0;
}
