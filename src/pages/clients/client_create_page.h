#pragma once

#include "pages/clients/client_form.h"

#include <QCoro/QCoroTask>
#include <QWidget>

// Creates a client (on the server when it can, else on the device); closes
// with true after the write, without a value when the user leaves.
class ClientCreatePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientCreatePage)

public:
    explicit ClientCreatePage(ClientForm::Writes writes = ClientForm::Writes::defaults(), QWidget* parent = nullptr);

    QCoro::Task<> submit();
    ClientForm* form() const { return m_form; }

private:
    void close(std::optional<bool> result);

    ClientForm::Writes m_writes;
    ClientForm* m_form;
};
