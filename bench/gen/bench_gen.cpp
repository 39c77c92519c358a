// Generates the benchmark's workloads: bench_gen OUT_DIR WORKLOAD... where a workload is
// "large", "small", "dep" (application package, host providers, target repository) or "abi"
// (two versions of a library for the ABI check).
#include <iostream>
#include <string>

#include "gen/Workload.h"
#include "shared/AppError.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_gen OUT_DIR large|small|dep|abi...\n";
        return 2;
    }
    std::string out_dir = argv[1];
    try {
        for (int i = 2; i < argc; ++i) {
            std::string name = argv[i];
            if (name == "abi") {
                std::cout << "abi " << bench::build_abi_pair(out_dir, 400) << "\n";
                continue;
            }
            bench::Workload work = bench::build_workload(bench::shape_named(name), out_dir);
            std::cout << name << " " << work.dir << "\n";
        }
    } catch (const shared::AppError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
