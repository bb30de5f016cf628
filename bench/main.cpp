#include "core/utils/app_paths.h"
#include "core/utils/singleton_registry.h"
#include "support/counter_file.h"
#include "support/figure_summary.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CounterFlags {
    std::string size = "S";
    QString dir;
    bool buildOnly = false;
};

// Takes this program's own flags out of the arguments the framework reads.
CounterFlags takeCounterFlags(int& argc, char** argv)
{
    CounterFlags flags;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--counter_size=", 15) == 0)
            flags.size = arg + 15;
        else if (std::strncmp(arg, "--counter_dir=", 14) == 0)
            flags.dir = QString::fromLocal8Bit(arg + 14);
        else if (std::strcmp(arg, "--counter_build_only") == 0)
            flags.buildOnly = true;
        else
            kept.push_back(argv[i]);
    }
    argc = static_cast<int>(kept.size());
    for (int i = 0; i < argc; ++i)
        argv[i] = kept[static_cast<std::size_t>(i)];
    return flags;
}

} // namespace

int main(int argc, char** argv)
{
    // Screens and PDFs are painted off screen unless a platform is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const CounterFlags flags = takeCounterFlags(argc, argv);
    const auto size = benchdata::parseCounterSize(flags.size);
    if (!size) {
        std::fprintf(stderr, "--counter_size takes S, M or L\n");
        return 2;
    }
    benchdata::chooseCounterSize(*size);
    QApplication app(argc, argv);
    // Benchmarks never touch the user's own data folder: a temporary one, or
    // the folder given, where the counter files stay from one run to the next.
    QTemporaryDir root;
    if (!flags.dir.isEmpty()) {
        QDir().mkpath(flags.dir);
        AppPaths::setRootForTesting(QDir(flags.dir).absolutePath());
    } else {
        AppPaths::setRootForTesting(root.path());
    }
    if (flags.buildOnly) {
        benchdata::openCounterFile();
        SingletonRegistry::destroyAll();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchdata::printFigureSummary();
    SingletonRegistry::destroyAll();
    return 0;
}
