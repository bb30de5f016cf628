#pragma once

#include "pages/cash/caisse_form.h"
#include "widgets/form_screen.h"

#include <QCoro/QCoroTask>

class AppButton;

// Changes or deletes one register on the server; closes with true after the
// write, without a value when the user leaves. A register the server does not
// know yet (id below 1) can be looked at only; one with movements cannot be
// deleted (it can be deactivated).
class CaisseDetailPage final : public FormScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaisseDetailPage)

public:
    CaisseDetailPage(Caisse caisse, CaisseService& caisses, QWidget* parent = nullptr);
    CaisseDetailPage(Caisse caisse, CaisseForm::Writes writes, QWidget* parent = nullptr);

    QCoro::Task<> submit() override;
    QCoro::Task<> deleteCaisse();
    CaisseForm* form() const { return m_form; }
    AppButton* saveButton() const { return m_save; }
    AppButton* deleteButton() const { return m_delete; }

private:
    const Caisse m_caisse;
    CaisseForm::Writes m_writes;
    CaisseForm* m_form;
    AppButton* m_save = nullptr;
    AppButton* m_delete = nullptr;
};
