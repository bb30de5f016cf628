/*
 * Shows one existing client in a ClientForm and lets the user save or delete it. The client is
 * kept as it was opened and never changes here: its id decides whether the two write buttons get
 * an action and which record a write targets. Saving takes its values from the form, while
 * deleting needs only the id and asks for confirmation first.
 */
#include "pages/clients/client_detail_page.h"

#include "core/utils/async_task.h"
#include "widgets/form_page_header.h"

ClientDetailPage::ClientDetailPage(Client client, ClientService& clients, QWidget* parent)
    : ClientDetailPage(std::move(client), ClientForm::Writes::of(clients), parent)
{
}

ClientDetailPage::ClientDetailPage(Client client, ClientForm::Writes writes, QWidget* parent)
    : FormScreen(QStringLiteral("clientDetailPage"), parent)
    , m_client(std::move(client))
    , m_writes(std::move(writes))
    , m_form(new ClientForm({QStringLiteral("Informations"),
                             QStringLiteral("Mettez a jour les informations visibles dans le POS et les tickets."),
                             QStringLiteral("Disponibilite"),
                             QStringLiteral("Controlez si ce client apparait dans les operations courantes."), QString(), false,
                             380}))
{
    m_form->fill(m_client);
    // The header shows the client as opened, not the edited fields.
    const QString nom = QString::fromStdString(m_client.nom);
    // A client named "awa" gets the title "awa" and the avatar letter "A"; an empty name gives
    // "Client" and "?".
    install(new FormPageHeader(nom.isEmpty() ? QStringLiteral("Client") : nom, QStringLiteral("Fiche client et coordonnees"),
                               nom.isEmpty() ? QStringLiteral("?") : nom.left(1).toUpper(), QIcon()),
            m_form, QStringLiteral("Client"), QStringLiteral("clients"));

    // Ids start at 1 here, so an id of 0 or below leaves both delete and save without effect.
    const bool known = m_client.id >= 1;
    addLeaveButton(QStringLiteral("Retour"));
    // No action leaves a button disabled.
    m_delete = addButton(QStringLiteral("Supprimer"), QStringLiteral("deleteButton"), AppButtonType::secondary,
                         known ? AppButton::Action([this] { launchDetached(deleteClient()); }) : AppButton::Action());
    m_save = addSubmitButton(QStringLiteral("Enregistrer"), known);
}

QCoro::Task<> ClientDetailPage::submit()
{
    // The method is public and can be called without the button, so the id is checked here too.
    if (m_client.id < 1)
        co_return;
    const std::optional<Json> map = m_form->submitMap();
    if (!map)
        co_return;
    // The function and the id are copied into the step, which then does not depend on the page's
    // members.
    const auto update = m_writes.update;
    const qint64 id = m_client.id;
    ScreenWork work{.busyText = QStringLiteral("Mise a jour du client..."),
                    .step = [update, id, map]() -> QCoro::Task<bool> { co_return co_await update(id, *map); },
                    .successText = QStringLiteral("Client mis a jour"),
                    .refusalText = QStringLiteral("Modification non disponible pour le moment")};
    co_await write(std::move(work));
}

QCoro::Task<> ClientDetailPage::deleteClient()
{
    // Same guard as in submit(): a direct call with an id below 1 ends before the user is asked
    // anything.
    if (m_client.id < 1)
        co_return;
    const auto remove = m_writes.remove;
    const qint64 id = m_client.id;
    ScreenWork work{.busyText = QStringLiteral("Suppression du client..."),
                    .step = [remove, id]() -> QCoro::Task<bool> { co_return co_await remove(id); },
                    .successText = QStringLiteral("Client supprime"),
                    .refusalText = QStringLiteral("Suppression non disponible pour le moment")};
    // The question names the client as opened, even when the name field has been edited since.
    co_await confirmThenWrite(QStringLiteral("Supprimer ce client ?"),
                              QStringLiteral("Le client  ") + QString::fromStdString(m_client.nom)
                                  + QStringLiteral("  ne sera plus disponible dans les listes."),
                              std::move(work));
}
