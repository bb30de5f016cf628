/*
 * Builds the form that client screens share and turns it to and from a Client. The constructor
 * lays out four text fields and passes them, with the switch texts, to the base RecordForm; fill()
 * loads a client into the fields and the switch, and submitMap() reads them back as JSON. The
 * writes bundle made by of() is separate from the widgets: the screens call it with the map they
 * got from the form.
 */
#include "pages/clients/client_form.h"

#include "services/client_service.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_field.h"
#include "widgets/responsive_row.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>

#include <array>

namespace {

// A missing value and an empty text look the same once they are in a field.
QString clientText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

std::string trimmed(const FormTextField* field)
{
    return field->text().trimmed().toStdString();
}

} // namespace

// Each function holds a reference to the service, so the service must outlive every copy of the
// bundle, including the copies that pages place in their running steps.
ClientForm::Writes ClientForm::Writes::of(ClientService& clients)
{
    Writes writes;
    writes.create = [&clients](Json map) { return clients.createClient(std::move(map)); };
    writes.update = [&clients](qint64 id, Json map) { return clients.updateClient(id, std::move(map)); };
    writes.remove = [&clients](qint64 id) { return clients.deleteClient(id); };
    return writes;
}

ClientForm::ClientForm(const Texts& texts, QWidget* parent)
    : RecordForm(parent)
{
    auto* fields = new FormSectionCard(texts.fieldsTitle, texts.fieldsLine);
    // Captures the texts by reference, which is fine only because it is called within this
    // constructor. With hints off every field gets an empty placeholder.
    const auto hint = [&texts](const char* value) { return texts.hints ? QString::fromLatin1(value) : QString(); };
    m_nom = new FormTextField(QStringLiteral("Nom du client *"), hint("Ex. Tsorinda"), LineIcon::person, fields);
    m_nom->setObjectName(QStringLiteral("nomField"));
    m_nom->setCheck(FormField::required(QStringLiteral("Le nom est obligatoire")));
    m_telephone = new FormTextField(QStringLiteral("Telephone"), hint("+243..."), LineIcon::headset, fields);
    m_telephone->setObjectName(QStringLiteral("telephoneField"));
    m_telephone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_email = new FormTextField(QStringLiteral("Email"), hint("client@exemple.cd"), LineIcon::mail, fields);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_adresse = new FormTextField(QStringLiteral("Adresse"), hint("Commune, avenue..."), LineIcon::house, fields);
    m_adresse->setObjectName(QStringLiteral("adresseField"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    fields->content()->addLayout(grid);
    // Places the fields in two columns or in one. Field 2, the e-mail, goes to row 1, column 0
    // when wide and to row 2, column 0 when narrow. Each field leaves the grid before it is added
    // again, so it never holds two cells. The array is a copy, so the lambda outlives this
    // constructor without reading the members.
    const auto arrange = [grid, list = std::array<FormTextField*, 4>{m_nom, m_telephone, m_email, m_adresse}](bool wide) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            grid->removeWidget(list[i]);
            const int index = int(i);
            grid->addWidget(list[i], wide ? index / 2 : index, wide ? index % 2 : 0);
        }
    };
    // The fields need a place before the row first reports an arrangement, so they start in one
    // column.
    arrange(false);

    installCards(fields,
                 {.title = texts.actionTitle,
                  .line = texts.actionLine,
                  .switchText = QStringLiteral("Client actif"),
                  .switchLine = texts.switchSubtitle,
                  .width = texts.actionCardWidth},
                 {m_nom, m_telephone, m_email, m_adresse});
    connect(row(), &ResponsiveRow::arrangementChanged, this, arrange);
}

void ClientForm::fill(const Client& client)
{
    m_nom->setText(QString::fromStdString(client.nom));
    m_telephone->setText(clientText(client.telephone));
    m_email->setText(clientText(client.email));
    m_adresse->setText(clientText(client.adresse));
    activeSwitch()->setChecked(client.actif);
}

std::optional<Json> ClientForm::submitMap()
{
    // Only the name can refuse the form; the other fields go into the map as typed, apart from the
    // trimming.
    if (!m_nom->validate())
        return std::nullopt;
    Json map = Json::object();
    map["nom"] = trimmed(m_nom);
    map["telephone"] = trimmed(m_telephone);
    map["email"] = trimmed(m_email);
    map["adresse"] = trimmed(m_adresse);
    map["actif"] = activeSwitch()->isChecked();
    return map;
}
