// The command line: zet [OPTIONS] [FILE...]. Read before the window system is touched, so
// that --help and --version work anywhere and a wrong option shows no window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zet::app {

struct CommandLine {
    // Set when the program ends at once: 0 after --help or --version, 2 after a wrong option.
    std::optional<int> exitCode;
    std::string output;                 // for standard output (help, version)
    std::vector<std::string> errors;    // one line each, for standard error
    std::vector<std::string> files;     // absolute paths of the files to open, in order
};

// `args` without the program name; relative paths resolve against `cwd`. A folder stands
// for the sound files under it (as a drop of it). A file that does not exist or is of a
// kind the player does not know, or a folder with nothing to play, gives an error line
// naming it, and is left out; the others stay.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd);

// Parses argv against the current directory and prints what parsing produced.
CommandLine readCommandLine(int argc, char** argv);

}  // namespace zet::app
