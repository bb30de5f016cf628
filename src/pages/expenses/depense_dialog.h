#pragma once

#include "models/caisse.h"
#include "models/depense.h"
#include "models/depense_categorie.h"
#include "services/depense_service.h"
#include "widgets/record_dialog.h"

#include <QDateTime>

#include <functional>
#include <vector>

class FormTextArea;
class FormTextField;
class QComboBox;
class QLabel;
class QPushButton;

// "Nouvelle depense": a draft expense, optionally with a category and a
// register from the lists given (either may be empty). It never validates:
// validation happens later, online. The amount must read as a number above 0
// and is handed on in its stored form.
class DepenseDialog final : public RecordDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DepenseDialog)

public:
    using Create = std::function<QCoro::Task<Depense>(DepenseService::NewDepense)>;

    static constexpr const char* kStatusNotice =
        "Toute nouvelle depense est enregistree en brouillon. La validation se fait ensuite en ligne pour proteger la "
        "caisse.";

    DepenseDialog(std::vector<DepenseCategorie> categories, std::vector<Caisse> caisses, Create create, QWidget* parent);

    // Year, then month and day on two digits: 2025-03-07.
    static QString dateString(const QDate& date);
    // The days the picker offers: 1 January 2020 to one year after `now`.
    static QDate firstDate();
    static QDate lastDate(const QDateTime& now);

    QDate date() const { return m_date.date(); }
    // Opens the date picker on the current date; a dismissed picker changes nothing.
    QCoro::Task<> pickDate();

protected:
    bool checkFields() override;
    QCoro::Task<> write() override;
    QString failurePrefix() const override { return QStringLiteral("Erreur : "); }

private:
    std::vector<DepenseCategorie> m_categories;
    std::vector<Caisse> m_caisses;
    Create m_create;
    QDateTime m_date;
    QString m_montant;
    FormTextField* m_reference;
    QComboBox* m_categorie;
    QComboBox* m_caisse;
    FormTextField* m_amount;
    FormTextArea* m_motif;
    FormTextField* m_beneficiaire;
    FormTextField* m_justificatif;
    QLabel* m_dateText;
    QPushButton* m_dateButton;
};
