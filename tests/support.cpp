#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef CLOTHING_BIN
#error "CLOTHING_BIN must name the program under test"
#endif

scratch::scratch() {
    char tmpl[] = "/tmp/clothing-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

scratch::~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void scratch::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
}

std::string scratch::read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool scratch::exists(const std::string& name) const {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
}

std::string windowsprogram() {
    const char* exe = std::getenv("CLOTHING_EXE");
    return exe ? exe : "";
}

bool installed(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

outcome runpiped(const std::string& dir, const std::string& input, runoptions opts) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        signal(SIGXFSZ, SIG_IGN);  // a file-size limit then fails the write instead of the program
        if (opts.filesizelimit != RLIM_INFINITY) {
            rlimit lim{opts.filesizelimit, opts.filesizelimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // LeakSanitizer cannot work under a tracer such as strace.
        if (!opts.before.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::vector<char*> argv;
        for (const std::string& a : opts.before) argv.push_back(const_cast<char*>(a.c_str()));
        static std::string wine = "wine", exe = windowsprogram();
        if (!exe.empty()) argv.push_back(wine.data()), argv.push_back(exe.data());
        else argv.push_back(const_cast<char*>(CLOTHING_BIN));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    auto start = std::chrono::steady_clock::now();
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);

    outcome result;
    size_t sent = 0;
    if (input.empty()) close(in[1]), in[1] = -1;
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int wait = 20000;  // a hung program fails its test
        if (opts.killafter_us >= 0) {
            auto due = start + std::chrono::microseconds(opts.killafter_us);
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now());
            if (left.count() < 1000) {
                if (left.count() > 0) usleep(static_cast<useconds_t>(left.count()));
                kill(pid, SIGKILL);
                opts.killafter_us = -1;
                continue;
            }
            wait = static_cast<int>(left.count() / 1000);
        }
        int ready = poll(fds, in[1] >= 0 ? 2 : 1, wait);
        if (ready < 0 || (ready == 0 && opts.killafter_us < 0)) break;
        if (ready == 0) continue;
        if (fds[0].revents) {
            char buf[65536];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            result.out.append(buf, static_cast<size_t>(n));
        }
        if (in[1] >= 0 && fds[1].revents) {
            ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n <= 0 || sent == input.size()) close(in[1]), in[1] = -1;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    // Output closed: the program (or the tracer running it) ends soon after, or is ended.
    int st = 0;
    for (int i = 0; waitpid(pid, &st, WNOHANG) == 0; ++i) {
        if (i == 2000) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        usleep(5000);
    }
    if (!windowsprogram().empty()) {
        std::string plain;
        for (size_t i = 0; i < result.out.size(); ++i)
            if (!(result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n')) plain += result.out[i];
        result.out = plain;
    }
    if (WIFEXITED(st)) result.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
    return result;
}

std::string record(const std::string& name, const std::string& size, const std::string& colour,
                   int32_t quantity, int64_t price) {
    std::string r(168, '\0');
    auto le = [&r](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le(0, static_cast<uint32_t>(quantity), 4);
    le(8, static_cast<uint64_t>(price), 8);
    r.replace(16, size.size(), size);
    r.replace(66, name.size(), name);
    r.replace(116, colour.size(), colour);
    return r;
}

namespace texts {

const std::string menu =
    "\n                                   WELCOME TO CLOTHING MANAGEMENT SYSTEM\n"
    "                                   =====================================\n"
    "\n\n\n"
    "                 1.View All Clothes\n\n"
    "                 2.Add Clothing\n\n"
    "                 3.Edit Clothing\n\n"
    "                 4.Remove Clothing\n\n"
    "                 5.Find Clothing\n\n"
    "                 6.Exit\n\n"
    "                 Please Enter Required Option: ";
const std::string wrongchoice = "\n\n           Wrong Choice....Please Retry!!!";
const std::string confirmexit = "\n\n\n           Are You Sure, You Want To EXIT (y/n)?";
const std::string thanks =
    "\n\n\n\n\n\n\n\n                     "
    "******************************* THANKS *******************************";
const std::string retryexit = "Please Enter Correctly,try again(y/n)";
const std::string notfound = "\n\nFile Not Found!!!";

std::string title(int indent, const std::string& name) {
    std::string blanks(static_cast<size_t>(indent), ' ');
    return "\n" + blanks + name + "\n" + blanks + std::string(name.size(), '=') + "\n\n\n\n";
}

const std::string listheading =
    "   Name                      Size                    Colour                  Quantity"
    "              Price(in rupees)\n"
    "  " + std::string(113, '-');

const std::string addintro =
    "               Enter the details of the clothing you want to add:\n\n"
    "               Name: "
    "\n               Size(XS/S/M/L/XL/XXL): "
    "\n               Colour: "
    "\n               Quantity: "
    "\n               Price(in Php): ";
const std::string added = "\n               Clothing Added Successfully!";
const std::string addmore = "          Do you want to add more clothing?(y/n)";

std::string row(const std::string& name, const std::string& size, const std::string& colour,
                const std::string& quantity, const std::string& price, int pad1, int pad2, int pad3,
                int pad4) {
    auto b = [](int n) { return std::string(static_cast<size_t>(n), ' '); };
    return "\n   " + name + b(pad1) + size + b(pad2) + colour + b(pad3) + quantity + b(pad4) + price;
}

}  // namespace texts
