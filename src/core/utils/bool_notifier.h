#pragma once

#include <QObject>

// An observable flag: listeners hear `changed` only when the value really changes.
class BoolNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoolNotifier)

public:
    explicit BoolNotifier(bool initial = false, QObject* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    bool m_value;
};
