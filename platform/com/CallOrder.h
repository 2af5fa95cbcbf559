#pragma once
// The order in which calls reached the process. A call from a client is
// numbered when it is read from the bus, before the next one is read, and
// keeps that number on whichever thread serves it; a call made inside the
// process is numbered when it asks. So two calls that a client sent one after
// the other are known in that order even when the second is served first.
#include <cstdint>

namespace plat {

class CallOrder {
public:
    // A new number, above every number handed out before.
    static uint64_t Next();
    // The number of the call this thread serves, or a new one when the
    // thread serves no numbered call.
    static uint64_t OfThisCall();

    // The thread serves the call numbered order while this lives.
    class Scope {
    public:
        explicit Scope(uint64_t order);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        uint64_t m_outer;
    };
};

// Which job of an object a cancel call belongs to, the object running one job
// at a time: the last job that reached the process before the cancel, or the
// object's first job when none did (the two calls may be served in either
// order). A cancel served before its job begins still cancels it; a late one
// never cancels the job after. Not locked: its owner guards it.
class CancelOrder {
public:
    // The job numbered order begins: true when a cancel already served
    // belongs to it.
    bool Begin(uint64_t order) {
        const bool cancelled = m_cancel > order || (m_job == 0 && m_cancel != 0);
        m_job = order;
        m_running = true;
        return cancelled;
    }
    void End() { m_running = false; }
    // A cancel numbered order is served: true when it belongs to the running job.
    bool Cancel(uint64_t order) {
        if (order > m_cancel) m_cancel = order;
        return m_running && order > m_job;
    }
    bool Running() const { return m_running; }

private:
    uint64_t m_cancel = 0;  // the latest cancel; 0: none yet
    uint64_t m_job = 0;     // the running (or last) job; 0: none yet
    bool m_running = false;
};

}  // namespace plat
