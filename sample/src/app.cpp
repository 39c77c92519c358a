// The sample application: a C++ program using its own library and the host's libsampleutil.
#include <iostream>
#include <string>

extern "C" {
#define SAMPLEUTIL_NEW_API
#include "sampleutil.h"
void greet(const char* who);
}

int main(int argc, char** argv) {
    std::string who = argc > 1 ? argv[1] : "world";
    greet(who.c_str());
    std::cout << util_add(1, 2) + util_new_api() << std::endl;
    return 0;
}
