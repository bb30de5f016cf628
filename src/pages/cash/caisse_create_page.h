#pragma once

#include "pages/cash/caisse_form.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class CaisseForm;

// Creates a register; closes with true after the write, without a value when
// the user leaves. Works offline (the service records it on the device).
class CaisseCreatePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaisseCreatePage)

public:
    explicit CaisseCreatePage(CaisseForm::Writes writes = CaisseForm::Writes::defaults(), QWidget* parent = nullptr);

    QCoro::Task<> submit();
    CaisseForm* form() const { return m_form; }

private:
    void close();

    CaisseForm::Writes m_writes;
    CaisseForm* m_form;
};
