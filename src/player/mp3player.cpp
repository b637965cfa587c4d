// The window: controls and their places, load and close, the skin, dragging and keys.
#include "mp3player.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "Accessibility.h"
#include "FileDrop.h"
#include "PictureButton.h"
#include "Skin.h"
#include "PlayerFace.h"
#include "PlaylistModel.h"
#include "TimeLabel.h"
#include "X11Window.h"

namespace {

// Places and sizes are laid out in twips, 15 to the logical pixel.
constexpr int kTwipsPerPixel = 15;
QRect twips(int left, int top, int width, int height) {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel);
}

PictureButton* pictureButton(QWidget* parent, const char* name, const char* picture, const QRect& at,
                             const char* tip) {
    auto* b = new PictureButton(QStringLiteral(":/skin/%1.png").arg(QLatin1String(picture)), parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(at);
    b->setToolTip(QLatin1String(tip));
    return b;
}

QFrame* displayBox(QWidget* parent, const char* name, const QRect& at) {
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setGeometry(at);
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    f->setLineWidth(2);
    f->setAutoFillBackground(true);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::Light, QColor(0x5a, 0x63, 0x6e));
    pal.setColor(QPalette::Dark, QColor(0x05, 0x06, 0x08));
    f->setPalette(pal);
    f->setFocusPolicy(Qt::StrongFocus);  // display boxes take part in the tab order
    return f;
}

const char* kStyle = R"(
QListView#playlist {
  background: #000000; color: #ffffff; border: 1px solid #1d2329;
  selection-background-color: #1f6f7a; selection-color: #ffffff; outline: 0;
}
QListView#playlist:focus { border: 1px solid #2f8f9c; }
QScrollBar:horizontal#pos {
  background: #07090b; border: 1px solid #1d2329; height: 9px; margin: 0 9px 0 9px;
}
QScrollBar#pos::handle:horizontal {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #8ff3ff, stop:1 #2aa9b8);
  border-radius: 2px; min-width: 12px;
}
QScrollBar#pos::add-line:horizontal, QScrollBar#pos::sub-line:horizontal {
  background: #1b2026; border: 1px solid #2a3139; width: 8px; subcontrol-origin: margin;
}
QScrollBar#pos::add-line:horizontal { subcontrol-position: right; }
QScrollBar#pos::sub-line:horizontal { subcontrol-position: left; }
QScrollBar#pos::left-arrow:horizontal { image: url(:/skin/arrow-left.png); width: 8px; height: 7px; }
QScrollBar#pos::right-arrow:horizontal { image: url(:/skin/arrow-right.png); width: 8px; height: 7px; }
QScrollBar#pos::add-page:horizontal, QScrollBar#pos::sub-page:horizontal { background: none; }
QScrollBar:vertical { background: #07090b; width: 8px; }
QScrollBar::handle:vertical { background: #2a3139; min-height: 10px; border-radius: 3px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QToolTip { color: #e6f2f4; background: #1d2126; border: 1px solid #1b6e78; padding: 1px 3px; }
QPushButton#Command3 { background: #2a3139; border: 1px solid #3b4550; }
QPushButton#Command3:hover { background: #c0392b; }
QPushButton#Command3:focus { border: 1px dotted #4fd8e8; }
)";

}  // namespace

static void initResources() { Q_INIT_RESOURCE(resources); }

mp3player::mp3player(CommonMedia& media, CommonMod& mod, CommonDialogs& dialogs, QWidget* parent)
    // A plain frameless top-level: a tool window gets no keyboard focus and no moves from
    // Wayland compositors (Xwayland too). X11 keeps it off the taskbar through its hints.
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      media_(media),
      mod_(mod),
      dialogs_(dialogs),
      controller_(new zet::playback::PlayerController(media, mod, this)) {
    initResources();
    setWindowTitle(QStringLiteral("Zet MP3"));
    // Every size the desktop has installed: docks and task switchers pick the one they draw.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icon/%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFixedSize(4335 / kTwipsPerPixel, 2865 / kTwipsPerPixel);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    exitNow = [] { QCoreApplication::exit(0); };
    systemMove = [this] {
        QWindow* w = windowHandle();
        return w && w->startSystemMove();
    };
    reportProblem = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Zet MP3"), text);
    };

    createControls();
    zet::player::describeControls(*this);
    zet::player::acceptFileDrops(*this);
    Form_Load();
    face_ = new PlayerFace(*this, media_, mod_);
    followController();
    // The window sees every key first, whichever of its controls has the focus.
    qApp->installEventFilter(this);
    Timer1->start();
}

mp3player::~mp3player() {
    if (qApp) qApp->removeEventFilter(this);
    // The controller's last signals must find no list box half gone.
    controller_->disconnect(this);
}

void mp3player::followController() {
    using zet::playback::PlayerController;
    PlayerController* c = controller_;
    connect(c, &PlayerController::entriesAppended, this, [this, c](int first, int count) {
        const auto& list = c->state().fileList;
        model_->append(std::vector<std::string>(list.begin() + first, list.begin() + first + count));
    });
    connect(c, &PlayerController::entriesReplaced, this, [this, c] { model_->replace(c->state().fileList); });
    connect(c, &PlayerController::selectionChanged, this, &mp3player::showSelection);
    // The list box's selection, not its current entry, is the controller's selection.
    connect(playlist->selectionModel(), &QItemSelectionModel::selectionChanged, this, &mp3player::listSelectionChanged);
    connect(c, &PlayerController::barUpdate, this, &mp3player::setPosFromPlayer);
    connect(c, &PlayerController::trackStarted, face_, &PlayerFace::trackStarted);
    connect(c, &PlayerController::paused, face_, &PlayerFace::paused);
    connect(c, &PlayerController::resumed, face_, &PlayerFace::resumed);
    connect(c, &PlayerController::stopped, face_, &PlayerFace::stopped);
    connect(c, &PlayerController::seeked, face_, &PlayerFace::seeked);
    connect(c, &PlayerController::failed, this, &mp3player::showFailure);
    // The random toggle shows the controller's order, whoever changed it (the bus too).
    connect(c, &PlayerController::changed, this, [this, c] {
        const bool random = c->state().bRandom == Module1::kTrue;
        if (Check1->isChecked() != random) Check1->setChecked(random);
    });
    connect(c, &PlayerController::problem, this, [this](const QString& text) {
        if (reportProblem) reportProblem(text);
    });
}

namespace {
// True when `text`, wrapped at spaces as the label wraps it, stands wholly inside `box`
// (every line's ascent and descent, no word sticking out at the sides), and no line
// starts inside the characters [keepFrom, keepTo).
bool fitsBox(const QString& text, const QFont& font, const QRect& box, qsizetype keepFrom = 0, qsizetype keepTo = 0) {
    const QFontMetrics metrics(font);
    const QRect need = metrics.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, text);
    if (need.height() > box.height() || need.width() > box.width()) return false;
    if (keepFrom >= keepTo) return true;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    bool whole = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        if (line.textStart() > keepFrom && line.textStart() < keepTo) whole = false;
    }
    layout.endLayout();
    return whole;
}

struct FittedLine {
    QString text;
    int pixelSize;
};

// The line as it fits the box; when it does not, the file's name gives up its middle and
// stays on one line ("Cannot play a rath…title.mid: no such file"), so that the reason is
// read whole; when even that leaves no room, the font gets smaller (the small box holds
// two lines of 8 pixels, three of 6).
FittedLine fittedFailure(const QString& line, QFont font, const QRect& box) {
    const QString prefix = QStringLiteral("Cannot play ");
    const qsizetype colon = line.lastIndexOf(QStringLiteral(": "));
    const bool named = line.startsWith(prefix) && colon > prefix.size();
    for (int pixels : {8, 7, 6}) {
        font.setPixelSize(pixels);
        if (fitsBox(line, font, box)) return {line, pixels};
        if (!named) continue;
        const QFontMetrics metrics(font);
        const QString name = line.mid(prefix.size(), colon - prefix.size());
        const QString reason = line.mid(colon);
        // A name cut down to a dozen letters says too little: a smaller font first.
        constexpr qsizetype kLeastLetters = 12;
        for (int width = std::min(metrics.horizontalAdvance(name) - 1, box.width()); width > 0; width -= 2) {
            QString shortName = metrics.elidedText(name, Qt::ElideMiddle, width);
            if (shortName.size() <= kLeastLetters) break;
            shortName.replace(QLatin1Char(' '), QChar(QChar::Nbsp));  // one word: on one line
            const QString text = prefix + shortName + reason;
            if (fitsBox(text, font, box, prefix.size(), prefix.size() + shortName.size() + 1)) return {text, pixels};
        }
    }
    const QString bare = named ? prefix + QChar(0x2026) + line.mid(colon) : line;
    return {bare, 6};
}
}  // namespace

void mp3player::showFailure(const QString& line) {
    // One short line over the title box for a few seconds; the title comes back after.
    if (!failureLine_) {
        failureLine_ = new QLabel(out);
        failureLine_->setObjectName(QStringLiteral("failureLine"));
        failureLine_->setGeometry(out->contentsRect());
        failureLine_->setWordWrap(true);
        failureLine_->setAlignment(Qt::AlignCenter);
        failureLine_->setAutoFillBackground(true);
        failureLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette pal = failureLine_->palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::WindowText, QColor(0xff, 0x9a, 0x5a));
        failureLine_->setPalette(pal);
        failureTimer_ = new QTimer(this);
        failureTimer_->setSingleShot(true);
        failureTimer_->setInterval(kFailureShownMs);
        connect(failureTimer_, &QTimer::timeout, failureLine_, &QWidget::hide);
    }
    const FittedLine fitted = fittedFailure(line, failureLine_->font(), failureLine_->contentsRect());
    QFont f = failureLine_->font();
    f.setPixelSize(fitted.pixelSize);
    failureLine_->setFont(f);
    failureLine_->setText(fitted.text);
    failureLine_->setToolTip(line);
    failureLine_->setAccessibleName(line);
    failureLine_->raise();
    failureLine_->show();
    failureTimer_->start();
}

void mp3player::createControls() {
    setStyleSheet(QLatin1String(kStyle));

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &mp3player::Timer1_Timer);

    playlist = new QListView(this);
    playlist->setObjectName(QStringLiteral("playlist"));
    playlist->setGeometry(twips(120, 1800, 4095, 900));
    model_ = new PlaylistModel(this);
    playlist->setModel(model_);
    playlist->setUniformItemSizes(true);
    playlist->setSelectionMode(QAbstractItemView::SingleSelection);
    playlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    playlist->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QFont f(QStringLiteral("Arial"));
        f.setPointSizeF(8.25);
        playlist->setFont(f);
    }
    connect(playlist, &QListView::doubleClicked, this, [this] { playlist_DblClick(); });
    watchListEmptyArea();

    Check1 = pictureButton(this, "Check1", "random", twips(3960, 1560, 255, 255), "Randomize playlist");
    Check1->setCheckable(true);
    Check1->setCheckedPicture(QStringLiteral(":/skin/random-on.png"));
    connect(Check1, &QAbstractButton::clicked, this, &mp3player::Check1_Click);
    Command8 = pictureButton(this, "Command8", "save", twips(3720, 1560, 255, 255), "Save playlist");
    connect(Command8, &QAbstractButton::clicked, this, &mp3player::Command8_Click);
    Command7 = pictureButton(this, "Command7", "new", twips(3480, 1560, 255, 255), "New playlist");
    Command7->setFaceColor(Qt::black);
    connect(Command7, &QAbstractButton::clicked, this, &mp3player::Command7_Click);
    Command6 = pictureButton(this, "Command6", "forward", twips(1320, 1200, 255, 255), "Forward");
    connect(Command6, &QAbstractButton::clicked, this, &mp3player::Command6_Click);
    Command4 = pictureButton(this, "Command4", "back", twips(1080, 1200, 255, 255), "Back");
    connect(Command4, &QAbstractButton::clicked, this, &mp3player::Command4_Click);

    pos = new QScrollBar(Qt::Horizontal, this);
    pos->setObjectName(QStringLiteral("pos"));
    pos->setGeometry(twips(240, 960, 3855, 135));
    pos->setRange(0, 100);
    pos->setSingleStep(1);
    pos->setPageStep(1);  // a trough click moves one step, as an arrow does
    pos->setValue(0);
    pos->setToolTip(QStringLiteral("Position: click or drag to seek"));
    pos->setFocusPolicy(Qt::StrongFocus);
    // A thumb drag seeks once, on release; arrows and trough clicks seek at once.
    pos->setTracking(false);
    // Qt inverts a scroll bar's keys by default; Right must move the track on.
    pos->setInvertedControls(false);
    connect(pos, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (bIgnore != Module1::kTrue) pos_Step(action);
    });
    connect(pos, &QScrollBar::valueChanged, this, [this] {
        if (bIgnore != Module1::kTrue) pos_Change();
    });

    Command2 = pictureButton(this, "Command2", "stop", twips(720, 1200, 255, 255), "Stop");
    connect(Command2, &QAbstractButton::clicked, this, &mp3player::Command2_Click);
    Command5 = pictureButton(this, "Command5", "pause", twips(480, 1200, 255, 255), "Pause");
    connect(Command5, &QAbstractButton::clicked, this, &mp3player::Command5_Click);
    play = pictureButton(this, "play", "play", twips(240, 1200, 255, 255), "Play");
    connect(play, &QAbstractButton::clicked, this, &mp3player::play_Click);

    Command3 = new QPushButton(this);
    Command3->setObjectName(QStringLiteral("Command3"));
    Command3->setGeometry(twips(4200, 0, 135, 135));
    Command3->setFocusPolicy(Qt::StrongFocus);
    Command3->setToolTip(QStringLiteral("Close"));
    {
        // A light cross, drawn rather than typed: the window needs no font to show itself.
        QPixmap cross(5, 5);
        cross.fill(Qt::transparent);
        QPainter p(&cross);
        p.setPen(QColor(0xc8, 0xd4, 0xd8));
        p.drawLine(0, 0, 4, 4);
        p.drawLine(0, 4, 4, 0);
        p.end();
        Command3->setIcon(QIcon(cross));
        Command3->setIconSize(cross.size());
    }
    connect(Command3, &QPushButton::clicked, this, &mp3player::Command3_Click);

    analyser = displayBox(this, "analyser", twips(120, 120, 1335, 495));
    analyser->setToolTip(QStringLiteral("Analyser: click for the oscilloscope, then off, then back"));
    out = displayBox(this, "out", twips(1560, 120, 1335, 495));
    out->setToolTip(QStringLiteral("Title: the mouse wheel over the window sets the volume"));

    Command1 = pictureButton(this, "Command1", "open", twips(1680, 1200, 495, 255), "Open");
    connect(Command1, &QAbstractButton::clicked, this, &mp3player::Command1_Click);

    playtime = new TimeLabel(QStringLiteral("00:00:00"), this);
    playtime->setObjectName(QStringLiteral("playtime"));
    playtime->setGeometry(twips(3000, 360, 735, 255));
    playtime->setAttribute(Qt::WA_TranslucentBackground);
    playtime->setAlignment(Qt::AlignCenter);
    playtime->setToolTip(QStringLiteral("Time: click to show the time left, or the time played"));
    QPalette lp = playtime->palette();
    lp.setColor(QPalette::WindowText, Qt::white);
    playtime->setPalette(lp);

    const QList<QWidget*> order{Command1, Command2, out,     analyser, Command3, play,     Command5,
                                pos,      playlist, Command4, Command6, Command7, Command8, Check1};
    for (int i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void mp3player::Form_Load() {
    // Both display boxes are 80 x 30 pixels.
    out->resize(80, 30);
    analyser->resize(80, 30);
}

void mp3player::attachFace(OutputTap* output, TitleReader* titles) { face_->attach(output, titles); }

void mp3player::showCentered() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    show();
    // The player starts ready for its keys, with the focus on Open.
    raise();
    activateWindow();
    Command1->setFocus(Qt::OtherFocusReason);
}

void mp3player::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing resets the window state, so no taskbar button is asked for each time.
    if (QWindow* w = windowHandle()) zet::x11::skipTaskbar(*w);
    if (!focusWidget()) Command1->setFocus(Qt::OtherFocusReason);
}

void mp3player::paintEvent(QPaintEvent*) {
    // The skin drawn for the screen's density, loaded again on a screen of another.
    const qreal ratio = std::max(devicePixelRatioF(), 1.0);
    if (skin_.isNull() || skin_.devicePixelRatio() != ratio)
        skin_ = skin::picture(QStringLiteral(":/skin/skin.jpg"), ratio);
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Drawn unscaled from the top-left: the window cuts its last column and shows a
    // black strip below it.
    p.drawPixmap(QPointF(0, 0), skin_);
}

void mp3player::Command3_Click() {
    // Ends the program at once; nothing is stopped first.
    if (exitNow) exitNow();
}

void mp3player::closeEvent(QCloseEvent* event) {
    media_.mciStopClose("defDevice");
    event->accept();
    emit closed();
}

// --- Dragging ---------------------------------------------------------------------------

void mp3player::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) return;
    const QPointF at = event->position();
    mp3x = static_cast<std::int16_t>(qRound(at.x() * kTwipsPerPixel));
    mp3y = static_cast<std::int16_t>(qRound(at.y() * kTwipsPerPixel));
    // The window system moves the window where it can (Wayland allows nothing else, and an
    // X11 window manager then keeps its own rules: edges, workspaces); where it refuses,
    // the window follows the pointer by hand.
    dragging_ = !(systemMove && systemMove());
}
void mp3player::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || event->buttons() != Qt::LeftButton) return;
    // Keep the grabbed point under the pointer.
    const QPoint grab(qRound(mp3x / double(kTwipsPerPixel)), qRound(mp3y / double(kTwipsPerPixel)));
    move(event->globalPosition().toPoint() - grab);
}

void mp3player::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

// --- Keys ---------------------------------------------------------------------------------

bool mp3player::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Once per key: when it reaches the widget with the focus (or the window itself),
        // not again while it travels up to the parents.
        const QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        if (widget && widget == target && widget->window() == this) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The list box would also search its entries for the five letters (and
            // select one): they are the player's alone there.
            if (handleShortcutKey(key)) return widget == playlist;
            if (widget == playlist && playlist_KeyDown(key)) return true;
        }
    }
    return QWidget::eventFilter(watched, event);  // the focused control still gets the key
}

bool mp3player::handleShortcutKey(int key) {
    switch (key) {
    case Qt::Key_Z: Command4_Click(); return true;
    case Qt::Key_X: play_Click(); return true;
    case Qt::Key_C: Command5_Click(); return true;
    case Qt::Key_V: Command2_Click(); return true;
    case Qt::Key_B: Command6_Click(); return true;
    default: return false;
    }
}
