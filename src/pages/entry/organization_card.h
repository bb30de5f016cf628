#pragma once

#include "models/organization_type_option.h"

#include <QAbstractButton>

class QLabel;

// One kind of organisation on the account form: an icon chosen by its code,
// the label, the description on two lines at most, and a check mark with a
// highlight while it is the chosen one.
class OrganizationCard final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrganizationCard)

public:
    explicit OrganizationCard(OrganizationTypeOption option, QWidget* parent = nullptr);

    const OrganizationTypeOption& option() const { return m_option; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrganizationTypeOption m_option;
    QLabel* m_check;
    bool m_selected = false;
};
