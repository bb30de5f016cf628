#pragma once

#include "models/caisse.h"
#include "widgets/record_form.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class CaisseService;

// The fields and cards shared by the register creation and detail screens:
// "Informations" (name, code, opening balance) and "Disponibilite" (the switch
// and the screen's buttons).
class CaisseForm final : public RecordForm {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaisseForm)

public:
    // The writes the screens make.
    struct Writes {
        std::function<QCoro::Task<Caisse>(bool active, QString code, QString nom, QString soldeInitial)> create;
        std::function<QCoro::Task<Caisse>(bool active, QString code, qint64 id, QString nom, QString soldeInitial)> update;
        std::function<QCoro::Task<bool>(qint64 id)> remove;
        static Writes of(CaisseService& caisses);
    };

    struct Values {
        QString nom;
        QString code;
        // The stored form: "12,5" is sent as "12.50".
        QString soldeInitial;
        bool active = true;
    };

    struct Texts {
        QString informationLine;
        QString availabilityLine;
        bool hints = false;
        int actionCardWidth = 360;
    };

    explicit CaisseForm(const Texts& texts, QWidget* parent = nullptr);

    void fill(const Caisse& caisse);
    // Runs every check (messages under the fields); the trimmed values when all pass.
    std::optional<Values> submitValues();

    FormTextField* nomField() const { return m_nom; }
    FormTextField* codeField() const { return m_code; }
    FormTextField* soldeField() const { return m_solde; }

private:
    FormTextField* m_nom;
    FormTextField* m_code;
    FormTextField* m_solde;
};
