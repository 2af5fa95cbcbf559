/*
 * A wrapper between the code under test and the real settings object. Each setter builds a
 * "Name(args)" text, passes it to Log, and forwards to the inner object only when Log answers
 * exactly S_OK. Most getters forward at once, without logging. Log appends to the shared CallLog
 * and then looks up the failure registered under the part of the text before '('. The failure map
 * has no lock, unlike the one in FakeService.
 */
#pragma once
// The service's settings with every setter logged (into the fake service's
// call log, so that settings and controller calls share one order) before it
// reaches the real settings object. A setter made to fail answers without
// storing; SaveSettings and LoadSettings are only logged, never touch a file.
#include <map>
#include <string>

#include "ipc/QXServiceLib.h"
#include "ipc/tests/support/CallLog.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

namespace parvanetest {

// inner is held through a ComPtr, but log is a plain pointer, so the log must outlive this object.
// When that log is FakeService's own, Calls() returns settings and controller calls interleaved.
class LoggingSettings final : public plat::ComObject<LoggingSettings, ISettings> {
public:
    LoggingSettings(ISettings* inner, ipctest::CallLog* log) : m_inner(inner), m_log(log) {}

    // Calls of method (its name) answer hr from now on. Of the getters only
    // GetRemindUpdateStatus and GetStickRadio can fail, and they are not logged.
    void Fail(const std::string& method, HRESULT hr) { m_failures[method] = hr; }

    // Both answer only what Log returns, so Fail("SaveSettings", hr) makes a save report hr while
    // nothing else happens.
    HRESULT SaveSettings() override { return Log("SaveSettings"); }
    HRESULT LoadSettings() override { return Log("LoadSettings"); }
    // Getters are neither logged nor failable, so reading back shows what the forwarded setters
    // stored. A setter that was failed leaves the earlier value in place.
    HRESULT GetAudioFormat(UINT* pFormat) override { return m_inner->GetAudioFormat(pFormat); }
    HRESULT SetAudioFormat(UINT nFormat) override {
        HRESULT hr = Log(std::string("SetAudioFormat(") + Text(nFormat) + ")");
        // The test is hr != S_OK, not FAILED. A success code such as S_FALSE set through Fail is
        // therefore returned without storing. Fail(method, S_OK) leaves an entry that lets calls
        // through, so it works as clearing the failure.
        return hr != S_OK ? hr : m_inner->SetAudioFormat(nFormat);
    }
    HRESULT SetCBR(UINT nCBR) override {
        HRESULT hr = Log(std::string("SetCBR(") + Text(nCBR) + ")");
        return hr != S_OK ? hr : m_inner->SetCBR(nCBR);
    }
    HRESULT GetCBR(UINT* pCBR) override { return m_inner->GetCBR(pCBR); }
    HRESULT SetVBR(UINT nVBRMin, UINT nVBRMax) override {
        // Both bounds are logged in order, e.g. "SetVBR(96,192)". When the call is failed, neither
        // bound is stored.
        HRESULT hr = Log(std::string("SetVBR(") + Text(nVBRMin) + "," + Text(nVBRMax) + ")");
        return hr != S_OK ? hr : m_inner->SetVBR(nVBRMin, nVBRMax);
    }
    HRESULT GetVBR(UINT* pVBRMin, UINT* pVBRMax) override { return m_inner->GetVBR(pVBRMin, pVBRMax); }
    HRESULT GetBitrateType(UINT* pBitrateType) override { return m_inner->GetBitrateType(pBitrateType); }
    HRESULT SetBitrateType(UINT nBitrateType) override {
        HRESULT hr = Log(std::string("SetBitrateType(") + Text(nBitrateType) + ")");
        return hr != S_OK ? hr : m_inner->SetBitrateType(nBitrateType);
    }
    HRESULT GetLowVolumeStartEndState(LONG* pbYes) override { return m_inner->GetLowVolumeStartEndState(pbYes); }
    HRESULT SetLowVolumeStartEndState(LONG bYes) override {
        // LONG flags are logged as decimal, e.g. "SetLowVolumeStartEndState(1)". The value is
        // logged as given, even when it is neither 0 nor 1.
        HRESULT hr = Log(std::string("SetLowVolumeStartEndState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetLowVolumeStartEndState(bYes);
    }
    HRESULT GetDeleteSilenceStartEndState(LONG* pbYes) override { return m_inner->GetDeleteSilenceStartEndState(pbYes); }
    HRESULT SetDeleteSilenceStartEndState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetDeleteSilenceStartEndState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetDeleteSilenceStartEndState(bYes);
    }
    HRESULT GetDropCacheOnExitState(LONG* pbYes) override { return m_inner->GetDropCacheOnExitState(pbYes); }
    HRESULT SetDropCacheOnExitState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetDropCacheOnExitState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetDropCacheOnExitState(bYes);
    }
    HRESULT GetAutoSplitSongsState(LONG* pbYes) override { return m_inner->GetAutoSplitSongsState(pbYes); }
    HRESULT SetAutoSplitSongsState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetAutoSplitSongsState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetAutoSplitSongsState(bYes);
    }
    HRESULT GetInterceptAudioAlwaysState(LONG* pbYes) override { return m_inner->GetInterceptAudioAlwaysState(pbYes); }
    HRESULT SetInterceptAudioAlwaysState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetInterceptAudioAlwaysState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetInterceptAudioAlwaysState(bYes);
    }
    HRESULT SetPlayLiveRecDeviceState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetPlayLiveRecDeviceState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetPlayLiveRecDeviceState(bYes);
    }
    HRESULT GetPlayLiveRecDeviceState(LONG* pbYes) override { return m_inner->GetPlayLiveRecDeviceState(pbYes); }
    HRESULT SetWriteFromPlayDeviceState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetWriteFromPlayDeviceState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetWriteFromPlayDeviceState(bYes);
    }
    HRESULT GetWriteFromPlayDeviceState(LONG* pbYes) override { return m_inner->GetWriteFromPlayDeviceState(pbYes); }
    HRESULT SetWriteFromRecordDeviceState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetWriteFromRecordDeviceState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetWriteFromRecordDeviceState(bYes);
    }
    HRESULT GetWriteFromRecordDeviceState(LONG* pbYes) override { return m_inner->GetWriteFromRecordDeviceState(pbYes); }
    HRESULT SetWriteSilenceState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetWriteSilenceState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetWriteSilenceState(bYes);
    }
    HRESULT GetWriteSilenceState(LONG* pbYes) override { return m_inner->GetWriteSilenceState(pbYes); }
    HRESULT GetShowPlaylistState(LONG* pbYes) override { return m_inner->GetShowPlaylistState(pbYes); }
    HRESULT SetShowPlaylistState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetShowPlaylistState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetShowPlaylistState(bYes);
    }
    HRESULT GetAlwaysOnTopState(LONG* pbYes) override { return m_inner->GetAlwaysOnTopState(pbYes); }
    HRESULT SetAlwaysOnTopState(LONG bYes) override {
        HRESULT hr = Log(std::string("SetAlwaysOnTopState(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetAlwaysOnTopState(bYes);
    }
    HRESULT GetCacheDir(BSTR* pstrDir) override { return m_inner->GetCacheDir(pstrDir); }
    HRESULT SetCacheDir(BSTR bstrDir) override {
        // A BSTR argument is logged as its UTF-8 text, so the log shows the directory string that
        // was passed in.
        HRESULT hr = Log(std::string("SetCacheDir(") + Text(bstrDir) + ")");
        return hr != S_OK ? hr : m_inner->SetCacheDir(bstrDir);
    }
    HRESULT GetCacheSize(ULONG* pdwSize) override { return m_inner->GetCacheSize(pdwSize); }
    HRESULT SetCacheSize(ULONG dwSize) override {
        // The size is logged as an unsigned decimal, e.g. "SetCacheSize(1024)", before any failure
        // check. A failed call still appears in the log.
        HRESULT hr = Log(std::string("SetCacheSize(") + Text(dwSize) + ")");
        return hr != S_OK ? hr : m_inner->SetCacheSize(dwSize);
    }
    HRESULT GetAudioDevice(BSTR* pstrDevice) override { return m_inner->GetAudioDevice(pstrDevice); }
    HRESULT SetAudioDevice(BSTR bstrDevice) override {
        HRESULT hr = Log(std::string("SetAudioDevice(") + Text(bstrDevice) + ")");
        return hr != S_OK ? hr : m_inner->SetAudioDevice(bstrDevice);
    }
    HRESULT GetCaptureDevice(BSTR* pstrDevice) override { return m_inner->GetCaptureDevice(pstrDevice); }
    HRESULT SetCaptureDevice(BSTR bstrDevice) override {
        HRESULT hr = Log(std::string("SetCaptureDevice(") + Text(bstrDevice) + ")");
        return hr != S_OK ? hr : m_inner->SetCaptureDevice(bstrDevice);
    }
    HRESULT SetRemindUpdateStatus(LONG bYes) override {
        // This setter is logged like the others, but its getter below is not.
        HRESULT hr = Log(std::string("SetRemindUpdateStatus(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetRemindUpdateStatus(bYes);
    }
    HRESULT GetRemindUpdateStatus(LONG* pbYes) override {
        auto it = m_failures.find("GetRemindUpdateStatus");
        // The getter writes no log entry. An entry set to S_OK counts as no failure and falls
        // through to the inner object. A failing entry returns without touching pbYes.
        return it != m_failures.end() && it->second != S_OK ? it->second : m_inner->GetRemindUpdateStatus(pbYes);
    }
    HRESULT SetRemindUpdatePeriod(ULONG dwPeriod) override {
        HRESULT hr = Log(std::string("SetRemindUpdatePeriod(") + Text(dwPeriod) + ")");
        return hr != S_OK ? hr : m_inner->SetRemindUpdatePeriod(dwPeriod);
    }
    HRESULT GetRegistered(LONG* pbYes) override { return m_inner->GetRegistered(pbYes); }
    HRESULT SetRegistered(LONG bYes) override {
        HRESULT hr = Log(std::string("SetRegistered(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetRegistered(bYes);
    }
    HRESULT GetMaxSongLength(UINT* pnMaxSongLength) override { return m_inner->GetMaxSongLength(pnMaxSongLength); }
    HRESULT SetMaxSongLength(UINT nMaxSongLength) override {
        HRESULT hr = Log(std::string("SetMaxSongLength(") + Text(nMaxSongLength) + ")");
        return hr != S_OK ? hr : m_inner->SetMaxSongLength(nMaxSongLength);
    }
    HRESULT GetMainRect(LONG* pnLeft, LONG* pnTop, LONG* pnRight, LONG* pnBottom) override { return m_inner->GetMainRect(pnLeft, pnTop, pnRight, pnBottom); }
    HRESULT SetMainRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) override {
        // The four coordinates are logged in the order left, top, right, bottom, e.g.
        // "SetMainRect(0,0,640,480)". Each rect setter logs the same way.
        HRESULT hr = Log(std::string("SetMainRect(") + Text(nLeft) + "," + Text(nTop) + "," + Text(nRight) + "," + Text(nBottom) + ")");
        return hr != S_OK ? hr : m_inner->SetMainRect(nLeft, nTop, nRight, nBottom);
    }
    HRESULT GetOpenMain(LONG* pbYes) override { return m_inner->GetOpenMain(pbYes); }
    HRESULT SetOpenMain(LONG bYes) override {
        HRESULT hr = Log(std::string("SetOpenMain(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetOpenMain(bYes);
    }
    HRESULT GetRadioRect(LONG* pnLeft, LONG* pnTop, LONG* pnRight, LONG* pnBottom) override { return m_inner->GetRadioRect(pnLeft, pnTop, pnRight, pnBottom); }
    HRESULT SetRadioRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) override {
        HRESULT hr = Log(std::string("SetRadioRect(") + Text(nLeft) + "," + Text(nTop) + "," + Text(nRight) + "," + Text(nBottom) + ")");
        return hr != S_OK ? hr : m_inner->SetRadioRect(nLeft, nTop, nRight, nBottom);
    }
    HRESULT GetOpenRadio(LONG* pbYes) override { return m_inner->GetOpenRadio(pbYes); }
    HRESULT SetOpenRadio(LONG bYes) override {
        HRESULT hr = Log(std::string("SetOpenRadio(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetOpenRadio(bYes);
    }
    HRESULT GetStickRadio(LONG* pbYes) override {
        auto it = m_failures.find("GetStickRadio");
        // Same rule as GetRemindUpdateStatus. Failures for "GetStickRadio" and "SetStickRadio" are
        // separate entries, so failing one leaves the other working.
        return it != m_failures.end() && it->second != S_OK ? it->second : m_inner->GetStickRadio(pbYes);
    }
    HRESULT SetStickRadio(LONG bYes) override {
        HRESULT hr = Log(std::string("SetStickRadio(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetStickRadio(bYes);
    }
    HRESULT GetPlayListRect(LONG* pnLeft, LONG* pnTop, LONG* pnRight, LONG* pnBottom) override { return m_inner->GetPlayListRect(pnLeft, pnTop, pnRight, pnBottom); }
    HRESULT SetPlayListRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) override {
        HRESULT hr = Log(std::string("SetPlayListRect(") + Text(nLeft) + "," + Text(nTop) + "," + Text(nRight) + "," + Text(nBottom) + ")");
        return hr != S_OK ? hr : m_inner->SetPlayListRect(nLeft, nTop, nRight, nBottom);
    }
    HRESULT GetOpenPlayList(LONG* pbYes) override { return m_inner->GetOpenPlayList(pbYes); }
    HRESULT SetOpenPlayList(LONG bYes) override {
        HRESULT hr = Log(std::string("SetOpenPlayList(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetOpenPlayList(bYes);
    }
    HRESULT GetStickPlayList(LONG* pbYes) override { return m_inner->GetStickPlayList(pbYes); }
    HRESULT SetStickPlayList(LONG bYes) override {
        HRESULT hr = Log(std::string("SetStickPlayList(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetStickPlayList(bYes);
    }
    HRESULT GetOpenGuide(LONG* pbYes) override { return m_inner->GetOpenGuide(pbYes); }
    HRESULT SetOpenGuide(LONG bYes) override {
        HRESULT hr = Log(std::string("SetOpenGuide(") + Text(bYes) + ")");
        return hr != S_OK ? hr : m_inner->SetOpenGuide(bYes);
    }
private:
    // The overload follows the argument type: LONG for flags and coordinates, ULONG for sizes and
    // periods, BSTR for paths and device names.
    static std::string Text(LONG v) { return std::to_string(v); }
    static std::string Text(ULONG v) { return std::to_string(v); }
    static std::string Text(BSTR v) { return plat::BstrToUtf8(v); }
    HRESULT Log(const std::string& call) {
        // The call is logged before the failure lookup, so a failed setter still takes its place
        // in the shared call order.
        m_log->Add(call);
        // The key is the text before '(', e.g. "SetCBR" for "SetCBR(128)", which is the name that
        // Fail takes.
        auto it = m_failures.find(call.substr(0, call.find('(')));
        return it == m_failures.end() ? S_OK : it->second;
    }

    // Every getter and every setter that passes reads from or writes to this object.
    plat::ComPtr<ISettings> m_inner;
    ipctest::CallLog* m_log;
    // Entries are only added or overwritten, never removed. Log answers S_OK for a name with no
    // entry.
    std::map<std::string, HRESULT> m_failures;
};

}  // namespace parvanetest
