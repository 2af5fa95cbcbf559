/*
 * Numbers calls from one atomic counter starting at 1, so 0 means none; Scope sets the thread's
 * number and restores the outer one.
 */
#include "platform/com/CallOrder.h"

#include <atomic>

namespace plat {

namespace {

std::atomic<uint64_t> g_last{0};
thread_local uint64_t t_order = 0;

}  // namespace

uint64_t CallOrder::Next() { return g_last.fetch_add(1) + 1; }

uint64_t CallOrder::OfThisCall() { return t_order != 0 ? t_order : Next(); }

CallOrder::Scope::Scope(uint64_t order) : m_outer(t_order) { t_order = order; }

CallOrder::Scope::~Scope() { t_order = m_outer; }

}  // namespace plat
