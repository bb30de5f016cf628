#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QVariant>

#include <functional>

class QVBoxLayout;

// The frame of the small pickers (a day, a time, a period): a dialog over the
// parent's window, deleted once closed, its content above "Annuler" and "OK"
// (the default button).
class PickerDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PickerDialog)

public:
    PickerDialog(QWidget* parent, const QString& objectName, const QString& title);

    // Where the picker puts its content.
    QVBoxLayout* content() const { return m_content; }
    // Adds the buttons under the content, opens the dialog with open() (no
    // nested event loop) with `focus` focused, and answers what `read` gives
    // once accepted; an invalid QVariant when dismissed or taken down with its
    // window. The dialog is gone once this answers.
    QCoro::Task<QVariant> ask(std::function<QVariant()> read, QWidget* focus);

private:
    QVBoxLayout* m_content;
};
