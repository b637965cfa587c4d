// The player's window: its controls and every event handler. Handlers are named after
// their control (Command6_Click is Forward) and run one at a time on the UI thread; the
// player's state and the handlers' logic live in the controller (PlayerController), which
// the window owns and shows: the list, the bar, the time and the title follow its signals.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Module1.h"
#include "PlayerController.h"

class CommonDialogs;
class CommonMedia;
class CommonMod;
class OutputTap;
class PlayerFace;
class TitleReader;
class PictureButton;
class PlaylistModel;
class QFrame;
class QLabel;
class QItemSelection;
class QListView;
class QPushButton;
class QScrollBar;
class QTimer;

class mp3player : public QWidget {
    Q_OBJECT
public:
    mp3player(CommonMedia& media, CommonMod& mod, CommonDialogs& dialogs, QWidget* parent = nullptr);
    ~mp3player() override;

    // Centres the window on its screen and shows it (without a taskbar button on X11).
    void showCentered();
    // The sound and the titles for the time, title, analyser and volume displays; both
    // outlive the window (a title may still be read on a worker while it closes).
    void attachFace(OutputTap* output, TitleReader* titles);
    PlayerFace& face() { return *face_; }
    // The player's state and logic; MPRIS, the command line and drops talk to it.
    zet::playback::PlayerController& controller() { return *controller_; }

    // --- Public operations ------------------------------------------------------------
    bool openWinampPlaylist(const std::string& file);  // replaces the list; false keeps it
    bool writePlaylist(const std::string& path);        // false (and nothing damaged) on failure
    void playSong(const std::string& file);
    // What Open does with the chosen file: `name` (default: the path) decides M3U or not.
    void openPath(const std::string& path, const std::string& name = {});
    // Several files from outside at once (a drop, the command line): all are added, the
    // first plays, and the advance goes on through the others in order.
    void openPaths(const std::vector<std::string>& paths);
    void stopMusic();

    // --- The window's own state ------------------------------------------------------------
    Module1::Flag bIgnore = Module1::kFalse;    // a change of `pos` comes from the player itself
    std::int16_t mp3x = 0, mp3y = 0;            // grab point of the current drag, twips

    // --- Controls -------------------------------------------------------------------
    QTimer* Timer1;
    QListView* playlist;
    PictureButton* Check1;    // random order toggle
    PictureButton* Command8;  // Save playlist
    PictureButton* Command7;  // New playlist
    PictureButton* Command6;  // Forward
    PictureButton* Command4;  // Back
    QScrollBar* pos;          // position bar, 0..100 %
    PictureButton* Command2;  // Stop
    PictureButton* Command5;  // Pause
    PictureButton* play;      // Play
    QPushButton* Command3;    // close: ends the program at once
    QFrame* analyser;
    QFrame* out;
    PictureButton* Command1;  // Open
    QLabel* playtime;

    // --- Event handlers ----------------------------------------------------------------
    void play_Click();       // Play
    void Command5_Click();   // Pause
    void Command2_Click();   // Stop
    void Command4_Click();   // Back
    void Command6_Click();   // Forward
    void Check1_Click();     // random toggle
    void playlist_DblClick();
    void playlistEmptyArea_DblClick();  // below the entries, or on an empty list
    void Command1_Click();   // Open
    void Command7_Click();   // New playlist
    void Command8_Click();   // Save playlist
    void Command3_Click();   // close button
    void pos_Change();       // the user moved the position bar
    // An arrow, trough click or arrow key on the bar, before its value changes: keeps the
    // step going the way the user pointed from where the track is now (the bar lags).
    void pos_Step(int action);
    void Timer1_Timer();     // one-second tick
    // Runs the letter-key shortcuts; true when the key was one of them.
    bool handleShortcutKey(int key);
    // A key in the list box: Enter plays the selected entry as a double-click does;
    // Delete and Backspace take the selected entry out of the list (the file stays, the
    // current track plays on). True when the key was one of them.
    bool playlist_KeyDown(int key);

    // How long the line about a track that could not play stays over the title, ms.
    static constexpr int kFailureShownMs = 4000;
    QLabel* failureLine() const { return failureLine_; }

    // The selected playlist index, -1 when nothing is selected.
    int selectedIndex() const;
    void selectIndex(int index);

    // Hooks (tests replace them): how the program ends at once, how a drag is handed to the
    // window system, and how a failure the user must know about (an unreadable playlist, a failed save) is told.
    std::function<void()> exitNow;
    // Hands a drag that starts now to the window system; false where it refuses (then the
    // window follows the pointer by hand).
    std::function<bool()> systemMove;
    std::function<void(const QString& text)> reportProblem;

signals:
    // The window was closed (not by the close button): the program should end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void Form_Load();
    void setPosFromPlayer(int percent);
    void watchListEmptyArea();
    void followController();
    void showSelection(int index);
    void listSelectionChanged();
    void showFailure(const QString& line);

    CommonMedia& media_;
    CommonMod& mod_;
    CommonDialogs& dialogs_;
    zet::playback::PlayerController* controller_;
    PlaylistModel* model_;
    QPixmap skin_;
    bool dragging_ = false;
    bool showingSelection_ = false;  // the list box is being set from the controller
    PlayerFace* face_;
    QLabel* failureLine_ = nullptr;  // over `out` for a few seconds after a failure
    QTimer* failureTimer_ = nullptr;
};
