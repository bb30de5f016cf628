#pragma once

#include "models/caisse.h"
#include "models/mouvement_caisse.h"
#include "widgets/record_dialog.h"

#include <functional>
#include <vector>

class FormTextArea;
class FormTextField;
class QComboBox;

// "Nouveau mouvement": a manual cash movement on one of the given registers
// (never an empty list). The amount must read as a number above 0 (an
// adjustment may also be below 0) and is handed on in its stored form.
class MouvementDialog final : public RecordDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MouvementDialog)

public:
    struct NewMouvement {
        qint64 caisseId = 0;
        QString caisseNom;
        QString caisseUuid;
        QString type;
        QString montant;
        QString reference;
        QString libelle;
        QString motif;
        QString observation;
    };
    using Create = std::function<QCoro::Task<MouvementCaisse>(NewMouvement)>;

    // Stored value and label, in the order offered.
    static const std::vector<std::pair<QString, QString>>& types();
    MouvementDialog(std::vector<Caisse> caisses, Create create, QWidget* parent);

protected:
    bool checkFields() override;
    QCoro::Task<> write() override;
    QString failurePrefix() const override { return QStringLiteral("Erreur: "); }

private:
    std::vector<Caisse> m_caisses;
    Create m_create;
    QString m_montant;
    QComboBox* m_caisse;
    QComboBox* m_type;
    FormTextField* m_reference;
    FormTextField* m_amount;
    FormTextField* m_libelle;
    FormTextArea* m_motif;
    FormTextArea* m_observation;
};
