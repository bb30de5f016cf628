/*
 * Builds the form shared by the register creation and detail screens, and the write calls that go
 * with it. The constructor lays out three checked text fields and hands them to the base form
 * together with the card for the active switch. fill() copies a stored register into the fields,
 * and submitValues() reads them back once the checks have passed. The form sends nothing itself.
 */
#include "pages/cash/caisse_form.h"

#include "services/caisse_service.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_field.h"
#include "widgets/list_money_format.h"
#include "widgets/responsive_row.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>

// The lambdas capture the service by reference, so `caisses` must outlive this object and its
// copies.
CaisseForm::Writes CaisseForm::Writes::of(CaisseService& caisses)
{
    Writes writes;
    writes.create = [&caisses](bool active, QString code, QString nom, QString solde) {
        return caisses.createCaisse(active, std::move(code), std::move(nom), std::move(solde));
    };
    writes.update = [&caisses](bool active, QString code, qint64 id, QString nom, QString solde) {
        return caisses.updateCaisse(active, std::move(code), id, std::move(nom), std::move(solde));
    };
    writes.remove = [&caisses](qint64 id) { return caisses.deleteCaisse(id); };
    return writes;
}

CaisseForm::CaisseForm(const Texts& texts, QWidget* parent)
    : RecordForm(parent)
{
    auto* information = new FormSectionCard(QStringLiteral("Informations"), texts.informationLine);
    m_nom = new FormTextField(QStringLiteral("Nom de la caisse *"), texts.hints ? QStringLiteral("Ex. Caisse principale") : QString(),
                              LineIcon::wallet, information);
    m_nom->setObjectName(QStringLiteral("nomField"));
    m_nom->setCheck(FormField::required(QStringLiteral("Le nom est obligatoire")));
    m_code = new FormTextField(QStringLiteral("Code *"), texts.hints ? QStringLiteral("Ex. CP") : QString(), LineIcon::tag, information);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setCheck(FormField::required(QStringLiteral("Le code est obligatoire")));
    m_solde = new FormTextField(QStringLiteral("Solde initial"), texts.hints ? QStringLiteral("0.00") : QString(), LineIcon::banknotes,
                                information);
    m_solde->setObjectName(QStringLiteral("soldeField"));
    m_solde->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_solde->setText(QStringLiteral("0.00"));
    // Blank text is tested first so that a missing balance and an unreadable one get different
    // messages.
    m_solde->setCheck([](const QString& text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Le solde est obligatoire");
        if (!ListMoneyFormat::normalised(text))
            return QStringLiteral("Montant invalide");
        return std::nullopt;
    });
    auto* names = new QBoxLayout(QBoxLayout::TopToBottom);
    names->setSpacing(8);
    names->addWidget(m_nom, 1);
    names->addWidget(m_code, 1);
    information->content()->addLayout(names);
    information->content()->addWidget(m_solde);

    installCards(information,
                 {.title = QStringLiteral("Disponibilite"),
                  .line = texts.availabilityLine,
                  .switchText = QStringLiteral("Caisse active"),
                  .width = texts.actionCardWidth},
                 {m_nom, m_code, m_solde});
    // Name and code start stacked and then follow the cards: side by side when the cards are,
    // stacked otherwise. Passing `this` as context ends the connection with the form, which the
    // captured `names` pointer needs.
    connect(row(), &ResponsiveRow::arrangementChanged, this, [names](bool sideBySide) {
        names->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    });
}

void CaisseForm::fill(const Caisse& caisse)
{
    m_nom->setText(QString::fromStdString(caisse.nom));
    m_code->setText(QString::fromStdString(caisse.code));
    m_solde->setText(QString::fromStdString(caisse.soldeInitial));
    activeSwitch()->setChecked(caisse.active);
}

std::optional<CaisseForm::Values> CaisseForm::submitValues()
{
    bool valid = true;
    // validate() stands left of && so that it runs for each field. With the operands swapped, the
    // first failure would leave the later fields without their message.
    for (FormTextField* field : {m_nom, m_code, m_solde})
        valid = field->validate() && valid;
    if (!valid)
        return std::nullopt;
    // Dereferencing normalised() relies on the balance check above having passed for the same
    // text. Values is filled by position and its first three members are QString, so a swapped
    // pair would still compile.
    return Values{m_nom->text().trimmed(), m_code->text().trimmed(), *ListMoneyFormat::normalised(m_solde->text()),
                  activeSwitch()->isChecked()};
}
