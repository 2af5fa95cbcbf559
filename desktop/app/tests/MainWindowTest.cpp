// The main window against the in-memory service: start-up order, the poll's
// faces and displays, transport calls, events and notices, the cache-loading
// pause, the shutdown road, the watchdog and a service that stops answering.
#include <QAccessible>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "desktop/app/CParvaneDlg.h"
#include "desktop/app/CPlayListDlg.h"
#include "desktop/app/CUpdateDlg.h"
#include "desktop/app/KCacheLoadingProgress.h"
#include "desktop/app/KExtrasContext.h"
#include "desktop/app/Strings.h"
#include "desktop/controls/KButton.h"
#include "desktop/controls/KButtonSkin.h"
#include "desktop/controls/KScrollButtonSkin.h"
#include "desktop/app/tests/support/FakeService.h"
#include "desktop/app/tests/support/LoggingSettings.h"
#include "desktop/app/tests/support/TestSeams.h"
#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "service/foundation/KTimecode.h"

using namespace parvane;
using namespace parvanetest;

namespace {

// Builds a main window, CParvaneDlg, over a FakeService and checks what the window shows and which
// calls it makes to the service. Each test makes a Rig, which wires TestSeams and the service into
// an AppCore and a window, then starts the window with Init. The service's call log is read and
// emptied by Calls(), so a test first reads it to discard earlier calls, acts, and compares what
// follows. Prompts are answered from the prompter's queue, and hooks in Seams stand in for the
// sign-up, settings and update dialogs. A few tests check CheckMainRect, StripJump and the loading
// bar directly, with no window.
struct Rig {
    TestSeams t;
    // The fake service is shared by reference: the seams' link, the core and every test reach the
    // same instance.
    plat::ComPtr<FakeService> service{FakeService::CreateInstance()};
    std::unique_ptr<AppCore> core;
    std::unique_ptr<CParvaneDlg> window;
    // The window's end code as reported through onEnd; -1 means the window never ended, which the
    // shutdown rows use for the cases where the user stays.
    int ended = -1;

    explicit Rig(std::function<void(Seams&)> adjust = nullptr) {
        // Set before Make so the seams handed to the core already point at this service.
        t.link.controller = service.Get();
        Seams seams = t.Make();
        // A minute-long period keeps the watchdog from firing during an ordinary test; adjust runs
        // after this, so a test can still shorten it, as the watchdog test does with 20 ms.
        seams.watchdogPeriodMs = 60000;
        if (adjust) adjust(seams);
        core = std::make_unique<AppCore>(seams);
        // The core is given the controller directly as well; the watchdog test later checks that
        // this pointer is still the service after a forced end.
        core->controller = service.Get();
        window = std::make_unique<CParvaneDlg>(*core);
        window->onEnd = [this](int code) { ended = code; };
    }
    ~Rig() {
        // A test that failed while a call was held must not leave the poll
        // thread waiting for it (the window's end joins that thread).
        service->Unblock();
        if (window) window->Teardown();
    }
    // Starts the window and then empties the call log, so the first Calls() in a test holds only
    // what that test caused after start-up.
    bool Init() {
        bool ok = window->Init();
        service->Calls();
        return ok;
    }
    // Builds a snapshot as the poll would deliver it; percent is cast to BYTE, so values up to
    // 255, such as the 250 used below, pass through unchanged.
    Snapshot Snap(ULONG commands, ULONG state, int percent = 0) {
        Snapshot s;
        s.commands = commands;
        s.state = state;
        s.percent = BYTE(percent);
        return s;
    }
    KButtonSkin* B(int id) { return window->Button(id); }
    // The skin's bitmap index is the button's current face: in these tests 0 and 4 are the two
    // faces a toggle or transport button switches between.
    int Base(int id) { return B(id)->GetBitmapIndex(); }
    QString Tip(int id) { return B(id)->ToolTip().Text(); }
    // Indicators carry their lit state in a dynamic "state" property; a missing property reads as
    // 0.
    int State(int id) { return window->Indicator(id)->property("state").toInt(); }
    bool Has(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

}  // namespace

// Qt Test runs each private slot as a test, in the order declared here, and runs a slot that has a
// _data twin once for each row of that table.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Declared first so it runs before every other test; the rate mode is set through a static
    // call and stays in force for the later tests.
    void initTimeCodeMode() { KTimecode::SetRateMode(KTimecode::kHundredthsMode); }
    void firstPollSetsEveryFace_data();
    void firstPollSetsEveryFace();
    void fullnessAndButtonsFollowThePoll();
    void theTimerPollsOffTheGuiThread();
    void transportCalls_data();
    void transportCalls();
    void newRecordingAsksFirst();
    void sourceToggleWritesAndRefreshes();
    void storageWarnings();
    void cacheLoadingPausesThePoll();
    void shutdownRoad_data();
    void shutdownRoad();
    void failedDefaultDeviceLeavesNoWindow();
    void unreadableReminderEndsTheStart();
    void otherDefaultDeviceOffersTheProductDevice();
    void signUpWhileUnregistered();
    void watchdogLossEndsWithTwoWithoutCalls();
    void teardownGoesLiveThenPlays();
    void playlistChangesDuringTheStartReachTheList();
    void silentServiceRefusesCommandsButCloseAnswers();
    void clickReachesTheCommand();
    void pureArithmetic();
    void loadingBarRunsBackAndForth();
    void tabAndNamesFollowTheScreen();
};

void MainWindowTest::firstPollSetsEveryFace_data() {
    QTest::addColumn<uint>("commands");
    QTest::addColumn<uint>("state");
    QTest::addColumn<int>("playBase");
    QTest::addColumn<int>("recBase");
    QTest::addColumn<int>("live");
    QTest::addColumn<int>("rec");
    // Each row sets commands and state that are the opposite of the other rows, so the faces must
    // change whatever the previous row left behind: Pause among the commands gives play face 4,
    // and Stop gives record face 4.
    QTest::newRow("live, stopped") << uint(_ecPlay | _ecRec) << uint(_esLive | _esPlay | _esStop) << 0 << 0 << 0 << 0;
    QTest::newRow("replay, recording") << uint(_ecPause | _ecStop) << uint(_esReplay | _esPlay | _esRec) << 4 << 4 << 1 << 1;
    QTest::newRow("paused, recording") << uint(_ecPlay | _ecStop) << uint(_esReplay | _esPause | _esRec) << 0 << 4 << 1 << 1;
}

void MainWindowTest::firstPollSetsEveryFace() {
    QFETCH(uint, commands);
    QFETCH(uint, state);
    QFETCH(int, playBase);
    QFETCH(int, recBase);
    QFETCH(int, live);
    QFETCH(int, rec);
    Rig r;
    QVERIFY(r.Init());
    // Faces set to the opposite beforehand must still change on the first poll.
    r.window->ApplySnapshot(r.Snap(commands, state));
    QCOMPARE(r.Base(1001), playBase);
    // The tooltip follows the face: face 0 takes the first string of each pair, any other face
    // takes the second.
    QCOMPARE(r.Tip(1001), Str(playBase ? 108 : 107));
    QCOMPARE(r.Base(1000), recBase);
    QCOMPARE(r.Tip(1000), Str(recBase ? 110 : 109));
    QCOMPARE(r.State(1063), live);
    QCOMPARE(r.State(1065), rec);
}

void MainWindowTest::fullnessAndButtonsFollowThePoll() {
    Rig r;
    QVERIFY(r.Init());
    Snapshot s = r.Snap(_ecPlay | _ecSkip, _esLive | _esPlay | _esStop, 100);
    s.cacheFull = 1;
    s.play = 90000;
    s.startRead = 60000;
    s.record = 120000;
    r.window->ApplySnapshot(s);
    // A full cache with percent 100 still reads 99%, and the second snapshot below with 250 reads
    // the same, so the shown figure never goes past 99.
    QCOMPARE(r.window->DisplayText(1053), QStringLiteral("99%"));
    QCOMPARE(r.State(1066), 9);
    QCOMPARE(r.State(1064), 1);
    // No Back bit: both back buttons off; Skip bit: both skip buttons on.
    QVERIFY(!r.B(1008)->isEnabled() && !r.B(1006)->isEnabled());
    QVERIFY(r.B(1007)->isEnabled() && r.B(1005)->isEnabled());
    QVERIFY(!r.B(1004)->isEnabled());
    // The slider counts from the start of the cache: play 90000 minus startRead 60000 gives 30000,
    // while the position display shows the absolute play time, 90000 ms, as 00:01:30.
    QCOMPARE(r.window->Slider()->GetValue(), 30000);
    QCOMPARE(r.window->DisplayText(1051), QStringLiteral("00:01:30"));
    // Out-of-range answers: a record position before the start, a huge percentage.
    s.percent = 250;
    s.record = 10;
    s.play = 5;
    r.window->ApplySnapshot(s);
    QCOMPARE(r.window->DisplayText(1053), QStringLiteral("99%"));
    // With play at 5 and startRead at 60000 the play position lies before the cache's start; the
    // slider shows 0 rather than a wrapped value.
    QCOMPARE(r.window->Slider()->GetValue(), 0);
    // Past 2^32 ms of stream the positions wrap: a cache across the mark.
    s.startRead = 0xFFFFFFFFu - 29999;
    s.record = 30000;
    s.play = 10000;
    r.window->ApplySnapshot(s);
    // startRead is 2^32 - 30000, so the distance to play 10000 is 30000 + 10000 = 40000 once taken
    // modulo 2^32.
    QCOMPARE(r.window->Slider()->GetValue(), 40000);
}

// No snapshot is applied by hand here: the faces can only change through the timer's poll reading
// the service's commands and state, and QTRY keeps the event loop running for up to 20 s while it
// waits.
void MainWindowTest::theTimerPollsOffTheGuiThread() {
    Rig r;
    r.service->commands = _ecPause | _ecStop | _ecBack;
    r.service->state = _esReplay | _esPlay | _esRec;
    QVERIFY(r.Init());
    QTRY_COMPARE_WITH_TIMEOUT(r.Base(1001), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(r.State(1065), 1, 20000);
    // The back button is enabled because the service reports the Back command.
    QVERIFY(r.B(1008)->isEnabled());
}

void MainWindowTest::transportCalls_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<uint>("commands");
    QTest::addColumn<QString>("call");
    // The second argument of SetPlayPosition is 2 for every relative jump; the slider test below
    // expects 0 with an absolute position.
    QTest::newRow("back 5") << 1008 << uint(_ecBack) << "SetPlayPosition(-5000,2)";
    QTest::newRow("back 30") << 1006 << uint(_ecBack) << "SetPlayPosition(-30000,2)";
    QTest::newRow("skip 5") << 1007 << uint(_ecSkip) << "SetPlayPosition(5000,2)";
    QTest::newRow("skip 30") << 1005 << uint(_ecSkip) << "SetPlayPosition(30000,2)";
    QTest::newRow("live") << 1004 << uint(_ecLive) << "Live";
    QTest::newRow("play") << 1001 << uint(_ecPlay) << "Play";
    QTest::newRow("pause") << 1001 << uint(_ecPause) << "Pause";
    QTest::newRow("record") << 1000 << uint(_ecRec) << "Record";
    QTest::newRow("stop") << 1000 << uint(_ecStop) << "StopRecord";
}

void MainWindowTest::transportCalls() {
    QFETCH(int, button);
    QFETCH(uint, commands);
    QFETCH(QString, call);
    Rig r;
    QVERIFY(r.Init());
    // The snapshot enables only the command the button needs, so the button acts on it; with Play
    // or Pause, and Rec or Stop, the same button issues different calls depending on which bit is
    // present.
    r.window->ApplySnapshot(r.Snap(commands, _esLive));
    // Empties the log so the front entry afterwards is the call the command made.
    r.service->Calls();
    r.window->Command(button);
    auto calls = r.service->Calls();
    QVERIFY(!calls.empty());
    QCOMPARE(QString::fromStdString(calls.front()), call);
}

void MainWindowTest::newRecordingAsksFirst() {
    Rig r;
    QVERIFY(r.Init());
    // One No is queued: the first command asks and is refused, making no call; once the queue is
    // used up, the second command goes on to drop the cache.
    r.t.prompter.answers = {Answer::No};
    r.window->Command(1014);
    QVERIFY(r.service->Calls().empty());
    QCOMPARE(r.t.prompter.Texts().last(), Str(106));
    r.window->Command(1014);
    QVERIFY(r.service->Calls() == std::vector<std::string>{"DropCache(0)"});
}

void MainWindowTest::sourceToggleWritesAndRefreshes() {
    Rig r;
    r.service->settings->SetWriteFromPlayDeviceState(1);
    // Settings handed out by the service go through a logging wrapper, so settings calls made by
    // the window show up in the same call log as the controller's calls.
    r.service->handedSettings = LoggingSettings::CreateInstance(r.service->settings.Get(), &r.service->log);
    QVERIFY(r.Init());
    // The play-device state starts at 1, which shows as face 0 with the first tooltip of the pair;
    // the toggle writes 0 and the face and tooltip switch to 4 and the second string.
    QCOMPARE(r.Base(1107), 0);
    QCOMPARE(r.Tip(1107), Str(345));
    r.window->Command(1107);
    LONG state = 1;
    r.service->settings->GetWriteFromPlayDeviceState(&state);
    QCOMPARE(state, LONG(0));
    QVERIFY(r.Has(r.service->Calls(), "UpdateSettings"));
    QCOMPARE(r.Base(1107), 4);
    QCOMPARE(r.Tip(1107), Str(346));
    // The service cannot open the recording device: the choice is kept,
    // saved and shown, and the failure is said once.
    r.service->Fail("UpdateSettings", E_FAIL);
    // The errors list is what the service gives back when asked for its errors; the prompt below
    // shows this text, not a generic failure message.
    r.service->errors = {u"Capture device Microphone does not exist "};
    // Counts prompts so far so the check below proves that exactly one message was added.
    const int prompts = int(r.t.prompter.Texts().size());
    r.service->Calls();
    r.window->Command(1108);
    const std::vector<std::string> calls = r.service->Calls();
    QVERIFY(r.Has(calls, "SaveSettings"));
    r.service->settings->GetWriteFromRecordDeviceState(&state);
    QCOMPARE(state, LONG(1));
    QCOMPARE(r.Base(1108), 0);
    QCOMPARE(r.t.prompter.Texts().size(), prompts + 1);
    QCOMPARE(r.t.prompter.Texts().last(), QStringLiteral("Capture device Microphone does not exist "));
    // The update times out: nothing is saved, but the service holds the new
    // choice, and the toggle shows it.
    r.service->Fail("UpdateSettings", RPC_E_CALL_FAILED);
    r.service->Calls();
    r.window->Command(1107);
    QVERIFY(!r.Has(r.service->Calls(), "SaveSettings"));
    r.service->settings->GetWriteFromPlayDeviceState(&state);
    QCOMPARE(state, LONG(1));
    QCOMPARE(r.Base(1107), 0);
    QCOMPARE(r.Tip(1107), Str(345));
}

void MainWindowTest::storageWarnings() {
    Rig r;
    QVERIFY(r.Init());
    // The third value is the minutes left: 1 and 0 take the singular word and 2 the plural, as the
    // expected texts show.
    r.window->OnEvent({ControllerEvent::CacheAlmostFull, {}, 1});
    r.window->OnEvent({ControllerEvent::CacheAlmostFull, {}, 2});
    r.window->OnEvent({ControllerEvent::CacheAlmostFull, {}, 0});
    r.window->OnEvent({ControllerEvent::DiskAlmostFull, {}, 3});
    QStringList shown = r.window->notices().History();
    QCOMPARE(shown, (QStringList{QStringLiteral("The cache will get full in 1 minute"),
                                 QStringLiteral("The cache will get full in 2 minutes"),
                                 QStringLiteral("The cache will get full in 0 minute"),
                                 WarningText(143, 3)}));
    QVERIFY(shown.last().endsWith(QStringLiteral("3 minutes")));
    // Disk full: recording stops first, then the notice.
    r.window->OnEvent({ControllerEvent::DiskFull, {}, 0});
    QVERIFY(r.service->Calls() == std::vector<std::string>{"StopRecord"});
    QCOMPARE(r.window->notices().History().last(), Str(142));
    // A failed stop shows the failure, not the notice.
    r.service->Fail("StopRecord", E_FAIL);
    r.window->OnEvent({ControllerEvent::DiskFull, {}, 0});
    // Four almost-full notices plus the one disk-full notice make five; the failed stop adds none
    // and goes to the prompter instead.
    QCOMPARE(r.window->notices().History().size(), 5);
    QCOMPARE(r.t.prompter.Texts().last(), QStringLiteral("StopRecord failed (0x80004005)"));
    // At most five notices on screen.
    for (int i = 0; i < 7; ++i) r.window->OnEvent({ControllerEvent::DiskAlmostFull, {}, UINT(i)});
    QVERIFY(r.window->notices().Shown().size() <= 5);
}

void MainWindowTest::cacheLoadingPausesThePoll() {
    Rig r;
    QVERIFY(r.Init());
    r.window->OnEvent({ControllerEvent::CacheLoading, {}, 0});
    QVERIFY(!r.window->PollAllowed());
    QVERIFY(r.window->LoadingDialog() && r.window->LoadingDialog()->isVisible());
    // Escape does nothing to the loading window.
    QTest::keyClick(r.window->LoadingDialog(), Qt::Key_Escape);
    QVERIFY(r.window->LoadingDialog()->isVisible());
    // Waits for any poll already running to finish, so that the tick below can only start a new
    // one, which it must not do while loading.
    QTRY_VERIFY_WITH_TIMEOUT(!r.window->Poller()->InFlight(), 20000);
    r.service->Calls();
    r.window->PollTick();
    QVERIFY(!r.window->Poller()->InFlight());
    QVERIFY(r.service->Calls().empty());
    // A poll that was on its way when the loading began changes nothing shown.
    const QString position = r.window->DisplayText(1051);
    Snapshot late = r.Snap(_ecPlay | _ecSkip, _esLive | _esPlay | _esStop, 100);
    late.play = 90000;
    late.startRead = 60000;
    late.record = 120000;
    // Uses the same values as the test above, which would move the slider to 30000 and the display
    // to 00:01:30 if the snapshot were applied.
    r.window->ApplySnapshot(late);
    QCOMPARE(r.window->DisplayText(1051), position);
    QCOMPARE(r.window->Slider()->GetValue(), 0);
    // Loaded with size 0: polling again, no message.
    int prompts = int(r.t.prompter.prompts.size());
    r.window->OnEvent({ControllerEvent::CacheLoaded, {}, 0});
    QVERIFY(r.window->PollAllowed());
    QVERIFY(!r.window->LoadingDialog()->isVisible());
    QCOMPARE(int(r.t.prompter.prompts.size()), prompts);
    // A second load replaces the dialog; a size is announced.
    r.window->OnEvent({ControllerEvent::CacheLoading, {}, 0});
    // 3723450 ms is 1 h, 2 min, 3 s and 450 ms, which the message writes as 01:02:03:450; the
    // slider's range becomes that size.
    r.window->OnEvent({ControllerEvent::CacheLoaded, {}, 3723450});
    QCOMPARE(r.t.prompter.Texts().last(),
             QStringLiteral("Current cache size was increased to 01:02:03:450 due to loaded cache size"));
    QCOMPARE(r.window->Slider()->GetRange(), 3723450);
}

void MainWindowTest::shutdownRoad_data() {
    QTest::addColumn<bool>("recording");
    // Answers are consumed in the order the prompts appear during the shutdown.
    QTest::addColumn<QList<int>>("answers");  // 1 yes, 0 no, in prompt order
    QTest::addColumn<bool>("dropOnExit");
    QTest::addColumn<int>("ended");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("stallsDuring");  // the prompt (string id) while which the service stops answering
    // Set* entries are settings calls; shutdownRoad drops them before comparing, so they only
    // record the expected order for readers.
    QTest::newRow("plain exit") << false << QList<int>{1} << false << 0
                                << QStringList{"GetCurrentState", "SetMainRect", "SetPlayListRect", "SetOpenMain",
                                               "SetOpenRadio", "SetOpenPlayList", "SetStickRadio", "SetStickPlayList"}
                                << -1;
    // Answering No to the only question keeps the program running: no end code and no call beyond
    // reading the state.
    QTest::newRow("no to exit") << false << QList<int>{0} << false << -1 << QStringList{"GetCurrentState"} << -1;
    QTest::newRow("keep recording") << true << QList<int>{0} << false << -1 << QStringList{"GetCurrentState"} << -1;
    // While recording, the first question is whether to stop recording; Yes stops it, and No to
    // the second question then keeps the program open.
    QTest::newRow("stop, then stay") << true << QList<int>{1, 0} << false << -1
                                     << QStringList{"GetCurrentState", "StopRecord"} << -1;
    QTest::newRow("drop on exit") << false << QList<int>{1} << true << 0
                                  << QStringList{"GetCurrentState", "DropCache(0)", "SetMainRect", "SetPlayListRect",
                                                 "SetOpenMain", "SetOpenRadio", "SetOpenPlayList", "SetStickRadio",
                                                 "SetStickPlayList"} << -1;
    // The service stops answering while a question is open: nothing more is asked of it,
    // and the program leaves once the user says so.
    QTest::newRow("stalls while asked to stop recording")
        << true << QList<int>{1, 1} << false << 0 << QStringList{"GetCurrentState"} << 111;
    QTest::newRow("stalls while asked to leave") << false << QList<int>{1} << true << 0
                                                 << QStringList{"GetCurrentState"} << 113;
}

void MainWindowTest::shutdownRoad() {
    QFETCH(bool, recording);
    QFETCH(QList<int>, answers);
    QFETCH(bool, dropOnExit);
    QFETCH(int, ended);
    QFETCH(QStringList, calls);
    QFETCH(int, stallsDuring);
    Rig r;
    r.service->state = recording ? (_esLive | _esPlay | _esRec) : (_esLive | _esPlay | _esStop);
    r.service->settings->SetDropCacheOnExitState(dropOnExit);
    QVERIFY(r.Init());
    // Stopping the window's timers here keeps poll calls out of the log, so the comparison below
    // sees only the shutdown's own calls.
    r.window->Teardown();  // no poll between the steps
    r.service->Calls();
    for (int a : answers) r.t.prompter.answers.push_back(a ? Answer::Yes : Answer::No);
    if (stallsDuring >= 0)
        r.t.prompter.whileShown = [&](const QString& text) {
            if (text == Str(stallsDuring)) r.core->PollOverdue();
        };
    r.window->Shutdown();
    QCOMPARE(r.ended, ended);
    // The settings calls go to the real settings object: only the controller's are logged.
    QStringList got;
    for (const auto& c : r.service->Calls()) got << QString::fromStdString(c);
    QStringList controllerCalls;
    for (const QString& c : calls)
        if (!c.startsWith(QStringLiteral("Set"))) controllerCalls << c;
    QCOMPARE(got, controllerCalls);
    // Only a full, unstalled exit is checked for its saved state: the main window is stored as
    // open and the window is hidden.
    if (ended == 0 && stallsDuring < 0) {
        LONG open = 0;
        r.service->settings->GetOpenMain(&open);
        QCOMPARE(open, LONG(1));
        QVERIFY(!r.window->isVisible());
    }
}

void MainWindowTest::failedDefaultDeviceLeavesNoWindow() {
    Rig r;
    r.service->devices->defaultAnswer = E_FAIL;
    QVERIFY(!r.window->Init());
    // A failed default-device query ends the start with code 2 before any poller or event sink is
    // set up.
    QCOMPARE(r.ended, 2);
    QVERIFY(!r.window->isVisible());
    QVERIFY(r.window->Poller() == nullptr);
    QCOMPARE(r.t.prompter.Texts().last(), QStringLiteral("GetDefaultDevice failed (0x80004005)"));
    // No event sink is left registered with the service after the failed start.
    QCOMPARE(r.service->SinkCount(), size_t(0));
}

void MainWindowTest::unreadableReminderEndsTheStart() {
    // The update check at start, as the program hooks it, over settings whose
    // reminder cannot be read.
    KExtrasContext context;
    Rig r([&](Seams& seams) {
        // The hook captures the context by reference, so the context's members can still be filled
        // in after the Rig is built, as long as it happens before Init.
        seams.hooks.updateAtStart = [&context](QWidget* parent, ISettings* settings) {
            return CheckForUpdateAtStart(parent, settings, context);
        };
    });
    context.prompter = &r.t.prompter;
    context.site = KSite::FromBase(QString());
    context.showControllerErrors = [&r](QWidget* parent, const char* call, HRESULT hr) {
        r.core->ShowControllerErrors(parent, call, hr);
    };
    // The wrapper fails only the reminder read; replacing the service's settings makes the
    // start-up check read through it.
    auto failing = LoggingSettings::CreateInstance(r.service->settings.Get(), &r.service->log);
    failing->Fail("GetRemindUpdateStatus", E_ACCESSDENIED);
    r.service->settings = failing;
    r.service->errors = {u"The settings cannot be read"};
    QVERIFY(!r.window->Init());
    QCOMPARE(r.ended, 2);
    // The service's own errors are shown; nothing after the check runs.
    QCOMPARE(r.t.prompter.Texts(), QStringList{QStringLiteral("The settings cannot be read")});
    const auto calls = r.service->Calls();
    QVERIFY(r.Has(calls, "GetErrors"));
    // The start reads the start position only after the update check, so its absence shows that
    // the start stopped at the check.
    QVERIFY(!r.Has(calls, "GetStartReadPos"));
    QVERIFY(r.window->Poller() == nullptr);
    QCOMPARE(r.service->SinkCount(), size_t(0));
    QVERIFY(!r.window->isVisible());
}

void MainWindowTest::otherDefaultDeviceOffersTheProductDevice() {
    Rig r;
    // A default device other than the product's makes the start offer to switch it; the prompter's
    // default answer accepts, and the sound seam records the device made default.
    r.service->devices->defaultDevice = u"Speakers";
    QVERIFY(r.Init());
    QCOMPARE(r.t.prompter.Texts().first(), Str(150));
    QCOMPARE(r.t.sound.madeDefault, QStringList{QStringLiteral("Tonquil Audio")});
    Rig declined;
    declined.service->devices->defaultDevice = u"Speakers";
    declined.t.prompter.answers = {Answer::No};
    QVERIFY(declined.Init());
    QVERIFY(declined.t.sound.madeDefault.isEmpty());
    // The prompt speaks of this system's sound server, and says when the change did not work.
    QVERIFY(!Str(150).contains(QStringLiteral("Control Panel")));
    QCOMPARE(r.t.prompter.prompts.front().buttons, Buttons::YesNo);
    Rig refused;
    refused.service->devices->defaultDevice = u"Speakers";
    refused.t.sound.canMakeDefault = false;
    QVERIFY(refused.Init());
    // value(1) gives an empty string if there was no second prompt, so the comparison fails
    // instead of reading past the list.
    QCOMPARE(refused.t.prompter.Texts().value(1), QString::fromUtf8(kDefaultOutputFailed));
}

void MainWindowTest::signUpWhileUnregistered() {
    int shown = 0;
    QRect under;
    Rig r([&](Seams& s) {
        s.hooks.signUp = [&](QWidget* parent) {
            ++shown;
            // Records the parent's geometry when the form opens, to show that the main window was
            // already placed by then.
            under = parent->geometry();
            return true;
        };
    });
    r.service->settings->SetRegistered(0);
    QVERIFY(r.Init());
    QCOMPARE(shown, 1);
    // The form is centred on the main window, which already has its place
    // (centred on the screen at a first start), not the screen's corner.
    QSize screen(1024, 768);
    // Falls back to 1024×768 when no primary screen exists, so the expected rectangle can still be
    // computed.
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    // An empty saved rectangle is centred on the screen at the skin's size, as in pureArithmetic,
    // so the form's parent must already have that geometry.
    QCOMPARE(under, CheckMainRect(QRect(), screen, MainSkinSize()));
    LONG registered = 0;
    r.service->settings->GetRegistered(&registered);
    QCOMPARE(registered, LONG(1));
    Rig again([&](Seams& s) {
        s.hooks.signUp = [&](QWidget*) {
            ++shown;
            return true;
        };
    });
    again.service->settings->SetRegistered(1);
    QVERIFY(again.Init());
    // Already registered: the hook is not called, so the shared counter stays at 1.
    QCOMPARE(shown, 1);
}

void MainWindowTest::watchdogLossEndsWithTwoWithoutCalls() {
    Rig r([](Seams& s) { s.watchdogPeriodMs = 20; });
    QVERIFY(r.Init());
    // With a 20 ms period the watchdog soon notices that the link is gone and ends the program
    // with code 2, showing the loss message.
    r.t.link.gone = true;
    QTRY_COMPARE_WITH_TIMEOUT(r.ended, 2, 20000);
    QCOMPARE(r.t.prompter.Texts().last(), Str(344));
    QVERIFY(r.core->forced);
    QTRY_VERIFY_WITH_TIMEOUT(!r.window->Poller()->InFlight(), 20000);
    r.service->Calls();
    r.window->Teardown();
    r.window->Command(1001);
    // After the end and teardown, commands make no calls to the service.
    QVERIFY(r.service->Calls().empty());
    // The controller pointer is left as it was, not cleared or replaced, after the forced end.
    QCOMPARE(r.core->controller.Get(), static_cast<IAudioController*>(r.service.Get()));
}

void MainWindowTest::teardownGoesLiveThenPlays() {
    Rig r;
    QVERIFY(r.Init());
    // Init registers exactly one event sink with the service; teardown removes it.
    QCOMPARE(r.service->SinkCount(), size_t(1));
    r.window->Teardown();
    auto calls = r.service->Calls();
    QVERIFY(calls.size() >= 2);
    // The last two calls of a teardown are Live followed by Play.
    QCOMPARE(QString::fromStdString(calls[calls.size() - 2]), QStringLiteral("Live"));
    QCOMPARE(QString::fromStdString(calls.back()), QStringLiteral("Play"));
    QCOMPARE(r.service->SinkCount(), size_t(0));
    // Events after the end change nothing.
    r.service->Fire([](_IAudioControllerEvents* s) { s->DiskFull(); });
    // Processes any events that were queued, so a late reaction would appear in the log before it
    // is checked.
    QCoreApplication::processEvents();
    QVERIFY(r.service->Calls().empty());
}

void MainWindowTest::playlistChangesDuringTheStartReachTheList() {
    // The service goes on while the program starts: a song found and a song
    // cleaned up just after the list was read must show in the list.
    Rig r;
    const GUID dropped = r.service->AddSong(1000, 9000, u"Dropped");
    const GUID kept = r.service->AddSong(10000, 19000, u"Kept");
    GUID found = GUID_NULL;
    QThread* gui = QThread::currentThread();
    // Called on every service call; the guard below lets the changes run once, on the GUI thread,
    // and only once the list shows both rows.
    r.service->onCall = [&](const std::string&) {
        // Once, on the GUI thread, at the first call after the rows were read.
        CPlayListDlg* list = r.window->PlayList();
        if (QThread::currentThread() != gui || found != GUID_NULL || !list || list->List()->topLevelItemCount() != 2)
            return;
        r.service->playlist->Delete(dropped);
        const std::u16string droppedText = plat::GuidToString(dropped);
        // The deletion is announced by the song's GUID in text form, the same form the service's
        // events carry.
        r.service->Fire([&](_IAudioControllerEvents* s) { s->SongDeleted(plat::Bstr(droppedText)); });
        found = r.service->AddSong(20000, 29000, u"Found");
        const std::u16string foundText = plat::GuidToString(found);
        r.service->Fire([&](_IAudioControllerEvents* s) { s->SongDetected(plat::Bstr(foundText)); });
    };
    QVERIFY(r.Init());
    QVERIFY(found != GUID_NULL);
    CPlayListDlg* list = r.window->PlayList();
    // The events may reach the list later than the call, so the test waits until the found song is
    // listed and the dropped one is gone.
    QTRY_VERIFY_WITH_TIMEOUT(list->FindRowByGuid(found) >= 0 && list->FindRowByGuid(dropped) < 0, 10000);
    QCOMPARE(list->List()->topLevelItemCount(), 2);
    QCOMPARE(list->FindRowByGuid(kept), 0);
    // Kept stays first and Found is added after it, so the list ends with two rows again.
    QCOMPARE(list->List()->topLevelItem(1)->text(0), QStringLiteral("Found"));
}

void MainWindowTest::silentServiceRefusesCommandsButCloseAnswers() {
    // The settings sheet reads the service before it shows.
    int sheets = 0;
    Rig r([&sheets](Seams& s) { s.hooks.settings = [&sheets](QWidget*) { ++sheets; }; });
    QVERIFY(r.Init());
    r.window->Command(1013);
    QCOMPARE(sheets, 1);
    // Each poll now hangs on this call, so the core comes to see the service as not answering; the
    // notice about it is shown once.
    r.service->Block("GetAvailableCommands");
    QTRY_VERIFY_WITH_TIMEOUT(r.core->NotAnswering(), 20000);
    QCOMPARE(r.window->notices().History().count(QString::fromUtf8(kNotAnswering)), 1);
    r.service->Calls();
    r.window->Command(1004);
    r.window->Command(1008);
    r.window->Command(1013);
    // While the service is silent, commands, including opening the settings sheet, make no calls
    // and show no more notices.
    QVERIFY(r.service->Calls().empty());
    QCOMPARE(sheets, 1);
    QCOMPARE(r.window->notices().History().count(QString::fromUtf8(kNotAnswering)), 1);
    // Close still answers: one question, and out without asking the service.
    r.window->Shutdown();
    QCOMPARE(r.ended, 0);
    QCOMPARE(r.t.prompter.Texts().last(), Str(113));
    // The blocked poll is released before teardown; the teardown still does not go live, since
    // Live is absent from the log.
    r.service->Unblock();
    r.window->Teardown();
    auto calls = r.service->Calls();
    QVERIFY(std::find(calls.begin(), calls.end(), "Live") == calls.end());
}

void MainWindowTest::clickReachesTheCommand() {
    Rig r;
    QVERIFY(r.Init());
    r.window->show();
    r.window->ApplySnapshot(r.Snap(_ecLive, _esReplay));
    // The log is taken as it grows (the poll adds to it meanwhile).
    std::vector<std::string> seen;
    // Calls() empties the log, and the poll keeps adding to it meanwhile, so each check adds what
    // it read to seen before looking for the call.
    auto saw = [&](const std::string& call) {
        auto got = r.service->Calls();
        seen.insert(seen.end(), got.begin(), got.end());
        return r.Has(seen, call);
    };
    r.B(1004)->Click();
    QTRY_VERIFY_WITH_TIMEOUT(saw("Live"), 20000);
    // The slider's release asks for the jump.
    r.service->record = 100000;
    r.window->Slider()->MoveTo(0);
    QTRY_VERIFY_WITH_TIMEOUT(saw("SetPlayPosition(0,0)"), 20000);
}

void MainWindowTest::pureArithmetic() {
    const QSize skin(470, 190), screen(1280, 1024);
    // A rectangle that fits the screen keeps its position and takes the skin's size: (10, 20)
    // stays, and the size becomes 470×190.
    QCOMPARE(CheckMainRect(QRect(10, 20, 100, 100), screen, skin), QRect(10, 20, 470, 190));
    // Partly off screen, negative or empty: centred at the skin's size.
    const QRect centred(1280 / 2 - 235, 1024 / 2 - 95, 470, 190);
    // At x 1200 a width of 470 would reach 1670, past the 1280-pixel screen, so the window is
    // centred instead.
    QCOMPARE(CheckMainRect(QRect(1200, 20, 200, 100), screen, skin), centred);
    QCOMPARE(CheckMainRect(QRect(-5, 20, 100, 100), screen, skin), centred);
    QCOMPARE(CheckMainRect(QRect(), screen, skin), centred);
    QCOMPARE(CheckMainRect(QRect(-100000, -100000, 5, 5), screen, skin), centred);
    // The strip: 64-bit arithmetic, rounded up past half a pixel, clamped to the strip.
    QCOMPARE(StripJump(102, 3600000), LONGLONG(0));
    QCOMPARE(StripJump(437, 3600000), LONGLONG(3600000));
    // A full 32-bit length times 335 does not fit in 32 bits; the result is correct only with
    // 64-bit arithmetic.
    QCOMPARE(StripJump(437, 0xFFFFFFFFu), LONGLONG(0xFFFFFFFFu));
    // One pixel into the strip is 1000 × 1 / 335 = 2.98 ms, rounded up to 3 because the fraction
    // is over a half.
    QCOMPARE(StripJump(103, 1000), LONGLONG(3));  // 1000/335 = 2.98
    QCOMPARE(StripJump(50, 1000), LONGLONG(0));
}

void MainWindowTest::loadingBarRunsBackAndForth() {
    KCacheLoadingProgress dialog(nullptr);
    QList<int> seen;
    for (int i = 0; i < 14; ++i) {
        dialog.Step();
        seen << dialog.Position();
    }
    // The position climbs 1, 2, 3, holds 3 for one step, falls to 1, holds 1 again, and repeats
    // every six steps.
    QCOMPARE(seen, (QList<int>{1, 2, 3, 3, 2, 1, 1, 2, 3, 3, 2, 1, 1, 2}));
}

void MainWindowTest::tabAndNamesFollowTheScreen() {
    Rig r;
    QVERIFY(r.Init());
    r.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window.get()));
    // Tab goes the way the eye reads: the title bar's buttons, the slider,
    // then the buttons below from left to right.
    const std::vector<int> expected = {1077, 1076, 1075, 1081, 1006, 1008, 1001, 1007, 1005, 1000,
                                       1004, 1014, 1107, 1108, 1119, 1015, 1011, 1013, 1012};
    std::vector<int> order;
    QWidget* w = r.B(1077);
    // Walks the focus chain as Tab would, skipping widgets that take no tab focus or are hidden,
    // and records each object name as an id.
    for (size_t i = 0; i < expected.size(); ++i) {
        order.push_back(w->objectName().toInt());
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || w->isHidden());
    }
    QCOMPARE(order, expected);
    // After the last control, Tab returns to the first, so the chain closes on itself.
    QCOMPARE(w, static_cast<QWidget*>(r.B(1077)));
    // Each control stands left of the next one in its row, or in a lower row.
    for (size_t i = 1; i < expected.size(); ++i) {
        const QRect a = r.window->findChild<QWidget*>(QString::number(expected[i - 1]))->geometry();
        const QRect b = r.window->findChild<QWidget*>(QString::number(expected[i]))->geometry();
        // The next control is either lower (its top below the previous bottom) or further right
        // with its top no lower than the previous control's centre.
        QVERIFY2(b.top() > a.bottom() || (b.left() > a.right() && b.top() <= a.center().y()),
                 qPrintable(QStringLiteral("%1 after %2").arg(expected[i]).arg(expected[i - 1])));
    }
    // The displays are named for what they show; the figure is the value.
    for (auto [id, name] : {std::pair{1051, "Play position"}, {1052, "Cache used"}, {1053, "Cache used in per cent"}}) {
        QAccessibleInterface* d = QAccessible::queryAccessibleInterface(r.window->findChild<QWidget*>(QString::number(id)));
        QVERIFY(d);
        QCOMPARE(d->text(QAccessible::Name), QString::fromUtf8(name));
        // Each display's accessible value is its shown text, so a screen reader reads the same
        // figure as the screen shows.
        QCOMPARE(d->text(QAccessible::Value), r.window->DisplayText(id));
    }
}

// Supplies main, which creates the application object and runs every slot of MainWindowTest in
// turn.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
