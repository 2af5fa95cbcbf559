/*
 * Keeps, for each kind of virtual call, a planned failure with a countdown, a one-shot action and
 * a call counter, all under one mutex. Take is the hook each call runs first: it fires the pending
 * action, counts the call and returns the planned HRESULT or S_OK.
 */
#include "platform/sound/VirtualFaults.h"

#include <utility>

namespace plat {

void VirtualFaults::FailNext(VirtualCall call, HRESULT hr, int times) {
    std::lock_guard<std::mutex> g(m_lock);
    m_plans[static_cast<size_t>(call)] = Plan{hr, times};
}

void VirtualFaults::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_plans.fill(Plan{});
}

void VirtualFaults::BeforeNext(VirtualCall call, std::function<void()> action) {
    std::lock_guard<std::mutex> g(m_lock);
    m_before[static_cast<size_t>(call)] = std::move(action);
}

HRESULT VirtualFaults::Take(VirtualCall call) {
    std::function<void()> before;
    {
        std::lock_guard<std::mutex> g(m_lock);
        before.swap(m_before[static_cast<size_t>(call)]);
    }
    // The action runs outside the lock, so it may itself call FailNext, BeforeNext or Take without
    // deadlocking; swapping it out first is what makes it run once.
    if (before) before();
    std::lock_guard<std::mutex> g(m_lock);
    ++m_calls[static_cast<size_t>(call)];
    Plan& p = m_plans[static_cast<size_t>(call)];
    // A count of 0 means no plan; a negative count never reaches zero, so that failure repeats
    // until Clear.
    if (p.times == 0) return S_OK;
    if (p.times > 0) --p.times;
    return p.hr;
}

int VirtualFaults::Calls(VirtualCall call) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls[static_cast<size_t>(call)];
}

}  // namespace plat
