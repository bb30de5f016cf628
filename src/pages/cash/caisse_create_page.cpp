#include "pages/cash/caisse_create_page.h"

#include "core/utils/async_task.h"
#include "ui/app_feedback_service.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/form_page_header.h"
#include "widgets/loader_guard.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

CaisseCreatePage::CaisseCreatePage(CaisseForm::Writes writes, QWidget* parent)
    : QWidget(parent)
    , m_writes(std::move(writes))
    , m_form(new CaisseForm({QStringLiteral("Donnez un nom clair pour reconnaitre la caisse au moment de lencaissement."),
                             QStringLiteral("Une caisse active peut etre selectionnee dans le POS."), true, 360}))
{
    setObjectName(QStringLiteral("caisseCreatePage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(8);
    auto* header = new FormPageHeader(QStringLiteral("Nouvelle caisse"),
                                      QStringLiteral("Creez un point dencaissement utilisable dans le POS."), QString(), QIcon());
    connect(header, &FormPageHeader::backRequested, this, &CaisseCreatePage::close);
    column->addWidget(header);
    column->addWidget(m_form);
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto* cancel = new AppButton(QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setType(AppButtonType::secondary);
    cancel->setAction([this] { close(); });
    auto* create = new AppButton(QStringLiteral("Creer"));
    create->setObjectName(QStringLiteral("submitButton"));
    create->setAction([this] { launchDetached(submit()); });
    m_form->buttons()->addWidget(cancel);
    m_form->buttons()->addWidget(create);
    connect(m_form, &CaisseForm::submitRequested, this, [this] { launchDetached(submit()); });

    installScreenFrame(this, scroll, QStringLiteral("Nouvelle caisse"), QStringLiteral("caisses"), true);
}

void CaisseCreatePage::close()
{
    if (NavigationStack* stack = NavigationStack::of(this); stack != nullptr && stack->currentPage() == this)
        stack->maybePop();
}

QCoro::Task<> CaisseCreatePage::submit()
{
    const std::optional<CaisseForm::Values> values = m_form->submitValues();
    if (!values)
        co_return;
    QPointer<CaisseCreatePage> self(this);
    LoaderGuard loader(this, QStringLiteral("Creation de la caisse..."));
    try {
        const auto create = m_writes.create;
        co_await create(values->active, values->code, values->nom, values->soldeInitial);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Caisse creee"));
    if (NavigationStack* stack = NavigationStack::of(this); stack != nullptr && stack->currentPage() == this)
        stack->maybePop(true);
}
