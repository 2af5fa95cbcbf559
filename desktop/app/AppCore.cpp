/*
 * Keeps the program-wide judgement of whether the service answers, and turns failed calls into
 * messages for the user. Poll verdicts (PollFailed, PollOverdue, PollAnswered) and failed user
 * commands (ShowControllerErrors) set or clear one shared not-answering flag. Refuse reads that
 * flag before each command and announces the outage once, through outageNotice when it is set,
 * else through Notice. Commands that failed on the transport are collected in m_late and handed to
 * onAnsweringAgain when a later poll ends the outage. UpdateAndSaveSettings orders an update and a
 * save so that a refused update is still saved.
 */
#include "desktop/app/AppCore.h"

#include <utility>
#include <vector>

#include "desktop/app/Strings.h"
#include "platform/com/Variant.h"

namespace parvane {

bool IsTransportFailure(HRESULT hr) {
    // A call whose answer did not come in time comes back from the bus as a
    // failed call: the service may still carry it out later.
    return hr == RPC_E_SERVER_UNAVAILABLE || hr == RPC_E_DISCONNECTED || hr == RPC_E_CALL_FAILED ||
           hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

QString CallFailedText(const char* call, HRESULT hr) {
    // The code is cast through uint32_t so a failure code prints unsigned, padded to eight hex
    // digits: E_FAIL from "Play" gives "Play failed (0x80004005)".
    return QStringLiteral("%1 failed (0x%2)").arg(QString::fromUtf8(call)).arg(ulong(uint32_t(hr)), 8, 16, QLatin1Char('0'));
}

HRESULT UpdateAndSaveSettings(const std::function<HRESULT()>& update, ISettings* settings, const char** failedCall,
                              bool* saved) {
    *saved = false;
    // Any answer but S_OK is a failure.
    auto checked = [](HRESULT hr) { return hr == S_OK ? S_OK : FAILED(hr) ? hr : E_FAIL; };
    // A success code other than S_OK, such as S_FALSE, becomes E_FAIL here. Failure codes pass
    // through unchanged, so IsTransportFailure still recognises them.
    const HRESULT updated = checked(update());
    // Only a transport failure skips the save; *saved stays false.
    if (IsTransportFailure(updated)) {
        *failedCall = "UpdateSettings";
        return updated;
    }
    // This is reached after a successful update or one the service refused.
    const HRESULT stored = checked(settings->SaveSettings());
    if (FAILED(stored)) {
        *failedCall = "SaveSettings";
        return stored;
    }
    *saved = true;
    // When both calls succeed, *failedCall is left as the caller set it. A failed save takes
    // precedence over a refused update as the result.
    if (FAILED(updated)) *failedCall = "UpdateSettings";
    return updated;
}

void AppCore::Notice(QWidget* parent, const QString& text) {
    if (notice)
        notice(text);
    else
        prompter().Show(parent, text, Icon::Warning, Buttons::Ok);
}

bool AppCore::Refuse(QWidget* parent) {
    // A forced end refuses every command silently, without telling the user.
    if (forced) return true;
    if (!m_notAnswering) return false;
    // m_told makes the outage be said only once. EnterNotAnswering and PollAnswered reset it for
    // the next outage.
    if (!m_told) {
        m_told = true;
        if (outageNotice)
            outageNotice(true);
        else
            Notice(parent, QString::fromUtf8(kNotAnswering));
    }
    return true;
}

void AppCore::EnterNotAnswering(QWidget* parent) {
    // Repeated transport failures during one outage keep the first time stamp and the single
    // notice.
    if (m_notAnswering) return;
    m_notAnswering = true;
    // PollAnswered compares a poll's start time with this to ignore answers to polls sent before
    // the outage began.
    m_notAnsweringSince = std::chrono::steady_clock::now();
    m_told = false;
    // Called here so the user hears of the outage at once, not only at the next refused command.
    Refuse(parent);
}

void AppCore::PollFailed(const char* call, HRESULT hr) {
    if (IsTransportFailure(hr)) {
        EnterNotAnswering(nullptr);
        // Marked too, so a non-transport poll failure during the same outage is not shown on top
        // of it.
        m_pollOutage = true;
        return;
    }
    // A non-transport poll failure is shown once; later ones stay silent until a poll answers and
    // clears m_pollOutage.
    if (m_pollOutage) return;
    m_pollOutage = true;
    Notice(nullptr, CallFailedText(call, hr));
}

void AppCore::PollOverdue() { EnterNotAnswering(nullptr); }

void AppCore::PollAnswered(std::chrono::steady_clock::time_point started) {
    // A poll that began before the service was found not answering says
    // nothing about it now.
    if (m_notAnswering && started < m_notAnsweringSince) return;
    // Cleared even when there was no outage, so the next poll failure is reported again.
    m_pollOutage = false;
    if (!m_notAnswering) return;
    m_notAnswering = false;
    if (m_told && outageNotice) outageNotice(false);
    m_told = false;
    // The list is emptied before the callback runs, so calls that fail during the callback start a
    // new list.
    const QStringList late = std::exchange(m_late, {});
    // While forced, the late calls are dropped without a callback.
    if (onAnsweringAgain && !forced) onAnsweringAgain(late);
}

void AppCore::ShowControllerErrors(QWidget* parent, const char* call, HRESULT hr) {
    if (IsTransportFailure(hr)) {
        // A command that did not get through still waits in the service's
        // queue; a question (Get...) changes nothing there.
        const QString name = QString::fromUtf8(call);
        // Each command name is kept once: "Play" failing twice appears once in the list.
        if (!name.startsWith(QLatin1String("Get")) && !m_late.contains(name)) m_late << name;
        EnterNotAnswering(parent);
        return;
    }
    QStringList texts;
    // The service is asked for its own error texts only while a controller exists and the program
    // is not being forced to end.
    if (controller && !forced) {
        VARIANT errors;
        VariantInit(&errors);
        HRESULT got = controller->GetErrors(&errors);
        if (SUCCEEDED(got)) {
            std::vector<std::u16string> list;
            if (SUCCEEDED(plat::ReadStringArray(errors, &list)))
                for (const auto& text : list)
                    if (!text.empty()) texts << QString::fromStdU16String(text);
        } else if (IsTransportFailure(got)) {
            // GetErrors itself not getting through also starts the outage; the fallback text below
            // is still shown.
            EnterNotAnswering(parent);
        }
        // VariantInit above makes this clear valid even when GetErrors failed and filled nothing.
        VariantClear(&errors);
    }
    // Empty texts were skipped above, so a list of empty strings also falls back to the call and
    // its code.
    if (texts.isEmpty())
        texts << CallFailedText(call, hr);
    prompter().Show(parent, texts.join(QLatin1Char('\n')), Icon::Error, Buttons::Ok);
}

void AppCore::ShowInternalError(QWidget* parent) { prompter().Show(parent, Str(117), Icon::Error, Buttons::Ok); }

}  // namespace parvane
