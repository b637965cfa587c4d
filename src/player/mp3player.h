// The player's window: its controls, all player state, and every event handler.
// Handlers are named after their control (Command6_Click is Forward) and run one at a
// time on the UI thread; the engines are reached through CommonMedia and CommonMod.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Module1.h"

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
class QListView;
class QPushButton;
class QScrollBar;
class QTimer;

class mp3player : public QWidget {
    Q_OBJECT
public:
    mp3player(CommonMedia& media, CommonMod& mod, CommonDialogs& dialogs, QWidget* parent = nullptr);
    ~mp3player() override;

    // Centres the window on its screen and shows it without a taskbar button.
    void showCentered();
    // The sound and the titles for the time, title, analyser and volume displays; both
    // outlive the window (a title may still be read on a worker while it closes).
    void attachFace(OutputTap* output, TitleReader* titles);
    PlayerFace& face() { return *face_; }

    // --- Public operations ------------------------------------------------------------
    bool openWinampPlaylist(const std::string& file);  // replaces the list; false keeps it
    bool writePlaylist(const std::string& path);        // false (and nothing damaged) on failure
    void playSong(const std::string& file);
    // What Open does with the chosen file: `name` (default: the path) decides M3U or not.
    void openPath(const std::string& path, const std::string& name = {});
    void stopMusic();

    // --- State ------------------------------------------------------------------------
    std::string currentMp3;                     // full path of the current track
    Module1::Flag vornIsPaused = Module1::kFalse;  // a track has been paused by Pause
    std::int32_t pausedPos = 0;                 // sound-device position saved by Pause, ms
    std::string pausedMp3;                      // path saved by Pause
    int pausedBarPercent = -1;                  // bar moved while an MCI track is paused, %; -1: not
    Module1::Flag modPlaying = Module1::kFalse; // the current track advances at its end
    Module1::Flag bIgnore = Module1::kFalse;    // a change of `pos` comes from the player itself
    Module1::Flag bRandom = Module1::kFalse;    // Forward picks a random entry
    std::vector<std::string> fileList;          // full path of each playlist entry, by list index
    std::int32_t clist = 0;                     // number of playlist entries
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

    // The selected playlist index, -1 when nothing is selected.
    int selectedIndex() const;
    void selectIndex(int index);

    // Hooks (tests replace them): how the program ends at once, and how a failure the
    // user must know about (an unreadable playlist, a failed save) is told.
    std::function<void()> exitNow;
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
    void resume();
    void startCurrent();
    void setPosFromPlayer(int percent);
    bool playedPercent(double& percent);  // where the current track is, 0..100; false: unknown
    void moveThroughList(int index);
    void watchListEmptyArea();
    void appendEntry(const std::string& path);
    void replaceEntries(std::vector<std::string> paths);
    double nextRandom();

    CommonMedia& media_;
    CommonMod& mod_;
    CommonDialogs& dialogs_;
    PlaylistModel* model_;
    QPixmap skin_;
    std::minstd_rand random_;  // never seeded: the same sequence at every start
    bool dragging_ = false;
    PlayerFace* face_;
};
