#pragma once

#include "widgets/rounded_panel.h"

class QToolButton;

// The header card of a form screen: a back button (tooltip "Retour"), an
// optional leading avatar or icon, the title and its line.
class FormPageHeader final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormPageHeader)

public:
    // `avatar` is a letter drawn in a circle; `icon` a glyph in a rounded
    // square; both null shows neither.
    FormPageHeader(const QString& title, const QString& subtitle, const QString& avatar, const QIcon& icon,
                   QWidget* parent = nullptr);

    QToolButton* backButton() const { return m_back; }

signals:
    void backRequested();

private:
    QToolButton* m_back;
};
