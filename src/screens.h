// The screens: the main menu and what each of its choices shows and asks, and the words the
// program has for what went wrong, which the spreadsheet commands say too.
#pragma once

#include <string>

#include "inventory.h"
#include "journal.h"
#include "status.h"

// Runs the main menu on the inventory until the exit is confirmed or the input ends; returns the
// exit status: 0 after a confirmed exit or when the input ended at the menu, 1 when it ended
// anywhere else.
int menuloop(inventory& stock);

// What failed, as the user is told it: "Could not write to CLOTH.dat: File too large".
std::string said(const status& st);
// What the user is told of a journal that settling found, in one line; empty when there is
// nothing to tell.
std::string journalnote(const settled& s);
