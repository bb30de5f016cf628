/*
 * Lays out the header card: pills above the title block on one side, the actions on the other,
 * both handed to a ResponsiveRow that arranges them by the breakpoint. The actions row starts
 * empty and is filled by the screen through actions().
 */
#include "widgets/list_screen_header.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/local_data_label.h"
#include "widgets/responsive_row.h"
#include "widgets/status_pill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ListScreenHeader::ListScreenHeader(const QString& title, const QString& subtitle, int breakpoint, QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("listHeader"));
    setRadius(18);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 14);

    auto* texts = new QWidget;
    auto* column = columnLayout(texts, {0, 0, 0, 0}, 8);
    m_pills = new QHBoxLayout;
    m_pills->setSpacing(8);
    m_statusPill = new StatusPill(QString(), QIcon(), texts);
    m_pills->addWidget(m_statusPill);
    m_localData = new LocalDataLabel(texts);
    m_pills->addWidget(m_localData);
    // Keeps the pills together at the start of the row; a widget appended later through pills()
    // lands after this stretch, at the far end.
    m_pills->addStretch();
    column->addLayout(m_pills);
    column->addLayout(titleBlock(title, 22, subtitle, 0.65, 4, texts));

    auto* actions = new QWidget;
    m_actions = rowLayout(actions, {0, 0, 0, 0}, 8);
    // Placed first, so buttons appended later are pushed to the end of the row.
    m_actions->addStretch();

    m_row = new ResponsiveRow(texts, actions, breakpoint, 12, 0, this);
    outer->addWidget(m_row);
    // The status pill was made empty; this gives it its first text and icon, offline until
    // setOnline(true) is called.
    setOnline(false);
}

void ListScreenHeader::setLocalData(bool local)
{
    m_localData->setVisible(local);
}

void ListScreenHeader::setOnline(bool online)
{
    const QColor primary = ThemeColors::primary(this);
    if (online)
        m_statusPill->setContent(QStringLiteral("Connecte"), lineIcon(LineIcon::cloudCheck, primary));
    else
        m_statusPill->setContent(QStringLiteral("Mode hors ligne"), lineIcon(LineIcon::cloudOff, primary));
}
