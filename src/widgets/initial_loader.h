#pragma once

#include <QWidget>

// The first load of a list screen while nothing is shown: a spinner in a
// tinted rounded square and a bold line under it.
class InitialLoader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InitialLoader)

public:
    explicit InitialLoader(const QString& text, QWidget* parent = nullptr);
};
