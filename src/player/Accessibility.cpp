/*
 * Gives screen readers names, descriptions and live values for the player window's controls.
 * describeControls installs one accessibility factory per process and then names each control.
 * From then on, Qt asks the factory for an interface whenever it needs one. The factory matches
 * objects by identity against the window's title box, time box, analyser and position bar, and
 * answers them with the classes here. These classes read their text from the window's face at the
 * moment they are asked, so nothing is cached.
 */
#include "Accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QWindow>

#include "PictureButton.h"
#include "PlayerFace.h"
#include "TitleBox.h"
#include "mp3player.h"

namespace zet::player {
namespace {

void describe(QWidget* w, const QString& name, const char* description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(QLatin1String(description));
}

// The player is found from any widget through its top-level window. An object that is not a
// widget, or that sits in another window, gives null.
mp3player* playerOf(QObject* o) {
    auto* w = qobject_cast<QWidget*>(o);
    return w ? qobject_cast<mp3player*>(w->window()) : nullptr;
}

// The application's children are its shown windows only: a hidden host window kept for
// the module player is no place a screen reader can go.
class ShownWindowsOnly : public QAccessibleApplication {
public:
    // The list of shown windows is rebuilt on each call, so counts and indexes follow windows as
    // they appear and hide.
    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto list = shown();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An object that is not among the shown windows gives indexOf's -1.
        return child ? int(shown().indexOf(child->object())) : -1;
    }

private:
    static QList<QObject*> shown() {
        QList<QObject*> out;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            // Popups and the desktop are skipped along with hidden windows.
            if (!w->isVisible() || w->type() == Qt::Popup || w->type() == Qt::Desktop) continue;
            if (QAccessibleInterface* root = w->accessibleRoot(); root && root->object()) out.push_back(root->object());
        }
        return out;
    }
};

// The title box: a label whose name is the title that plays.
class TitleBoxAccessible : public QAccessibleWidget {
public:
    explicit TitleBoxAccessible(QWidget* box) : QAccessibleWidget(box, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        // Name and Value both give the title, so a reader speaks it whichever one it asks for.
        // With no view or an empty title it says "No title".
        if (t == QAccessible::Name || t == QAccessible::Value) {
            mp3player* w = playerOf(object());
            TitleView* view = w ? w->face().titleView() : nullptr;
            if (view && !view->title().isEmpty()) return view->title();
            return QStringLiteral("No title");
        }
        return QAccessibleWidget::text(t);
    }
};

// A display box a click acts on: the time box (time left or played) and the analyser
// (its next mode). The press action is the click.
class ClickableDisplay : public QAccessibleWidget {
public:
    ClickableDisplay(QWidget* box, QAccessible::Role role) : QAccessibleWidget(box, role) {}
    QString text(QAccessible::Text t) const override {
        if (auto* label = qobject_cast<QLabel*>(widget()); label && (t == QAccessible::Name || t == QAccessible::Value)) {
            const QString time = label->text();
            // For example, the time box named "Time" showing "1:23" has Name "Time 1:23" and Value
            // "1:23".
            return t == QAccessible::Value ? time : widget()->accessibleName() + QStringLiteral(" ") + time;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        mp3player* w = playerOf(object());
        // Only the press action does anything, and only while the widget still belongs to a player
        // window.
        if (action != pressAction() || !w) return;
        // On the time box the press flips the face's remaining-time choice; on the analyser it
        // steps to the next mode.
        if (widget() == w->playtime) w->face().setRemainingTime(!w->face().remainingTime());
        else if (widget() == w->analyser) w->face().nextAnalyserMode();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The position bar: its value as time.
class PositionBarAccessible : public QAccessibleWidget {
public:
    explicit PositionBarAccessible(QWidget* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            mp3player* w = playerOf(object());
            auto* bar = qobject_cast<QScrollBar*>(widget());
            // The bar's value is a percent of the track, and barValueText turns it into time using
            // the face's length.
            if (w && bar) return barValueText(bar->value(), w->face().lengthMs());
        }
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The value interface is a member of this object, so the pointer handed out stays valid as
        // long as this interface lives.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(&value_);
        return QAccessibleWidget::interface_cast(t);
    }

private:
    // Kept as the scroll bar's own numbers (0..100 %), for tools that read them.
    struct Value : QAccessibleValueInterface {
        explicit Value(const PositionBarAccessible& a) : a_(a) {}
        QScrollBar* bar() const { return qobject_cast<QScrollBar*>(a_.widget()); }
        QVariant currentValue() const override { return bar() ? bar()->value() : 0; }
        void setCurrentValue(const QVariant& v) override {
            // A requested value moves the bar one single step toward it rather than jumping there.
            // For example, asking for 80 while at 50 steps up once.
            if (bar()) bar()->triggerAction(v.toInt() > bar()->value() ? QAbstractSlider::SliderSingleStepAdd
                                                                        : QAbstractSlider::SliderSingleStepSub);
        }
        // Without a bar, 0..100 stands in as the range, matching the bar's own percent scale.
        QVariant maximumValue() const override { return bar() ? bar()->maximum() : 100; }
        QVariant minimumValue() const override { return bar() ? bar()->minimum() : 0; }
        QVariant minimumStepSize() const override { return 1; }
        const PositionBarAccessible& a_;
    } value_{*this};
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // className is not needed: each object is matched by identity, starting with the application
    // object.
    if (object == qApp && qobject_cast<QApplication*>(object)) return new ShownWindowsOnly;
    Q_UNUSED(className);
    mp3player* w = playerOf(object);
    // Returning null leaves the window itself, and any object outside a player, to Qt's other
    // factories and default interfaces.
    if (!w || object == w) return nullptr;
    if (object == w->out) return new TitleBoxAccessible(w->out);
    if (object == w->playtime) return new ClickableDisplay(w->playtime, QAccessible::StaticText);
    if (object == w->analyser) return new ClickableDisplay(w->analyser, QAccessible::Graphic);
    if (object == w->pos) return new PositionBarAccessible(w->pos);
    return nullptr;
}

// For example, 3723 seconds with hours gives "1:02:03", and 83 seconds without hours gives "1:23".
QString clock(std::int64_t seconds, bool hours) {
    if (hours)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString barValueText(int percent, std::int64_t lengthMs) {
    // With no known length the bar reads as a percent, such as "42 %".
    if (lengthMs <= 0) return QStringLiteral("%1 %").arg(percent);
    // For example, 296000 ms at 50 % gives at = 148 and length = 296, which reads "2:28 of 4:56".
    // Multiplying before dividing keeps whole milliseconds until the last step.
    const std::int64_t at = lengthMs * percent / 100 / 1000, length = lengthMs / 1000;
    // Both clocks show hours once the track reaches an hour, so "0:05:00 of 1:02:03" lines up.
    const bool hours = length >= 3600;
    return clock(at, hours) + QStringLiteral(" of ") + clock(length, hours);
}

void describeControls(mp3player& w) {
    // The function-local static runs its initialiser once, so the factory is installed only once
    // however often describeControls is called.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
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
    // Each button's spoken name is its own tool tip, so changing a tip changes what readers say.
    for (const auto& b : buttons) describe(b.control, b.control->toolTip(), b.description);
    describe(w.Command3, QStringLiteral("Close"), "Ends the player");
    describe(w.pos, QStringLiteral("Position"), "How far the current track has played; move it to seek");
    describe(w.playlist, QStringLiteral("Playlist"),
             "The tracks to play; Enter or a double-click plays one, Delete takes it out of the list");
    describe(w.analyser, QStringLiteral("Analyser"),
             "The sound's spectrum; a click switches to the oscilloscope, then off, then back");
    describe(w.out, QStringLiteral("Title"), "The title of the track that plays; the mouse wheel sets the volume");
    describe(w.playtime, QStringLiteral("Time"), "The time played; a click switches to the time left and back");
}

void announceTitle(mp3player& w) {
    // Only an event is sent; the reader then asks TitleBoxAccessible for the new name, which it
    // reads from the title view.
    QAccessibleEvent named(w.out, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

}  // namespace zet::player
