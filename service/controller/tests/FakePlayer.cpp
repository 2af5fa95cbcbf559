/*
 * Stands in for an audio player. Each instance counts the calls made to it, fails any method a
 * test names with a chosen HRESULT, and keeps the bytes played while open. The device list is
 * shared by every instance; Initialize searches it, and the device getters walk it with a cursor
 * held by each instance. A process-wide meeting can hold players inside Initialize until a set
 * number have entered, so a test can see how many initialize at once. PlayData can be made to wait
 * while playing until a stop, pause, interrupt, uninitialize or unblock wakes it.
 */
#include "service/controller/tests/FakePlayer.h"

#include <algorithm>
#include <chrono>

#include "platform/com/Bstr.h"

using Guard = std::lock_guard<std::mutex>;

// A function-local static, so every FakePlayer sees the same list; a test fills it before players
// look for devices.
std::vector<std::u16string>& FakePlayer::Devices() {
    static std::vector<std::u16string> devices;
    return devices;
}

std::u16string FakePlayer::Device() {
    Guard g(m_lock);
    return m_device;
}
bool FakePlayer::IsOpen() {
    Guard g(m_lock);
    return m_open;
}
bool FakePlayer::IsPlaying() {
    Guard g(m_lock);
    return m_playing;
}
std::vector<BYTE> FakePlayer::Played() {
    Guard g(m_lock);
    return m_played;
}
size_t FakePlayer::PlayedBytes() {
    Guard g(m_lock);
    return m_played.size();
}
std::vector<ULONG> FakePlayer::PlayCalls() {
    Guard g(m_lock);
    return m_playCalls;
}
// operator[] inserts a zero count for a method that was never called.
int FakePlayer::Calls(const std::string& method) {
    Guard g(m_lock);
    return m_calls[method];
}
void FakePlayer::Fail(const std::string& method, HRESULT hr) {
    Guard g(m_lock);
    m_failures[method] = hr;
}

// Caller must hold m_lock. The call is counted even when a failure is returned.
HRESULT FakePlayer::Note(const std::string& method) {
    ++m_calls[method];
    auto it = m_failures.find(method);
    return it == m_failures.end() ? S_OK : it->second;
}

namespace {

// target is the number of players to wait for (0 waits for none), inside is how many are in
// Initialize now, and most is the highest inside seen since the last MeetInInitialize.
struct Meeting {
    std::mutex lock;
    std::condition_variable changed;
    int target = 0;
    int inside = 0;
    int most = 0;
};

Meeting& TheMeeting() {
    static Meeting meeting;
    return meeting;
}

// Holds a player in Initialize until the meeting is complete.
class InInitialize {
public:
    // Records the peak and notifies before waiting, so earlier arrivals can re-check. Each player
    // waits for the target it read on entry, for up to 5 seconds. E.g. with target 2 the first
    // player waits until the second one arrives and most reaches 2, then both go on.
    InInitialize() {
        Meeting& m = TheMeeting();
        std::unique_lock<std::mutex> g(m.lock);
        ++m.inside;
        m.most = std::max(m.most, m.inside);
        m.changed.notify_all();
        const int target = m.target;
        m.changed.wait_for(g, std::chrono::seconds(5), [&m, target] { return m.target == 0 || m.most >= target; });
    }
    ~InInitialize() {
        Meeting& m = TheMeeting();
        Guard g(m.lock);
        --m.inside;
    }
};

}  // namespace

// Resets the peak, so MostInInitializeAtOnce counts only from this call; a target of 0 releases
// players that are waiting.
void FakePlayer::MeetInInitialize(int players) {
    Meeting& m = TheMeeting();
    Guard g(m.lock);
    m.target = players;
    m.most = 0;
    m.changed.notify_all();
}

int FakePlayer::MostInInitializeAtOnce() {
    Meeting& m = TheMeeting();
    Guard g(m.lock);
    return m.most;
}

// The meeting comes before m_lock, so a held player does not hold its own lock, and before Note,
// so even a failing Initialize joins it. The first listed device whose name contains the requested
// one is opened; an empty name matches the first device, and no match gives E_FAIL and leaves the
// player closed.
HRESULT FakePlayer::Initialize(OWAVEFORMATEX, BSTR bstrDevice) {
    InInitialize meeting;
    Guard g(m_lock);
    if (HRESULT hr = Note("Initialize"); FAILED(hr)) return hr;
    std::u16string name = plat::BstrToU16(bstrDevice);
    for (const auto& d : Devices()) {
        if (d.find(name) != std::u16string::npos) {
            m_device = d;
            m_open = true;
            return S_OK;
        }
    }
    return E_FAIL;
}
void FakePlayer::BlockWhilePlaying(bool block) {
    Guard g(m_lock);
    m_block = block;
    m_changed.notify_all();
}
// A failure set for PlayData returns before any wait or record. While blocking is on and the
// player is playing, the call waits up to 30 seconds. The byte count is always recorded, but the
// bytes only while the player is open and has a source.
HRESULT FakePlayer::PlayData(ULONG dwBytes, BYTE* pFrom) {
    std::unique_lock<std::mutex> g(m_lock);
    if (HRESULT hr = Note("PlayData"); FAILED(hr)) return hr;
    m_changed.wait_for(g, std::chrono::seconds(30), [this] { return !(m_block && m_playing); });
    m_playCalls.push_back(dwBytes);
    if (m_open && pFrom) m_played.insert(m_played.end(), pFrom, pFrom + dwBytes);
    return S_OK;
}
void FakePlayer::SetOnStart(std::function<void()> onStart) {
    Guard g(m_lock);
    m_onStart = std::move(onStart);
}

// onStart runs with m_lock held and before playing is set, so it must not call methods of this
// player that take that lock.
HRESULT FakePlayer::StartPlay() {
    Guard g(m_lock);
    if (HRESULT hr = Note("StartPlay"); FAILED(hr)) return hr;
    if (m_onStart) m_onStart();
    m_playing = true;
    return S_OK;
}
HRESULT FakePlayer::StopPlay() {
    Guard g(m_lock);
    if (HRESULT hr = Note("StopPlay"); FAILED(hr)) return hr;
    m_playing = false;
    m_changed.notify_all();
    return S_OK;
}
HRESULT FakePlayer::Pause() {
    Guard g(m_lock);
    if (HRESULT hr = Note("Pause"); FAILED(hr)) return hr;
    m_playing = false;
    m_changed.notify_all();
    return S_OK;
}
HRESULT FakePlayer::Uninitialize() {
    Guard g(m_lock);
    if (HRESULT hr = Note("Uninitialize"); FAILED(hr)) return hr;
    m_open = false;
    m_playing = false;
    m_changed.notify_all();
    return S_OK;
}
HRESULT FakePlayer::Interrupt() {
    Guard g(m_lock);
    if (HRESULT hr = Note("Interrupt"); FAILED(hr)) return hr;
    m_playing = false;
    m_changed.notify_all();
    return S_OK;
}
// Neither counted nor able to fail.
HRESULT FakePlayer::Reset() { return S_OK; }
// A closed player reports E_FAIL; the status is 1 while playing and 0 otherwise.
HRESULT FakePlayer::GetStatus(ULONG* pdwStatus) {
    Guard g(m_lock);
    if (HRESULT hr = Note("GetStatus"); FAILED(hr)) return hr;
    if (!m_open) return E_FAIL;
    *pdwStatus = m_playing ? 1 : 0;
    return S_OK;
}
// Resets the cursor, so each walk starts again from the first device; an empty list gives E_FAIL
// with a null output.
HRESULT FakePlayer::GetFirstDevice(BSTR* pstrDevice) {
    Guard g(m_lock);
    m_next = 0;
    *pstrDevice = nullptr;
    if (Devices().empty()) return E_FAIL;
    *pstrDevice = plat::BstrFromU16(Devices()[m_next++]);
    return S_OK;
}
HRESULT FakePlayer::GetNextDevice(BSTR* pstrDevice) {
    Guard g(m_lock);
    *pstrDevice = nullptr;
    // Going past the end gives E_FAIL with a null output.
    if (m_next >= Devices().size()) return E_FAIL;
    *pstrDevice = plat::BstrFromU16(Devices()[m_next++]);
    return S_OK;
}
HRESULT FakePlayer::GetUsedDevice(BSTR* pstrDevice) {
    Guard g(m_lock);
    *pstrDevice = plat::BstrFromU16(m_device);
    return S_OK;
}
// Also resets the cursor that GetNextDevice uses.
HRESULT FakePlayer::GetDefaultDevice(BSTR* pstrDevice) { return GetFirstDevice(pstrDevice); }
