#include "clothesinfo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "console.h"
#include "journal.h"

clothesinfo cloth;
datafile fout, fin, file;

// ---- the record -----------------------------------------------------------------------------

namespace {

// Index of the first zero byte among the 16 at p, or 16. A vector compare of the compiler's
// own (SSE2, NEON or plain code, as the target has) does the 16 bytes at once.
inline size_t firstzero16(const char* p) {
    using bytes16 = unsigned char __attribute__((vector_size(16)));
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    bytes16 zero = v == 0;  // 0xff where a byte is zero
    uint64_t lo, hi;
    std::memcpy(&lo, &zero, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&zero) + 8, 8);
    if (lo) return static_cast<size_t>(std::countr_zero(lo)) / 8;
    if (hi) return 8 + static_cast<size_t>(std::countr_zero(hi)) / 8;
    return 16;
}

// Length of a longer text, which is rare: the probes of the rest, kept out of line.
[[gnu::noinline]] size_t longfieldlength(const char (&field)[50]) {
    if (size_t z = firstzero16(field + 16); z < 16) return 16 + z;
    if (size_t z = firstzero16(field + 32); z < 16) return 32 + z;
    size_t z = firstzero16(field + 34);
    return z < 16 ? 34 + z : 50;
}

// Length of a field's text: the bytes before its first zero byte, never more than the field.
// Overlapping probes cover the 50 bytes without reading past them; most texts end in the first.
inline size_t fieldlength(const char (&field)[50]) {
    size_t z = firstzero16(field);
    return z < 16 ? z : longfieldlength(field);
}

// The next whole record where it lies in f's buffer; nullptr at the end of the file (a trailing
// piece shorter than a record included) or when the read failed, which f.state() then tells.
const clothesinfo* nextrecord(datafile& f) {
    return reinterpret_cast<const clothesinfo*>(f.next(recordlength));
}

// The meaningless bytes are stored as zeros, so that a record's bytes follow from its values.
void tidy(clothesinfo& c) {
    std::memset(c.filler1, 0, sizeof c.filler1);
    std::memset(c.filler2, 0, sizeof c.filler2);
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
std::string_view keyof(const char* key) { return {key, strnlen(key, sizeof clothesinfo::name)}; }

// A stored text as the console shows it: on a terminal, with its control characters masked.
std::string shown(const char (&field)[50], bool terminal) {
    std::string t(text(field));
    if (terminal) console::maskcontrols(t.data(), t.size());
    return t;
}

// Says on the console what failed: a headline, then the file and the system's reason.
void print(const char* indent, const char* headline, const status& st) {
    console::out() << '\n' << indent << headline << ' ' << st.text();
}

// Numbers of nine digits or more, which are rare: the library's conversion, kept out of line.
[[gnu::noinline]] char* longdecimal(char* p, uint64_t u) { return std::to_chars(p, p + 20, u).ptr; }

// The four digits of every number below 10^4, the first to print in the lowest byte.
constexpr auto fourdigits = [] {
    std::array<uint32_t, 10000> t{};
    for (uint32_t i = 0; i < 10000; ++i)
        t[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 | ('0' + i % 10) << 24;
    return t;
}();

// Writes v in decimal at p, a minus sign first when negative; returns the end. The listing
// prints two numbers a row, so values of up to eight digits are two lookups and one store.
inline char* decimal(char* p, int64_t v) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    *p = '-';
    p += v < 0;
    if (u >= 100000000) [[unlikely]] return longdecimal(p, u);
    auto w = static_cast<uint32_t>(u);
    uint64_t x = fourdigits[w / 10000] | uint64_t{fourdigits[w % 10000]} << 32;
    // Drop the leading zeros. The count of digits is found apart from the digits, so that what
    // follows need not wait for them.
    static constexpr uint32_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const int guess = std::bit_width(w | 1) * 1233 >> 12;  // floor(log10) or one more
    const int digits = guess + 1 - ((w | 1) < powers[guess]);
    x >>= 8 * (8 - digits);
    std::memcpy(p, &x, sizeof x);
    return p + digits;
}

}  // namespace

std::string_view text(const char (&field)[50]) { return {field, fieldlength(field)}; }

namekey::namekey(std::string_view key) {
    if (key.size() >= sizeof clothesinfo::name) return;
    // The key's bytes and its zero byte; bytes after that are not compared.
    words_ = static_cast<int>(key.size() / 8 + 1);
    for (size_t i = 0; i <= key.size(); ++i) {
        uint64_t byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        key_[i / 8] |= byte << (8 * (i % 8));
        mask_[i / 8] |= uint64_t{0xff} << (8 * (i % 8));
    }
}

namespace {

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

// ---- changes, one copy of the program at a time ------------------------------------------------

namespace {

// How long a change waits quietly for another copy's change to end before it says so.
constexpr auto quietwait = std::chrono::milliseconds(500);

// Takes f's exclusive lock, waiting for another copy's change to end, and says so on the
// console when that takes a while.
status waitforlock(datafile& f, const char* indent) {
    bool busy = false;
    status st = f.trylock(busy);
    for (auto until = std::chrono::steady_clock::now() + quietwait; st.ok() && busy;) {
        if (std::chrono::steady_clock::now() >= until) {
            console::out() << '\n' << indent << "Waiting for another copy of the program to finish with CLOTH.dat..."
                           << std::flush;
            return f.lock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        st = f.trylock(busy);
    }
    return st;
}

// Locks the inventory that f has open, then makes sure that the name CLOTH.dat still leads to
// it: a remove in another copy may have put a new file in its place meanwhile, which is then
// opened and locked instead.
status lockinventory(datafile& f, datafile::access how, const char* indent) {
    for (int tries = 0;; ++tries) {
        status st = waitforlock(f, indent);
        if (st.ok()) st = f.sameas(inventoryfile);
        if (st.err != platform::replaced || tries == 100) return st;
        st = f.open(inventoryfile, how);  // closing the old one let go of its lock
        if (!st.ok()) return st;
    }
}

// Under the inventory's lock: finds where its files lie, and finishes first a change of another
// copy that was cut short, so that this one starts from whole records.
status settle(inventorypaths& p) {
    status st = locate(inventoryfile, p);
    recovery what = recovery::none;
    if (st.ok()) st = recoverjournal(p, what);
    return st;
}

// Stores rec after the last whole record of the inventory that f has open, under the lock and
// on the disk. On failure the file is put back as it was, and undo tells whether that worked.
status appendrecord(datafile& f, clothesinfo& rec, status& undo, const char* indent) {
    undo = status{};
    status st = f.state();
    if (st.ok()) st = lockinventory(f, datafile::appending, indent);
    inventorypaths p;
    if (st.ok()) st = settle(p);
    int64_t size = 0;
    if (st.ok()) st = f.size(size);

    // A trailing piece shorter than a record is out of the scan's reach: the record goes over it.
    inplacechange c;
    c.at = size - size % static_cast<int64_t>(recordlength);
    c.oldsize = size;
    size_t got = 0;
    if (st.ok() && c.beforelength()) st = f.seek(c.at);
    if (st.ok() && c.beforelength()) st = f.read(c.before, c.beforelength(), got);
    if (st.ok() && got != c.beforelength()) st = status{EIO, "read", inventoryfile};  // it shrank
    tidy(rec);
    std::memcpy(c.after, &rec, sizeof rec);
    if (st.ok()) st = makechange(f, p, c, undo);
    (void)f.close();  // the record is on the disk, or put back: a failed close cannot change that
    return st;
}

// Writes rec over the record at `at`, which held `before` when it was read: under the lock, and
// only when no other copy has changed the file since. done tells that the record is on the disk;
// on failure before that it is put back, and undo tells whether that worked.
status rewrite(datafile& f, int64_t at, const clothesinfo& before, const clothesinfo& rec, bool& done,
               status& undo) {
    status st = waitforlock(f, "        ");
    if (st.ok()) st = f.sameas(inventoryfile);
    inventorypaths p;
    if (st.ok()) st = settle(p);
    inplacechange c;
    c.at = at;
    size_t got = 0;
    if (st.ok()) st = f.size(c.oldsize);
    if (st.ok()) st = f.seek(at);
    if (st.ok()) st = f.read(c.before, sizeof c.before, got);
    bool same = got == sizeof c.before && std::memcmp(c.before, &before, sizeof c.before) == 0;
    if (st.err == platform::replaced || (st.ok() && !same)) st = status{status::changedmeanwhile, "", inventoryfile};
    std::memcpy(c.after, &rec, sizeof rec);
    if (st.ok()) st = makechange(f, p, c, undo);
    done = st.ok();
    f.recover();  // the lock goes whatever happened
    if (status unlocked = f.unlock(); st.ok()) st = unlocked;
    return st;
}

// Copies the first bytes of in, from its start, to out.
status copyfront(datafile& in, datafile& out, int64_t bytes) {
    status st = in.seek(0);
    for (int64_t left = bytes; st.ok() && left > 0;) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 64 * 1024));
        const char* p = in.next(chunk);
        if (!p) return in.state().ok() ? status{EIO, "read", inventoryfile} : in.state();  // it shrank
        st = out.write(p, chunk);
        out.writebehind();
        left -= static_cast<int64_t>(chunk);
    }
    return st;
}

// Copies the rest of in's records to out but those of the name, which it counts. Runs of kept
// records go out from in's buffer where they lie, in as few writes as the buffer allows.
status copykept(datafile& in, datafile& out, const namekey& wanted, int& removed) {
    const char* run = nullptr;
    size_t length = 0;
    status st;
    auto flushrun = [&] {
        if (length && st.ok()) st = out.write(run, length);
        out.writebehind();
        length = 0;
    };
    for (;;) {
        if (in.buffered() < recordlength) flushrun();  // the next record is read over the run
        const clothesinfo* rec = st.ok() ? nextrecord(in) : nullptr;
        if (!rec) break;
        if (wanted.matches(*rec)) {
            ++removed;
            flushrun();
        } else {
            if (!length) run = reinterpret_cast<const char*>(rec);
            length += recordlength;
        }
    }
    flushrun();
    return st.ok() ? in.state() : st;
}

}  // namespace

status recoverinventory(std::string& note) {
    note.clear();
    inventorypaths p;
    status st = locate(inventoryfile, p);
    if (st.err == ENOENT) return status{};  // a missing file is the screens' to say
    int journal = st.ok() ? platform::files().exists(p.journal.c_str()) : 0;
    if (!st.ok() || journal == ENOENT) return st;
    if (journal) return status{journal, "read", p.journal};

    datafile f;
    st = f.open(inventoryfile, datafile::updating);
    recovery what = recovery::none;
    if (st.err == EACCES || st.err == EPERM || st.err == EROFS) {
        what = recovery::needswriter;
        st = status{};
    } else {
        if (st.ok()) st = lockinventory(f, datafile::updating, "        ");
        if (st.ok()) st = locate(inventoryfile, p);
        if (st.ok()) st = recoverjournal(p, what);
    }
    (void)f.close();  // recovery wrote through a file of its own, and synced it
    if (st.ok()) note = recoverytext(what, p);
    return st;
}

// ---- the five operations --------------------------------------------------------------------

void clothesinfo::add() {
    std::ostream& out = console::out();
    out << "               Enter the details of the clothing you want to add:\n\n";
    if (!enterdetails(*this, addprompts)) {
        (void)fout.close();
        return;
    }
    status undo;
    status st = appendrecord(fout, *this, undo, "               ");
    if (st.ok()) out << "\n               Clothing Added Successfully!";
    else print("               ", "Clothing Not Added!", st);
    if (!undo.ok()) print("               ", "CLOTH.dat May Still Hold Part of It!", undo);
}

void clothesinfo::viewallclothes() {
    std::ostream& out = console::out();
    // Rows are made from the records where they lie, gather in one block and go out together: a
    // million rows are a few thousand writes.
    static char block[64 * 1024];
    const bool terminal = console::onscreen();
    size_t used = 0, count = 0;
    while (const char* run = fin.nextrun(recordlength, count)) {
        for (const char* r = run; r != run + count * recordlength; r += recordlength) {
            if (sizeof block - used < rowmax) out.write(block, static_cast<std::streamsize>(std::exchange(used, 0)));
            size_t length = makerow(*reinterpret_cast<const clothesinfo*>(r), block + used);
            // After the line end that starts it, a row's own bytes are blanks, digits and signs:
            // only its texts can hold control characters.
            if (terminal) console::maskcontrols(block + used + 1, length - 1);
            used += length;
        }
    }
    out.write(block, static_cast<std::streamsize>(used));
    status st = fin.state();
    (void)fin.close();  // nothing was written: a failed close loses nothing
    if (!st.ok()) print("\n   ", "The list is incomplete!", st);
}

void clothesinfo::find(char* key) {
    std::ostream& out = console::out();
    out << "\n\n        Details of the clothing that you searched for:\n\n";
    const namekey wanted(keyof(key));
    const bool terminal = console::onscreen();
    int matches = 0;
    while (const clothesinfo* rec = nextrecord(fin)) {
        if (!wanted.matches(*rec)) continue;
        ++matches;
        *this = *rec;
        out << "        Name:" << shown(name, terminal) << "            Size:" << shown(size, terminal)
            << "            Colour:" << shown(colour, terminal) << "            Quantity:" << quantity
            << "            Price(in Php):" << price << std::endl;
    }
    status st = fin.state();
    (void)fin.close();  // nothing was written: a failed close loses nothing
    if (!st.ok()) print("        ", "The search is incomplete!", st);
    else if (matches == 0) out << "        Record not found!";
}

void clothesinfo::update(char* key) {
    std::ostream& out = console::out();
    out << "        Change the details of clothing:\n\n";
    const namekey wanted(keyof(key));
    int matches = 0, changed = 0;
    bool ended = false;
    status st, undo;
    while (const clothesinfo* rec = nextrecord(file)) {
        if (!wanted.matches(*rec)) continue;
        ++matches;
        // No lock while the details are typed: the record is checked again before it is written.
        const int64_t at = file.tell() - static_cast<int64_t>(recordlength);
        const clothesinfo before = *rec;
        *this = before;
        if (!enterdetails(*this, editprompts)) {
            ended = true;
            break;
        }
        tidy(*this);
        bool done = false;
        st = rewrite(file, at, before, *this, done, undo);
        changed += done;
        if (!st.ok()) break;
    }
    if (st.ok()) st = file.state();
    (void)file.close();  // every record written was synced, or put back: a failed close loses nothing
    if (ended) return;

    if (!st.ok()) print("        ", changed == 0 ? "Clothing Not Updated!" : "Clothing Only Partly Updated!", st);
    else if (matches == 0) out << "        Record not found!";
    else out << "\n        Clothing Successfuly Updated!";
    if (!undo.ok()) print("        ", "CLOTH.dat May Still Hold Part of It!", undo);
}

void clothesinfo::cut(char* key) {
    std::ostream& out = console::out();
    const namekey wanted(keyof(key));
    // Under the lock from before NEWCLOTH.dat exists until the folder holds the new CLOTH.dat,
    // taken on a descriptor open for writing too, as a write lock needs.
    status st{platform::files().writable(inventoryfile), "write to", inventoryfile};
    if (st.ok()) st = fin.open(inventoryfile, datafile::updating);
    if (st.ok()) st = lockinventory(fin, datafile::updating, "        ");
    static inventorypaths r;  // static: fout keeps the name of the file it had open
    if (st.ok()) st = settle(r);
    // A NEWCLOTH.dat left behind is deleted, a link itself rather than what it leads to, and
    // never when it is the inventory under another name; the replacement is then a new file of
    // this remove's own.
    bool itself = false;
    if (st.ok()) st = fin.namedby(r.replacement.c_str(), itself);
    if (st.ok() && itself) st = status{platform::itself, "delete the old", r.replacement};
    if (st.ok()) {
        int stale = platform::files().remove(r.replacement.c_str());
        st = status{stale == ENOENT ? 0 : stale, "delete the old", r.replacement};
    }
    int64_t names = 1;
    if (st.ok()) st = fin.links(names);

    // Nothing is written until there is something to drop: a record of the name, or a trailing
    // piece shorter than a record.
    int64_t first = -1;  // where the first record of the name starts
    while (const clothesinfo* rec = st.ok() ? nextrecord(fin) : nullptr) {
        if (wanted.matches(*rec)) {
            first = fin.tell() - static_cast<int64_t>(recordlength);
            break;
        }
    }
    if (st.ok()) st = fin.state();
    const bool piece = first < 0 && fin.buffered() > 0;
    const bool rewrite = st.ok() && (first >= 0 || piece);

    bool created = false, replaced = false;
    int removed = 0;
    if (rewrite) {
        st = fout.open(r.replacement.c_str(), datafile::creating);
        created = st.ok();
        if (st.ok()) st = fin.keepownerin(fout);
        // The records before the first of the name, or all of them, are read again and copied.
        if (st.ok()) st = copyfront(fin, fout, first >= 0 ? first : fin.tell());
        if (st.ok() && first >= 0) st = fin.seek(first + static_cast<int64_t>(recordlength));
        if (st.ok() && first >= 0) st = copykept(fin, fout, wanted, removed);
        removed += first >= 0;
        if (st.ok()) st = fout.sync();
        if (status closed = fout.close(); st.ok()) st = closed;

        // Until the rename, CLOTH.dat is untouched; the rename swaps in the new file in one step.
        if (st.ok()) st = fin.replaceby(r.replacement.c_str(), r.target.c_str());
        if (st.ok()) {
            replaced = true;
            st = status{platform::files().syncfolder(r.folder.c_str()), "save", "the folder"};
        }
        if (!replaced && created) (void)platform::files().remove(r.replacement.c_str());  // best effort: the inventory is untouched
    }
    (void)fin.close();  // lets go of the lock; nothing was written through it, so a failed close loses nothing

    // With nothing removed, the records in place are the old ones whatever the folder's sync did.
    if (st.ok() || (replaced && removed == 0))
        out << (removed ? "\n        Clothing Successfuly Removed!" : "\n        Record not found!");
    else if (replaced) print("        ", "Clothing Removed, but It May Not Be Saved!", st);
    else print("        ", "Clothing Not Removed!", st);
    // The other names still lead to the file that was replaced.
    if (replaced && names > 1) out << "\n        CLOTH.dat has other names (hard links), which keep the stock as it was.";
}
