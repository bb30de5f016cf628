#pragma once

#include "widgets/rounded_panel.h"

class QVBoxLayout;

// A bordered card of a form screen: a bold title, a muted line, then its content.
class FormSectionCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormSectionCard)

public:
    FormSectionCard(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content;
};
