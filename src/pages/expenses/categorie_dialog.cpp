/*
 * Collects the name, description and active flag of a new expense category and passes them to the
 * create function given by the caller. Only the name is checked; the description may stay empty.
 */
#include "pages/expenses/categorie_dialog.h"

#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

CategorieDialog::CategorieDialog(Create create, QWidget* parent)
    : RecordDialog(QStringLiteral("Nouvelle categorie"), parent)
    , m_create(std::move(create))
{
    setObjectName(QStringLiteral("categorieDialog"));
    m_nom = new FormTextField(QStringLiteral("Nom de la categorie"), QString(), LineIcon::tag);
    m_nom->setObjectName(QStringLiteral("nomField"));
    m_nom->setCheck(FormField::required(QStringLiteral("Nom obligatoire")));
    fields()->addWidget(m_nom);
    m_description = new FormTextArea(QStringLiteral("Description"));
    m_description->setObjectName(QStringLiteral("descriptionField"));
    fields()->addWidget(m_description);
    m_active = new QCheckBox(QStringLiteral("Categorie active"));
    m_active->setObjectName(QStringLiteral("activeSwitch"));
    m_active->setChecked(true);
    fields()->addWidget(m_active);
    fields()->addStretch(1);
    m_nom->edit()->setFocus();
}

bool CategorieDialog::checkFields()
{
    // Runs the required check set on the name in the constructor.
    return m_nom->validate();
}

QCoro::Task<> CategorieDialog::write()
{
    // The two texts have the same type, so swapping description and name would still compile; the
    // order must match Create.
    co_await m_create(m_active->isChecked(), m_description->text().trimmed(), m_nom->text().trimmed());
}
