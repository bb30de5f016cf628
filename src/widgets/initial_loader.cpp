/*
 * Builds a static column in its constructor: a tinted tile holding the spinner, then the text. The
 * stretches above and below share the spare height, which keeps the pair centred vertically.
 */
#include "widgets/initial_loader.h"

#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"

#include <QVBoxLayout>

InitialLoader::InitialLoader(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("initialLoader"));
    const QColor primary = ThemeColors::primary(this);
    auto* column = columnLayout(this, {0, 48, 0, 48}, 14);
    column->addStretch();
    auto* tile = new RoundedPanel(this);
    tile->setRadius(16);
    // The transparent second colour leaves the tile without a visible border.
    tile->setColors(ThemeColors::withOpacity(primary, 0.10), Qt::transparent);
    tile->setFixedSize(64, 64);
    auto* tileLayout = new QVBoxLayout(tile);
    // The 28 pixel spinner sits centred in the 64 pixel tile, which has its own layout for that.
    auto* spinner = new CircularProgress(28, 3, tile);
    spinner->setColor(primary);
    tileLayout->addWidget(spinner, 0, Qt::AlignCenter);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    auto* label = plainLabel(text, 14, QFont::Bold, ThemeColors::onSurface(this), this);
    label->setObjectName(QStringLiteral("initialLoaderText"));
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch();
}
