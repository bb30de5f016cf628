/*
 * Builds the title row with its two square icon buttons and reports clicks as signals, leaving the
 * loading and the navigation to the owner. The refresh button shares a two-page stack with a
 * spinner, and the page on top is the loading state itself. setLoading switches that page and
 * isLoading reads it back, so no separate flag can disagree with what is displayed.
 */
#include "pages/catalogue/stock_page_header.h"

#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/enter_key_click.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The buttons have no text, so the tooltip also serves as the accessible name for screen readers.
// The style is given by the caller because the two buttons differ in their background.
QToolButton* iconButton(const QString& name, const QString& tooltip, const QIcon& icon, const QString& style,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(42, 42);
    button->setCursor(Qt::PointingHandCursor);
    // StrongFocus lets the button be reached with Tab as well as by click, which clickOnEnter
    // needs to be of use from the keyboard.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(style);
    clickOnEnter(button);
    return button;
}

} // namespace

StockPageHeader::StockPageHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stockHeader"));
    const QColor primary = ThemeColors::primary(this);
    auto* row = rowLayout(this, {0, 0, 0, 0}, 10);
    row->addLayout(titleBlock(QStringLiteral("Gestion du stock"), 22,
                              QStringLiteral("Ajoutez du stock, corrigez les quantites et suivez les mouvements sans "
                                             "attendre la connexion."),
                              0.65, 4, this),
                   1);

    // Fixed to the same 42 by 42 as the button, so swapping it for the spinner does not shift the
    // row.
    m_refreshSlot = new QStackedWidget(this);
    m_refreshSlot->setFixedSize(42, 42);
    // The 12% tint needs HexArgb to carry its alpha into the style sheet; the opaque create button
    // below manages with the plain name().
    m_refresh = iconButton(QStringLiteral("refreshButton"), QStringLiteral("Actualiser"), lineIcon(LineIcon::refresh, primary),
                           QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }")
                               .arg(ThemeColors::withOpacity(primary, 0.12).name(QColor::HexArgb)),
                           m_refreshSlot);
    connect(m_refresh, &QToolButton::clicked, this, &StockPageHeader::refreshRequested);
    // The order of the two addWidget calls matters: the button becomes page 0 and the spinner page
    // 1, the indexes setLoading and isLoading use.
    m_refreshSlot->addWidget(m_refresh);
    // A stack stretches its page to its full size, so this wrapper takes the stretch and its
    // layout keeps the small spinner centred.
    auto* spinnerTile = new QWidget(m_refreshSlot);
    auto* spinnerLayout = new QVBoxLayout(spinnerTile);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new CircularProgress(18, 2, spinnerTile);
    spinner->setObjectName(QStringLiteral("refreshSpinner"));
    spinner->setColor(primary);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_refreshSlot->addWidget(spinnerTile);
    row->addWidget(m_refreshSlot, 0, Qt::AlignTop);

    m_create = iconButton(QStringLiteral("newProductButton"), QStringLiteral("Nouveau produit"),
                          lineIcon(LineIcon::plus, ThemeColors::onPrimary(this)),
                          QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }").arg(primary.name()),
                          this);
    connect(m_create, &QToolButton::clicked, this, &StockPageHeader::createRequested);
    row->addWidget(m_create, 0, Qt::AlignTop);
}

void StockPageHeader::setLoading(bool loading)
{
    // Disabled as well as covered, so that a click() made from code emits no refreshRequested
    // during loading either.
    m_refresh->setEnabled(!loading);
    m_refreshSlot->setCurrentIndex(loading ? 1 : 0);
}

bool StockPageHeader::isLoading() const
{
    return m_refreshSlot->currentIndex() == 1;
}
