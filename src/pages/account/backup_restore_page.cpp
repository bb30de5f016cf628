/*
 * Builds a page with two cards, one to export the local data and one to restore it from a file,
 * and runs each action as a coroutine started by a button click. The object name passed to
 * actionCard() decides which coroutine its button starts. Both coroutines mark the page busy,
 * await LocalBackupService, check that the page still exists, report the result in a snack bar and
 * clear the busy state. A successful export also fills the last-backup card, which starts hidden.
 * _restore() asks for confirmation before it does any of this.
 */
#include "pages/account/backup_restore_page.h"

#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "pages/account/account_page_frame.h"
#include "pages/account/snack_bar.h"
#include "services/local_backup_service.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/busy_layer.h"
#include "widgets/confirm_dialog.h"
#include "widgets/frameless_scroll.h"
#include "widgets/kind_button.h"
#include "widgets/label_factory.h"
#include "widgets/responsive_grid.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

const QString BackupRestorePage::kBackupDone = QStringLiteral("Sauvegarde creee avec succes.");
// Also the first half of the longer message in _restore(), which appends a sentence with its own
// leading space, so this text must end as a complete sentence.
const QString BackupRestorePage::kRestoreDone =
    QStringLiteral("Donnees restaurees. Redemarrez lapplication si certaines listes ne sont pas encore actualisees.");

BackupRestorePage::BackupRestorePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backupRestorePage"));
    const QColor primary = ThemeColors::primary(this);
    const QColor ink = ThemeColors::onSurface(this);

    auto* content = new QWidget;
    auto* column = columnLayout(content, {16, 16, 16, 16}, 10);
    column->addWidget(buildHeader());

    m_cards = new ResponsiveGrid(2, kSideBySideWidth, 8);
    m_cards->setNarrowSpacing(5);
    m_cards->setObjectName(QStringLiteral("backupCards"));
    // The last argument is more than a name for lookup: actionCard() compares it with
    // "backupButton" to choose the action. Renaming it here alone would make this card start a
    // restore.
    m_cards->addWidget(actionCard(LineIcon::cloudUpload, QStringLiteral("Sauvegarder mes donnees"),
                                  QStringLiteral("Creez une copie de vos donnees locales pour la garder en securite."),
                                  QStringLiteral("Creer une sauvegarde"), QStringLiteral("backupButton")));
    m_cards->addWidget(actionCard(LineIcon::backup, QStringLiteral("Restaurer mes donnees"),
                                  QStringLiteral("Importez une sauvegarde pour retrouver vos donnees sur cet appareil."),
                                  QStringLiteral("Choisir un fichier"), QStringLiteral("restoreButton")));
    column->addWidget(m_cards);

    auto* last = new RoundedPanel;
    last->setObjectName(QStringLiteral("lastBackupCard"));
    last->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    auto* lastRow = rowLayout(last, {10, 8, 10, 8}, 8);
    lastRow->addWidget(iconLabel(lineIcon(LineIcon::save, primary), 18, primary, last), 0, Qt::AlignTop);
    m_lastBackupText = plainLabel(QString(), 13, QFont::Normal, ink, last);
    m_lastBackupText->setObjectName(QStringLiteral("lastBackupText"));
    // A file path can be long; wrapping lets the label grow in height rather than demand the width
    // of the whole text.
    m_lastBackupText->setWordWrap(true);
    // Lets the user select the path with the mouse and copy it.
    m_lastBackupText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lastRow->addWidget(m_lastBackupText, 1);
    // Stays hidden until _backup() has a path to show. Nothing hides it again, so it then remains
    // for the life of the page.
    last->hide();
    m_lastBackupCard = last;
    column->addWidget(last);

    auto* footer = new ElidingLabel(1);
    footer->setObjectName(QStringLiteral("backupFooter"));
    footer->setFullText(
        QStringLiteral("Sauvegardez regulierement vos donnees si vous utilisez TiraVend en mode invite ou local."));
    // Works on a copy of the label's palette, so that only the text colour changes and the other
    // roles keep their values.
    QPalette muted = footer->palette();
    muted.setColor(QPalette::WindowText, ThemeColors::withOpacity(ink, 0.6));
    footer->setPalette(muted);
    column->addWidget(footer);
    column->addStretch(1);

    fillAccountPage(this, framelessScroll(content));
    // setBusy() uses this pointer without a null check, so it has to be set before a click can
    // start a backup or a restore.
    m_busyLayer = new BusyLayer(this, 0.08);
}

// Returns a panel without a parent; the constructor gives it one by adding it to the column
// layout. The badge has a fixed size, and the title block takes the rest of the row through its
// stretch of 1.
QWidget* BackupRestorePage::buildHeader()
{
    const QColor primary = ThemeColors::primary(this);
    auto* header = new RoundedPanel;
    header->setObjectName(QStringLiteral("backupHeader"));
    header->setRadius(16);
    header->setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.18));
    auto* row = rowLayout(header, {12, 12, 12, 12}, 12);
    auto* badge = new RoundedPanel(header);
    badge->setRadius(12);
    badge->setColors(ThemeColors::withOpacity(primary, 0.14), Qt::transparent);
    badge->setFixedSize(44, 44);
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(iconLabel(lineIcon(LineIcon::save, primary), 22, primary, badge), 0, Qt::AlignCenter);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    row->addLayout(titleBlock(QStringLiteral("Sauvegarde et restauration"), 17,
                              QStringLiteral("Sauvegardez vos donnees."), 0.65, 2, header),
                   1);
    return header;
}

// Names the button with the given name and the card with that name plus "Card", so "restoreButton"
// sits in "restoreButtonCard". Any name other than "backupButton" gets the restore action.
QWidget* BackupRestorePage::actionCard(LineIcon icon, const QString& title, const QString& description,
                                       const QString& buttonLabel, const QString& name)
{
    const QColor primary = ThemeColors::primary(this);
    auto* card = new RoundedPanel;
    card->setObjectName(name + QStringLiteral("Card"));
    card->setRadius(14);
    card->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    auto* column = columnLayout(card, {12, 12, 12, 12}, 8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(iconLabel(lineIcon(icon, primary), 17, primary, card), 0, Qt::AlignTop);
    top->addLayout(titleBlock(title, 15, description, 0.62, 3, card), 1);
    column->addLayout(top);
    auto* button = new KindButton(KindButton::Kind::filled, LineIcon::arrowForward, buttonLabel);
    button->setObjectName(name);
    // Decided once while building. The click handler captures the resulting bool by value, because
    // the name reference is no longer valid when a click arrives.
    const bool backup = name == QLatin1String("backupButton");
    connect(button, &QPushButton::clicked, this, [this, backup] { launchDetached(backup ? _backup() : _restore()); });
    column->addWidget(button, 0, Qt::AlignLeft);
    column->addStretch(1);
    return card;
}

bool BackupRestorePage::cardsSideBySide() const
{
    return m_cards->isWide();
}

// The one place where m_busy changes, which keeps isBusy() and the visible layer in step.
void BackupRestorePage::setBusy(bool busy)
{
    m_busy = busy;
    m_busyLayer->setBusy(busy);
}

void BackupRestorePage::snack(const QString& text, bool failed)
{
    showSnackBar(this, text, failed ? FeedbackType::error : FeedbackType::success);
}

// Ends in one of three ways: a path means success, an exception means failure, and neither means
// the user cancelled. Each way out clears the busy state, unless the page itself is gone.
QCoro::Task<> BackupRestorePage::_backup()
{
    // The page can be destroyed while the export is awaited. The QPointer then turns null, while
    // the locals live on in the coroutine frame.
    QPointer<BackupRestorePage> self(this);
    setBusy(true);
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        path = co_await LocalBackupService::instance().exportToJsonFile();
    } catch (...) {
        // Shown to the user in the snack bar below.
        failure = std::current_exception();
    }
    // Must come before the first use of a member after the await; with the page gone there is no
    // busy state left to clear.
    if (!self)
        co_return;
    if (!path && !failure) {
        setBusy(false); // cancelled: nothing was written, nothing to say
        co_return;
    }
    if (path) {
        // Reached only on success, so a cancelled or failed export leaves the path and the card of
        // an earlier one as they were.
        m_lastBackupPath = path;
        m_lastBackupText->setText(QStringLiteral("Derniere sauvegarde : ") + *path);
        m_lastBackupCard->show();
        snack(kBackupDone, false);
    } else {
        // The cancelled case has already returned, so failure is set here.
        snack(QStringLiteral("Sauvegarde non realisee : ") + exceptionMessage(failure, QStringLiteral("UNKNOWN_ERROR")),
              true);
    }
    setBusy(false);
}

QCoro::Task<> BackupRestorePage::_restore()
{
    QPointer<BackupRestorePage> self(this);
    const bool confirmed = co_await ConfirmDialog::ask(
        this, QStringLiteral("Restaurer une sauvegarde"),
        QStringLiteral("La restauration va remplacer les donnees actuelles par celles du fichier selectionne. Voulez-vous "
                       "continuer ?"),
        QStringLiteral("Annuler"), QStringLiteral("Restaurer"));
    // The page may have been closed while the question was open, so both the answer and the page
    // are checked before setBusy() touches a member.
    if (!confirmed || !self)
        co_return;
    setBusy(true);
    std::exception_ptr failure;
    // Keeps its default value when the call throws; the failure test below comes first, so it is
    // not read in that case.
    LocalBackupDocument::RestoreOutcome outcome;
    try {
        outcome = co_await LocalBackupService::instance().restoreFromJsonFile();
    } catch (...) {
        // Shown to the user in the snack bar below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Failure is tested first, then rows left out, then plain success. With queueRowsLeftOut at 3,
    // the user reads kRestoreDone followed by " 3 operation(s) en attente..."; with 0 the extra
    // sentence is dropped. Leaving rows out still counts as success. The arg() call applies to the
    // appended literal only, not to kRestoreDone.
    if (failure)
        snack(QStringLiteral("Restauration non realisee : ")
                  + exceptionMessage(failure, QStringLiteral("UNKNOWN_ERROR")),
              true);
    else if (outcome.queueRowsLeftOut > 0)
        snack(kRestoreDone + QStringLiteral(" %1 operation(s) en attente d'un autre compte ou appareil ecartee(s).")
                                 .arg(outcome.queueRowsLeftOut),
            false);
    else
        snack(kRestoreDone, false);
    setBusy(false);
}
