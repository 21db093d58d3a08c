#pragma once
// SIGINT, SIGTERM and SIGHUP while named temporaries exist: handlers remove them and
// then let the signal end the process as it would have (a signal set to SIG_IGN
// stays ignored). The handlers can reach only a fixed table of slots, the one piece
// of process-wide state.
#include <signal.h>

// Installs the handlers, once per process.
void install_cleanup_handlers();

// Enters the temporary `name` in dir_fd into a free slot; returns the slot, or -1
// when none is free or the name is too long (the file is then left to the next run
// in that folder). Call with the signals blocked, so the name and its slot appear
// together.
int add_cleanup_slot(int dir_fd, const char* name);
void remove_cleanup_slot(int slot);

// Holds SIGINT, SIGTERM and SIGHUP back for a scope; they arrive when it ends.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};
