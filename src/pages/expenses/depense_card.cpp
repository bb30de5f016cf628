/*
 * Lays out one expense as a card: an icon tile, a middle column of texts, chips and actions, and
 * the amount at the right. Everything is read from Content once, in the constructor, so a changed
 * expense needs a new card. The buttons only emit signals, and the owner of the card does the
 * work.
 */
#include "pages/expenses/depense_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kCardErrorColor(0xC6, 0x28, 0x28);
// Limits the text, not the whole chip: with 9 px of padding on both sides a chip can reach 218 px.
constexpr int kChipMaxWidth = 200;

QLabel* depenseStatusPill(const QString& text, const QColor& color, QWidget* parent)
{
    QLabel* label = plainLabel(text, 11, QFont::Bold, color, parent);
    label->setObjectName(QStringLiteral("statusChip"));
    // The tint is the text colour at 12 % opacity, written as ARGB because a plain colour name
    // would lose the alpha.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 9px; padding: 2px 8px; }")
                             .arg(ThemeColors::withOpacity(color, 0.12).name(QColor::HexArgb)));
    return label;
}

QLabel* depenseChip(const QString& text, const QColor& color, QWidget* parent)
{
    // Created empty because the cut below needs the label's final font to measure the text.
    QLabel* label = plainLabel(QString(), 11, QFont::Normal, color, parent);
    label->setObjectName(QStringLiteral("miniChip"));
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, kChipMaxWidth));
    // The tooltip carries the uncut text, the only place where a long chip can be read in full.
    label->setToolTip(plainToolTip(text));
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 3px 9px; }")
                             .arg(ThemeColors::withOpacity(color, 0.08).name(QColor::HexArgb)));
    return label;
}

} // namespace

DepenseCard::DepenseCard(const Content& content, QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("depenseCard"));
    setRadius(16);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    const QColor onSurface = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);

    auto* row = rowLayout(this, {14, 12, 14, 12}, 12);
    auto* tile = iconLabel(lineIcon(LineIcon::errorOutline, kCardErrorColor), 22, kCardErrorColor, this);
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }")
                            .arg(ThemeColors::withOpacity(kCardErrorColor, 0.1).name(QColor::HexArgb)));
    // Top alignment keeps the tile level with the reference line when the column grows taller.
    row->addWidget(tile, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    QLabel* reference = plainLabel(content.reference, 15, QFont::Black, onSurface, this);
    reference->setObjectName(QStringLiteral("referenceLabel"));
    first->addWidget(reference);
    // The status text does not choose the colour; the caller does so through highlighted.
    first->addWidget(depenseStatusPill(content.statusLabel, content.highlighted ? primary : ThemeColors::secondary(this), this));
    first->addStretch(1);
    column->addLayout(first);
    QLabel* motif = plainLabel(content.motif, 13, QFont::Normal, ThemeColors::withOpacity(onSurface, 0.8), this);
    motif->setObjectName(QStringLiteral("motifLabel"));
    column->addWidget(motif);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const QString& chip : content.chips)
        chips->addWidget(depenseChip(chip, onSurface, this));
    // The stretch takes the spare width, so the chips keep their own size and stay at the left.
    chips->addStretch(1);
    column->addLayout(chips);

    // When neither action is allowed no row is made and both button pointers stay null, so users
    // of validateButton and cancelButton must check them.
    if (content.canValidate || content.canCancel) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        if (content.canValidate) {
            // A busy card keeps its buttons in place but disabled, so the action cannot be clicked
            // twice. Only this one changes its text to show the work in progress.
            m_validate = new QPushButton(lineIcon(LineIcon::check, primary),
                                         content.busy ? QStringLiteral("Traitement...") : QStringLiteral("Valider"), this);
            m_validate->setObjectName(QStringLiteral("validateButton"));
            m_validate->setEnabled(!content.busy);
            // Signal to signal: the click is passed on without any state change in the card.
            connect(m_validate, &QPushButton::clicked, this, &DepenseCard::validateRequested);
            actions->addWidget(m_validate);
        }
        if (content.canCancel) {
            m_cancel = new QPushButton(lineIcon(LineIcon::errorOutline, onSurface), QStringLiteral("Annuler"), this);
            m_cancel->setObjectName(QStringLiteral("cancelButton"));
            m_cancel->setEnabled(!content.busy);
            connect(m_cancel, &QPushButton::clicked, this, &DepenseCard::cancelRequested);
            actions->addWidget(m_cancel);
        }
        actions->addStretch(1);
        column->addLayout(actions);
    }
    // The stretch factor gives the column the free width, which pushes the amount to the right
    // edge.
    row->addLayout(column, 1);

    QLabel* amount = plainLabel(content.amount, 16, QFont::Black, kCardErrorColor, this);
    amount->setObjectName(QStringLiteral("amountLabel"));
    row->addWidget(amount, 0, Qt::AlignTop);
}
