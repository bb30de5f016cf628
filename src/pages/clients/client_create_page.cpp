/*
 * Builds the screen that creates a client: a ClientForm with its own texts, a page header, and one
 * button to leave and one to submit. Submitting reads the form as a JSON map, wraps the create
 * function and that map in a ScreenWork, and hands it to the base screen's write() with the texts
 * for each outcome.
 */
#include "pages/clients/client_create_page.h"

#include "widgets/form_page_header.h"

ClientCreatePage::ClientCreatePage(ClientService& clients, QWidget* parent)
    : ClientCreatePage(ClientForm::Writes::of(clients), parent)
{
}

ClientCreatePage::ClientCreatePage(ClientForm::Writes writes, QWidget* parent)
    : FormScreen(QStringLiteral("clientCreatePage"), parent)
    , m_writes(std::move(writes))
    , m_form(new ClientForm({QStringLiteral("Coordonnees"),
                             QStringLiteral("Gardez seulement les informations utiles pour retrouver le client rapidement."),
                             QStringLiteral("Utilisation"), QStringLiteral("Un client actif apparait dans les selecteurs et dans le POS."),
                             QStringLiteral("Disponible dans les ventes et les recherches."), true, 360}))
{
    install(new FormPageHeader(QStringLiteral("Nouveau client"),
                               QStringLiteral("Ajoutez un client utilisable immediatement dans le POS."), QString(), QIcon()),
            m_form, QStringLiteral("Nouveau client"), QStringLiteral("clients"));
    addLeaveButton(QStringLiteral("Annuler"));
    addSubmitButton(QStringLiteral("Enregistrer"));
}

QCoro::Task<> ClientCreatePage::submit()
{
    // Without a map the name check has failed, so nothing is written.
    const std::optional<Json> map = m_form->submitMap();
    if (!map)
        co_return;
    // The step keeps its own copies of the function and the map, so it reads nothing from the page
    // or the form. Only the presence of a returned client counts as success.
    const auto create = m_writes.create;
    ScreenWork work{.busyText = QStringLiteral("Enregistrement du client..."),
                    .step = [create, map]() -> QCoro::Task<bool> { co_return (co_await create(*map)).has_value(); },
                    .successText = QStringLiteral("Client enregistre"),
                    .refusalText = QStringLiteral("Impossible denregistrer ce client"),
                    .refusalType = FeedbackType::error};
    co_await write(std::move(work));
}
