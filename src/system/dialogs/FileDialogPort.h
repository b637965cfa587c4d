// The open/save file dialog as a record of texts in and out, the shape the player's
// dialog helper was written against.
#pragma once

#include <cstdint>
#include <string>

namespace zet::dialogs {

struct OpenFileName {
    std::uintptr_t owner = 0;  // native handle of the owner window; 0 for none
    std::string filter;        // description NUL pattern NUL ... NUL NUL
    int filterIndex = 1;       // 1-based pair preselected
    std::string file;          // in: NUL-filled buffer; out: chosen full path, NUL-terminated
    unsigned maxFile = 0;      // characters the caller accepts back (0: any length)
    std::string fileTitle;     // out: chosen name without its directory, NUL-terminated
    unsigned maxFileTitle = 0;
    std::string initialDir;    // empty: the dialog's own choice
    std::string title;
    unsigned flags = 0;
    std::string defExt;        // added (with a dot) to a typed name that has no extension
};

// Flags.
inline constexpr unsigned kOverwritePrompt = 0x2;  // save: ask before replacing a file

class FileDialogPort {
public:
    virtual ~FileDialogPort() = default;
    // Non-zero when the user chose a file; `file` and `fileTitle` then hold it.
    virtual int GetOpenFileName(OpenFileName& ofn) = 0;
    virtual int GetSaveFileName(OpenFileName& ofn) = 0;
};

}  // namespace zet::dialogs
