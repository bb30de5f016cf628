#include "pages/clients/client_form.h"

#include "services/client_service.h"
#include "ui/theme_colors.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_field.h"
#include "widgets/label_factory.h"
#include "widgets/responsive_row.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <array>

namespace {

QString clientText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

std::string trimmed(const FormTextField* field)
{
    return field->text().trimmed().toStdString();
}

} // namespace

ClientForm::Writes ClientForm::Writes::of(ClientService& clients)
{
    Writes writes;
    writes.create = [&clients](Json map) { return clients.createClient(std::move(map)); };
    writes.update = [&clients](qint64 id, Json map) { return clients.updateClient(id, std::move(map)); };
    writes.remove = [&clients](qint64 id) { return clients.deleteClient(id); };
    return writes;
}

ClientForm::ClientForm(const Texts& texts, QWidget* parent)
    : QWidget(parent)
{
    auto* fields = new FormSectionCard(texts.fieldsTitle, texts.fieldsLine);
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
    const auto arrange = [grid, list = std::array<FormTextField*, 4>{m_nom, m_telephone, m_email, m_adresse}](bool wide) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            grid->removeWidget(list[i]);
            const int index = int(i);
            grid->addWidget(list[i], wide ? index / 2 : index, wide ? index % 2 : 0);
        }
    };
    arrange(false);

    auto* action = new FormSectionCard(texts.actionTitle, texts.actionLine);
    m_actif = new QCheckBox(QStringLiteral("Client actif"), action);
    m_actif->setObjectName(QStringLiteral("activeSwitch"));
    m_actif->setChecked(true);
    action->content()->addWidget(m_actif);
    if (!texts.switchSubtitle.isEmpty())
        action->content()->addWidget(
            plainLabel(texts.switchSubtitle, 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65), action));
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(10);
    m_buttons->addStretch();
    action->content()->addLayout(m_buttons);

    m_row = new ResponsiveRow(fields, action, kWideWidth, 8, texts.actionCardWidth, this);
    m_row->setObjectName(QStringLiteral("formRow"));
    connect(m_row, &ResponsiveRow::arrangementChanged, this, arrange);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_row);
    for (FormTextField* field : {m_nom, m_telephone, m_email, m_adresse})
        connect(field, &FormTextField::submitted, this, &ClientForm::submitRequested);
    setTabOrder(m_nom->edit(), m_telephone->edit());
    setTabOrder(m_telephone->edit(), m_email->edit());
    setTabOrder(m_email->edit(), m_adresse->edit());
    setTabOrder(m_adresse->edit(), m_actif);
}

void ClientForm::fill(const Client& client)
{
    m_nom->setText(QString::fromStdString(client.nom));
    m_telephone->setText(clientText(client.telephone));
    m_email->setText(clientText(client.email));
    m_adresse->setText(clientText(client.adresse));
    m_actif->setChecked(client.actif);
}

std::optional<Json> ClientForm::submitMap()
{
    if (!m_nom->validate())
        return std::nullopt;
    Json map = Json::object();
    map["nom"] = trimmed(m_nom);
    map["telephone"] = trimmed(m_telephone);
    map["email"] = trimmed(m_email);
    map["adresse"] = trimmed(m_adresse);
    map["actif"] = m_actif->isChecked();
    return map;
}
