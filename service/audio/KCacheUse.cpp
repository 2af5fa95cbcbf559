/*
 * Grants and returns holds on a cache through one mutex-guarded map: the constructor counts a save
 * or sets the change flag when allowed, and the destructor undoes only what was granted, erasing
 * the entry once empty.
 */
#include "service/audio/KCacheUse.h"

#include <map>
#include <mutex>

namespace {

struct Users {
    int saves = 0;
    bool changing = false;
};

std::mutex g_lock;
// Only caches in use have an entry, so an address a later cache reuses
// starts clean.
std::map<ICache*, Users> g_users;

}  // namespace

KCacheUse::KCacheUse(ICache* cache, Kind kind) : m_cache(cache), m_kind(kind) {
    if (!cache) return;
    std::lock_guard lock(g_lock);
    Users& users = g_users[cache];
    if (users.changing || (kind == Kind::Change && users.saves > 0)) {
        // The operator[] above may have just created this entry, so a refused first request
        // removes it again.
        if (users.saves == 0 && !users.changing) g_users.erase(cache);
        return;
    }
    if (kind == Kind::Save)
        ++users.saves;
    else
        users.changing = true;
    m_held = true;
}

KCacheUse::~KCacheUse() {
    if (!m_held) return;
    std::lock_guard lock(g_lock);
    auto it = g_users.find(m_cache);
    if (it == g_users.end()) return;
    if (m_kind == Kind::Save)
        --it->second.saves;
    else
        it->second.changing = false;
    if (it->second.saves == 0 && !it->second.changing) g_users.erase(it);
}
