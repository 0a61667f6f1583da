// The console: what the screens show and read. It clears the screen, waits for a key, reads
// typed items and writes the screens' texts, on standard input and output unless a test hands
// it other streams. The terminal itself is reached through platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace console {

// Drives the dialogue through these streams instead; neither is then treated as a terminal.
void use(std::istream& in, std::ostream& out);
// Back to standard input and output.
void usestandard();
std::ostream& out();

// True once the dialogue cannot go on: standard input has ended, or standard output has failed.
bool ended();
// Ends the output, on a terminal with the cursor at the start of a line of its own, and flushes
// it; returns status, or 1 with "clothing: read error: <reason>" or "clothing: write error:
// <reason>" on standard error when standard input could not be read or standard output could not
// be written.
int finish(int status);

// True when the output goes to a terminal or a console window, which stored bytes could drive.
bool onscreen();

// Empties the terminal window; writes nothing when the output is not a terminal.
void clear();
// Waits for one key press, unechoed, straight from the terminal; returns at once when the input
// is not a terminal, so that scripts can drive the program.
void waitkey();

// Prints the prompt and reads a text item of at most 49 bytes, with no control character and no
// format character in it, into field, asking again after another. False when the input ended.
bool readtext(const char* prompt, char (&field)[50]);
// Prints the prompt and reads a whole number that fits, asking again after anything else.
bool readnumber(const char* prompt, int32_t& value);
bool readnumber(const char* prompt, int64_t& value);
// Reads the menu choice; anything that is not a 32-bit number reads as 0.
bool readchoice(int32_t& value);
// Reads the next non-blank character.
bool readanswer(char& answer);

}  // namespace console
