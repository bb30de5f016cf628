#pragma once

#include "core/utils/json.h"
#include "models/client.h"
#include "widgets/record_form.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ClientService;

// The fields and cards shared by the client creation and detail screens: the
// fields card (name, phone, e-mail, address; two rows of two when wide) and
// the action card (the switch and the screen's buttons).
class ClientForm final : public RecordForm {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientForm)

public:
    // The writes the screens make.
    struct Writes {
        std::function<QCoro::Task<std::optional<Client>>(Json map)> create;
        std::function<QCoro::Task<bool>(qint64 id, Json map)> update;
        std::function<QCoro::Task<bool>(qint64 id)> remove;
        static Writes of(ClientService& clients);
    };

    struct Texts {
        QString fieldsTitle;
        QString fieldsLine;
        QString actionTitle;
        QString actionLine;
        QString switchSubtitle;
        bool hints = false;
        int actionCardWidth = 360;
    };

    explicit ClientForm(const Texts& texts, QWidget* parent = nullptr);

    void fill(const Client& client);
    // Runs the name check; the map (`nom`, `telephone`, `email`, `adresse`
    // trimmed, empty texts kept, then `actif`) when it passes.
    std::optional<Json> submitMap();

private:
    FormTextField* m_nom;
    FormTextField* m_telephone;
    FormTextField* m_email;
    FormTextField* m_adresse;
};
