// The screens: the main menu, the exit confirmation and the five screens, as the user sees
// them. They reach the inventory only through its operations.
#include "screens.h"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "console.h"
#include "decimal.h"
#include "inventory.h"

namespace {

using namebuffer = char[50];

std::ostream& out() { return console::out(); }

// ---- the listing's rows ------------------------------------------------------------------------


// The listing's row for c, made in row; inline in the listing's loop.
[[gnu::always_inline]] inline size_t makerow(const clothesinfo& c, char* row) {
    char* p = row;
    std::memcpy(p, "\n   ", 4);
    p += 4;
    // Each text is copied by a fixed-size move (16 bytes, or its whole field) and followed by a
    // fixed run of blanks; then the column's end is set, and the next column overwrites the rest.
    // Fixed sizes become a few wide moves, which is what makes a million rows cheap.
    auto column = [&p](const char (&field)[50], size_t width) {
        size_t len = fieldlength(field);
        if (len < 16) std::memcpy(p, field, 16);
        else std::memcpy(p, field, sizeof field);
        std::memset(p + len, ' ', 32);
        p += std::max(len, width);
    };
    column(c.name, 27);
    column(c.size, 23);
    column(c.colour, 26);

    char* q = decimal(p, c.quantity);
    long d = c.quantity > 0 ? q - p : 0;
    std::memset(q, ' ', 32);
    p = q + (27 - (d <= 3 ? 5 - d : d - 5));
    p = decimal(p, c.price);
    return static_cast<size_t>(p - row);
}

}  // namespace

size_t formatrow(const clothesinfo& c, char* row) { return makerow(c, row); }

namespace {

// ---- what every screen does --------------------------------------------------------------------

// Clears the console and prints a screen's title, indented and underlined to its length.
void title(int indent, const char* name) {
    console::clear();
    std::string blanks(static_cast<size_t>(indent), ' ');
    out() << '\n' << blanks << name << '\n' << blanks << std::string(std::strlen(name), '=') << "\n\n\n\n";
}

// Says on the console what failed: a headline, then the file and the system's reason.
void print(const char* indent, const char* headline, const status& st) {
    out() << '\n' << indent << headline << ' ' << st.text();
}

enum class opening { opened, refused, blocked };

// Opens the inventory for a screen, once a change that was cut short is settled. refused: it
// could not be opened, and the screen has said why, in the screens' words for a missing file.
// blocked: a screen that changes the file (headline given) may not, and has said why.
opening opened(inventory& inv, datafile::access how, const char* indent = "", const char* headline = nullptr) {
    recoverynote journal = inventory::recover();
    if (journal.st.ok() && headline && !journal.blocked.ok()) {
        print(indent, headline, journal.blocked);
        return opening::blocked;
    }
    if (!journal.note.empty()) out() << "\n\n" << journal.note << "\n\n";
    status st = journal.st.ok() ? inv.open(how) : journal.st;
    if (st.ok()) return opening::opened;
    if (st.err == ENOENT) out() << "\n\nFile Not Found!!!";
    else out() << "\n\n" << st.text();
    return opening::refused;
}

// Back to the menu after a screen could not open the inventory: on a terminal, once a key is
// pressed, so that the menu's clearing does not wipe the reason before it is read. Through a
// pipe there is no wait, and not a byte more.
void refused() { console::waitkey(); }

// Says, with the screen's indent, that a change waits for another copy's.
void sayswait(inventory& inv, const char* indent) {
    inv.waiting = [indent] {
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
std::string shown(const char (&field)[50], bool terminal) {
    std::string t(text(field));
    if (terminal) console::maskcontrols(t.data(), t.size());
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

void allclothes() {
    title(51, "ALL CLOTHES");
    inventory inv;
    if (opened(inv, datafile::reading) == opening::opened) {
        out() << "   Name" << "                      Size" << "                    Colour"
              << "                  Quantity" << "              Price(in rupees)\n"
              << "  ------------------------------------------------------"
              << "-----------------------------------------------------------";
        // Rows are made from the records where they lie, gather in one block and go out
        // together: a million rows are a few thousand writes.
        static char block[64 * 1024];
        const bool terminal = console::onscreen();
        size_t used = 0;
        status st = inv.viewallclothes([&](const clothesinfo* run, size_t count) {
            for (const clothesinfo* r = run; r != run + count; ++r) {
                if (sizeof block - used < rowmax) out().write(block, static_cast<std::streamsize>(std::exchange(used, 0)));
                size_t length = makerow(*r, block + used);
                // After the line end that starts it, a row's own bytes are blanks, digits and
                // signs: only its texts can hold control characters.
                if (terminal) console::maskcontrols(block + used + 1, length - 1);
                used += length;
            }
        });
        out().write(block, static_cast<std::streamsize>(used));
        if (!st.ok()) print("\n   ", "The list is incomplete!", st);
    }
    console::waitkey();
}

void addclothing() {
    do {
        title(44, "ADD CLOTHING");
        inventory inv;
        // A file that cannot be used is refused before the item is asked for.
        const opening o = opened(inv, datafile::appending, "               ", "Clothing Not Added!");
        if (o == opening::refused) return refused();
        if (o == opening::opened) {
            out() << "               Enter the details of the clothing you want to add:\n\n";
            clothesinfo item{};
            if (!enterdetails(item, addprompts)) return;
            sayswait(inv, "               ");
            report r = inv.add(item);
            if (r.st.ok()) out() << "\n               Clothing Added Successfully!";
            else print("               ", "Clothing Not Added!", r.st);
            if (!r.undo.ok()) print("               ", "CLOTH.dat May Still Hold Part of It!", r.undo);
        }
        console::waitkey();
    } while (again("          Do you want to add more clothing?(y/n)"));
}

void editclothing(namebuffer& key) {
    do {
        title(44, "EDIT CLOTHING");
        if (!console::readtext("        Name of the clothing you want to edit:", key)) return;
        out() << "\n\n";
        inventory inv;
        const opening o = opened(inv, datafile::updating, "        ", "Clothing Not Updated!");
        if (o == opening::refused) return refused();
        if (o == opening::opened) {
            out() << "        Change the details of clothing:\n\n";
            sayswait(inv, "        ");
            report r = inv.update(keyof(key), [](clothesinfo& c) { return enterdetails(c, editprompts); });
            if (r.ended) return;
            if (!r.st.ok()) print("        ", r.changed == 0 ? "Clothing Not Updated!" : "Clothing Only Partly Updated!", r.st);
            else if (r.matches == 0) out() << "        Record not found!";
            else out() << "\n        Clothing Successfuly Updated!";
            if (!r.undo.ok()) print("        ", "CLOTH.dat May Still Hold Part of It!", r.undo);
        }
        console::waitkey();
    } while (again("          Do you want to edit more clothing?(y/n)"));
}

void removeclothing(namebuffer& key) {
    do {
        title(44, "REMOVE CLOTHING");
        if (!console::readtext("        Name of the clothing you want to remove:", key)) return;
        inventory inv;
        const opening o = opened(inv, datafile::reading, "        ", "Clothing Not Removed!");
        if (o == opening::refused) return refused();
        if (o == opening::opened) {
            sayswait(inv, "        ");
            report r = inv.cut(keyof(key));
            // With nothing removed, the records in place are the old ones whatever the folder's sync did.
            if (r.st.ok() || (r.replaced && r.changed == 0))
                out() << (r.changed ? "\n        Clothing Successfuly Removed!" : "\n        Record not found!");
            else if (r.replaced) print("        ", "Clothing Removed, but It May Not Be Saved!", r.st);
            else print("        ", "Clothing Not Removed!", r.st);
            // The other names still lead to the file that was replaced.
            if (r.split) out() << "\n        CLOTH.dat has other names (hard links), which keep the stock as it was.";
        }
        console::waitkey();
    } while (again("          Do you want to remove more clothing?(y/n)"));
}

void findclothing(namebuffer& key) {
    do {
        title(44, "FIND CLOTHING");
        if (!console::readtext("        Name of the clothing you want to find:", key)) return;
        inventory inv;
        if (opened(inv, datafile::reading) != opening::opened) return refused();
        out() << "\n\n        Details of the clothing that you searched for:\n\n";
        const bool terminal = console::onscreen();
        int matches = 0;
        status st = inv.find(keyof(key), [&](const clothesinfo& c) {
            ++matches;
            out() << "        Name:" << shown(c.name, terminal) << "            Size:" << shown(c.size, terminal)
                  << "            Colour:" << shown(c.colour, terminal) << "            Quantity:" << c.quantity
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
