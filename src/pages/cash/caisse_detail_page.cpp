#include "pages/cash/caisse_detail_page.h"

#include "core/utils/async_task.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/confirm_dialog.h"
#include "widgets/form_page_header.h"
#include "widgets/line_icons.h"
#include "widgets/loader_guard.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

CaisseDetailPage::CaisseDetailPage(Caisse caisse, CaisseForm::Writes writes, QWidget* parent)
    : QWidget(parent)
    , m_caisse(std::move(caisse))
    , m_writes(std::move(writes))
    , m_form(new CaisseForm({QStringLiteral("Modifiez les informations visibles dans le POS."),
                             QStringLiteral("Une caisse active peut etre utilisee dans le POS."), false, 380}))
{
    setObjectName(QStringLiteral("caisseDetailPage"));
    m_form->fill(m_caisse);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(8);
    const QString title = m_caisse.nom.empty() ? QStringLiteral("Caisse") : QString::fromStdString(m_caisse.nom);
    auto* header = new FormPageHeader(title,
                                      QStringLiteral("Solde actuel : ") + QString::fromStdString(m_caisse.formattedSoldeActuel())
                                          + QStringLiteral(" FC"),
                                      QString(), lineIcon(LineIcon::wallet, ThemeColors::primary(this)));
    connect(header, &FormPageHeader::backRequested, this, [this] { close(std::nullopt); });
    column->addWidget(header);
    column->addWidget(m_form);
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    const bool known = m_caisse.id >= 1;
    const bool locked = m_caisse.mouvementsCount >= 1;
    auto* back = new AppButton(QStringLiteral("Retour"));
    back->setObjectName(QStringLiteral("cancelButton"));
    back->setType(AppButtonType::secondary);
    back->setAction([this] { close(std::nullopt); });
    m_delete = new AppButton(locked ? QStringLiteral("Suppression verrouillee") : QStringLiteral("Supprimer"));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setType(AppButtonType::secondary);
    // No action leaves the button disabled.
    if (known && m_caisse.mouvementsCount == 0)
        m_delete->setAction([this] { launchDetached(deleteCaisse()); });
    m_save = new AppButton(QStringLiteral("Enregistrer"));
    m_save->setObjectName(QStringLiteral("submitButton"));
    if (known)
        m_save->setAction([this] { launchDetached(submit()); });
    m_form->buttons()->addWidget(back);
    m_form->buttons()->addWidget(m_delete);
    m_form->buttons()->addWidget(m_save);
    connect(m_form, &CaisseForm::submitRequested, this, [this] {
        if (m_caisse.id >= 1)
            launchDetached(submit());
    });

    installScreenFrame(this, scroll, QStringLiteral("Caisse"), QStringLiteral("caisses"), true);
}

void CaisseDetailPage::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    stack->maybePop(result ? QVariant(*result) : QVariant());
}

QCoro::Task<> CaisseDetailPage::submit()
{
    if (m_caisse.id < 1)
        co_return;
    const std::optional<CaisseForm::Values> values = m_form->submitValues();
    if (!values)
        co_return;
    QPointer<CaisseDetailPage> self(this);
    LoaderGuard loader(this, QStringLiteral("Mise a jour de la caisse..."));
    try {
        const auto update = m_writes.update;
        const qint64 id = m_caisse.id;
        co_await update(values->active, values->code, id, values->nom, values->soldeInitial);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Caisse mise a jour"));
    close(true);
}

QCoro::Task<> CaisseDetailPage::deleteCaisse()
{
    if (m_caisse.mouvementsCount >= 1) {
        AppFeedbackService::instance().showError(
            this, QStringLiteral("Cette caisse contient %1 mouvement(s) et ne peut pas etre supprimee. Desactivez-la plutot.")
                      .arg(m_caisse.mouvementsCount));
        co_return;
    }
    QPointer<CaisseDetailPage> self(this);
    const QString text = QStringLiteral("La caisse  ") + QString::fromStdString(m_caisse.nom)
                         + QStringLiteral("  ne sera plus disponible dans le POS.");
    const bool confirmed = co_await ConfirmDialog::ask(this, QStringLiteral("Supprimer cette caisse ?"), text,
                                                       QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    if (!self || !confirmed)
        co_return;
    LoaderGuard loader(this, QStringLiteral("Suppression de la caisse..."));
    try {
        const auto remove = m_writes.remove;
        const qint64 id = m_caisse.id;
        co_await remove(id);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Caisse supprimee"));
    close(true);
}
