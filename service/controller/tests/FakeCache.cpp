/*
 * Keeps an in-memory cache of three audio buffers that share a start position and an origin, each
 * with its own read and write positions and live flags. Writes go through Append, which puts the
 * byte at position p at index p - m_origin. Read mixes only the buffers that lag their write
 * position by more than kLiveWindow, and ReadFixedPos ORs the bytes of all buffers at one
 * position. Fullness and emptiness are measured from m_start to the highest write position of the
 * three. Every method takes the recursive m_lock; the hooks set by AfterNextFixedRead and
 * AtNextClear run once each after that lock is released, and BlockLoads can hold Load until a test
 * releases it.
 */
#include "service/controller/tests/FakeCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/com/Bstr.h"

using Guard = std::lock_guard<std::recursive_mutex>;

// Reads already past the new start stay where they are and lower ones move up to it, e.g. start
// 500 moves a read at 200 to 500 but leaves one at 800.
void FakeCache::SetStart(ULONGLONG start) {
    Guard g(m_lock);
    m_start = start;
    for (auto& b : m_buffers) b.read = std::max(b.read, start);
}
void FakeCache::FailWrites(bool fail) {
    Guard g(m_lock);
    m_failWrites = fail;
}
void FakeCache::FailReads(bool fail) {
    Guard g(m_lock);
    m_failReads = fail;
}
void FakeCache::FailSetCacheDir(bool fail) {
    Guard g(m_lock);
    m_failSetDir = fail;
}
void FakeCache::FailClear(bool fail) {
    Guard g(m_lock);
    m_failClear = fail;
}
void FakeCache::SetDir(const std::u16string& dir) {
    Guard g(m_lock);
    m_dir = dir;
}
// Returns a copy, so a test can inspect it after the lock is released; at throws std::out_of_range
// for an index of 3 or more.
FakeCache::Buffer FakeCache::BufferCopy(UINT index) {
    Guard g(m_lock);
    return m_buffers.at(index);
}
int FakeCache::SaveCount() {
    Guard g(m_lock);
    return m_saves;
}
int FakeCache::LoadCount() {
    Guard g(m_lock);
    return m_loads;
}
std::vector<std::pair<ULONGLONG, ULONGLONG>> FakeCache::Ranges() {
    Guard g(m_lock);
    return m_ranges;
}

// Caller must hold m_lock. The resize keeps data.size() equal to write - m_origin, so the byte at
// position p lies at index p - m_origin. A null data pointer appends that many zero bytes, which
// is how silence is stored. A live buffer keeps its read equal to its write, so Read finds nothing
// pending in it.
void FakeCache::Append(Buffer& b, const BYTE* data, ULONGLONG bytes) {
    b.data.resize(b.write - m_origin, 0);
    if (data) b.data.insert(b.data.end(), data, data + bytes);
    else b.data.resize(b.write - m_origin + bytes, 0);
    b.write += bytes;
    if (b.live) b.read = b.write;
}

// Appends as a write would, but ignores FailWrites and the E_INVALIDARG check; an index of 3 or
// more throws std::out_of_range instead.
void FakeCache::Fill(UINT index, ULONGLONG bytes, BYTE value) {
    Guard g(m_lock);
    std::vector<BYTE> data(bytes, value);
    Append(m_buffers.at(index), data.data(), bytes);
}

void FakeCache::Empty() {
    Guard g(m_lock);
    EmptyLocked();
}

// Data is cleared and start, origin, every read and every write move to position, so the next
// write lands at index 0 of data while positions go on from position.
void FakeCache::EmptyAt(ULONGLONG position) {
    Guard g(m_lock);
    EmptyLocked();
    m_start = m_origin = position;
    for (auto& b : m_buffers) b.read = b.write = position;
}

// Caller must hold m_lock. Live and canLive flags keep their values.
void FakeCache::EmptyLocked() {
    m_start = m_origin = 0;
    for (auto& b : m_buffers) {
        b.data.clear();
        b.read = b.write = 0;
    }
}

std::vector<std::pair<ULONGLONG, ULONG>> FakeCache::FixedReads() {
    Guard g(m_lock);
    return m_fixedReads;
}

// Caller must hold m_lock. The cache's write position is the furthest of the three buffers, e.g.
// writes at 100, 400 and 250 give 400.
ULONGLONG FakeCache::WritePosLocked() const {
    ULONGLONG w = 0;
    for (const auto& b : m_buffers) w = std::max(w, b.write);
    return w;
}

HRESULT FakeCache::SetSize(ULONGLONG llSize) {
    Guard g(m_lock);
    m_size = llSize;
    return S_OK;
}
HRESULT FakeCache::GetSize(ULONGLONG* pSize) {
    Guard g(m_lock);
    *pSize = m_size;
    return S_OK;
}
HRESULT FakeCache::GetFileMaxSize(ULONG* pSize) {
    *pSize = 1048576;
    return S_OK;
}
// Empty means that no buffer has written past the start position.
HRESULT FakeCache::IsEmpty(LONG* pYes) {
    Guard g(m_lock);
    *pYes = WritePosLocked() == m_start;
    return S_OK;
}
// Goes through GetPercentFullness, which takes the lock itself; 99 percent or more counts as full.
HRESULT FakeCache::IsFull(LONG* pYes) {
    if (!pYes) return E_POINTER;
    BYTE percent = 0;
    GetPercentFullness(&percent);
    *pYes = percent >= 99;
    return S_OK;
}
// held counts the bytes from start to the highest write, e.g. size 1000 with 995 held gives 99,
// and 2000 held is capped at 100. A size of 0 always reports 0.
HRESULT FakeCache::GetPercentFullness(BYTE* pPercent) {
    Guard g(m_lock);
    ULONGLONG held = WritePosLocked() - m_start;
    *pPercent = m_size == 0 ? 0 : static_cast<BYTE>(std::min<ULONGLONG>(100, held * 100 / m_size));
    return S_OK;
}
HRESULT FakeCache::GetTimeFullness(ULONGLONG* pBytes) {
    Guard g(m_lock);
    *pBytes = WritePosLocked() - m_start;
    return S_OK;
}
HRESULT FakeCache::GetByteFullness(ULONGLONG* pBytes) { return GetTimeFullness(pBytes); }
HRESULT FakeCache::GetStartReadPos(ULONGLONG* pPos) {
    Guard g(m_lock);
    *pPos = m_start;
    return S_OK;
}
// The plain read position is that of buffer 0.
HRESULT FakeCache::GetReadPos(ULONGLONG* pPos) { return GetReadPosEx(0, pPos); }
HRESULT FakeCache::GetReadPosEx(UINT nIndex, ULONGLONG* pPos) {
    Guard g(m_lock);
    if (nIndex >= 3) return E_INVALIDARG;
    *pPos = m_buffers[nIndex].read;
    return S_OK;
}
HRESULT FakeCache::GetWritePosEx(UINT nIndex, ULONGLONG* pPos) {
    Guard g(m_lock);
    if (nIndex >= 3) return E_INVALIDARG;
    *pPos = m_buffers[nIndex].write;
    return S_OK;
}
HRESULT FakeCache::GetWritePos(ULONGLONG* pPos) {
    Guard g(m_lock);
    *pPos = WritePosLocked();
    return S_OK;
}

// Each buffer gets its own target: posStart counts from m_start, posEnd from the highest write,
// any other base from that buffer's own read. The target is clamped into [m_start, write], and a
// buffer is live only if it can be and its backlog is at most kLiveWindow. E.g. start 1000, write
// 200000 and posEnd with offset -50000 put every read at 150000, which is 50000 behind, so they go
// live; offset -300000 clamps to 1000 and none is live.
HRESULT FakeCache::SynchronizeReadPos(LONGLONG llOffset, EBasicPosition eBasePos) {
    Guard g(m_lock);
    ULONGLONG write = WritePosLocked();
    for (auto& b : m_buffers) {
        LONGLONG base = eBasePos == posStart ? static_cast<LONGLONG>(m_start)
                        : eBasePos == posEnd ? static_cast<LONGLONG>(write)
                                             : static_cast<LONGLONG>(b.read);
        LONGLONG target = std::clamp<LONGLONG>(base + llOffset, static_cast<LONGLONG>(m_start),
                                               static_cast<LONGLONG>(write));
        b.read = static_cast<ULONGLONG>(target);
        b.live = b.canLive && write - b.read <= kLiveWindow;
    }
    return S_OK;
}
HRESULT FakeCache::SetReadPosEx(UINT, LONGLONG, EBasicPosition) { return E_NOTIMPL; }
// Ranges are only recorded and never enforced; a duplicate is kept as a separate entry.
HRESULT FakeCache::SetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    Guard g(m_lock);
    m_ranges.emplace_back(llStartPos, llEndPos);
    return S_OK;
}
// Removes only the first entry whose two ends match exactly; a range never set gives E_INVALIDARG.
HRESULT FakeCache::ResetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    Guard g(m_lock);
    auto it = std::find(m_ranges.begin(), m_ranges.end(), std::make_pair(llStartPos, llEndPos));
    if (it == m_ranges.end()) return E_INVALIDARG;
    m_ranges.erase(it);
    return S_OK;
}
// The index is checked before FailWrites, so a bad index reports E_INVALIDARG even while writes
// are failing.
HRESULT FakeCache::WriteEx(UINT nIndex, ULONG dwBytes, BYTE* pSource) {
    Guard g(m_lock);
    if (nIndex >= 3) return E_INVALIDARG;
    if (m_failWrites) return E_FAIL;
    Append(m_buffers[nIndex], pSource, dwBytes);
    return S_OK;
}
HRESULT FakeCache::WriteSilenceEx(UINT nIndex, ULONGLONG llBytes) {
    Guard g(m_lock);
    if (nIndex >= 3) return E_INVALIDARG;
    if (m_failWrites) return E_FAIL;
    Append(m_buffers[nIndex], nullptr, llBytes);
    return S_OK;
}
// Sums the 16-bit samples of every buffer that lags by more than kLiveWindow and advances only
// those buffers by dwBytes. A buffer within the window adds nothing, keeps its read position and
// turns live if it may.
HRESULT FakeCache::Read(ULONG dwBytes, BYTE* pDestination) {
    Guard g(m_lock);
    if (m_failReads) return E_FAIL;
    std::vector<int> mix(dwBytes / 2, 0);
    for (auto& b : m_buffers) {
        // E.g. read 0 with write 100000 is 100000 behind, so that buffer is mixed; read 60000 with
        // the same write is 40000 behind and is skipped.
        if (b.write - b.read <= kLiveWindow) {
            if (b.canLive) b.live = true;
            continue;
        }
        for (ULONG i = 0; i + 1 < dwBytes; i += 2) {
            ULONGLONG at = b.read + i - m_origin;
            // Samples past the end of the stored data count as silence, yet the read still
            // advances by the full dwBytes.
            if (at + 1 < b.data.size()) {
                short s;
                std::memcpy(&s, &b.data[at], 2);
                mix[i / 2] += s;
            }
        }
        b.read += dwBytes;
    }
    for (size_t i = 0; i < mix.size(); ++i) {
        // The sum of up to three samples is clamped to ±32767, e.g. 20000 + 20000 gives 32767.
        short s = static_cast<short>(std::clamp(mix[i], -32767, 32767));
        std::memcpy(pDestination + 2 * i, &s, 2);
    }
    return S_OK;
}
HRESULT FakeCache::ReadEx(UINT, ULONG, BYTE*) { return E_NOTIMPL; }
// Fails for a position below start. The destination is zeroed and each buffer's bytes at the
// position are ORed in, so bytes beyond a buffer's data add nothing. The request is recorded
// before any bytes are copied.
HRESULT FakeCache::ReadFixedPos(ULONGLONG llPos, ULONG dwBytes, BYTE* pDestination) {
    std::function<void()> after;
    {
        Guard g(m_lock);
        if (m_failReads || llPos < m_start) return E_FAIL;
        m_fixedReads.emplace_back(llPos, dwBytes);
        std::memset(pDestination, 0, dwBytes);
        for (auto& b : m_buffers)
            for (ULONG i = 0; i < dwBytes && llPos - m_origin + i < b.data.size(); ++i)
                pDestination[i] |= b.data[llPos - m_origin + i];
        // The hook is taken out under the lock and cleared, so it runs only once. It then runs
        // after the lock is released, so another thread it stands for can use the cache.
        after = std::exchange(m_afterFixedRead, nullptr);
    }
    if (after) after();
    return S_OK;
}
void FakeCache::AfterNextFixedRead(std::function<void()> action) {
    Guard g(m_lock);
    m_afterFixedRead = std::move(action);
}
void FakeCache::AtNextClear(std::function<void()> action) {
    Guard g(m_lock);
    m_atClear = std::move(action);
}
HRESULT FakeCache::ReadFixedPosEx(UINT, ULONGLONG, ULONG, BYTE*) { return E_NOTIMPL; }
// The hook runs before the failure check, so it runs even when Clear then returns E_ACCESSDENIED;
// bWait is ignored.
HRESULT FakeCache::Clear(LONG) {
    std::function<void()> at;
    {
        Guard g(m_lock);
        at = std::exchange(m_atClear, nullptr);
    }
    if (at) at();
    Guard g(m_lock);
    if (m_failClear) return E_ACCESSDENIED;
    // As the real cache: its data is gone and every position starts again at 0.
    EmptyLocked();
    return S_OK;
}
// Each read jumps to its own buffer's write position, which drops any backlog; a buffer is live
// only if bLock is set and it can go live.
HRESULT FakeCache::SetLive(LONG bLock) {
    Guard g(m_lock);
    for (auto& b : m_buffers) {
        b.live = bLock && b.canLive;
        b.read = b.write;
    }
    return S_OK;
}
// Changes canLive only; the live flags keep their values until SetLive, SynchronizeReadPos or Read
// set them.
HRESULT FakeCache::SetCanLive(LONG bLock) {
    Guard g(m_lock);
    for (auto& b : m_buffers) b.canLive = bLock != 0;
    return S_OK;
}
HRESULT FakeCache::SetLiveEx(UINT, LONG) { return E_NOTIMPL; }
HRESULT FakeCache::SetCanLiveEx(UINT, LONG) { return E_NOTIMPL; }
HRESULT FakeCache::SetCacheDir(BSTR bstrDir) {
    Guard g(m_lock);
    // FailSetCacheDir is checked first, so an invalid path also gives E_FAIL while failures are
    // on.
    if (m_failSetDir) return E_FAIL;
    const std::u16string dir = plat::BstrToU16(bstrDir);
    if (dir.empty() || dir.front() != u'/') return E_INVALIDARG;  // as the cache refuses them
    m_dir = dir;
    return S_OK;
}
HRESULT FakeCache::IsLive(UINT nIndex, LONG* pYes) {
    Guard g(m_lock);
    if (nIndex >= 3) return E_INVALIDARG;
    *pYes = m_buffers[nIndex].live;
    return S_OK;
}
HRESULT FakeCache::GetCacheDir(BSTR* pbstrDir) {
    Guard g(m_lock);
    *pbstrDir = plat::BstrFromU16(m_dir);
    return S_OK;
}
HRESULT FakeCache::Save() {
    Guard g(m_lock);
    ++m_saves;
    return S_OK;
}
void FakeCache::BlockLoads(bool block) {
    Guard g(m_lock);
    // Notifying lets waiting loads re-check the flag and go on once loads are unblocked.
    m_blockLoads = block;
    m_loadChanged.notify_all();
}
// Returns true once at least one Load is waiting and false if none starts waiting within
// timeoutMs. Loads must be blocked first, or a Load passes straight through and its waiting count
// may already be back to 0.
bool FakeCache::WaitLoadBlocked(int timeoutMs) {
    std::unique_lock<std::recursive_mutex> g(m_lock);
    return m_loadChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_loadsWaiting > 0; });
}
HRESULT FakeCache::Load() {
    std::unique_lock<std::recursive_mutex> g(m_lock);
    // The load is announced as waiting before it blocks, so WaitLoadBlocked can see it. It is
    // counted only after it has been let through.
    ++m_loadsWaiting;
    m_loadChanged.notify_all();
    m_loadChanged.wait(g, [&] { return !m_blockLoads; });
    --m_loadsWaiting;
    ++m_loads;
    return S_OK;
}
