/*
 * Builds the tinted card once in the constructor and afterwards changes it only through setView,
 * which takes a complete snapshot. Clicks leave as signals and nothing here acts on them: the
 * owner changes its own state, then hands back a new View that sets chips, texts, spinners and the
 * export button together. The card keeps pointers to the widgets it must update, but no copy of
 * the last View.
 */
#include "pages/dashboard/operations_report_header.h"

#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/status_pill.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace {

// Code and label of each period chip, in the order they are placed. The code is what
// quickFilterChosen carries and what setView compares with View::quickFilter, so a change here
// must also be made where the owner reads it. Both strings are read as Latin-1, so a UTF-8 accent
// in a label would come out garbled.
const std::array<std::pair<const char*, const char*>, 4> kChips = {{
    {"today", "Aujourdhui"},
    {"week", "Semaine"},
    {"month", "Mois"},
    {"all", "Tout"},
}};

} // namespace

OperationsReportHeader::OperationsReportHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("operationsReportHeader"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new RoundedPanel(this);
    const QColor primary = ThemeColors::primary(this);
    card->setColors(ThemeColors::withOpacity(primary, 0.07), ThemeColors::withOpacity(primary, 0.18));
    card->setRadius(14);
    outer->addWidget(card);

    auto* column = columnLayout(card, {16, 14, 16, 14}, 12);
    auto* top = new QHBoxLayout;
    auto* titles = titleBlock(QStringLiteral("Rapport commercial et stock"), 20,
                              QStringLiteral("Suivez les ventes, la performance de chaque produit, le stock restant et "
                                             "les priorites de reapprovisionnement."),
                              0.7, 4, card);
    top->addLayout(titles, 1);
    // The spinner and the refresh button stand side by side in the layout, but setView shows
    // exactly one of them.
    m_refreshSpinner = new CircularProgress(18, 2.2, card);
    m_refreshSpinner->setObjectName(QStringLiteral("reportRefreshSpinner"));
    m_refreshSpinner->setColor(primary);
    top->addWidget(m_refreshSpinner, 0, Qt::AlignTop);
    m_refresh = new QToolButton(card);
    m_refresh->setObjectName(QStringLiteral("reportRefreshButton"));
    m_refresh->setIcon(lineIcon(LineIcon::refresh, primary));
    m_refresh->setToolTip(QStringLiteral("Actualiser"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, this, &OperationsReportHeader::refreshRequested);
    top->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(top);

    auto* controls = new QWidget(card);
    auto* row = new WrapLayout(8, controls);
    for (const auto& [code, label] : kChips) {
        auto* chip = new QPushButton(QString::fromLatin1(label), controls);
        chip->setObjectName(QStringLiteral("periodChip_%1").arg(QLatin1String(code)));
        // Qt flips a checkable button on every click, so clicking the active "week" chip first
        // unchecks it; the setView that follows the signal checks it again.
        chip->setCheckable(true);
        const QString value = QString::fromLatin1(code);
        // A chip re-applies its period even when it is already selected.
        connect(chip, &QPushButton::clicked, this, [this, value] { emit quickFilterChosen(value); });
        row->addWidget(chip);
        m_chips[value] = chip;
    }
    m_range = new QPushButton(controls);
    m_range->setObjectName(QStringLiteral("reportRangeButton"));
    m_range->setIcon(lineIcon(LineIcon::calendar, primary));
    connect(m_range, &QPushButton::clicked, this, &OperationsReportHeader::rangeRequested);
    row->addWidget(m_range);

    // The wrap row sees this box as one item, so the spinner and its export button stay on the
    // same line.
    auto* exportBox = new QWidget(controls);
    auto* exportRow = rowLayout(exportBox, {0, 0, 0, 0}, 6);
    m_export = new QPushButton(exportBox);
    m_export->setObjectName(QStringLiteral("reportExportButton"));
    m_export->setIcon(lineIcon(LineIcon::arrowDown, ThemeColors::onPrimary(this)));
    // name() alone drops the alpha channel, so the 45 % tint of the disabled state needs the
    // HexArgb form.
    m_export->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 12px; }"
                                           "QPushButton:disabled { background: %3; }")
                                .arg(primary.name(), ThemeColors::onPrimary(this).name(),
                                     ThemeColors::withOpacity(primary, 0.45).name(QColor::HexArgb)));
    connect(m_export, &QPushButton::clicked, this, &OperationsReportHeader::exportRequested);
    m_exportSpinner = new CircularProgress(16, 2, exportBox);
    m_exportSpinner->setObjectName(QStringLiteral("reportExportSpinner"));
    m_exportSpinner->setColor(primary);
    exportRow->addWidget(m_exportSpinner);
    exportRow->addWidget(m_export);
    row->addWidget(exportBox);

    m_sourceChip = new StatusPill(QString(), QIcon(), controls);
    m_sourceChip->setObjectName(QStringLiteral("reportSourceChip"));
    row->addWidget(m_sourceChip);
    column->addWidget(controls);
    // Comes last because setView uses the widgets made above. The default View hides the source
    // chip and disables the export until a report exists.
    setView(View{});
}

void OperationsReportHeader::setView(const View& view)
{
    // A code with no chip, such as "custom" after a range choice, leaves them all unchecked.
    // setChecked does not emit clicked, so this cannot start another load.
    for (const auto& [code, chip] : m_chips)
        chip->setChecked(code == view.quickFilter);
    m_range->setText(view.rangeLabel);
    m_refresh->setVisible(!view.refreshing);
    m_refreshSpinner->setVisible(view.refreshing);
    m_export->setText(view.exporting ? QStringLiteral("Creation...") : QStringLiteral("Exporter PDF"));
    m_export->setEnabled(view.hasReport && !view.exporting);
    m_exportSpinner->setVisible(view.exporting);
    m_sourceChip->setVisible(view.hasReport);
    // Only the exact text "remote" counts as the server's; everything else, even an empty source,
    // reads as local.
    const bool remote = view.source == QLatin1String("remote");
    const QColor tone = ThemeColors::primary(this);
    m_sourceChip->setContent(remote ? QStringLiteral("Serveur a jour") : QStringLiteral("Donnees locales"),
                             lineIcon(remote ? LineIcon::cloudCheck : LineIcon::cloudOff, tone));
}
