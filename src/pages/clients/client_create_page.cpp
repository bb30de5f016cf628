#include "pages/clients/client_create_page.h"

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

ClientCreatePage::ClientCreatePage(ClientForm::Writes writes, QWidget* parent)
    : QWidget(parent)
    , m_writes(std::move(writes))
    , m_form(new ClientForm({QStringLiteral("Coordonnees"),
                             QStringLiteral("Gardez seulement les informations utiles pour retrouver le client rapidement."),
                             QStringLiteral("Utilisation"), QStringLiteral("Un client actif apparait dans les selecteurs et dans le POS."),
                             QStringLiteral("Disponible dans les ventes et les recherches."), true, 360}))
{
    setObjectName(QStringLiteral("clientCreatePage"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(8);
    auto* header = new FormPageHeader(QStringLiteral("Nouveau client"),
                                      QStringLiteral("Ajoutez un client utilisable immediatement dans le POS."), QString(), QIcon());
    connect(header, &FormPageHeader::backRequested, this, [this] { close(std::nullopt); });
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
    cancel->setAction([this] { close(std::nullopt); });
    auto* save = new AppButton(QStringLiteral("Enregistrer"));
    save->setObjectName(QStringLiteral("submitButton"));
    save->setAction([this] { launchDetached(submit()); });
    m_form->buttons()->addWidget(cancel);
    m_form->buttons()->addWidget(save);
    connect(m_form, &ClientForm::submitRequested, this, [this] { launchDetached(submit()); });

    installScreenFrame(this, scroll, QStringLiteral("Nouveau client"), QStringLiteral("clients"), true);
}

void ClientCreatePage::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || stack->currentPage() != this)
        return;
    stack->maybePop(result ? QVariant(*result) : QVariant());
}

QCoro::Task<> ClientCreatePage::submit()
{
    const std::optional<Json> map = m_form->submitMap();
    if (!map)
        co_return;
    QPointer<ClientCreatePage> self(this);
    LoaderGuard loader(this, QStringLiteral("Enregistrement du client..."));
    std::optional<Client> created;
    try {
        const auto create = m_writes.create;
        created = co_await create(*map);
    } catch (const std::exception& error) {
        loader.release();
        if (self)
            AppFeedbackService::instance().showError(self, error);
        co_return;
    }
    loader.release();
    if (!self)
        co_return;
    if (!created) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Impossible denregistrer ce client"), FeedbackType::error);
        co_return;
    }
    AppFeedbackService::instance().showSuccess(this, QStringLiteral("Client enregistre"));
    close(true);
}
