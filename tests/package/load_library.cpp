// Opens the library named on the command line with dlopen, the way a program with no run path of
// its own loads a plugin, so that the library can only find its own dependencies through the run
// path it carries. Prints the path of every libQBXUtilities mapped afterwards; exits with 0 when
// the library loaded, 1 with the loader's message otherwise.
#include <dlfcn.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: load_library <library path>" << std::endl;
        return 2;
    }
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::cerr << "dlopen failed: " << dlerror() << std::endl;
        return 1;
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find("libQBXUtilities.so", slash) != std::string::npos) {
            std::cout << "libQBXUtilities: " << line.substr(slash) << std::endl;
            break;
        }
    }
    return 0;
}
