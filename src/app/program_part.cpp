#include "app/program_part.h"

#include <dlfcn.h>

#include <iostream>

namespace mirvale {

int runProgramPart(const std::filesystem::path& path, int* argc, char** argv, const BatchOptions& options)
{
    // Bound lazily: a part calls only a small share of what its libraries offer.
    void* const part = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (part == nullptr) {
        std::cerr << "mirvale: cannot load the program part " << path << ": " << ::dlerror() << '\n';
        return 1;
    }
    const auto entry = reinterpret_cast<decltype(&mirvaleRunPart)>(::dlsym(part, kProgramPartEntry));
    if (entry == nullptr) {
        std::cerr << "mirvale: the program part " << path << " has no entry: " << ::dlerror() << '\n';
        return 1;
    }
    // The part stays loaded until the process ends: its objects' destructors run at exit.
    return entry(argc, argv, &options);
}

}  // namespace mirvale
