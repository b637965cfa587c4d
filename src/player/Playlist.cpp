// The playlist's buttons: Open (one file, or a whole playlist: M3U, PLS, XSPF, a CUE sheet),
// New and Save (M3U, or PLS by the name's extension). The
// store itself is the controller's; the list box shows it through PlaylistModel.
#include "CommonDialogs.h"
#include "SoundKinds.h"
#include "PlayerController.h"
#include "mp3player.h"

namespace {

// The further sound formats, and the further playlist formats, get lines of their own just
// before "All files".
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
    zet::kinds::moreSoundFilesFilter() + "|" + zet::kinds::otherSoundFilesFilter() +
    "|Playlists and CUE sheets (*.m3u;*.m3u8;*.pls;*.xspf;*.cue)|*.m3u;*.m3u8;*.pls;*.xspf;*.cue|All files(*.*)|*.*";

// The name's extension picks the format: ".pls" writes PLS, anything else M3U.
const char* kSaveFilter = "Winamp Playlist (*.m3u)|*.m3u|PLS Playlist (*.pls)|*.pls|All files(*.*)|*.*";

}  // namespace

void mp3player::Command1_Click() {
    FileDialogInfo info;
    info.title = "Select Filename";
    info.defExt = "mp3";
    info.filter = kOpenFilter;
    if (dialogs_.showOpenDialog(info, static_cast<std::uintptr_t>(winId())) == Module1::kFalse) return;
    openPath(info.fileName, info.fileTitle);
}

void mp3player::openPath(const std::string& path, const std::string& name) { controller_->openPath(path, name); }

void mp3player::openPaths(const std::vector<std::string>& paths) { controller_->openInTurn(paths); }

void mp3player::Command7_Click() { controller_->replaceEntries({}); }

void mp3player::Command8_Click() {
    FileDialogInfo info;
    info.title = "Select Filename";
    info.defExt = "m3u";
    info.filter = kSaveFilter;
    // The save dialog asks before it replaces an existing file.
    if (dialogs_.showSaveDialog(info, static_cast<std::uintptr_t>(winId())) == Module1::kFalse) return;
    writePlaylist(info.fileName);
}

bool mp3player::openWinampPlaylist(const std::string& file) { return controller_->openWinampPlaylist(file); }

bool mp3player::writePlaylist(const std::string& path) { return controller_->writePlaylist(path); }

bool mp3player::playlist_KeyDown(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selectedIndex() >= 0) playlist_DblClick();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
        // Only the list changes: the current track plays on, and what follows it is what
        // followed the removed entry.
        if (const int i = selectedIndex(); i >= 0) controller_->removeEntries({i});
        return true;
    }
    default:
        return false;
    }
}
