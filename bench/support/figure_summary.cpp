/*
 * Keeps benchmark figures in one process-wide list and prints them as a table beside their
 * targets. reportFigure fills the list and printFigureSummary reads it, then adds the peak memory
 * of the process. That peak combines the kernel's current high-water mark with the value saved at
 * the last reset.
 */
#include "support/figure_summary.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchdata {

namespace {

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::optional<double> target;
    Goal goal;
};

std::vector<Figure>& figures()
{
    static std::vector<Figure> list;
    return list;
}

// The process's peak up to the last reset of its high-water mark.
double& peakBeforeReset()
{
    static double peak = 0;
    return peak;
}

} // namespace

void reportFigure(const std::string& name, double value, const std::string& unit, std::optional<double> target, Goal goal)
{
    // A repeated name overwrites its entry in place, so the figure keeps its first position in the
    // table.
    for (Figure& figure : figures()) {
        if (figure.name == name) {
            figure = Figure{name, value, unit, target, goal};
            return;
        }
    }
    figures().push_back(Figure{name, value, unit, target, goal});
}

double peakResidentSinceResetMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM: 204800 kB" gives 204800 / 1024 = 200 MiB; -1 means the mark could not
    // be read.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void resetPeakResident()
{
    // Saved before the kernel's mark is cleared, or the earlier peak would be lost: 300 MiB before
    // and 120 after still give 300 from peakResidentMiB.
    peakBeforeReset() = peakResidentMiB();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakResidentMiB()
{
    // An unreadable mark is -1 and loses to the saved peak, which starts at 0.
    return std::max(peakBeforeReset(), peakResidentSinceResetMiB());
}

void printFigureSummary()
{
    if (figures().empty())
        return;
    std::printf("\n%-58s %14s %16s  %s\n", "Figure", "Measured", "Target", "Result");
    for (const Figure& figure : figures()) {
        char target[64] = "none at this size";
        const char* result = "-";
        if (figure.target) {
            std::snprintf(target, sizeof target, "%s %.4g %s", figure.goal == Goal::AtMost ? "<=" : ">=", *figure.target,
                          figure.unit.c_str());
            const bool met = figure.goal == Goal::AtMost ? figure.value <= *figure.target : figure.value >= *figure.target;
            result = met ? "met" : "missed";
        }
        char measured[64];
        std::snprintf(measured, sizeof measured, "%.4g %s", figure.value, figure.unit.c_str());
        std::printf("%-58s %14s %16s  %s\n", figure.name.c_str(), measured, target, result);
    }
    std::printf("%-58s %11.0f MiB\n", "peak resident memory of the process", peakResidentMiB());
}

} // namespace benchdata
