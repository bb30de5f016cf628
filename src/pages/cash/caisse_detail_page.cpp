/*
 * Shows one existing register in a form and lets the user save or delete it. The constructor fills
 * the form and decides from the register's id and movement count which buttons get an action.
 * submit() and deleteCaisse() each pack their call into a ScreenWork for the base screen, the
 * deletion going through confirmThenWrite(). The register is a const copy, so the title, the
 * balance and these checks keep to the values the page was opened with.
 */
#include "pages/cash/caisse_detail_page.h"

#include "core/utils/money_text.h"

#include "core/utils/async_task.h"
#include "ui/app_feedback_service.h"
#include "ui/theme_colors.h"
#include "widgets/form_page_header.h"
#include "widgets/line_icons.h"

CaisseDetailPage::CaisseDetailPage(Caisse caisse, CaisseService& caisses, QWidget* parent)
    : CaisseDetailPage(std::move(caisse), CaisseForm::Writes::of(caisses), parent)
{
}

CaisseDetailPage::CaisseDetailPage(Caisse caisse, CaisseForm::Writes writes, QWidget* parent)
    : FormScreen(QStringLiteral("caisseDetailPage"), parent)
    , m_caisse(std::move(caisse))
    , m_writes(std::move(writes))
    , m_form(new CaisseForm({QStringLiteral("Modifiez les informations visibles dans le POS."),
                             QStringLiteral("Une caisse active peut etre utilisee dans le POS."), false, 380}))
{
    m_form->fill(m_caisse);
    // A register without a name gets a generic title, so the header is not left blank.
    const QString title = m_caisse.nom.empty() ? QStringLiteral("Caisse") : QString::fromStdString(m_caisse.nom);
    install(new FormPageHeader(title,
                               QStringLiteral("Solde actuel : ")
                                   + MoneyText::amount(QString::fromStdString(m_caisse.soldeActuel), QStringLiteral("FC")),
                               QString(), lineIcon(LineIcon::wallet, ThemeColors::primary(this))),
            m_form, QStringLiteral("Caisse"), QStringLiteral("caisses"));

    // These two flags drive the buttons. Id 5 with 3 movements can be saved, but its delete button
    // shows the locked label and has no action. Id 0 with 0 movements keeps the normal delete
    // label, yet neither button can be used.
    const bool known = m_caisse.id >= 1;
    const bool locked = m_caisse.mouvementsCount >= 1;
    addLeaveButton(QStringLiteral("Retour"));
    // No action leaves a button disabled.
    m_delete = addButton(locked ? QStringLiteral("Suppression verrouillee") : QStringLiteral("Supprimer"),
                         QStringLiteral("deleteButton"), AppButtonType::secondary,
                         known && m_caisse.mouvementsCount == 0 ? AppButton::Action([this] { launchDetached(deleteCaisse()); })
                                                                : AppButton::Action());
    m_save = addSubmitButton(QStringLiteral("Enregistrer"), known);
}

QCoro::Task<> CaisseDetailPage::submit()
{
    // The method is public and can be reached without the save button, so the rule that disables
    // the button is applied again here.
    if (m_caisse.id < 1)
        co_return;
    const std::optional<CaisseForm::Values> values = m_form->submitValues();
    if (!values)
        co_return;
    // Function, id and values are copied into the step, which therefore does not touch the page
    // when it runs.
    const auto update = m_writes.update;
    const qint64 id = m_caisse.id;
    ScreenWork work{.busyText = QStringLiteral("Mise a jour de la caisse..."),
                    .step = [update, id, values]() -> QCoro::Task<bool> {
                        co_await update(values->active, values->code, id, values->nom, values->soldeInitial);
                        co_return true;
                    },
                    .successText = QStringLiteral("Caisse mise a jour")};
    co_await write(std::move(work));
}

QCoro::Task<> CaisseDetailPage::deleteCaisse()
{
    // Repeats the constructor's movement rule for direct calls, and here the user is told why: one
    // movement is enough to refuse, and deactivating the register is offered instead.
    if (m_caisse.mouvementsCount >= 1) {
        AppFeedbackService::instance().showError(
            this, QStringLiteral("Cette caisse contient %1 mouvement(s) et ne peut pas etre supprimee. Desactivez-la plutot.")
                      .arg(m_caisse.mouvementsCount));
        co_return;
    }
    const auto remove = m_writes.remove;
    const qint64 id = m_caisse.id;
    // Building the work deletes nothing: the remove call sits inside the step and happens only
    // when that step is run.
    ScreenWork work{.busyText = QStringLiteral("Suppression de la caisse..."),
                    .step = [remove, id]() -> QCoro::Task<bool> {
                        co_await remove(id);
                        co_return true;
                    },
                    .successText = QStringLiteral("Caisse supprimee")};
    // The question names the register by its stored name, not by text typed into the form since,
    // so it matches the record whose id the step holds.
    co_await confirmThenWrite(QStringLiteral("Supprimer cette caisse ?"),
                              QStringLiteral("La caisse  ") + QString::fromStdString(m_caisse.nom)
                                  + QStringLiteral("  ne sera plus disponible dans le POS."),
                              std::move(work));
}
