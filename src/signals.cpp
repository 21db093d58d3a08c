#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// A slot is filled before it is marked active, and only plain data is in it.
struct TempSlot {
    volatile std::sig_atomic_t active = 0;
    int dir_fd = -1;
    char name[64] = {};
};
TempSlot temp_slots[8];
volatile std::sig_atomic_t handlers_installed = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temps_and_die(int sig) {
    const int saved = errno;
    for (TempSlot& slot : temp_slots)
        if (slot.active) ::unlinkat(slot.dir_fd, slot.name, 0);
    errno = saved;
    // SA_RESETHAND restored the default action; it ends the process once the
    // handler returns and the signal is unblocked.
    ::raise(sig);
}

}  // namespace

void install_cleanup_handlers() {
    if (handlers_installed) return;
    handlers_installed = 1;
    for (const int sig : cleanup_signals) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;  // keep SIG_IGN
        struct sigaction action{};
        action.sa_handler = remove_temps_and_die;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

int add_cleanup_slot(int dir_fd, const char* name) {
    const std::size_t length = std::strlen(name);
    for (TempSlot& slot : temp_slots) {
        if (slot.active) continue;
        if (length >= sizeof slot.name) return -1;
        std::memcpy(slot.name, name, length + 1);
        slot.dir_fd = dir_fd;
        slot.active = 1;
        return static_cast<int>(&slot - temp_slots);
    }
    return -1;
}

void remove_cleanup_slot(int slot) {
    if (slot >= 0) temp_slots[slot].active = 0;
}

SignalBlock::SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cleanup_signals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalBlock::~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
