/*
 * Turns the program's arguments into a CommandLine: help or version text with exit code 0, an
 * unknown-option message with exit code 2, or else the paths and stream addresses to open plus one
 * error line for each argument left out. readCommandLine drops the program name, resolves against
 * the current directory through parseCommandLine and prints the output and errors itself, so the
 * caller acts only on exitCode and files. Options are recognised until "--"; after it every
 * argument is taken as a file.
 */
#include "CommandLine.h"

#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "FolderFiles.h"
#include "FileKinds.h"
#include "StreamAddress.h"

#ifndef ZET_VERSION
// A build that defines no version prints "zet 0" for --version.
#define ZET_VERSION "0"
#endif

namespace zet::app {
namespace {

const char* kHelp =
    "Usage: zet [OPTIONS] [FILE...]\n"
    "A small music player for MP3, MP2, MP1, WAV and MIDI files, tracker modules, M3U, PLS and XSPF\n"
    "playlists and CUE sheets;\n"
    "also FLAC, Ogg Vorbis, Opus, AAC/M4A, ALAC, WavPack (.wv), Monkey's Audio (.ape), Musepack (.mpc),\n"
    "TTA (.tta), WMA (.wma) and AC-3/E-AC-3 (.ac3, .eac3).\n"
    "\n"
    "Each FILE is opened as the Open button opens it: a sound file is added to the playlist and\n"
    "played, a playlist or a CUE sheet replaces the playlist; a folder adds the sound files under it. When a player is already running, the files\n"
    "go to it (with no FILE, its window is raised).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             what follows is a FILE, even when it starts with '-'\n";

std::string resolve(const std::string& arg, const std::filesystem::path& cwd) {
    std::filesystem::path p(arg);
    if (arg.rfind("file://", 0) == 0) p = QUrl(QString::fromStdString(arg)).toLocalFile().toStdString();
    if (p.is_relative()) p = cwd / p;
    return p.lexically_normal().string();
}

}  // namespace

// Help, version or an unknown option returns at once, and any files and errors gathered before it
// are dropped; the braces fill exitCode, output, errors and files in that order.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd) {
    CommandLine cl;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && (arg == "-h" || arg == "--help")) {
            return {0, kHelp, {}, {}};
        }
        if (options && arg == "--version") {
            return {0, std::string("zet ") + ZET_VERSION + "\n", {}, {}};
        }
        // A lone "-" is not an option (size must exceed 1) and goes on as a file name.
        if (options && arg.size() > 1 && arg[0] == '-') {
            return {2, {}, {"zet: unknown option '" + arg + "' (see zet --help)"}, {}};
        }
        // Stream addresses skip resolution and the disk checks, even before "--" is seen.
        if (files::isStreamAddress(arg)) {  // an internet radio station: as it is
            cl.files.push_back(arg);
            continue;
        }
        const std::string path = resolve(arg, cwd);
        // The error_code overloads never throw; a failing exists() check counts as a missing file.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            cl.errors.push_back("zet: " + arg + ": no such file");
        } else if (std::filesystem::is_directory(path, ec)) {
            // A folder adds the music under it, as a drop of it does.
            const std::vector<std::string> inside = player::soundFilesIn(path);
            // An empty folder gives its error line; inserting its empty list then adds nothing.
            if (inside.empty()) cl.errors.push_back("zet: " + arg + ": no file the player opens in this folder");
            cl.files.insert(cl.files.end(), inside.begin(), inside.end());
        } else if (!player::isOpenable(path)) {
            cl.errors.push_back("zet: " + arg + ": not a kind of file the player opens");
        } else {
            cl.files.push_back(path);
        }
    }
    return cl;
}

CommandLine readCommandLine(int argc, char** argv) {
    // With argc 0 both ends are argv itself, so args is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::error_code ec;
    // If the current directory cannot be read cwd is empty, and joining to an empty path leaves
    // relative arguments relative.
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    CommandLine cl = parseCommandLine(args, cwd.string());
    std::fputs(cl.output.c_str(), stdout);
    for (const std::string& e : cl.errors) std::fprintf(stderr, "%s\n", e.c_str());
    // Flushed here because the caller may end the program right after, on exitCode.
    std::fflush(stdout);
    return cl;
}

}  // namespace zet::app
