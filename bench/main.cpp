#include "core/platform/app_paths.h"
#include "core/utils/singleton_registry.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // The PDF benchmarks need fonts, hence a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Benchmarks never touch the user's own data folder.
    QTemporaryDir root;
    AppPaths::setRootForTesting(root.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SingletonRegistry::destroyAll();
    return 0;
}
