// The words the screens and the command line share: what failed, what a cut left, and any text
// from the file system or a sheet, as the user is shown it.
#pragma once

#include <string>

#include "journal.h"
#include "status.h"

// A text as it may reach the screen: its control characters masked, so that a file's name, a
// link's target or a user's name cannot drive the terminal. Every such text goes through here.
std::string masked(std::string text);
// What failed, as the user is told it: "Could not write to CLOTH.dat: File too large".
std::string said(const status& st);
// What the user is told of a journal that settling found, in one line; empty when there is
// nothing to tell.
std::string journalnote(const settled& s);
