/*
 * Collects one manual cash movement and passes it to the Create function given by the caller. The
 * constructor fills the register and type choices and builds the fields; checkFields() decides
 * whether the input may be sent, and write() turns it into a NewMouvement. write() depends on
 * those checks, because it uses the selected register's index and the amount held in m_montant
 * without testing them again.
 */
#include "pages/cash/mouvement_dialog.h"

#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

// The list is built on the first call and kept for the whole run, so callers may hold on to the
// reference.
const std::vector<std::pair<QString, QString>>& MouvementDialog::types()
{
    static const std::vector<std::pair<QString, QString>> all = {
        {QStringLiteral("ENTREE"), QStringLiteral("Entree")},
        {QStringLiteral("SORTIE"), QStringLiteral("Sortie")},
        {QStringLiteral("OUVERTURE"), QStringLiteral("Ouverture")},
        {QStringLiteral("FERMETURE"), QStringLiteral("Fermeture")},
        {QStringLiteral("AJUSTEMENT"), QStringLiteral("Ajustement")},
        {QStringLiteral("DECAISSEMENT_DEPENSE"), QStringLiteral("Decaissement depense")},
    };
    return all;
}

MouvementDialog::MouvementDialog(std::vector<Caisse> caisses, Create create, QWidget* parent)
    : RecordDialog(QStringLiteral("Nouveau mouvement"), parent)
    , m_caisses(std::move(caisses))
    , m_create(std::move(create))
{
    setObjectName(QStringLiteral("mouvementDialog"));
    Q_ASSERT(!m_caisses.empty());
    m_caisse = new QComboBox;
    m_caisse->setObjectName(QStringLiteral("caisseChoice"));
    // Items are added in the order of m_caisses, so a row of the box is also a position in the
    // vector. write() looks the register up that way, which keeps two registers with the same name
    // apart; sorting the box alone would break it.
    for (const Caisse& caisse : m_caisses)
        m_caisse->addItem(QString::fromStdString(caisse.nom));
    addLabelled(QStringLiteral("Caisse"), m_caisse);
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("typeChoice"));
    // The stored value travels as item data, so a label can be reworded without changing what is
    // sent.
    for (const auto& [value, label] : types())
        m_type->addItem(label, value);
    addLabelled(QStringLiteral("Type"), m_type);

    m_reference = new FormTextField(QStringLiteral("Reference"), QString(), LineIcon::receipt);
    m_reference->setObjectName(QStringLiteral("referenceField"));
    // Only an adjustment may lower the balance with a negative amount.
    m_amount = amountField(&m_montant, [this] { return m_type->currentData().toString() == QLatin1String("AJUSTEMENT"); });
    m_libelle = new FormTextField(QStringLiteral("Libelle"), QString(), LineIcon::tag);
    m_libelle->setObjectName(QStringLiteral("libelleField"));
    m_motif = new FormTextArea(QStringLiteral("Motif"));
    m_motif->setObjectName(QStringLiteral("motifField"));
    m_motif->setCheck(FormField::required(QStringLiteral("Motif obligatoire")));
    m_observation = new FormTextArea(QStringLiteral("Observation"));
    m_observation->setObjectName(QStringLiteral("observationField"));
    for (QWidget* field : {static_cast<QWidget*>(m_reference), static_cast<QWidget*>(m_amount),
                           static_cast<QWidget*>(m_libelle), static_cast<QWidget*>(m_motif),
                           static_cast<QWidget*>(m_observation)})
        fields()->addWidget(field);
    fields()->addStretch(1);
    m_caisse->setFocus();
}

bool MouvementDialog::checkFields()
{
    // Every field shows its message at once, not only the first failing one.
    const bool amountValid = m_amount->validate();
    const bool motifValid = m_motif->validate();
    // A combo box without a selection has index -1. Refusing it here matters because write() casts
    // the index to an unsigned size, for which at() would throw.
    return amountValid && motifValid && m_caisse->currentIndex() >= 0;
}

QCoro::Task<> MouvementDialog::write()
{
    // The reference points into the dialog's own copy of the registers.
    const Caisse& caisse = m_caisses.at(std::size_t(m_caisse->currentIndex()));
    NewMouvement fields;
    fields.caisseId = caisse.id;
    fields.caisseNom = QString::fromStdString(caisse.nom);
    // A register without a uuid is sent with an empty string in its place.
    fields.caisseUuid = QString::fromStdString(caisse.caisseUuid.value_or(std::string()));
    fields.type = m_type->currentData().toString();
    fields.montant = m_montant;
    fields.reference = m_reference->text().trimmed();
    fields.libelle = m_libelle->text().trimmed();
    fields.motif = m_motif->text().trimmed();
    fields.observation = m_observation->text().trimmed();
    co_await m_create(std::move(fields));
}
