// The main menu, the exit confirmation and the five screens, as the user sees them. They reach
// the inventory only through its operations.
#include "screens.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "console.h"
#include "listing.h"
#include "outblock.h"
#include "words.h"

namespace {

using namebuffer = char[textfield];

std::ostream& out() { return console::out(); }

// ---- what every screen does --------------------------------------------------------------------

// Clears the console for a new screen, and prints its title, indented and underlined to its length.
void newscreen(int indent, const char* name) {
    console::clear();
    std::string blanks(static_cast<size_t>(indent), ' ');
    out() << '\n' << blanks << name << '\n' << blanks << std::string(std::strlen(name), '=') << "\n\n\n\n";
}

// Says on the console what failed: a headline, then the file and the system's reason.
void print(const char* indent, const char* headline, const status& st) {
    out() << '\n' << indent << headline << ' ' << said(st);
}

// How a screen's opening of the inventory went.
enum class opening {
    opened,   // it opens: the screen goes on
    refused,  // it does not, and the screen has said why, in the screens' words for a missing file
    blocked,  // a change may not be made, and the screen has said why under its headline
};

// Opens the inventory for the screen's use, once: says what settling found that a cut left, and
// why it could not open. A screen that changes the file gives its headline, under which it says
// why a change may not be made to a file that is there.
opening openfor(inventory& stock, opened& o, use how, const char* indent = "", const char* headline = nullptr) {
    status st = stock.open(how, o);
    if (headline && !st.ok() && (o.journal.what == settling::unsettled || o.journal.what == settling::halfreplaced || o.exists())) {
        print(indent, headline, st);
        return opening::blocked;
    }
    if (std::string note = journalnote(o.journal); !note.empty()) out() << "\n\n" << note << "\n\n";
    if (st.ok() && (how != use::replacing || o.exists())) return opening::opened;
    if (st.ok() || st.notfound()) out() << "\n\nFile Not Found!!!";
    else out() << "\n\n" << said(st);
    return opening::refused;
}

// Back to the menu after a screen could not open the inventory: on a terminal, once a key is
// pressed, so that the menu's clearing does not wipe the reason before it is read. Through a
// pipe there is no wait, and not a byte more.
void keybeforemenu() { console::waitkey(); }

// Says, with the screen's indent, that a change waits for another copy's.
void saywaiting(inventory& stock, const char* indent) {
    stock.waiting = [indent] {
        out() << '\n' << indent << "Waiting for another copy of the program to finish with CLOTH.dat..." << std::flush;
    };
}

// Prints a (y/n) continuation prompt; true when the answer asks for the screen again.
bool again(const char* prompt) {
    out() << prompt;
    char answer;
    return console::readanswer(answer) && (answer == 'y' || answer == 'Y');
}

// A stored text as the console shows it: on a terminal, with its control characters masked.
std::string ontheconsole(const textbytes& field, bool terminal) {
    std::string t(text(field));
    if (terminal) maskcontrols(t.data(), t.size());
    return t;
}

struct detailprompts {
    const char *name, *size, *colour, *quantity, *price;
};

constexpr detailprompts addprompts{
    "               Name: ",
    "\n               Size(XS/S/M/L/XL/XXL): ",
    "\n               Colour: ",
    "\n               Quantity: ",
    "\n               Price(in Php): ",
};

constexpr detailprompts editprompts{
    "        Name:",
    "        Size(XS/S/M/L/XL/XXL):",
    "        Colour:",
    "        Quantity:",
    "        Price:",
};

// Asks for all five fields into c; false when the input ended first.
bool enterdetails(clothesinfo& c, const detailprompts& p) {
    return console::readtext(p.name, c.name) && console::readtext(p.size, c.size) &&
           console::readtext(p.colour, c.colour) && console::readnumber(p.quantity, c.quantity) &&
           console::readnumber(p.price, c.price);
}

// The name key as typed: at most a name field's bytes, up to its zero byte.
std::string_view keyof(const namebuffer& key) { return {key, strnlen(key, sizeof key)}; }

// ---- the five screens --------------------------------------------------------------------------

void allclothes(inventory& stock) {
    newscreen(51, "ALL CLOTHES");
    opened o(stock.files());
    if (openfor(stock, o, use::reading) == opening::opened) {
        out() << "   Name" << "                      Size" << "                    Colour"
              << "                  Quantity" << "              Price(in rupees)\n"
              << "  ------------------------------------------------------"
              << "-----------------------------------------------------------";
        // Rows are made from the records where they lie, and go out a block at a time.
        const bool terminal = console::onscreen();
        outblock rows(out());
        status st = stock.viewallclothes(o, [&](const clothesinfo* run, size_t count) {
            for (const clothesinfo* r = run; r != run + count; ++r) {
                char* at = rows.room(listing::rowroom);
                size_t length = listing::row(*r, at);
                // After the line end that starts it, a row's own bytes are blanks, digits and
                // signs: only its texts can hold control characters.
                if (terminal) maskcontrols(at + 1, length - 1);
                rows.done(at + length);
            }
        });
        rows.flush();
        if (!st.ok()) print("\n   ", "The list is incomplete!", st);
    }
    console::waitkey();
}

void addclothing(inventory& stock) {
    const char* indent = "               ";
    do {
        newscreen(44, "ADD CLOTHING");
        // A file that cannot be used is refused before the item is asked for.
        opened o(stock.files());
        const opening how = openfor(stock, o, use::adding, indent, "Clothing Not Added!");
        if (how == opening::refused) return keybeforemenu();
        if (how == opening::opened) {
            out() << "               Enter the details of the clothing you want to add:\n\n";
            clothesinfo item{};
            if (!enterdetails(item, addprompts)) return;
            saywaiting(stock, indent);
            report r = stock.add(o, item);
            if (r.st.ok()) out() << "\n               Clothing Added Successfully!";
            else print(indent, "Clothing Not Added!", r.st);
            if (!r.undo.ok()) print(indent, "CLOTH.dat May Still Hold Part of It!", r.undo);
        }
        console::waitkey();
    } while (again("          Do you want to add more clothing?(y/n)"));
}

void editclothing(inventory& stock, namebuffer& key) {
    const char* indent = "        ";
    do {
        newscreen(44, "EDIT CLOTHING");
        if (!console::readtext("        Name of the clothing you want to edit:", key)) return;
        out() << "\n\n";
        opened o(stock.files());
        const opening how = openfor(stock, o, use::updating, indent, "Clothing Not Updated!");
        if (how == opening::refused) return keybeforemenu();
        if (how == opening::opened) {
            out() << "        Change the details of clothing:\n\n";
            saywaiting(stock, indent);
            report r = stock.update(o, keyof(key), [](clothesinfo& c) { return enterdetails(c, editprompts); });
            if (r.ended) return;
            if (!r.st.ok()) print(indent, r.updated == 0 ? "Clothing Not Updated!" : "Clothing Only Partly Updated!", r.st);
            else if (r.matches == 0) out() << "        Record not found!";
            else out() << "\n        Clothing Successfuly Updated!";
            if (!r.undo.ok()) print(indent, "CLOTH.dat May Still Hold Part of It!", r.undo);
        }
        console::waitkey();
    } while (again("          Do you want to edit more clothing?(y/n)"));
}

void removeclothing(inventory& stock, namebuffer& key) {
    const char* indent = "        ";
    do {
        newscreen(44, "REMOVE CLOTHING");
        if (!console::readtext("        Name of the clothing you want to remove:", key)) return;
        saywaiting(stock, indent);
        opened o(stock.files());
        const opening how = openfor(stock, o, use::replacing, indent, "Clothing Not Removed!");
        if (how == opening::refused) return keybeforemenu();
        if (how == opening::opened) {
            report r = stock.cut(o, keyof(key));
            // With nothing removed, the records in place are the old ones whatever the folder's sync did.
            if (r.st.ok() || (r.inplace && r.removed == 0))
                out() << (r.removed ? "\n        Clothing Successfuly Removed!" : "\n        Record not found!");
            else if (r.inplace) print(indent, "Clothing Removed, but It May Not Be Saved!", r.st);
            else print(indent, "Clothing Not Removed!", r.st);
            // The other names still lead to the file that was replaced.
            if (r.split) out() << "\n        CLOTH.dat has other names (hard links), which keep the stock as it was.";
        }
        console::waitkey();
    } while (again("          Do you want to remove more clothing?(y/n)"));
}

void findclothing(inventory& stock, namebuffer& key) {
    do {
        newscreen(44, "FIND CLOTHING");
        if (!console::readtext("        Name of the clothing you want to find:", key)) return;
        opened o(stock.files());
        if (openfor(stock, o, use::reading) != opening::opened) return keybeforemenu();
        out() << "\n\n        Details of the clothing that you searched for:\n\n";
        const bool terminal = console::onscreen();
        int matches = 0;
        status st = stock.find(o, keyof(key), [&](const clothesinfo& c) {
            ++matches;
            out() << "        Name:" << ontheconsole(c.name, terminal) << "            Size:" << ontheconsole(c.size, terminal)
                  << "            Colour:" << ontheconsole(c.colour, terminal) << "            Quantity:" << c.quantity
                  << "            Price(in Php):" << c.price << std::endl;
        });
        if (!st.ok()) print("        ", "The search is incomplete!", st);
        else if (matches == 0) out() << "        Record not found!";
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

int menuloop(inventory& stock) {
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
            case 1: allclothes(stock); break;
            case 2: addclothing(stock); break;
            case 3: editclothing(stock, key); break;
            case 4: removeclothing(stock, key); break;
            case 5: findclothing(stock, key); break;
            case 6:
                if (int status = confirmexit(); status != backtomenu) return status;
                break;
            default: wrongchoice(); break;
        }
        if (console::ended()) return 1;
    }
}
