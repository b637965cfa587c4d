// The file dialogs the player shows: a small record of texts in, the chosen file out.
#pragma once

#include <cstdint>
#include <string>

#include "FileDialogPort.h"
#include "Module1.h"

struct FileDialogInfo {
    std::string title;      // in
    std::string filter;     // in: "description|pattern|description|pattern..."
    std::string defExt;     // in: without the dot
    std::string initDir;    // in: empty for the dialog's own choice
    std::string fileName;   // out: chosen full path
    std::string fileTitle;  // out: chosen file's name without its directory
};

class CommonDialogs {
public:
    explicit CommonDialogs(zet::dialogs::FileDialogPort& port) : port_(port) {}

    // True when the user chose a file. The open variant accepts a name that does not
    // exist yet; the save variant asks before replacing an existing file.
    Module1::Flag showOpenDialog(FileDialogInfo& info, std::uintptr_t ownerWnd);
    Module1::Flag showSaveDialog(FileDialogInfo& info, std::uintptr_t ownerWnd);

    // "A|*.a" -> "A\0*.a\0\0".
    static std::string makeDialogFilter(const std::string& filter);

private:
    Module1::Flag show(FileDialogInfo& info, std::uintptr_t ownerWnd, bool save);
    zet::dialogs::FileDialogPort& port_;
};
