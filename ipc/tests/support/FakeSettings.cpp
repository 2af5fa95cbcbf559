/*
 * A settings double for tests that keeps every value in one Record guarded by m_mutex. Setters
 * check their argument before storing it, and getters copy out of the record under the same lock.
 * SaveSettings copies the record into m_saved and LoadSettings copies it back, so LoadSettings
 * fails with E_FAIL until a save has happened. Snapshot returns the whole record at once, and the
 * cache folder starts as the application-data folder.
 */
#include "ipc/tests/support/FakeSettings.h"

#include <algorithm>
#include <ctime>

#include "log/DirUtils.h"
#include "platform/com/Bstr.h"
#include "platform/core/Clock.h"
#include "platform/fs/File.h"

namespace ipctest {

namespace {

// Only the six listed rates pass: 128 is accepted, while 100 or 0 is rejected.
bool IsBitrate(UINT kbps) {
    static constexpr UINT kRates[] = {64, 96, 128, 192, 256, 320};
    return std::find(std::begin(kRates), std::end(kRates), kbps) != std::end(kRates);
}

}  // namespace

FakeSettings::FakeSettings() { m_record.cacheDir = GetAppDataDir().Str(); }

FakeSettings::Record FakeSettings::Snapshot() {
    std::lock_guard lock(m_mutex);
    return m_record;
}

HRESULT FakeSettings::SaveSettings() {
    std::lock_guard lock(m_mutex);
    m_saved = m_record;
    return S_OK;
}

HRESULT FakeSettings::LoadSettings() {
    std::lock_guard lock(m_mutex);
    if (!m_saved) return E_FAIL;
    m_record = *m_saved;
    return S_OK;
}

HRESULT FakeSettings::SetAudioFormat(UINT nFormat) {
    // MP3, OGG, WMA and AAC; the two values between WMA and AAC are the bitrate types.
    if (nFormat != 0x3D3A2 && nFormat != 0x3D3A3 && nFormat != 0x3D3A4 && nFormat != 0x3D3A7) return E_INVALIDARG;
    return Write(&Record::audioFormat, nFormat);
}

HRESULT FakeSettings::SetCBR(UINT nCBR) { return IsBitrate(nCBR) ? Write(&Record::cbr, nCBR) : E_INVALIDARG; }

HRESULT FakeSettings::GetVBR(UINT* pVBRMin, UINT* pVBRMax) {
    if (!pVBRMin || !pVBRMax) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pVBRMin = m_record.vbrMin;
    *pVBRMax = m_record.vbrMax;
    return S_OK;
}

HRESULT FakeSettings::SetVBR(UINT nVBRMin, UINT nVBRMax) {
    // Both ends must be listed rates and the maximum may not be below the minimum; equal ends such
    // as 128 and 128 are accepted.
    if (!IsBitrate(nVBRMin) || !IsBitrate(nVBRMax) || nVBRMax < nVBRMin) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_record.vbrMin = nVBRMin;
    m_record.vbrMax = nVBRMax;
    return S_OK;
}

HRESULT FakeSettings::SetBitrateType(UINT nBitrateType) {
    if (nBitrateType != 0x3D3A5 && nBitrateType != 0x3D3A6) return E_INVALIDARG;
    return Write(&Record::bitrateType, nBitrateType);
}

HRESULT FakeSettings::SetCacheDir(BSTR bstrDir) {
    if (!bstrDir) return E_POINTER;
    const std::u16string dir = plat::BstrToU16(bstrDir);
    // Only a path starting with the separator is taken, and it is stored with a trailing separator
    // so later joins need no check.
    if (dir.empty() || dir.front() != plat::kPathSeparator) return E_INVALIDARG;
    return Write(&Record::cacheDir, plat::WithTrailingSeparator(dir));
}

HRESULT FakeSettings::GetRemindUpdateStatus(LONG* pbYes) {
    if (!pbYes) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pbYes = (m_record.remindUpdate && plat::UnixTimeNow() >= m_record.remindDue) ? 1 : 0;
    return S_OK;
}

HRESULT FakeSettings::SetRemindUpdatePeriod(ULONG dwPeriod) {
    // Read as signed, a period above 2^31-1, such as 0xFFFFFFFF, becomes -1 and is rejected rather
    // than pushed far into the future.
    const int32_t days = static_cast<int32_t>(dwPeriod);
    if (days < 0) return E_INVALIDARG;
    std::time_t day = static_cast<std::time_t>(plat::UnixTimeNow() + int64_t{days} * 86400);
    std::tm local{};
    if (!localtime_r(&day, &local)) return E_FAIL;
    // The due time is the local midnight starting the day that lies `days` ahead, and tm_isdst -1
    // lets mktime settle daylight saving for that date. A period of 0 gives today's midnight,
    // which has already passed, so the reminder is due at once.
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) return E_INVALIDARG;
    return Write(&Record::remindDue, int64_t{midnight});
}

HRESULT FakeSettings::ReadRect(Rect Record::*field, LONG* left, LONG* top, LONG* right, LONG* bottom) {
    if (!left || !top || !right || !bottom) return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The four entries are read in the order left, top, right, bottom.
    const Rect& r = m_record.*field;
    *left = r[0];
    *top = r[1];
    *right = r[2];
    *bottom = r[3];
    return S_OK;
}

HRESULT FakeSettings::ReadText(BSTR* out, std::u16string Record::*field) {
    if (!out) return E_POINTER;
    BSTR copy;
    {
        std::lock_guard lock(m_mutex);
        copy = plat::BstrFromU16(m_record.*field);
    }
    // *out is left untouched when the copy fails, and it is written outside the lock.
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

HRESULT FakeSettings::WriteText(std::u16string Record::*field, BSTR value) {
    if (!value) return E_POINTER;
    return Write(field, plat::BstrToU16(value));
}

}  // namespace ipctest
