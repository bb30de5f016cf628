#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The frame of a small modal question: a title, a wrapped text, the caller's
// fields, then "Retour" (which rejects) and the default confirm button. The
// dialog sits on `parent`'s window and is deleted once closed.
struct PromptFrame {
    QDialog* dialog = nullptr;
    QVBoxLayout* column = nullptr;

    PromptFrame(QWidget* parent, const QString& objectName, const QString& title, const QString& text);
    // Ends the column with "Retour" and the confirm button; answers the latter.
    QPushButton* addActions(const QString& confirmLabel) const;
    // Opens the dialog (no nested event loop), focuses `focus` and resumes
    // once it has closed, whichever way.
    QCoro::Task<> showUntilClosed(QWidget* focus) const;
};
