// The file dialog on Qt: QFileDialog driven by the OpenFileName record.
#pragma once

#include <QStringList>

#include "FileDialogPort.h"

class QWidget;

namespace zet::dialogs {

class QtFileDialog : public FileDialogPort {
public:
    int GetOpenFileName(OpenFileName& ofn) override;
    int GetSaveFileName(OpenFileName& ofn) override;

    // The NUL-separated filter as Qt name filters: "Sound Files (*.m3u *.mid ...)".
    static QStringList nameFilters(const std::string& filter);
    // The chosen name with the default extension added when the name has none.
    static std::string withDefaultExt(const std::string& path, const std::string& defExt);
    // Fills file/fileTitle from a chosen path; false when it does not fit maxFile.
    static bool fillResult(OpenFileName& ofn, const std::string& path);

private:
    int run(OpenFileName& ofn, bool save);
};

}  // namespace zet::dialogs
