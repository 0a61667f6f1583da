// The command line: the conventions of a command, then the menu.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "inventory.h"
#include "platform.h"
#include "screens.h"
#include "sheet.h"

namespace {

std::ostream& out() { return console::out(); }

// At most 79 columns a line.
const char helptext[] =
    "Usage: clothing [OPTION]\n"
    "Keeps a shop's clothing stock: the name, size, colour, quantity and price of\n"
    "every item.\n"
    "\n"
    "Without an option it opens at a numbered menu: view all clothes, add, edit,\n"
    "remove, find, exit. Entries are single words; names are compared exactly.\n"
    "  --export         write every item to standard output as CSV\n"
    "  --import FILE    add the items of the CSV file FILE (- for standard input),\n"
    "                   all of them or none\n"
    "  -h, --help       show this help and end\n"
    "  -V, --version    show the version and end\n"
    "\n"
    "The items live in CLOTH.dat in the current folder, created by the first add.\n"
    "A remove writes the items it keeps to NEWCLOTH.dat and puts that file in\n"
    "CLOTH.dat's place; an add or an edit first notes its change in\n"
    "CLOTH.dat-journal, so that a power cut cannot leave a record half written.\n"
    "\n"
    "To drive it from a script, pipe the answers to its prompts into it:\n"
    "  printf '2\\nShirt M Blue 12 350\\nn\\n1\\n6\\ny\\n' | clothing\n"
    "It then waits for no key and clears no screen.\n"
    "\n"
    "Exit status: 0 after a confirmed exit, when the input ends at the main menu,\n"
    "or when an export or import is done; 1 when the input ends anywhere else,\n"
    "the output cannot be written, or an export or import fails; 2 for a wrong\n"
    "argument.\n"
    "\n"
    "Reporting problems: " CLOTHING_REPORT "\n";

// Says what is wrong with the arguments, in one line on standard error; status 2.
int wrong(const std::string& what) {
    std::fprintf(stderr, "clothing: %s (try 'clothing --help')\n", what.c_str());
    return 2;
}

// The conventions of a command, as GNU tools have them: --help or --version anywhere wins over
// the rest, "--" ends the options, and anything wrong touches no file.
int arguments(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            out() << helptext;
            return console::finish(0);
        }
        if (a == "--version" || a == "-V") {
            out() << "clothing " CLOTHING_VERSION "\n";
            return console::finish(0);
        }
    }
    enum { menu, exporting, importing } mode = menu;
    std::string file;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--export" && mode == menu) {
            mode = exporting;
        } else if (options && (a == "--import" || a.rfind("--import=", 0) == 0) && mode == menu) {
            mode = importing;
            if (a != "--import") file = a.substr(9);
            else if (i + 1 < args.size()) file = args[++i];
            else return wrong("the option '--import' needs a file name");
            if (file.empty()) return wrong("the option '--import' needs a file name");
        } else if (options && (a == "--export" || a.rfind("--import", 0) == 0)) {
            return wrong("one of '--export' and '--import' at a time");
        } else {
            return wrong("unrecognized argument '" + a + "'");
        }
    }
    // The inventory is CLOTH.dat in the current folder, on the system's own files.
    inventory stock("CLOTH.dat");
    if (mode == exporting) return console::finish(exportstock(stock, out(), std::cerr, platform::errorscreen()));
    if (mode == importing) return console::finish(importstock(stock, file, out(), std::cerr, platform::errorscreen()));
    return console::finish(menuloop(stock));
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);  // first: it gives the standard streams new buffers
    platform::startup();
    return arguments(argc, argv);
}
