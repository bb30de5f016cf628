/*
 * Declares a dialog that gathers a new category and leaves saving it to an injected coroutine
 * function, so it depends on no service.
 */
#pragma once

#include "models/depense_categorie.h"
#include "widgets/record_dialog.h"

#include <functional>

class FormTextArea;
class FormTextField;
class QCheckBox;

// "Nouvelle categorie": an expense category, active unless switched off.
class CategorieDialog final : public RecordDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CategorieDialog)

public:
    using Create = std::function<QCoro::Task<DepenseCategorie>(bool active, QString description, QString nom)>;

    CategorieDialog(Create create, QWidget* parent);

protected:
    bool checkFields() override;
    QCoro::Task<> write() override;
    QString failurePrefix() const override { return QStringLiteral("Erreur : "); }

private:
    // Kept for the dialog's lifetime because write calls it; the category it returns is not used
    // here.
    Create m_create;
    FormTextField* m_nom;
    FormTextArea* m_description;
    QCheckBox* m_active;
};
