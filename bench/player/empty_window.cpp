// The floor for start-up: an empty frameless Qt window, built like the player.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    w.resize(289, 191);
    w.show();
    return app.exec();
}
