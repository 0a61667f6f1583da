// The command line: the conventions of a command, then the menu.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "inventory.h"
#include "platform.h"
#include "record.h"
#include "screens.h"
#include "sheet.h"

namespace {

// Turns the program's arguments into one job, an export, import, replace or restore, or into the
// numbered menu when none is asked for. The arguments are read twice: a first pass answers a
// request for help or version, a second collects the mode, its file and its options, and their
// combinations are checked after that. A wrong argument ends in one line on standard error and
// status 2, before the inventory object is made. Otherwise the job works on that object, and its
// result passes through console::finish to become the exit status.
std::ostream& out() { return console::out(); }

// At most 79 columns a line.
const char helptext[] =
    "Usage: clothing [OPTION]...\n"
    "Keeps a shop's clothing stock: the name, size, colour, quantity and price of\n"
    "every item.\n"
    "\n"
    "Without an option it opens at a numbered menu: view all clothes, add, edit,\n"
    "remove, find, exit. Entries are single words; names are compared exactly.\n"
    "  --export [FILE]  write every item as CSV to FILE, made anew and put in its\n"
    "                   place once whole, or to standard output (none, or -)\n"
    "  --bom            with --export: start with the UTF-8 byte-order mark, so that\n"
    "                   a spreadsheet opened by a double click reads accents right\n"
    "  --separator=NAME with --export: put comma (the default), semicolon or tab\n"
    "                   between the fields; semicolon for Excel where the list\n"
    "                   separator is ';', as in most of Europe\n"
    "  --import FILE    add the items of the CSV file FILE (- for standard input),\n"
    "                   all of them or none\n"
    "  --replace FILE   make the items of FILE the whole stock, all or none; the\n"
    "                   stock before is kept in OLDCLOTH.dat, and what changed is\n"
    "                   told item by item\n"
    "  --restore        put OLDCLOTH.dat back as the stock, and the stock it\n"
    "                   replaces in OLDCLOTH.dat: a second --restore undoes it\n"
    "  --dry-run        with --import, --replace or --restore: tell what would\n"
    "                   change, and change nothing\n"
    "  --encoding=NAME  with --import or --replace: how FILE's texts are written,\n"
    "                   utf-8 (the default), windows-1252, or bytes as they are\n"
    "  -h, --help       show this help and end\n"
    "  -V, --version    show the version and end\n"
    "FILE's first row names the columns name, size, colour, quantity and price,\n"
    "in any order, separated by commas, semicolons or tabs.\n"
    "A text that a spreadsheet would take for a formula, a number, a date, a time\n"
    "or a truth value (=SUM(A1), 08, 3/4, 1:30, true) is exported with an\n"
    "apostrophe before it, so that it opens as text; the import takes it off.\n"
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
    "or when an export, import, replace or restore is done; 1 when the input ends\n"
    "anywhere else, the output cannot be written, or an export, import, replace\n"
    "or restore fails; 2 for a wrong argument.\n"
    "\n"
    "Reporting problems: " CLOTHING_REPORT "\n";

// Says what is wrong with the arguments, in one line on standard error, with no control character
// of theirs to drive the terminal; status 2.
int wrong(std::string what) {
    // Masking works in place, on this function's own copy of the text, and has to come before the
    // print, since the message may quote an argument as it was typed.
    maskcontrols(what.data(), what.size());
    // The message goes in through %s, not as the format, so a percent sign in a quoted argument is
    // printed as it stands.
    std::fprintf(stderr, "clothing: %s (try 'clothing --help')\n", what.c_str());
    return 2;
}

// name in lower case, as the names of encodings and separators are compared.
std::string lowercase(std::string name) {
    // Only the ASCII letters A to Z move, whatever the locale, so the bytes of a UTF-8 letter stay
    // as they are: 'U' is 85, and 85 - 65 + 97 gives 117, 'u'.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The encodings a sheet's texts may be read in, by name in any letter case or a usual alias.
bool encodingnamed(const std::string& name, sheetrow::encoding& e) {
    // e is written only when a name matches, so on false the caller's value stands. "UTF-8" and
    // "Utf8" both come to utf8.
    const std::string n = lowercase(name);
    if (n == "utf-8" || n == "utf8") e = sheetrow::encoding::utf8;
    else if (n == "windows-1252" || n == "cp1252" || n == "windows1252") e = sheetrow::encoding::windows1252;
    else if (n == "bytes") e = sheetrow::encoding::bytes;
    else return false;
    return true;
}

// The separators an export may put between its fields, by name.
bool separatornamed(const std::string& name, char& sep) {
    const std::string n = lowercase(name);
    if (n == "comma") sep = ',';
    else if (n == "semicolon") sep = ';';
    else if (n == "tab") sep = '\t';
    else return false;
    return true;
}

// The conventions of a command, as GNU tools have them: --help or --version anywhere wins over
// the rest, "--" ends the options, an option's value follows it or comes after '=', and anything
// wrong touches no file.
int arguments(std::vector<std::string> args) {
    // The list may be empty, as a process can be started with no arguments at all, and erasing
    // from an empty vector is undefined.
    if (!args.empty()) args.erase(args.begin());  // the program's own name
    // This pass comes before any other check, so help is shown even beside a wrong argument. It
    // doesn't know which options take values: in "--import -h" the -h counts as a request for
    // help. Of -h and -V the first one wins.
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
    // menu doubles as "no mode chosen yet", which the test for a second mode below relies on.
    enum { menu, exporting, importing, replacing, restoring } mode = menu;
    std::string file, encoding, exportto, separator;
    bool bom = false, dryrun = false, options = true;
    // The index also moves inside the body, when an option takes the next argument as its value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option with a value: true when a is it, with the value in value.
        std::string error;
        // a stays bound to the option itself after ++i, because args isn't resized here. With
        // "--import=a.csv" the name has 8 characters, so the value starts at 9: "a.csv". The next
        // argument is taken even when it starts with a dash, which lets "-" through as standard
        // input.
        auto valued = [&](const char* option, std::string& value) {
            const std::string name = option;
            if (a != name && a.rfind(name + "=", 0) != 0) return false;
            if (a != name) value = a.substr(name.size() + 1);
            else if (i + 1 < args.size()) value = args[++i];
            else value.clear();
            const bool named = name == "--encoding" || name == "--separator";
            // Catches a missing next argument, nothing after '=', and an empty argument alike. The
            // result is still true, so callers must look at error before they use the value.
            if (value.empty()) error = "the option '" + name + "' needs a " + (named ? "name" : "file name");
            return true;
        };
        // Worked out before the branches, so that a second mode is refused before it can overwrite
        // file; the same mode given twice is refused too.
        const bool modal = a == "--export" || a.rfind("--export=", 0) == 0 || a == "--restore" ||
                           a.rfind("--import", 0) == 0 || a.rfind("--replace", 0) == 0;
        if (options && a == "--") {
            // From here on each further argument falls through to the last branch and is refused,
            // as the command takes no operands.
            options = false;
        } else if (options && modal && mode != menu) {
            return wrong("one of '--export', '--import', '--replace' and '--restore' at a time");
        } else if (options && (a == "--export" || a.rfind("--export=", 0) == 0)) {
            // Its file is optional: the next argument, unless that is an option ("-" is none).
            const bool next = a == "--export" && i + 1 < args.size() && !args[i + 1].empty() &&
                              (args[i + 1] == "-" || args[i + 1][0] != '-');
            // "--export=" is 9 characters long. In "--export --bom" the file stays empty and --bom
            // is read on the next turn.
            exportto = a != "--export" ? a.substr(9) : next ? args[++i] : "";
            if (a != "--export" && exportto.empty()) return wrong("the option '--export' needs a file name");
            mode = exporting;
        } else if (options && valued("--import", file)) {
            if (!error.empty()) return wrong(error);
            mode = importing;
        } else if (options && valued("--replace", file)) {
            if (!error.empty()) return wrong(error);
            mode = replacing;
        } else if (options && valued("--encoding", encoding)) {
            if (!error.empty()) return wrong(error);
        } else if (options && a == "--restore") {
            mode = restoring;
        } else if (options && valued("--separator", separator)) {
            if (!error.empty()) return wrong(error);
        } else if (options && a == "--bom") {
            bom = true;
        } else if (options && a == "--dry-run") {
            dryrun = true;
        } else {
            return wrong("unrecognized argument '" + a + "'");
        }
    }
    sheetoptions how;
    how.bom = bom;
    how.terminal = platform::errorscreen();
    how.dryrun = dryrun;
    // These checks wait until the loop is over, so the order of the options doesn't matter: "--bom
    // --export" is as good as "--export --bom".
    if (bom && mode != exporting) return wrong("the option '--bom' goes with '--export'");
    if (dryrun && mode != importing && mode != replacing && mode != restoring)
        return wrong("the option '--dry-run' goes with '--import', '--replace' or '--restore'");
    // An empty string can stand for "not given" here, because the loop has already refused an
    // empty value.
    if (!encoding.empty() && mode != importing && mode != replacing)
        return wrong("the option '--encoding' goes with '--import' or '--replace'");
    if (!encoding.empty() && !encodingnamed(encoding, how.texts))
        return wrong("unknown encoding '" + encoding + "' (utf-8, windows-1252 or bytes)");
    if (!separator.empty() && mode != exporting) return wrong("the option '--separator' goes with '--export'");
    if (!separator.empty() && !separatornamed(separator, how.separator))
        return wrong("unknown separator '" + separator + "' (comma, semicolon or tab)");

    // The inventory is CLOTH.dat in the current folder, on the system's own files.
    inventory stock("CLOTH.dat");
    switch (mode) {
        // An export without a file becomes "-", standard output.
        case exporting: return console::finish(exportstockto(stock, exportto.empty() ? "-" : exportto, out(), std::cerr, how));
        case importing: return console::finish(importstock(stock, file, out(), std::cerr, how));
        case replacing: return console::finish(replacestock(stock, file, out(), std::cerr, how));
        case restoring: return console::finish(restorestock(stock, out(), std::cerr, how));
        // With no default label, a compiler can warn when a mode is added without a case.
        case menu: break;
    }
    return console::finish(menuloop(stock));
}

}  // namespace

// Both setup calls must come before arguments(), which may write its help text at once.
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);  // first: it gives the standard streams new buffers
    platform::startup();
    return arguments(platform::arguments(argc, argv));
}
