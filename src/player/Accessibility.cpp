#include "Accessibility.h"

#include <QListView>
#include <QPushButton>
#include <QScrollBar>

#include "PictureButton.h"
#include "mp3player.h"

namespace zet::player {
namespace {

void describe(QWidget* w, const QString& name, const char* description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(QLatin1String(description));
}

}  // namespace

void describeControls(mp3player& w) {
    const struct {
        QWidget* control;
        const char* description;
    } buttons[] = {
        {w.play, "Plays the selected track, or resumes a paused one (key X)"},
        {w.Command5, "Pauses the track; pressed again, resumes it (key C)"},
        {w.Command2, "Stops playing (key V)"},
        {w.Command4, "Plays the previous track of the playlist (key Z)"},
        {w.Command6, "Plays the next track of the playlist (key B)"},
        {w.Command1, "Adds a sound file to the playlist and plays it, or loads an M3U playlist"},
        {w.Command7, "Empties the playlist"},
        {w.Command8, "Saves the playlist as an M3U file"},
        {w.Check1, "When on, Forward picks the next track at random"},
    };
    for (const auto& b : buttons) describe(b.control, b.control->toolTip(), b.description);
    describe(w.Command3, QStringLiteral("Close"), "Ends the player");
    describe(w.pos, QStringLiteral("Position"), "How far the current track has played; move it to seek");
    describe(w.playlist, QStringLiteral("Playlist"), "The tracks to play; double-click one to play it");
}

}  // namespace zet::player
