#pragma once
// Who may use a cache's positions for a while: the saves, which read a song's
// stretch piece by piece, and a change of what the positions hold (a drop of
// the cache, a move to another folder). Never both at once: a save reading on
// after a change would write another recording into its file. Either side is
// refused while the other holds the cache; each holds it for as long as its
// object lives. Keyed by the cache object, so every encoder and the
// controller that share a cache meet here.
#include <memory>

#include "ipc/QXServiceLib.h"

class KCacheUse {
public:
    enum class Kind {
        Save,   // any number at once
        Change  // one, and no save meanwhile
    };
    // Asks for the cache; Held() says whether it was given.
    KCacheUse(ICache* cache, Kind kind);
    ~KCacheUse();
    KCacheUse(const KCacheUse&) = delete;
    KCacheUse& operator=(const KCacheUse&) = delete;
    bool Held() const { return m_held; }

private:
    ICache* m_cache;
    Kind m_kind;
    bool m_held = false;
};
