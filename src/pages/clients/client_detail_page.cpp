#include "pages/clients/client_detail_page.h"

#include "core/utils/async_task.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/confirm_dialog.h"
#include "widgets/form_page_header.h"
#include "widgets/loader_guard.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

ClientDetailPage::ClientDetailPage(Client client, ClientForm::Writes writes, QWidget* parent)
    : QWidget(parent)
    , m_client(std::move(client))
    , m_writes(std::move(writes))
    , m_form(new ClientForm({QStringLiteral("Informations"),
                             QStringLiteral("Mettez a jour les informations visibles dans le POS et les tickets."),
                             QStringLiteral("Disponibilite"),
                             QStringLiteral("Controlez si ce client apparait dans les operations courantes."), QString(), false,
                             380}))
{
    setObjectName(QStringLiteral("clientDetailPage"));
    m_form->fill(m_client);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(8);
    // The header shows the client as opened, not the edited fields.
    const QString nom = QString::fromStdString(m_client.nom);
    auto* header = new FormPageHeader(nom.isEmpty() ? QStringLiteral("Client") : nom, QStringLiteral("Fiche client et coordonnees"),
                                      nom.isEmpty() ? QStringLiteral("?") : nom.left(1).toUpper(), QIcon());
    connect(header, &FormPageHeader::backRequested, this, [this] { close(std::nullopt); });
    column->addWidget(header);
    column->addWidget(m_form);
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    const bool known = m_client.id >= 1;
    auto* back = new AppButton(QStringLiteral("Retour"));
    back->setObjectName(QStringLiteral("cancelButton"));
    back->setType(AppButtonType::secondary);
    back->setAction([this] { close(std::nullopt); });
    m_delete = new AppButton(QStringLiteral("Supprimer"));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setType(AppButtonType::secondary);
    m_save = new AppButton(QStringLiteral("Enregistrer"));
    m_save->setObjectName(QStringLiteral("submitButton"));
    // No action leaves a button disabled.
    if (known) {
        m_delete->setAction([this] { launchDetached(deleteClient()); });
        m_save->setAction([this] { launchDetached(submit()); });
    }
    m_form->buttons()->addWidget(back);
    m_form->buttons()->addWidget(m_delete);
    m_form->buttons()->addWidget(m_save);
    connect(m_form, &ClientForm::submitRequested, this, [this] {
        if (m_client.id >= 1)
            launchDetached(submit());
    });

    installScreenFrame(this, scroll, QStringLiteral("Client"), QStringLiteral("clients"), true);
}

void ClientDetailPage::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    stack->maybePop(result ? QVariant(*result) : QVariant());
}

QCoro::Task<> ClientDetailPage::submit()
{
    if (m_client.id < 1)
        co_return;
    const std::optional<Json> map = m_form->submitMap();
    if (!map)
        co_return;
    QPointer<ClientDetailPage> self(this);
    LoaderGuard loader(this, QStringLiteral("Mise a jour du client..."));
    bool updated = false;
    try {
        const auto update = m_writes.update;
        const qint64 id = m_client.id;
        updated = co_await update(id, *map);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    if (!updated) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Modification non disponible pour le moment"),
                                                 FeedbackType::warning);
        co_return;
    }
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Client mis a jour"));
    close(true);
}

QCoro::Task<> ClientDetailPage::deleteClient()
{
    if (m_client.id < 1)
        co_return;
    QPointer<ClientDetailPage> self(this);
    const QString text = QStringLiteral("Le client  ") + QString::fromStdString(m_client.nom)
                         + QStringLiteral("  ne sera plus disponible dans les listes.");
    const bool confirmed = co_await ConfirmDialog::ask(this, QStringLiteral("Supprimer ce client ?"), text,
                                                       QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    if (!self || !confirmed)
        co_return;
    LoaderGuard loader(this, QStringLiteral("Suppression du client..."));
    bool deleted = false;
    try {
        const auto remove = m_writes.remove;
        const qint64 id = m_client.id;
        deleted = co_await remove(id);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    if (!deleted) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Suppression non disponible pour le moment"),
                                                 FeedbackType::warning);
        co_return;
    }
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Client supprime"));
    close(true);
}
