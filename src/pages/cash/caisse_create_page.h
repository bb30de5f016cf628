#pragma once

#include "pages/cash/caisse_form.h"
#include "widgets/form_screen.h"

#include <QCoro/QCoroTask>

// Creates a register; closes with true after the write, without a value when
// the user leaves. Works offline (the service records it on the device).
class CaisseCreatePage final : public FormScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaisseCreatePage)

public:
    explicit CaisseCreatePage(CaisseService& caisses, QWidget* parent = nullptr);
    explicit CaisseCreatePage(CaisseForm::Writes writes, QWidget* parent = nullptr);

    QCoro::Task<> submit() override;
    CaisseForm* form() const { return m_form; }

private:
    CaisseForm::Writes m_writes;
    CaisseForm* m_form;
};
