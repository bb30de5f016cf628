#include "support/test_environment.h"

#include "core/platform/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"

#include <QCoreApplication>
#include <QEvent>

void TestEnvironmentListener::OnTestStart(const ::testing::TestInfo&)
{
    m_root = std::make_unique<QTemporaryDir>();
    AppPaths::setRootForTesting(m_root->path());
}

void TestEnvironmentListener::OnTestEnd(const ::testing::TestInfo&)
{
    SingletonRegistry::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Clock::setInstanceForTesting(nullptr);
    AppPaths::setRootForTesting({});
    m_root.reset();
}
