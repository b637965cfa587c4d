// The playlist: the Open button (one file, or a whole M3U playlist), New, Save, and
// reading and writing M3U files. The list box shows the store itself (PlaylistModel).
#include <QListView>

#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "CommonPaths.h"
#include "ListEdit.h"
#include "M3uFile.h"
#include "PlayerFace.h"
#include "SoundKinds.h"
#include "PlaylistModel.h"
#include "mp3player.h"

namespace {

// The further sound formats get a line of their own just before "All files".
const std::string kOpenFilter =
    "Sound Files|*.m3u;*.mid;*.midi;*.wav;*.mod;*.s3m;*.it;*.xm;*.mp3;*.mp1;*.mp2;*.669;*.amf;*.ams;*.dbm;"
    "*.dsm;*.far;*.med;*.mdl;*.mtm;*.nst;*.okt;*.ptm;*.stm;*.ult;*.umx;*.wow"
    "|Winamp Playlist (*.m3u)|*.m3u"
    "|MIDI Sequence (*.mid)|*.mid;*.midi"
    "|MPEG (*.mp3, *.mp2, *.mp1)|*.mp1;*.mp2;*.mp3"
    "|WAV Waveform Audio(*.wav)|*.wav"
    "|ProTracker Module (*.mod)|*.mod"
    "|UNIS 669 Composer (*.669)|*.669"
    "|Asylum/DSMI (*.amf)|*.amf"
    "|Velvet Studio (*.ams)|*.ams"
    "|DigiBooster Pro (*.dbm)|*.dbm"
    "|DSIK Internal (*.dsm)|*.dsm"
    "|Farandole Composer (*.far)|*.far"
    "|Impulse Tracker (*.it)|*.it"
    "|OctaMed (*.med)|*.med"
    "|DigiTracker 1.x (*.mdl)|*.mdl"
    "|MultiTracker (*.mtm)|*.mtm"
    "|NoiseTracker (*.nst)|*.nst"
    "|OktaLyser (*.okt)|*.okt"
    "|PolyTracker (*.ptm)|*.ptm"
    "|ScreamTracker III (*.s3m)|*.s3m"
    "|ScreamTracker II (*.stm)|*.stm"
    "|UltraTracker (*.ult)|*.ult"
    "|Unreal Music (*.umx)|*.umx"
    "|Grave Composer (*.wow)|*.wow"
    "|FastTracker (*.xm)|*.xm|" +
    zet::kinds::moreSoundFilesFilter() + "|All files(*.*)|*.*";

const char* kSaveFilter = "Winamp Playlist (*.m3u)|*.m3u|All files(*.*)|*.*";

}  // namespace

void mp3player::appendEntry(const std::string& path) {
    model_->beginAppend(1);
    fileList.push_back(path);
    clist = static_cast<std::int32_t>(fileList.size());
    model_->endAppend();
}

void mp3player::replaceEntries(std::vector<std::string> paths) {
    model_->beginReplace();
    fileList = std::move(paths);
    clist = static_cast<std::int32_t>(fileList.size());
    model_->endReplace();
    // Nothing is selected after the list is replaced.
    playlist->setCurrentIndex(QModelIndex());
}

void mp3player::Command1_Click() {
    FileDialogInfo info;
    info.title = "Select Filename";
    info.defExt = "mp3";
    info.filter = kOpenFilter;
    if (dialogs_.showOpenDialog(info, static_cast<std::uintptr_t>(winId())) == Module1::kFalse) return;
    openPath(info.fileName, info.fileTitle);
}

void mp3player::openPath(const std::string& path, const std::string& name) {
    if (Module1::upperExt(name.empty() ? path : name) == "M3U") {
        openWinampPlaylist(path);
        return;
    }
    appendEntry(path);
    vornIsPaused = Module1::kFalse;  // the chosen file plays, not a paused one
    if (!Module1::isMciKind(path)) {
        mod_.modLoadPlay(path);
    } else {
        media_.mciStopClose("defDevice");
        media_.mciPlayFile(path, "defDevice");
    }
    currentMp3 = path;
    face_->trackStarted();
}

void mp3player::Command7_Click() { replaceEntries({}); }

void mp3player::Command8_Click() {
    FileDialogInfo info;
    info.title = "Select Filename";
    info.defExt = "m3u";
    info.filter = kSaveFilter;
    // The save dialog asks before it replaces an existing file.
    if (dialogs_.showSaveDialog(info, static_cast<std::uintptr_t>(winId())) == Module1::kFalse) return;
    writePlaylist(info.fileName);
}

bool mp3player::openWinampPlaylist(const std::string& file) {
    std::string reason;
    auto entries = zet::m3u::readPlaylist(file, &reason);
    if (!entries) {
        if (reportProblem)
            reportProblem(QStringLiteral("The playlist \"%1\" could not be read (%2). The list is unchanged.")
                              .arg(QString::fromStdString(file), QString::fromStdString(reason)));
        return false;
    }
    replaceEntries(std::move(*entries));
    return true;
}

bool mp3player::writePlaylist(const std::string& path) {
    std::string error;
    // clist always equals fileList.size(): the store has no fixed capacity.
    if (zet::m3u::writePlaylist(path, fileList, &error)) return true;
    if (reportProblem)
        reportProblem(QStringLiteral("The playlist could not be saved to \"%1\": %2. Nothing was changed on disk.")
                          .arg(QString::fromStdString(path), QString::fromStdString(error)));
    return false;
}

bool mp3player::playlist_KeyDown(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selectedIndex() >= 0) playlist_DblClick();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
        const int i = selectedIndex();
        if (i < 0) return true;
        zet::player::ListAfterRemoval after = zet::player::removeRows(fileList, {i});
        if (after.removed == 0) return true;
        replaceEntries(std::move(after.entries));
        if (after.selected >= 0) selectIndex(after.selected);
        return true;
    }
    default:
        return false;
    }
}
