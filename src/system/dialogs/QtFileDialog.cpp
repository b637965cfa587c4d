#include "QtFileDialog.h"

#include "LocalPath.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

namespace zet::dialogs {

QStringList QtFileDialog::nameFilters(const std::string& filter) {
    QStringList parts;
    std::size_t at = 0;
    while (at < filter.size()) {
        const std::size_t end = filter.find('\0', at);
        if (end == at) break;  // the double NUL ends the list
        parts << QString::fromStdString(filter.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    QStringList result;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" means every file where the filter table comes from, names without a dot too.
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

std::string QtFileDialog::withDefaultExt(const std::string& path, const std::string& defExt) {
    if (defExt.empty() || path.empty()) return path;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    return path + "." + defExt;
}

bool QtFileDialog::fillResult(OpenFileName& ofn, const std::string& path) {
    if (ofn.maxFile != 0 && path.size() >= ofn.maxFile) return false;
    const std::size_t slash = path.find_last_of('/');
    ofn.file = path + '\0';
    ofn.fileTitle = (slash == std::string::npos ? path : path.substr(slash + 1)) + '\0';
    return true;
}

void QtFileDialog::configure(QFileDialog& dialog, const OpenFileName& ofn, bool save) {
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open variant accepts a typed name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && (ofn.flags & kOverwritePrompt)));
    // The list of types shows each description as the caller wrote it (most already name
    // their patterns); the patterns in parentheses only steer the filtering.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = nameFilters(ofn.filter);
    dialog.setNameFilters(filters);
    if (ofn.filterIndex >= 1 && ofn.filterIndex <= filters.size()) dialog.selectNameFilter(filters[ofn.filterIndex - 1]);
    if (!ofn.defExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(ofn.defExt));
    // Saving: a bare name takes the extension of the type chosen in the list ("PLS
    // Playlist (*.pls)" saves a PLS), else the caller's default.
    if (save) {
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
            const QRegularExpressionMatch m = pattern.match(filter);
            if (m.hasMatch()) dialog.setDefaultSuffix(m.captured(1));
        });
    }
}

int QtFileDialog::GetOpenFileName(OpenFileName& ofn) { return run(ofn, false); }
int QtFileDialog::GetSaveFileName(OpenFileName& ofn) { return run(ofn, true); }

int QtFileDialog::run(OpenFileName& ofn, bool save) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;

    QWidget* owner = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ofn.owner != 0 && w->internalWinId() == static_cast<WId>(ofn.owner)) owner = w;

    QFileDialog dialog(owner, QString::fromStdString(ofn.title), QString::fromStdString(ofn.initialDir));
    configure(dialog, ofn, save);
    if (dialog.exec() != QDialog::Accepted) return 0;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return 0;
    const std::string path = withDefaultExt(localPathBytes(chosen.first()), dialog.defaultSuffix().toStdString());
    return fillResult(ofn, path) ? 1 : 0;
}

}  // namespace zet::dialogs
