/*
 * Builds the card once with empty labels and lets setContent() fill it as often as the state
 * changes. A press of its button leaves the card as actionTriggered(), so a screen connects to the
 * card and not to the button.
 */
#include "widgets/empty_state_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyStateCard::EmptyStateCard(QWidget* parent)
    : RoundedPanel(parent)
    , m_icon(new QLabel(this))
{
    setObjectName(QStringLiteral("emptyStateCard"));
    setRadius(18);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    auto* column = columnLayout(this, {24, 28, 24, 28}, 10);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_title = plainLabel(QString(), 17, QFont::Bold, ThemeColors::onSurface(this), this);
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_message = plainLabel(QString(), 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65), this);
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    // Added without an alignment, unlike the title, so that the label gets the full width to wrap
    // in; its own alignment centres the lines.
    column->addWidget(m_message);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("emptyStateAction"));
    m_action->setMinimumHeight(38);
    m_action->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 10px; padding: 6px 18px; font-weight: bold; }")
                                .arg(ThemeColors::primary(this).name(), ThemeColors::onPrimary(this).name()));
    column->addWidget(m_action, 0, Qt::AlignHCenter);
    connect(m_action, &QPushButton::clicked, this, &EmptyStateCard::actionTriggered);
}

// Replaces all four parts together, so nothing of the previous state stays behind when the card is
// reused.
void EmptyStateCard::setContent(const QIcon& icon, const QString& title, const QString& message, const QString& actionLabel)
{
    m_icon->setPixmap(icon.pixmap(40, 40));
    m_title->setText(title);
    m_message->setText(message);
    m_action->setText(actionLabel);
    // Some empty states offer nothing to do.
    m_action->setVisible(!actionLabel.isEmpty());
}

// Read back from the label, which holds the only copy; empty until setContent() is called.
QString EmptyStateCard::title() const
{
    return m_title->text();
}

QString EmptyStateCard::message() const
{
    return m_message->text();
}
