// The screens: the main menu and what each of its choices shows and asks.
#pragma once

#include "inventory.h"

// Runs the main menu on the inventory until the exit is confirmed or the input ends; returns the
// exit status: 0 after a confirmed exit or when the input ended at the menu, 1 when it ended
// anywhere else.
int menuloop(inventory& stock);

