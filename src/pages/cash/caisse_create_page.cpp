/*
 * Builds the form for a new register and turns a submit into one create call. The constructor
 * taking the service only wraps it as a set of write functions and delegates, so the page itself
 * works with those functions alone. submit() reads the form, packs the call with its busy and
 * success texts into a ScreenWork, and hands that to the base screen's write().
 */
#include "pages/cash/caisse_create_page.h"

#include "widgets/form_page_header.h"

CaisseCreatePage::CaisseCreatePage(CaisseService& caisses, QWidget* parent)
    : CaisseCreatePage(CaisseForm::Writes::of(caisses), parent)
{
}

CaisseCreatePage::CaisseCreatePage(CaisseForm::Writes writes, QWidget* parent)
    : FormScreen(QStringLiteral("caisseCreatePage"), parent)
    , m_writes(std::move(writes))
    , m_form(new CaisseForm({QStringLiteral("Donnez un nom clair pour reconnaitre la caisse au moment de lencaissement."),
                             QStringLiteral("Une caisse active peut etre selectionnee dans le POS."), true, 360}))
{
    install(new FormPageHeader(QStringLiteral("Nouvelle caisse"),
                               QStringLiteral("Creez un point dencaissement utilisable dans le POS."), QString(), QIcon()),
            m_form, QStringLiteral("Nouvelle caisse"), QStringLiteral("caisses"));
    addLeaveButton(QStringLiteral("Annuler"));
    addSubmitButton(QStringLiteral("Creer"));
}

QCoro::Task<> CaisseCreatePage::submit()
{
    // No values means there is nothing to write, so the page ends the submit before any work is
    // built.
    const std::optional<CaisseForm::Values> values = m_form->submitValues();
    if (!values)
        co_return;
    // The step captures copies of the function and the values instead of the page, so running it
    // reads no page member.
    const auto create = m_writes.create;
    ScreenWork work{.busyText = QStringLiteral("Creation de la caisse..."),
                    .step = [create, values]() -> QCoro::Task<bool> {
                        co_await create(values->active, values->code, values->nom, values->soldeInitial);
                        co_return true;
                    },
                    .successText = QStringLiteral("Caisse creee")};
    co_await write(std::move(work));
}
