/*
 * Holds the service settings as serialised properties in one settings file under the application
 * data folder, with checked setters for values limited to a fixed set or range. Save writes the
 * whole record through an archive that commits only on a clean write. Load reads the file or its
 * backup, restoring the values held before the call whenever a copy fails part-way. The setters
 * change only memory; a value reaches the file with the next Save. Most refused values are
 * reported and return E_INVALIDARG, leaving the field unchanged.
 */
#include "service/foundation/KSettingsImpl.h"

#include <ctime>

#include "log/DirUtils.h"
#include "log/Trace.h"
#include "platform/core/Clock.h"
#include "platform/fs/File.h"
#include "service/foundation/ClassFactory.h"
#include "service/foundation/KStgArchive.h"

namespace {

// Registers the class under the same name it is stored by, paired with its creation function.
const ser::KClassRegistrar kRegister(u"KSettingsImpl", &ser::CreateSerializable<KSettingsImpl>);

// Win32 ERROR_INVALID_DATA: what a settings file that does not load cleanly is.
constexpr DWORD kErrorInvalidData = 13;

// A refused value: the value is what is wrong, so the call fails with
// E_INVALIDARG (HRESULT_FROM_WIN32 of ERROR_INVALID_PARAMETER).
HRESULT Refused() {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return plat::HResultFromLastError();
}

}  // namespace

// The cache folder defaults to the application data folder itself, and the settings file is
// kFileName beneath it; a successful Load replaces the cache folder with the stored one.
KSettingsImpl::KSettingsImpl() {
    std::u16string dir = GetAppDataDir().Str();
    m_strCacheDir = dir;
    m_strSettingsFileName = dir + kFileName;
}

// Each field is stored under the name given beside it here.
void KSettingsImpl::DefineProperties() {
    AddProperty(u"m_strCacheDir", &m_strCacheDir);
    AddProperty(u"m_nBitrateType", &m_nBitrateType);
    AddProperty(u"m_strAudioDevice", &m_strAudioDevice);
    AddProperty(u"m_strCaptureDevice", &m_strCaptureDevice);
    AddProperty(u"m_bLowVolume", &m_bLowVolume);
    AddProperty(u"m_bDeleteSilence", &m_bDeleteSilence);
    AddProperty(u"m_bDropCache", &m_bDropCache);
    AddProperty(u"m_bAutoSplit", &m_bAutoSplit);
    AddProperty(u"m_nMaxSongLength", &m_nMaxSongLength);
    AddProperty(u"m_bInterceptAudio", &m_bInterceptAudio);
    AddProperty(u"m_bPlayLiveRecordDevice", &m_bPlayLiveRecordDevice);
    AddProperty(u"m_bWriteFromPlayDevice", &m_bWriteFromPlayDevice);
    AddProperty(u"m_bWriteFromRecordDevice", &m_bWriteFromRecordDevice);
    AddProperty(u"m_bWriteSilence", &m_bWriteSilence);
    AddProperty(u"m_bShowPlayList", &m_bShowPlayList);
    AddProperty(u"m_bAlwaysOnTop", &m_bAlwaysOnTop);
    AddProperty(u"m_bUpdateRemind", &m_bUpdateRemind);
    AddProperty(u"m_bUpdateRemind2", &m_bUpdateRemind2);
    AddProperty(u"m_bRegistered", &m_bRegistered);
    AddProperty(u"m_dwCacheSize", &m_dwCacheSize);
    AddProperty(u"m_nAudioFormat", &m_nAudioFormat);
    AddProperty(u"m_cUpdateRemind", &m_cUpdateRemind);
    AddProperty(u"m_nCBR", &m_nCBR);
    AddProperty(u"m_nVBRMin", &m_nVBRMin);
    AddProperty(u"m_nVBRMax", &m_nVBRMax);
    AddProperty(u"m_bOpenMain", &m_bOpenMain);
    AddProperty(u"m_cMainRect", &m_cMainRect);
    AddProperty(u"m_bOpenRadio", &m_bOpenRadio);
    AddProperty(u"m_cRadioRect", &m_cRadioRect);
    AddProperty(u"m_bOpenPlayList", &m_bOpenPlayList);
    AddProperty(u"m_cPlayListRect", &m_cPlayListRect);
    AddProperty(u"m_bOpenGuide", &m_bOpenGuide);
    AddProperty(u"m_bStickRadio", &m_bStickRadio);
    AddProperty(u"m_bStickPlayList", &m_bStickPlayList);
}

HRESULT KSettingsImpl::Save() {
    // Creates the application data folder rather than the settings file's own folder. Its result
    // is not checked, so a folder that cannot be made shows as an open failure below.
    dirUtils::createDirRecursive(GetAppDataDir().Str());  // usually there already
    ser::KStgArchive archive;
    HRESULT hr;
    if (TQ_FAILED(hr, archive.open4write(m_strSettingsFileName, ser::kDataStreamName))) {
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, hr, m_strSettingsFileName);
        return hr;
    }
    // The properties are written straight into the archive; nothing reaches the settings file
    // until close(true) commits.
    bool bSave = save(&archive, ser::kRootName);
    if (bSave) {
        if (TQ_FAILED(hr, archive.close(true))) {
            TQ_REPORT_FORMATTED(EC_SAVE_DATA_FILE, hr, m_strSettingsFileName);
            return hr;
        }
        return S_OK;
    }
    archive.close(false);  // the settings file keeps the last record saved
    TQ_TRACE_BOOL("bSave");
    // The HRESULT comes from the last error left by the failed write.
    hr = plat::HResultFromLastError();
    TQ_REPORT_FORMATTED(EC_SAVE_DATA_FILE, 0, m_strSettingsFileName);
    return hr;
}

HRESULT KSettingsImpl::Load() {
    {
        plat::File probe;
        if (!probe.Open(m_strSettingsFileName, plat::FileAccess::Read, plat::FileCreation::OpenExisting,
                        plat::ShareRead)) {
            DWORD err = plat::GetLastError();
            TQ_TRACE_BOOL("FALSE");
            TQ_REPORT_SYSTEM(EC_OPEN_FILE, err, m_strSettingsFileName);
            // The backup copy may still load.
        }
    }
    // A damaged copy must not leave its values behind when the other loads.
    const KSettingsImpl before = *this;
    const ser::SLoadOutcome loaded = ser::KStgArchive::LoadRecord(
        *this, m_strSettingsFileName, ser::kDataStreamName, ser::kRootName, {[&] { *this = before; }, {}});
    if (!loaded.opened) {
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, E_FAIL, m_strSettingsFileName);
        return E_FAIL;
    }
    if (TQ_FALSE(ser::lr_ok == loaded.result)) {
        // The reason is set here so that the HRESULT names invalid data, whatever last error the
        // load left behind.
        plat::SetLastError(kErrorInvalidData);
        HRESULT hr = plat::HResultFromLastError();
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, 0, m_strSettingsFileName);
        return hr;
    }
    return S_OK;
}

// A refused format leaves the current format as it was.
HRESULT KSettingsImpl::SetAudioFormat(UINT nFormat) {
    if (TQ_FALSE(nFormat == FMT_MP3 || nFormat == FMT_OGG || nFormat == FMT_WMA || nFormat == FMT_AAC)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid type of audio format bitrate");
        return hr;
    }
    m_nAudioFormat = nFormat;
    return S_OK;
}

HRESULT KSettingsImpl::SetCBR(UINT nCBR) {
    // Only the six listed rates are accepted; 160, for example, is refused and the rate stays as
    // it was.
    if (TQ_FALSE(nCBR == 64 || nCBR == 96 || nCBR == 128 || nCBR == 192 || nCBR == 256 || nCBR == 320)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid value of constant bitrate");
        return hr;
    }
    m_nCBR = nCBR;
    return S_OK;
}

HRESULT KSettingsImpl::SetVBR(UINT nVBRMin, UINT nVBRMax) {
    // Both bounds must be listed rates, and the maximum may not be below the minimum. A minimum of
    // 128 with a maximum of 64 passes this test but fails the next, while equal bounds pass. A
    // refusal leaves both fields unchanged.
    if (TQ_FALSE(nVBRMin == 64 || nVBRMin == 96 || nVBRMin == 128 || nVBRMin == 192 || nVBRMin == 256 ||
                 nVBRMin == 320) ||
        TQ_FALSE(nVBRMax == 64 || nVBRMax == 96 || nVBRMax == 128 || nVBRMax == 192 || nVBRMax == 256 ||
                 nVBRMax == 320)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid value of variable bitrate");
        return hr;
    }
    if (TQ_FALSE(nVBRMax >= nVBRMin)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid values of variable bitrate");
        return hr;
    }
    m_nVBRMin = nVBRMin;
    m_nVBRMax = nVBRMax;
    return S_OK;
}

HRESULT KSettingsImpl::SetBitrateType(UINT nBitrateType) {
    if (TQ_FALSE(nBitrateType == BT_CBR || nBitrateType == BT_VBR)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid type of bitrate");
        return hr;
    }
    m_nBitrateType = nBitrateType;
    return S_OK;
}

HRESULT KSettingsImpl::SetRemindUpdatePeriod(ULONG dwPeriod) {
    // The day count is a signed number: one that would be negative is no
    // period, and must not turn into a date thousands of years ahead.
    const int32_t days = static_cast<int32_t>(dwPeriod);
    // Example: 0xFFFFFFFF becomes -1 and is refused. A period of 0 is accepted and makes today's
    // local midnight the due time, which has already passed.
    if (TQ_FALSE(days >= 0)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid period of update reminder");
        return hr;
    }
    // In 64 bits, so that no day count wraps into the past.
    std::time_t due = static_cast<std::time_t>(plat::UnixTimeNow() + static_cast<int64_t>(days) * 86400);
    std::tm local{};
    if (!localtime_r(&due, &local)) {
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT(EC_INTERNAL, E_FAIL, u"Invalid period of update reminder");
        return E_FAIL;
    }
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // daylight saving time as the system decides
    // mktime normalises the fields and gives midnight in local time, so the reminder falls due at
    // the start of the chosen day rather than at the current time of day.
    std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) {
        TQ_TRACE_HR("E_INVALIDARG");
        TQ_REPORT(EC_INTERNAL, E_INVALIDARG, u"Invalid period of update reminder");
        return E_INVALIDARG;
    }
    // This is the value RemindUpdateStatus compares with UnixTimeNow.
    m_cUpdateRemind = static_cast<int64_t>(midnight);
    return S_OK;
}

HRESULT KSettingsImpl::SetCacheDir(BSTR bstrDir) {
    TQ_CHECK_POINTER(bstrDir);
    std::u16string dir = plat::BstrToU16(bstrDir);
    // An empty or relative folder would put the cache beside the working
    // folder, which is wherever the service happened to be started: the
    // recordings would be looked for somewhere else after the next start.
    if (TQ_FALSE(!dir.empty() && dir.front() == plat::kPathSeparator)) {
        HRESULT hr = Refused();
        TQ_REPORT(EC_INTERNAL, hr, u"Invalid cache folder");
        return hr;
    }
    // Stored with a trailing separator so that file names can be appended directly; the folder is
    // neither created nor checked for existence here.
    m_strCacheDir = plat::WithTrailingSeparator(dir);
    return S_OK;
}

HRESULT KSettingsImpl::SetAudioDevice(BSTR bstrDevice) {
    TQ_CHECK_POINTER(bstrDevice);
    // Any string, empty included, is taken as the device name; it is not matched against the
    // devices present.
    m_strAudioDevice = plat::BstrToU16(bstrDevice);
    return S_OK;
}

HRESULT KSettingsImpl::SetCaptureDevice(BSTR bstrDevice) {
    TQ_CHECK_POINTER(bstrDevice);
    m_strCaptureDevice = plat::BstrToU16(bstrDevice);
    return S_OK;
}

// Returns 1 only when the second reminder flag is set and the due time stored by
// SetRemindUpdatePeriod has come. The first reminder flag plays no part here.
LONG KSettingsImpl::RemindUpdateStatus() const {
    return (m_bUpdateRemind2 && plat::UnixTimeNow() >= m_cUpdateRemind) ? 1 : 0;
}
