#pragma once

#include "pages/clients/client_form.h"
#include "widgets/form_screen.h"

#include <QCoro/QCoroTask>

// Creates a client (on the server when it can, else on the device); closes
// with true after the write, without a value when the user leaves.
class ClientCreatePage final : public FormScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientCreatePage)

public:
    explicit ClientCreatePage(ClientService& clients, QWidget* parent = nullptr);
    explicit ClientCreatePage(ClientForm::Writes writes, QWidget* parent = nullptr);

    QCoro::Task<> submit() override;
    ClientForm* form() const { return m_form; }

private:
    ClientForm::Writes m_writes;
    ClientForm* m_form;
};
