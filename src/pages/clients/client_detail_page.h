#pragma once

#include "pages/clients/client_form.h"
#include "widgets/form_screen.h"

#include <QCoro/QCoroTask>

class AppButton;

// Changes or deletes one client on the server; closes with true after the
// write, without a value when the user leaves. A client the server does not
// know yet (id below 1) can be looked at only.
class ClientDetailPage final : public FormScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientDetailPage)

public:
    ClientDetailPage(Client client, ClientService& clients, QWidget* parent = nullptr);
    ClientDetailPage(Client client, ClientForm::Writes writes, QWidget* parent = nullptr);

    QCoro::Task<> submit() override;
    QCoro::Task<> deleteClient();
    ClientForm* form() const { return m_form; }
    AppButton* saveButton() const { return m_save; }
    AppButton* deleteButton() const { return m_delete; }

private:
    const Client m_client;
    ClientForm::Writes m_writes;
    ClientForm* m_form;
    AppButton* m_save = nullptr;
    AppButton* m_delete = nullptr;
};
