#include "support/test_environment.h"

#include "core/network/server_address.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"

#include <QCoreApplication>
#include <QEvent>

void TestEnvironmentListener::OnTestStart(const ::testing::TestInfo&)
{
    m_root = std::make_unique<QTemporaryDir>();
    AppPaths::setRootForTesting(m_root->path());
    // No test reaches beyond this machine: until a test points them at its
    // fake back office, the server and the outside check are a closed loopback port.
    ServerAddress::setOriginForTesting(QStringLiteral("http://127.0.0.1:9"));
    ServerAddress::setOutsideCheckUrlForTesting(QStringLiteral("http://127.0.0.1:9/generate_204"));
}

void TestEnvironmentListener::OnTestEnd(const ::testing::TestInfo&)
{
    SingletonRegistry::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Clock::setInstanceForTesting(nullptr);
    AppPaths::setRootForTesting({});
    m_root.reset();
}
