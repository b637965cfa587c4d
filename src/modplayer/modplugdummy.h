// The hidden window a module instance plays into: never shown to the user; only its
// native handle is used.
#pragma once

#include <QWidget>

class modplugdummy : public QWidget {
    Q_OBJECT
public:
    modplugdummy();
};
