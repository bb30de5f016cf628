/*
 * Lays out one tool button per choice and keeps one key as the selection. A click goes through
 * select(), which remembers the old key, restarts the fade and then emits selectedChanged(). Each
 * fade step calls restyle(), which rewrites the icon and style sheet of the tiles from the current
 * and previous keys. Tiles and choices are matched by index, so both lists must keep the same
 * order and length.
 */
#include "pages/account/support_choice_grid.h"

#include "ui/theme_colors.h"

#include <QGridLayout>
#include <QToolButton>

SupportChoiceGrid::SupportChoiceGrid(const QList<Choice>& choices, const QString& name, const QString& selected,
                                     QWidget* parent)
    : QWidget(parent)
    , m_choices(choices)
    , m_selected(selected)
{
    setObjectName(name);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kGap);
    for (int i = 0; i < m_choices.size(); ++i) {
        auto* tile = new QToolButton(this);
        tile->setObjectName(name + QLatin1Char('_') + m_choices[i].key);
        tile->setText(m_choices[i].label);
        tile->setToolTip(m_choices[i].label);
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setIconSize(QSize(22, 22));
        tile->setFixedHeight(kTileHeight);
        // Ignored drops the label's width from the layout, so a long label cannot widen its
        // column; with the equal stretches below, both columns stay the same width.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tile->setCursor(Qt::PointingHandCursor);
        const QString key = m_choices[i].key;
        connect(tile, &QToolButton::clicked, this, [this, key] { select(key); });
        // Fills row by row: index 3 goes to row 1, column 1, and an odd count leaves the last
        // right-hand cell empty.
        grid->addWidget(tile, i / 2, i % 2);
        m_tiles << tile;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    m_fade.setDuration(int(kFadeDuration.count()));
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { restyle(value.toReal()); });
    // Progress 1 draws the initial selection in its final colours, without a fade.
    restyle(1);
}

// Choosing the current key again does nothing, so no signal is sent. By the time selectedChanged()
// is emitted, selected() already returns the new key.
void SupportChoiceGrid::select(const QString& key)
{
    if (key == m_selected)
        return;
    m_previous = m_selected;
    m_selected = key;
    m_fade.stop();
    restyle(0);
    m_fade.start();
    emit selectedChanged(key);
}

namespace {

QColor choiceBlend(const QColor& from, const QColor& to, qreal weight)
{
    const auto mix = [weight](float a, float b) { return a + (b - a) * float(weight); };
    QColor out;
    out.setRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                mix(from.alphaF(), to.alphaF()));
    return out;
}

} // namespace

void SupportChoiceGrid::restyle(qreal progress)
{
    const QColor primary = ThemeColors::primary(this);
    const QColor muted = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.62);
    const QColor border = ThemeColors::withOpacity(ThemeColors::divider(this), 0.8);
    const QColor tint = ThemeColors::withOpacity(primary, 0.10);
    for (int i = 0; i < m_tiles.size(); ++i) {
        // Only two tiles take part in a fade: at progress 0.25 the chosen one has weight 0.25, the
        // previous one 0.75 and the others 0. The font weight and the "selected" property switch
        // at once instead of blending.
        const bool chosen = m_choices[i].key == m_selected;
        // How far the tile is drawn as selected.
        const qreal weight = chosen ? progress : m_choices[i].key == m_previous ? 1 - progress : 0;
        const QColor ink = choiceBlend(muted, primary, weight);
        QAbstractButton* tile = m_tiles[i];
        tile->setProperty("selected", chosen);
        tile->setIcon(lineIcon(m_choices[i].icon, ink));
        // The background fades from the tint at zero opacity rather than from plain transparent,
        // which is black with no alpha and would darken the steps in between.
        tile->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px; color: %3; "
                           "font-weight: %4; padding: 6px; }")
                .arg(choiceBlend(ThemeColors::withOpacity(tint, 0), tint, weight).name(QColor::HexArgb),
                     choiceBlend(border, primary, weight).name(QColor::HexArgb), ink.name(QColor::HexArgb),
                     chosen ? QStringLiteral("700") : QStringLiteral("500")));
    }
}
