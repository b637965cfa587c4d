// The command line: NUL-separated arguments, relative names resolved under a folder that
// does not exist (files are only looked up, never read). Whatever the arguments, the result
// is one of the three outcomes, and no argument gives both a file and an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    // Names stay under the folder that does not exist: no "/" (absolute paths, URLs) and no
    // "..", so that no run walks the machine's real folders.
    for (auto& a : args) {
        for (char& c : a)
            if (c == '/') c = '_';
        if (a.find("..") != std::string::npos) a = "_";
    }
    const auto cl = zet::app::parseCommandLine(args, "/nonexistent-zet-fuzz");
    if (cl.exitCode && *cl.exitCode != 0 && *cl.exitCode != 2) __builtin_trap();
    if (cl.exitCode && !cl.files.empty()) __builtin_trap();
    if (cl.files.size() + cl.errors.size() > args.size()) __builtin_trap();
    for (const auto& e : cl.errors)
        if (e.rfind("zet: ", 0) != 0) __builtin_trap();
    return 0;
}
