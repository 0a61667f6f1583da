// The outcome of a file call: ok, or what was being done to which file, and why it failed. A
// status that is ok costs a number to copy, so that every call can return one.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform.h"

class status {
public:
    // Not system errors: another copy of the program changed the file under an edit, or put
    // another file in its place under a change (overtook it).
    static constexpr int changed = -100;
    static constexpr int overtakenmeanwhile = -101;

    status() = default;
    // Made straight after the call that failed, so that the system's words are its own. err is
    // an errno value, a reason of platform.h or one of the above; 0 for a call that worked. op
    // tells what was being done ("open", "write to", "save"...), file to what, as the user knows it.
    status(int err, const char* op, std::string file) : err_(err) {
        if (err) why_ = std::make_shared<const failure>(failure{op, std::move(file), err > 0 ? platform::describe(err) : "", "", ""});
    }
    // The same failure, of a link that was not followed: the link, and the user who made it.
    status notfollowed(std::string link, std::string who) const {
        status st = *this;
        if (why_) st.why_ = std::make_shared<const failure>(failure{why_->op, why_->file, why_->reason, std::move(link), std::move(who)});
        return st;
    }
    // The same failure, of a file that belongs to who: the one to ask when it cannot be removed.
    status ownedby(std::string who) const { return notfollowed("", std::move(who)); }

    bool ok() const { return err_ == 0; }
    int code() const { return err_; }
    const char* op() const { return why_ ? why_->op : ""; }
    const std::string& file() const { return why_ ? why_->file : none(); }
    // The system's own words for the failure, or "" for a reason of the program's own.
    const std::string& reason() const { return why_ ? why_->reason : none(); }
    const std::string& link() const { return why_ ? why_->link : none(); }
    const std::string& who() const { return why_ ? why_->who : none(); }

    bool notfound() const { return err_ == ENOENT; }
    // This user may not do it: no permission, or a read-only file system.
    bool refused() const { return err_ == EACCES || err_ == EPERM || err_ == EROFS; }
    // The name is taken by a file that is there.
    bool taken() const { return err_ == EEXIST; }
    // The system or the file system cannot do it (no files of no name, no second names).
    bool unsupported() const { return err_ == ENOTSUP || err_ == EOPNOTSUPP; }
    bool busy() const { return err_ == EWOULDBLOCK || err_ == EAGAIN; }
    // A link where none may be followed.
    bool islink() const { return err_ == ELOOP; }
    // Anything but a regular file: a folder, a pipe, a device.
    bool notafile() const { return err_ == EISDIR || err_ == platform::notregular; }
    // The name leads to another file than the one open.
    bool elsewhere() const { return err_ == platform::elsewhere; }
    // Another copy of the program put another file in its place under a change.
    bool overtaken() const { return err_ == overtakenmeanwhile; }

private:
    struct failure {
        const char* op;
        std::string file, reason, link, who;
    };
    static const std::string& none() {
        static const std::string empty;
        return empty;
    }

    int err_ = 0;
    std::shared_ptr<const failure> why_;  // none while ok
};
