#pragma once

// Registers the screens that exist so far under their route keys, for the
// page frame's route switch. Called once before the first frame is shown.
void registerShellScreens();
