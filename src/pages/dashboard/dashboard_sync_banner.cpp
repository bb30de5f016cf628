/*
 * Shows the state of synchronisation as a coloured strip that follows a shared SyncStatusHolder.
 * Each change signal leads to rebuild(), which throws the old box away, sorts the status word into
 * one of four looks and builds a new box, or hides the whole widget when idle. Dismissing goes the
 * other way: the OK button writes an idle status into the holder instead of hiding the banner
 * directly.
 */
#include "pages/dashboard/dashboard_sync_banner.h"

#include "core/logging/best_effort.h"
#include "core/sync/sync_status_holder.h"
#include "pages/dashboard/dashboard_card.h"
#include "pages/dashboard/dashboard_format.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/eliding_label.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kSyncDoneGreen(0x2E, 0x7D, 0x32);
const QColor kError(0xC6, 0x28, 0x28);

} // namespace

DashboardSyncBanner::DashboardSyncBanner(SyncStatusHolder& holder, QWidget* parent)
    : QWidget(parent)
    , m_holder(holder)
{
    setObjectName(QStringLiteral("syncBanner"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 0);
    // The signal reports later changes, so the direct call below is needed to show the status
    // already in the holder. The column layout must exist before it, because rebuild() adds the
    // box to layout().
    connect(&m_holder, &SyncStatusHolder::changed, this, &DashboardSyncBanner::rebuild);
    rebuild();
}

DashboardSyncBanner::Look DashboardSyncBanner::lookFor(const QString& word)
{
    if (word == QLatin1String("idle"))
        return Look::hidden;
    if (word == QLatin1String("error") || word == QLatin1String("syncFailed"))
        return Look::failure;
    for (const char* done : {"success", "pull_success", "syncDone", "syncNoChanges"}) {
        if (word == QLatin1String(done))
            return Look::finished;
    }
    // A word that is not listed counts as work in progress, so a new stage shows a spinner without
    // a change here. A new final state has to be added above, or its spinner would keep turning.
    return Look::inProgress;
}

// Supplies the text when the status carries no message of its own. Words without an entry get the
// general sentence at the end.
QString DashboardSyncBanner::defaultMessage(const QString& word)
{
    if (word == QLatin1String("loginLoading"))
        return QStringLiteral("Connexion en cours...");
    if (word == QLatin1String("syncPulling") || word == QLatin1String("running"))
        return QStringLiteral("Recuperation de vos donnees...");
    if (word == QLatin1String("syncBackground"))
        return QStringLiteral("Synchronisation en arriere-plan. Les donnees locales restent utilisables.");
    if (word == QLatin1String("syncDone") || word == QLatin1String("success") || word == QLatin1String("pull_success"))
        return QStringLiteral("Donnees actualisees.");
    if (word == QLatin1String("syncFailed") || word == QLatin1String("error"))
        return QStringLiteral("Certaines donnees n'ont pas pu etre recuperees.");
    return QStringLiteral("Synchronisation en cours...");
}

void DashboardSyncBanner::rebuild()
{
    if (m_box != nullptr) {
        m_box->hide();
        // Deletion is put off to the event loop because rebuild() can be reached from a click on
        // the OK button inside this very box; deleting at once would destroy the button while its
        // signal is still running. Hiding first keeps the old box from showing beside the new one.
        m_box->deleteLater();
        m_box = nullptr;
    }
    const Json& status = m_holder.value();
    // A status without a word reads as idle and hides the banner.
    const QString word = DashboardFormat::text(DashboardFormat::field(status, "status"), QStringLiteral("idle"));
    m_look = lookFor(word);
    setVisible(m_look != Look::hidden);
    // The old box is already gone here, so a hidden banner holds no box and leaves m_box null.
    if (m_look == Look::hidden)
        return;
    const Json& message = DashboardFormat::field(status, "message");
    // The test is for null and not for empty text: a message that is present replaces the default
    // even if it is blank.
    const QString text = message.is_null() ? defaultMessage(word) : DashboardFormat::text(message);

    const QColor colour = m_look == Look::failure    ? kError
                          : m_look == Look::finished ? kSyncDoneGreen
                                                     : ThemeColors::primary(this);
    auto* box = new RoundedPanel(this);
    box->setObjectName(QStringLiteral("syncBannerBox"));
    box->setRadius(18);
    // The same opacity would be too faint on a dark background, so the fill rises from 9% to 15%
    // there; the border stays at 25%.
    box->setColors(ThemeColors::withOpacity(colour, ThemeColors::isDark(this) ? 0.15 : 0.09),
                   ThemeColors::withOpacity(colour, 0.25));
    auto* row = rowLayout(box, {14, 10, 10, 10}, 10);
    if (m_look == Look::inProgress) {
        auto* spinner = new CircularProgress(17, 2, box);
        spinner->setObjectName(QStringLiteral("syncBannerSpinner"));
        spinner->setColor(colour);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    } else {
        auto* icon = iconLabel(lineIcon(m_look == Look::failure ? LineIcon::errorOutline : LineIcon::checkCircle), 18,
                               colour, box);
        icon->setObjectName(QStringLiteral("syncBannerIcon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* label = new ElidingLabel(2, box);
    label->setObjectName(QStringLiteral("syncBannerMessage"));
    setPixelFont(label, 12, QFont::Bold);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    label->setFullText(text);
    row->addWidget(label, 1);
    // The button depends on the word and not on the look: other stages in progress show the
    // spinner but cannot be dismissed.
    if (word == QLatin1String("syncBackground")) {
        auto* ok = new QPushButton(QStringLiteral("OK"), box);
        ok->setObjectName(QStringLiteral("syncBannerOk"));
        ok->setCursor(Qt::PointingHandCursor);
        ok->setFlat(true);
        ok->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 700; border: none; padding: 4px 8px; }"
                                         "QPushButton:focus { background: %2; border-radius: 8px; }")
                              .arg(colour.name(), ThemeColors::withOpacity(colour, 0.15).name(QColor::HexArgb)));
        DashboardCard::runOnEnter(ok);
        connect(ok, &QPushButton::clicked, this, [this] {
            // The new value holds just the status, so an earlier message is dropped with it. As
            // the holder is shared, its other listeners see the idle state too.
            runBestEffort("DASHBOARD_SYNC_BANNER_DISMISS_FAILED", [this] { m_holder.setValue({{"status", "idle"}}); });
        });
        row->addWidget(ok, 0, Qt::AlignVCenter);
    }
    layout()->addWidget(box);
    // Remembered so that the next rebuild() can remove this box before adding its own.
    m_box = box;
}
