/*
 * Keeps at most one loader layer, held by a guarded pointer. The first show builds and inserts it,
 * and later shows only change its message.
 */
#include "widgets/message_loader_service.h"

#include "core/utils/singleton_registry.h"
#include "ui/app_overlay.h"
#include "widgets/loader_overlay.h"

#include <QDebug>

MessageLoaderService& MessageLoaderService::instance()
{
    return processInstance<MessageLoaderService>();
}

bool MessageLoaderService::isShowing() const
{
    // The window that held the loader may be gone: then nothing is shown.
    return !m_entry.isNull();
}

LoaderOverlay* MessageLoaderService::entry() const
{
    return m_entry;
}

void MessageLoaderService::showLoader(QWidget* context, std::optional<QString> message)
{
    if (m_entry) {
        m_entry->setMessage(std::move(message));
        return;
    }
    AppOverlay* overlay = context != nullptr ? AppOverlay::of(context) : nullptr;
    if (overlay == nullptr) {
        qWarning().noquote() << "LOADER_OVERLAY_NOT_READY";
        return;
    }
    // Grabbed before the insertion, otherwise the picture would contain the layer itself.
    auto* layer = new LoaderOverlay(std::move(message), overlay->host()->grab());
    m_entry = layer;
    overlay->insert(layer, AppOverlay::Placement::fill);
    // Takes the focus from the page, so that typed keys stop at the layer.
    layer->setFocus();
}

void MessageLoaderService::hideLoader()
{
    // The pointer is emptied before `discard` runs, so `isShowing` is already false by then.
    AppOverlay::discard(std::exchange(m_entry, nullptr));
}
