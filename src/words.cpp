/*
 * Turns a failed file call, or what was found of an interrupted change, into one English message
 * for the user. reasonfor words a status by its code, and noteon words a settled by its kind,
 * calling reasonfor where a status says what blocks the stock. The message is put together first
 * and masked last, so the names of files, links and users in it are masked along with the fixed
 * words.
 */
#include "words.h"

#include "record.h"

namespace {

// Who could have written a file, as the platform names them: a user, "the group NAME", "anyone",
// or no one in particular for a file with other names.
bool auser(const std::string& who) { return !who.empty() && who != "anyone" && who.rfind("the group ", 0) != 0; }

std::string reasonfor(const status& st) {
    std::string why = st.reason();
    switch (st.code()) {
        case status::changed:
            return "Another copy of the program changed " + st.file() + " meanwhile; please edit it again.";
        case status::overtakenmeanwhile: why = "Another copy of the program replaced it meanwhile; please try again"; break;
        case platform::notregular: why = "Not a regular file"; break;
        case platform::elsewhere: why = "Another copy of the program keeps replacing it"; break;
        case platform::itself: why = "It is a name of the inventory itself"; break;
        case platform::sidefile: why = "It is a file the program keeps beside the stock"; break;
        case platform::untrustedlink:
            why = "The link " + st.link() + " was made by " + st.who() + " in a folder that others may write, so it is not followed";
            break;
        case platform::foreignlink:
            why = "The link " + st.link() + " was made by " + st.who() +
                  ", who may not write the file it leads to, so no change is made through it";
            break;
        case platform::sharednames:
            why = "It has other names (hard links), and in its folder others may give anyone's file such names, so it is "
                  "not changed";
            break;
        case platform::untrusted:
            why = st.who().empty() ? "It has other names (hard links), so anyone could have written it"
                                   : st.who() + " could have written it, and may not write the stock";
            // Returned here to skip the owner's note below: who is someone who could have written
            // the file, which need not be its owner.
            return std::string("Could not ") + st.op() + " " + st.file() + ": " + why;
    }
    // The link cases have named who in their reason already; their link is not empty, which keeps
    // the note below from naming that user twice.
    std::string line = std::string("Could not ") + st.op() + " " + st.file() + ": " + why;
    // A file the user may not remove or use: whose it is, so that they know whom to ask.
    if (st.link().empty() && !st.who().empty()) line += " (it belongs to " + st.who() + ")";
    return line;
}

// A kind with nothing to tell gives an empty string, which journalnote passes on.
std::string noteon(const settled& s) {
    switch (s.what) {
        case settling::setaside:
            return "A change to CLOTH.dat was cut short and the file was changed since; the change was set aside in " +
                   s.where + ".";
        case settling::untrusted: {
            // An empty where means that the journal was not moved, so no place is named. Then who
            // picks the wording: one user wrote it; nobody named means hard links; "anyone" or
            // "the group staff" gets "who may not all write", as some of them may.
            const std::string fate = s.where.empty() ? "it is not used." : "it was set aside, unused, in " + s.where + ".";
            if (auser(s.who)) return s.journal + " was written by " + s.who + ", who may not write CLOTH.dat; " + fate;
            if (s.who.empty())
                return s.journal + " has other names (hard links), so someone who may not write CLOTH.dat could have "
                                   "written it; " + fate;
            return s.journal + " could be written by " + s.who + ", who may not all write CLOTH.dat; " + fate;
        }
        case settling::needswriter:
            return "A change to CLOTH.dat was cut short; someone who may write CLOTH.dat must open the program to finish "
                   "it.";
        case settling::unsettled:
            // reasonfor and not said, since journalnote masks the whole line afterwards.
            return "No change can be made to CLOTH.dat until its journal is settled: " + reasonfor(s.blocked) + ".";
        case settling::halfdone:
            return "A replace of CLOTH.dat was cut short; the next change that may write CLOTH.dat finishes or undoes it "
                   "first.";
        case settling::halfreplaced:
            return "No change can be made to CLOTH.dat until a replace that was cut short is settled: " +
                   reasonfor(s.blocked) + ".";
        case settling::none: break;
    }
    return "";
}

}  // namespace

std::string masked(std::string text) {
    // text is the function's own copy, so the caller's string stays as it was. The masking is done
    // in place and keeps the length.
    maskcontrols(text.data(), text.size());
    return text;
}

std::string said(const status& st) { return masked(reasonfor(st)); }

std::string journalnote(const settled& s) { return masked(noteon(s)); }
