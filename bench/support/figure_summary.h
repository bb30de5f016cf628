#pragma once

#include <optional>
#include <string>

namespace benchdata {

enum class Goal { AtMost, AtLeast };

// A figure measured and, when one applies at the chosen size, its target. A
// figure reported again replaces the earlier one (the framework may run a
// benchmark more than once while it settles its iterations).
void reportFigure(const std::string& name, double value, const std::string& unit, std::optional<double> target,
                  Goal goal = Goal::AtMost);

// Every figure beside its target with "met" or "missed", then the process's
// peak resident memory; nothing when no figure was reported.
void printFigureSummary();

// The process's peak resident memory (its high-water mark) in MiB, over its
// whole life, across resetPeakResident().
double peakResidentMiB();
// Starts a new window for peakResidentSinceResetMiB (Linux).
void resetPeakResident();
// The peak resident memory since the last resetPeakResident(), in MiB.
double peakResidentSinceResetMiB();

} // namespace benchdata
