#include "core/platform/app_paths.h"
#include "core/utils/singleton_registry.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // Screens and PDFs are painted off screen unless a platform is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Benchmarks never touch the user's own data folder.
    QTemporaryDir root;
    AppPaths::setRootForTesting(root.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SingletonRegistry::destroyAll();
    return 0;
}
