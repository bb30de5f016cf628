#pragma once

#include "widgets/rounded_panel.h"

#include <QIcon>
#include <QList>

class QBoxLayout;

// The header of the account and workspace screens: an icon badge, a title and
// a subtitle, and optional actions that stand beside the text when there is
// `kWideWidth` or more of room and under it otherwise.
class CompactTiravendHeader final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompactTiravendHeader)

public:
    static constexpr int kWideWidth = 680;
    static constexpr int kPadding = 6;

    // Takes ownership of the actions.
    CompactTiravendHeader(const QString& title, const QString& subtitle, const QIcon& icon,
        const QList<QWidget*>& actions, QWidget* parent = nullptr);

    // The wrap holding the actions; nullptr when there are none.
    QWidget* actionsArea() const { return m_actions; }
    bool actionsBeside() const { return m_beside; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeActions(bool beside);

    QBoxLayout* m_topRow;
    QBoxLayout* m_column;
    QWidget* m_actions = nullptr;
    bool m_beside = false;
};
