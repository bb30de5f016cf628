#pragma once

#include "widgets/rounded_panel.h"

class QPushButton;

// One expense of the expenses screen: reference and status chip, reason,
// small chips (category, register, date, beneficiary), the amount at the
// right, and the actions its status allows. The screen builds the texts.
class DepenseCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DepenseCard)

public:
    struct Content {
        QString reference;
        QString statusLabel;
        bool highlighted = false;
        QString motif;
        QStringList chips;
        QString amount;
        bool canValidate = false;
        bool canCancel = false;
        bool busy = false;
    };

    explicit DepenseCard(const Content& content, QWidget* parent = nullptr);

    QPushButton* validateButton() const { return m_validate; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void validateRequested();
    void cancelRequested();

private:
    QPushButton* m_validate = nullptr;
    QPushButton* m_cancel = nullptr;
};
