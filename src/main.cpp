// The main menu, the exit confirmation and the five screens.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "clothesinfo.h"
#include "console.h"
#include "platform.h"

using namebuffer = char[50];

namespace {

std::ostream& out() { return console::out(); }

// Clears the console and prints a screen's title, indented and underlined to its length.
void title(int indent, const char* name) {
    console::clear();
    std::string blanks(static_cast<size_t>(indent), ' ');
    out() << '\n' << blanks << name << '\n' << blanks << std::string(std::strlen(name), '=') << "\n\n\n\n";
}

// Opens the inventory for a screen, once a change that was cut short is finished. True when it
// opened; otherwise says why, in the screens' words for a missing file.
bool opened(datafile& f, datafile::access how) {
    std::string note;
    status st = recoverinventory(note);
    if (!note.empty()) out() << "\n\n" << note << "\n\n";
    if (st.ok()) st = f.open(inventoryfile, how);
    if (st.ok()) return true;
    if (st.err == ENOENT) out() << "\n\nFile Not Found!!!";
    else out() << "\n\n" << st.text();
    return false;
}

// Prints a (y/n) continuation prompt; true when the answer asks for the screen again.
bool again(const char* prompt) {
    out() << prompt;
    char answer;
    return console::readanswer(answer) && (answer == 'y' || answer == 'Y');
}

void allclothes() {
    title(51, "ALL CLOTHES");
    if (opened(fin, datafile::reading)) {
        out() << "   Name" << "                      Size" << "                    Colour"
              << "                  Quantity" << "              Price(in rupees)\n"
              << "  ------------------------------------------------------"
              << "-----------------------------------------------------------";
        cloth.viewallclothes();
    }
    console::waitkey();
}

void addclothing() {
    do {
        title(44, "ADD CLOTHING");
        // A file that cannot be used is refused before the item is asked for.
        if (!opened(fout, datafile::appending)) {
            console::waitkey();
            return;
        }
        cloth.add();
        if (console::ended()) return;
        console::waitkey();
    } while (again("          Do you want to add more clothing?(y/n)"));
}

void editclothing(namebuffer& key) {
    do {
        title(44, "EDIT CLOTHING");
        if (!console::readtext("        Name of the clothing you want to edit:", key)) return;
        out() << "\n\n";
        if (!opened(file, datafile::updating)) return;
        cloth.update(key);
        if (console::ended()) return;
        console::waitkey();
    } while (again("          Do you want to edit more clothing?(y/n)"));
}

void removeclothing(namebuffer& key) {
    do {
        title(44, "REMOVE CLOTHING");
        if (!console::readtext("        Name of the clothing you want to remove:", key)) return;
        if (!opened(fin, datafile::reading)) return;
        cloth.cut(key);
        console::waitkey();
    } while (again("          Do you want to remove more clothing?(y/n)"));
}

void findclothing(namebuffer& key) {
    do {
        title(44, "FIND CLOTHING");
        if (!console::readtext("        Name of the clothing you want to find:", key)) return;
        if (!opened(fin, datafile::reading)) return;
        cloth.find(key);
        console::waitkey();
    } while (again("\n        Do you want to find more clothing?(y/n)"));
}

void wrongchoice() {
    out() << "\n\n           Wrong Choice....Please Retry!!!";
    console::waitkey();
}

constexpr int backtomenu = -1;

// Asks until answered whether to end; returns the exit status, or backtomenu.
int confirmexit() {
    for (;;) {
        console::clear();
        out() << "\n\n\n           Are You Sure, You Want To EXIT (y/n)?";
        char answer;
        if (!console::readanswer(answer)) return 1;
        if (answer == 'y' || answer == 'Y') {
            console::clear();
            out() << "\n\n\n\n\n\n\n\n                     "
                  << "******************************* THANKS *******************************";
            console::waitkey();
            return 0;
        }
        if (answer == 'n' || answer == 'N') return backtomenu;
        out() << "Please Enter Correctly,try again(y/n)";
    }
}

}  // namespace

// Runs the main menu until the exit is confirmed or the input ends; returns the exit status:
// 0 after a confirmed exit or when the input ended at the menu, 1 when it ended anywhere else.
int menuloop() {
    namebuffer key{};
    for (;;) {
        console::clear();
        out() << "\n                                   WELCOME TO CLOTHING MANAGEMENT SYSTEM\n"
              << "                                   =====================================\n"
              << "\n\n\n"
              << "                 1.View All Clothes\n\n"
              << "                 2.Add Clothing\n\n"
              << "                 3.Edit Clothing\n\n"
              << "                 4.Remove Clothing\n\n"
              << "                 5.Find Clothing\n\n"
              << "                 6.Exit\n\n"
              << "                 Please Enter Required Option: ";
        int32_t choice = 0;
        if (!console::readchoice(choice)) return 0;
        switch (choice) {
            case 1: allclothes(); break;
            case 2: addclothing(); break;
            case 3: editclothing(key); break;
            case 4: removeclothing(key); break;
            case 5: findclothing(key); break;
            case 6:
                if (int status = confirmexit(); status != backtomenu) return status;
                break;
            default: wrongchoice(); break;
        }
        if (console::ended()) return 1;
    }
}

#ifndef CLOTHING_NO_MAIN
namespace {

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
#endif
