/*
 * Ties the shared loader to a scope: construction shows it, and the first release, explicit or
 * from the destructor, hides it.
 */
#include "widgets/loader_guard.h"

#include "widgets/message_loader_service.h"

LoaderGuard::LoaderGuard(QWidget* context, const QString& message)
{
    MessageLoaderService::instance().showLoader(context, message);
}

LoaderGuard::~LoaderGuard()
{
    release();
}

void LoaderGuard::release()
{
    if (!m_active)
        return;
    m_active = false;
    MessageLoaderService::instance().hideLoader();
}
