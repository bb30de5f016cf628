#pragma once

#include <QLabel>

// The quiet mark of a list shown from the device because the server's list
// could not be read: a small muted "Données locales", never an error. Hidden
// until a screen says its list is local.
class LocalDataLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalDataLabel)

public:
    explicit LocalDataLabel(QWidget* parent = nullptr);

    static constexpr const char* kText = "Données locales";
};
