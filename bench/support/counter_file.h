#pragma once

#include "support/counter_data.h"

#include <QString>

namespace benchdata {

// The size every counter benchmark runs at, chosen once on the command line
// ("--counter_size=S|M|L", S when not given).
void chooseCounterSize(CounterSize size);
const CounterScale& chosenScale();

// Whether the target of a figure applies at the chosen size.
bool chosenSizeIs(CounterSize size);

// The account whose file holds the counter data of the chosen size.
QString counterUser();

// Opens the counter file of the chosen size on the process-wide database and
// writes its data the first time; a file kept in the data folder
// ("--counter_dir") is written once for every later run.
void openCounterFile();

} // namespace benchdata
