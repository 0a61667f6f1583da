// The command line: the conventions of a command, then the menu.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "console.h"
#include "platform.h"
#include "screens.h"

namespace {

std::ostream& out() { return console::out(); }

const char helptext[] =
    "Usage: clothing [--help | --version]\n"
    "Keeps a shop's clothing stock: the name, size, colour, quantity and price of every item.\n"
    "\n"
    "It opens at a numbered menu: view all clothes, add, edit, remove, find, exit. Entries are\n"
    "single words; names are compared exactly. It takes no other arguments:\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n"
    "The items live in CLOTH.dat in the current folder, created by the first add. A remove\n"
    "writes the items it keeps to NEWCLOTH.dat and puts that file in CLOTH.dat's place.\n"
    "\n"
    "To drive it from a script, pipe the answers to its prompts into it:\n"
    "  printf '2\\nShirt M Blue 12 350\\nn\\n1\\n6\\ny\\n' | clothing\n"
    "It then waits for no key and clears no screen.\n"
    "\n"
    "Exit status: 0 after a confirmed exit, or when the input ends at the main menu; 1 when the\n"
    "input ends anywhere else, or when the output cannot be written; 2 for a wrong argument.\n";

// The conventions of a command: --help, --version, and nothing else, which touches no file.
int arguments(int argc, char** argv) {
    std::string arg = argv[1];
    if (argc == 2 && arg == "--help") out() << helptext;
    else if (argc == 2 && arg == "--version") out() << "clothing " CLOTHING_VERSION "\n";
    else {
        if (arg == "--help" || arg == "--version") arg = argv[2];
        std::fprintf(stderr, "clothing: unrecognized argument '%s' (try 'clothing --help')\n", arg.c_str());
        return 2;
    }
    return console::finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup();
    if (argc > 1) return arguments(argc, argv);
    std::ios::sync_with_stdio(false);
    return console::finish(menuloop());
}
