/*
 * Implements pa_mainloop_api over ppoll for a single thread. The api's callbacks create Io, Timer
 * and Defer records, which the loop owns in vectors and hands to libpulse as opaque event
 * pointers. Freeing one only marks it dead and sets m_dead. Collect later takes it out and calls
 * its destroy callback, because any callback may free any event, itself included, while the lists
 * are being walked. Each Iterate runs the enabled deferred calls, collects, and polls the live
 * descriptors with a timeout bounded by the nearest timer. It then runs the timers that are due
 * and the ready descriptors, and collects again.
 */
#include "platform/sound/PulseLoop.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace plat {

namespace {
// libpulse marks a time given on the monotonic clock with this bit of
// tv_usec (a loop of its own kind gets such times; any other loop gets wall
// clock times, but both are read here).
constexpr long kMonotonicFlag = 1L << 30;
constexpr int64_t kUsPerSec = 1000000;

int64_t NowUs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // The time is in microseconds. Nanoseconds below one microsecond are dropped.
    return int64_t{ts.tv_sec} * kUsPerSec + ts.tv_nsec / 1000;
}

// The monotonic time at which a time event given as tv is due.
int64_t DueUs(const timeval& tv) {
    // With the flag set, the time is already monotonic once the flag bit is stripped.
    if (tv.tv_usec & kMonotonicFlag) return int64_t{tv.tv_sec} * kUsPerSec + (tv.tv_usec & ~kMonotonicFlag);
    const int64_t wall = int64_t{tv.tv_sec} * kUsPerSec + tv.tv_usec;
    // A wall clock time keeps its distance from now. For example, a wall time 5000 us ahead
    // becomes monotonic now + 5000. A time already past gives a due time before now, which
    // TimeoutUs clamps to zero.
    return NowUs(CLOCK_MONOTONIC) + (wall - NowUs(CLOCK_REALTIME));
}

short ToPoll(pa_io_event_flags_t f) {
    return static_cast<short>((f & PA_IO_EVENT_INPUT ? POLLIN : 0) | (f & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
                              (f & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (f & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t FromPoll(short r) {
    // A descriptor closed under the loop is an error for its owner, which
    // then lets go of it, rather than a wake-up with nothing to say.
    return static_cast<pa_io_event_flags_t>((r & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                                            (r & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                                            (r & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                                            (r & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}
}  // namespace

struct PulseLoop::Io {
    PulseLoop* loop;
    int fd;
    // This is the mask polled for. IoEnable changes it, and the change takes effect at the next
    // turn, since the poll list is rebuilt every turn.
    pa_io_event_flags_t events;
    pa_io_event_cb_t cb;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseLoop::Timer {
    PulseLoop* loop;
    bool enabled = false;
    timeval tv{};  // as given: handed back to the callback
    // The due time on the monotonic clock, worked out by DueUs when the timer is started.
    int64_t dueUs = 0;
    pa_time_event_cb_t cb;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseLoop::Defer {
    PulseLoop* loop;
    // A new deferred call is enabled from its creation until DeferEnable turns it off.
    bool enabled = true;
    pa_defer_event_cb_t cb;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace {
template <class Mine, class Theirs>
Mine* Of(Theirs* e) {
    // The records are heap objects held by unique_ptr, so the pointers handed out stay valid while
    // the vectors grow or shrink.
    return reinterpret_cast<Mine*>(e);
}
template <class Theirs, class Mine>
Theirs* As(Mine* e) {
    return reinterpret_cast<Theirs*>(e);
}
}  // namespace

PulseLoop::PulseLoop() {
    // userdata points back to the loop, so that the static callbacks can find it from the api.
    m_api.userdata = this;
    m_api.io_new = &IoNew;
    m_api.io_enable = &IoEnable;
    m_api.io_free = &IoFree;
    m_api.io_set_destroy = &IoSetDestroy;
    m_api.time_new = &TimeNew;
    m_api.time_restart = &TimeRestart;
    m_api.time_free = &TimeFree;
    m_api.time_set_destroy = &TimeSetDestroy;
    m_api.defer_new = &DeferNew;
    m_api.defer_enable = &DeferEnable;
    m_api.defer_free = &DeferFree;
    m_api.defer_set_destroy = &DeferSetDestroy;
    m_api.quit = &Quit;
}

PulseLoop::~PulseLoop() {
    // Every event is marked dead and Collect runs, so each destroy callback runs once. Events
    // freed by those callbacks are picked up in Collect's later rounds. The spare records have no
    // callbacks left and go with their vector.
    for (auto& e : m_ios) e->dead = true;
    for (auto& e : m_timers) e->dead = true;
    for (auto& e : m_defers) e->dead = true;
    m_dead = true;
    Collect();
}

pa_io_event* PulseLoop::IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void* userdata) {
    auto* loop = static_cast<PulseLoop*>(api->userdata);
    std::unique_ptr<Io> io;
    if (loop->m_spareIos.empty()) {
        io = std::make_unique<Io>(Io{loop, fd, events, cb, userdata});
    } else {
        // A spare record is overwritten whole, so destroy is null and dead is false again.
        io = std::move(loop->m_spareIos.back());
        loop->m_spareIos.pop_back();
        *io = Io{loop, fd, events, cb, userdata};
    }
    loop->m_ios.push_back(std::move(io));
    return As<pa_io_event>(loop->m_ios.back().get());
}

void PulseLoop::IoEnable(pa_io_event* e, pa_io_event_flags_t events) { Of<Io>(e)->events = events; }

void PulseLoop::IoFree(pa_io_event* e) {
    Io* io = Of<Io>(e);
    // The record stays in m_ios, and in this turn's poll list, until Collect. RunDescriptors skips
    // it because it is marked dead.
    io->dead = true;
    io->loop->m_dead = true;
}

void PulseLoop::IoSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { Of<Io>(e)->destroy = cb; }

pa_time_event* PulseLoop::TimeNew(pa_mainloop_api* api, const struct timeval* tv, pa_time_event_cb_t cb,
                                  void* userdata) {
    auto* loop = static_cast<PulseLoop*>(api->userdata);
    auto timer = std::make_unique<Timer>();
    timer->loop = loop;
    timer->cb = cb;
    timer->userdata = userdata;
    loop->m_timers.push_back(std::move(timer));
    pa_time_event* e = As<pa_time_event>(loop->m_timers.back().get());
    // Creation goes through TimeRestart, so the due time is worked out the same way as for a
    // restart, and a null tv leaves the timer off.
    TimeRestart(e, tv);
    return e;
}

void PulseLoop::TimeRestart(pa_time_event* e, const struct timeval* tv) {
    Timer* t = Of<Timer>(e);
    // A null tv turns the timer off and keeps its old time.
    t->enabled = tv != nullptr;
    if (!tv) return;
    t->tv = *tv;
    t->dueUs = DueUs(*tv);
}

void PulseLoop::TimeFree(pa_time_event* e) {
    Timer* t = Of<Timer>(e);
    t->dead = true;
    t->enabled = false;
    t->loop->m_dead = true;
}

void PulseLoop::TimeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { Of<Timer>(e)->destroy = cb; }

pa_defer_event* PulseLoop::DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) {
    auto* loop = static_cast<PulseLoop*>(api->userdata);
    auto defer = std::make_unique<Defer>();
    defer->loop = loop;
    defer->cb = cb;
    defer->userdata = userdata;
    loop->m_defers.push_back(std::move(defer));
    return As<pa_defer_event>(loop->m_defers.back().get());
}

void PulseLoop::DeferEnable(pa_defer_event* e, int b) { Of<Defer>(e)->enabled = b != 0; }

void PulseLoop::DeferFree(pa_defer_event* e) {
    Defer* d = Of<Defer>(e);
    d->dead = true;
    d->enabled = false;
    d->loop->m_dead = true;
}

void PulseLoop::DeferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { Of<Defer>(e)->destroy = cb; }

// retval is ignored. The current turn finishes, and this Iterate and every later one return false.
void PulseLoop::Quit(pa_mainloop_api* api, int) { static_cast<PulseLoop*>(api->userdata)->m_quit = true; }

bool PulseLoop::RunDeferred() {
    // By index: a callback may add events (they wait for the next turn).
    const size_t n = m_defers.size();
    for (size_t i = 0; i < n; ++i) {
        // Each record is fetched afresh by index, because a callback that adds a deferred call may
        // reallocate the vector.
        Defer* d = m_defers[i].get();
        if (d->dead || !d->enabled) continue;
        d->cb(&m_api, As<pa_defer_event>(d), d->userdata);
    }
    // Only calls still enabled (or added meanwhile) keep the turn from
    // waiting: one that has done its work and turned itself off, as
    // libpulse's writes do, leaves nothing for a turn at once.
    return std::any_of(m_defers.begin(), m_defers.end(), [](const auto& d) { return !d->dead && d->enabled; });
}

int64_t PulseLoop::TimeoutUs(int64_t limitUs) const {
    // A limit below zero means none. Each live, enabled timer lowers the timeout to its time left,
    // clamped at zero. For example, a limit of 20000 with a timer due in 5000 gives 5000. A limit
    // of -1 with no timers stays -1, a wait without end.
    int64_t timeout = limitUs;
    int64_t now = -1;
    for (const auto& t : m_timers) {
        if (t->dead || !t->enabled) continue;
        // The clock is read once, and only if some timer needs it.
        if (now < 0) now = NowUs(CLOCK_MONOTONIC);
        const int64_t left = std::max<int64_t>(t->dueUs - now, 0);
        if (timeout < 0 || left < timeout) timeout = left;
    }
    return timeout;
}

void PulseLoop::RunTimers() {
    int64_t now = -1;
    const size_t n = m_timers.size();
    // The count is fixed before the walk, so timers that callbacks add wait for the next turn.
    for (size_t i = 0; i < n; ++i) {
        Timer* t = m_timers[i].get();
        if (t->dead || !t->enabled) continue;
        if (now < 0) now = NowUs(CLOCK_MONOTONIC);
        // A timer is due once its due time is at or before now.
        if (t->dueUs > now) continue;
        // Disabled before its callback, which may start it again.
        t->enabled = false;
        // tv is copied because the callback may restart the timer and overwrite t->tv.
        const timeval tv = t->tv;
        t->cb(&m_api, As<pa_time_event>(t), &tv, t->userdata);
    }
}

void PulseLoop::RunDescriptors() {
    // m_pollfds and m_polled run in parallel. An Io made by a callback during this walk is not in
    // them, and one freed is skipped because it is marked dead.
    for (size_t i = 0; i < m_pollfds.size(); ++i) {
        const short revents = m_pollfds[i].revents;
        Io* io = m_polled[i];
        if (revents == 0 || io->dead) continue;
        io->cb(&m_api, As<pa_io_event>(io), io->fd, FromPoll(revents), io->userdata);
    }
}

// Events freed before are handed their destroy callbacks and leave the list;
// up to kSpareEvents of them are kept in `spare` (when given) for reuse.
constexpr size_t kSpareEvents = 4;
template <class Event, class Theirs>
static void CollectDead(std::vector<std::unique_ptr<Event>>& events, pa_mainloop_api* api, bool* more,
                        std::vector<std::unique_ptr<Event>>* spare = nullptr) {
    for (size_t i = 0; i < events.size();) {
        if (!events[i]->dead) {
            ++i;
            continue;
        }
        std::unique_ptr<Event> e = std::move(events[i]);
        // Erasing keeps the order of the rest. i stays put, since the next record has moved into
        // its slot.
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
        if (e->destroy) {
            e->destroy(api, reinterpret_cast<Theirs*>(e.get()), e->userdata);
            *more = true;  // a destroy callback may free other events
        }
        // Only descriptor records are offered for reuse. Beyond kSpareEvents, and for timers and
        // deferred calls, the record is deleted when e goes out of scope.
        if (spare && spare->size() < kSpareEvents) spare->push_back(std::move(e));
    }
}

void PulseLoop::Collect() {
    // Rounds repeat only while a destroy callback ran and something has been freed again since the
    // round began.
    while (m_dead) {
        m_dead = false;
        bool more = false;
        CollectDead<Io, pa_io_event>(m_ios, &m_api, &more, &m_spareIos);
        CollectDead<Timer, pa_time_event>(m_timers, &m_api, &more);
        CollectDead<Defer, pa_defer_event>(m_defers, &m_api, &more);
        if (!more) break;
    }
}

bool PulseLoop::Iterate(int64_t timeoutUs) {
    // A loop told to quit runs no more turns.
    if (m_quit) return false;
    const bool deferred = RunDeferred();
    // Events freed by the deferred calls are collected before the poll list is built from m_ios.
    Collect();

    m_pollfds.clear();
    m_polled.clear();
    for (const auto& io : m_ios) {
        if (io->dead) continue;
        m_pollfds.push_back(pollfd{io->fd, ToPoll(io->events), 0});
        m_polled.push_back(io.get());
    }
    // After a deferred call still enabled, the poll does not wait at all, so that call runs again
    // at once while descriptors and due timers are still served.
    const int64_t wait = deferred ? 0 : TimeoutUs(timeoutUs);
    timespec ts{};
    if (wait >= 0) {
        ts.tv_sec = static_cast<time_t>(wait / kUsPerSec);
        // For example, 1500000 us becomes 1 s and 500000000 ns.
        ts.tv_nsec = static_cast<long>(wait % kUsPerSec) * 1000;
    }
    // A null timespec waits without end. A null signal mask leaves the thread's mask as it is.
    const int r = ::ppoll(m_pollfds.data(), m_pollfds.size(), wait >= 0 ? &ts : nullptr, nullptr);
    if (r < 0) {
        // An interrupted poll counts as a turn in which no descriptor was ready. Timers that have
        // fallen due still run.
        if (errno != EINTR) return false;
        for (auto& p : m_pollfds) p.revents = 0;
    }
    // Timers run before descriptors, and descriptor callbacks run only when the poll reported some
    // ready.
    RunTimers();
    if (r > 0) RunDescriptors();
    Collect();
    // A Quit made by one of this turn's callbacks is reported at once.
    return !m_quit;
}

}  // namespace plat
