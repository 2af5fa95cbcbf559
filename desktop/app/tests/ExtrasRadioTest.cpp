// The web-radio window in a real web view against a local site, with a fake
// player; and the real player on a local stream.
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include "desktop/app/CRadioDlg.h"
#include "desktop/app/ExtrasText.h"
#include "desktop/app/KExtrasContext.h"
#include "desktop/app/KNet.h"
#include "desktop/app/KRadioPlayer.h"
#include "desktop/app/tests/support/LocalHttpServer.h"
#include "desktop/app/tests/support/ExtrasWindow.h"
#include "desktop/app/tests/support/LoggingSettings.h"
#include "desktop/app/tests/support/TestSeams.h"
#include "desktop/controls/KDialogFont.h"
#include "desktop/controls/KSkinManifest.h"
#include "desktop/controls/KSkinResources.h"
#include "desktop/controls/KWndSkin.h"
#include "platform/com/ComPtr.h"
#include "service/foundation/KSettings.h"

using namespace parvane;
using parvanetest::HttpAnswer;
using parvanetest::HttpReply;
using parvanetest::LocalHttpServer;

namespace {

// Ceiling in milliseconds for every wait in these tests: a page load, a script's answer, a player
// state or a server round trip. Polling waits return as soon as their condition holds, so the
// ceiling costs time only when a check fails.
constexpr int kWaitMs = 60000;

// Records each call as a string, in order, so tests can compare the exact sequence. Tests also
// call the inherited onPlayState and onOpenState directly, acting as the player reporting a state.
class FakePlayer final : public IRadioPlayer {
public:
    // The "source:" prefix lets LastSource pick source calls out of the list. An empty URL is
    // recorded as "source:" alone, which is how a silenced player shows up.
    void SetSource(const QUrl& url) override { calls << QStringLiteral("source:") + url.toString(); }
    void Play() override { calls << QStringLiteral("play"); }
    void Stop() override { calls << QStringLiteral("stop"); }
    QStringList calls;
    QString LastSource() const {
        for (qsizetype i = calls.size() - 1; i >= 0; --i)
            if (calls[i].startsWith(QLatin1String("source:"))) return calls[i].mid(7);
        return QStringLiteral("(none)");
    }
};

// Whether a web view can start here; why not, when it cannot.
bool WebEngineWorks(QString* why) {
    // Cached across the whole run: -1 means not yet probed, 1 means a page loaded and 0 means none
    // did. Only the first test that needs a web view pays for the probe.
    static int works = -1;
    static QString reason;
    if (works < 0) {
        // A bare page loading inline HTML needs no network, so a failure here points at the web
        // engine itself.
        QWebEnginePage page;
        bool done = false, ok = false;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool result) {
            done = true;
            ok = result;
        });
        page.setHtml(QStringLiteral("<p>probe</p>"));
        // qWaitFor returns false on time-out. A page that never reports counts as a failure even
        // if it would load later.
        const bool answered = QTest::qWaitFor([&] { return done; }, kWaitMs);
        works = answered && ok ? 1 : 0;
        // The reason is set only on failure; on success it stays empty and is never read.
        if (!works) reason = QStringLiteral("a web view cannot start here (no page loaded)");
    }
    *why = reason;
    return works == 1;
}

// This must be a macro, because QSKIP returns from the calling test function. The do/while(0)
// makes it a single statement after an if.
#define NEED_WEBENGINE()                            \
    do {                                            \
        QString why;                                \
        if (!WebEngineWorks(&why)) QSKIP(qPrintable(why)); \
    } while (0)

// Runs a script in the page and waits for its result.
QVariant Eval(CRadioDlg& radio, const QString& script) {
    // runJavaScript answers asynchronously. The callback stores the result and raises done, and
    // qWaitFor spins the event loop until then.
    QVariant result;
    bool done = false;
    radio.View()->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    // On time-out a visible "(no answer)" string comes back, so a comparison fails with a readable
    // value rather than an empty variant.
    if (!QTest::qWaitFor([&] { return done; }, kWaitMs)) return QStringLiteral("(no answer)");
    return result;
}

// The radio's smallest and first size: the main window's width, and the
// playlist's height less the main window's (skin bitmaps 510 and 511).
QSize PartSize() {
    // Only the main bitmap's width and the height difference matter; the list's width is unused.
    // For example, a main bitmap of 300x100 and a list of 320x400 give 300x300.
    const QSize main = KSkinManifest::BitmapSize(510), list = KSkinManifest::BitmapSize(511);
    return {main.width(), list.height() - main.height()};
}

// A server of one stream, on a thread of its own: a media backend may open
// the stream on the calling thread.
class StreamServer {
public:
    // The thread starts first so that m_home can move onto it. The blocking queued call runs the
    // lambda on that thread and waits for it, so the server is built there and m_base is set
    // before the constructor returns. The by-reference capture relies on that wait.
    StreamServer(const QByteArray& bytes, const QByteArray& type) {
        m_thread.start();
        m_home.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_home,
            [&] {
                // Every target gets the same 200 answer with the given content type. bytes and
                // type are copied into the handler because it outlives the constructor's
                // arguments.
                m_server = new LocalHttpServer([bytes, type](const QByteArray&, const QByteArray&) {
                    HttpReply r;
                    r.bytes = HttpAnswer(200, bytes, "Content-Type: " + type + "\r\n");
                    return r;
                });
                // Base is read on the worker thread, inside the blocking call, so Base() needs no
                // further locking.
                m_base = m_server->Base();
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on the thread that made it, and the call waits for that. Only then is
    // the thread stopped, and wait() makes sure it has ended before the members go.
    ~StreamServer() {
        QMetaObject::invokeMethod(&m_home, [&] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString Base() const { return m_base; }

private:
    // The worker thread that owns the server.
    QThread m_thread;
    // A plain object whose thread affinity gives invokeMethod a target on the worker thread.
    QObject m_home;
    // Created and deleted only on m_thread, through blocking calls.
    LocalHttpServer* m_server = nullptr;
    // Copied out once at construction, so reading it needs no call onto the worker thread.
    QString m_base;
};

// Builds a listen page with the element ids the window reads. playList holds the stream address as
// text, which is inserted raw, so "&amp;" in it reads as "&" once parsed. aPlay starts hidden and
// aStop shown. The two labels start as "-". OpenState_13 and PlayState_3 hold the texts that state
// numbers 13 and 3 copy into the labels.
QByteArray ListenPage(const QByteArray& stream) {
    return "<html><body><div id='playList'>" + stream +
           "</div><a id='aPlay' href='#aPlay' style='display:none'>play</a><a id='aStop' href='#aStop'>stop</a>"
           "<span id='labelOpenState'>-</span><span id='labelPlayState'>-</span>"
           "<span id='OpenState_13' style='display:none'>Open</span>"
           "<span id='PlayState_3' style='display:none'>Playing <b>now</b></span>"
           "<a id='station' href='/vantorly/radio.php'>back</a></body></html>";
}

// A radio window's world: the seams it asks and the site it loads from.
struct World {
    // Declared before context so that it exists before the context points at it, and it lives as
    // long as the context does.
    parvanetest::FakePrompter prompter;
    KExtrasContext context;
    explicit World(const QString& site) {
        context.prompter = &prompter;
        // An empty site string is also allowed; several tests use it to get a window with no site.
        context.site = KSite::FromBase(site);
    }
};

struct Site {
    // Read by the handler at request time, through its captured this. The fake player never opens
    // this address, so it needs no live server behind it.
    QByteArray stream = "http://127.0.0.1:1/live.mp3?a=1&amp;b=2";
    // Three routes: radio.php answers with a station list holding one link, "go", to
    // radiolisten.php; radiolisten.php answers with ListenPage; anything else gets a 404. The
    // server is declared after stream, so stream is set before any request can arrive.
    LocalHttpServer server{[this](const QByteArray& target, const QByteArray&) {
                               HttpReply r;
                               if (target.startsWith("/vantorly/radio.php"))
                                   r.bytes = HttpAnswer(200, "<html><body><a id='go' href='/vantorly/radiolisten.php?s=1'>"
                                                             "station</a></body></html>",
                                                        "Content-Type: text/html\r\n");
                               else if (target.startsWith("/vantorly/radiolisten.php"))
                                   r.bytes = HttpAnswer(200, ListenPage(stream), "Content-Type: text/html\r\n");
                               else
                                   r.bytes = HttpAnswer(404, "missing", "Content-Type: text/html\r\n");
                               return r;
                           },
                           60};
};

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class ExtrasRadioTest : public QObject {
    Q_OBJECT
private slots:
    void stateNumbers();
    void streamAddresses_data();
    void streamAddresses();
    void listenPageFeedsThePlayer();
    void refusedServerAndTryAgain();
    void noSiteShowsTheErrorPage();
    void redirectsCountAsOneNavigation();
    void redirectOffTheWebShowsTheErrorPage_data();
    void redirectOffTheWebShowsTheErrorPage();
    void slowOrDownloadedListShowsTheErrorPage_data();
    void slowOrDownloadedListShowsTheErrorPage();
    void playClickedWhileThePageLoads();
    void pageDialogsDoNotHoldTheProgram();
    void linkOffTheWebKeepsThePage_data();
    void linkOffTheWebKeepsThePage();
    void aPageThatAsksBeforeLeavingIsLeft();
    void gluesBelowTheMainWindow();
    void aDaemonThatDoesNotAnswerIsNotAskedForThePlace();
    void templateFontAndExtraPart();
    void realPlayerPlaysALocalStream();
    void textStreamIsNoPlaying();
};

// The play number depends on both the player state and the media status: playing and buffered
// gives 3, while playing but stalled gives 6. The open number depends on the status alone.
void ExtrasRadioTest::stateNumbers() {
    QCOMPARE(PlayStateNumber(QMediaPlayer::StoppedState, QMediaPlayer::NoMedia), 1);
    QCOMPARE(PlayStateNumber(QMediaPlayer::PausedState, QMediaPlayer::BufferedMedia), 2);
    QCOMPARE(PlayStateNumber(QMediaPlayer::PlayingState, QMediaPlayer::BufferedMedia), 3);
    QCOMPARE(PlayStateNumber(QMediaPlayer::PlayingState, QMediaPlayer::StalledMedia), 6);
    QCOMPARE(PlayStateNumber(QMediaPlayer::StoppedState, QMediaPlayer::EndOfMedia), 8);
    QCOMPARE(PlayStateNumber(QMediaPlayer::StoppedState, QMediaPlayer::LoadingMedia), 9);
    QCOMPARE(PlayStateNumber(QMediaPlayer::StoppedState, QMediaPlayer::LoadedMedia), 10);
    QCOMPARE(OpenStateNumber(QMediaPlayer::NoMedia), 0);
    QCOMPARE(OpenStateNumber(QMediaPlayer::LoadingMedia), 12);
    QCOMPARE(OpenStateNumber(QMediaPlayer::BufferedMedia), 13);
    QCOMPARE(OpenStateNumber(QMediaPlayer::InvalidMedia), 0);
    // A stream that cannot be played never reads as playing.
    for (auto state : {QMediaPlayer::PlayingState, QMediaPlayer::PausedState, QMediaPlayer::StoppedState})
        QCOMPARE(PlayStateNumber(state, QMediaPlayer::InvalidMedia), 0);
}

void ExtrasRadioTest::streamAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::newRow("http") << " http://radio.example/live.mp3?a=1&b=2 \n" << "http://radio.example/live.mp3?a=1&b=2";
    QTest::newRow("https") << "https://radio.example/s" << "https://radio.example/s";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("relative") << "/live.mp3" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("2048 characters") << "http://r.example/" + QString(2048 - 17, QLatin1Char('a'))
                                     << "http://r.example/" + QString(2048 - 17, QLatin1Char('a'));
    QTest::newRow("2049 characters") << "http://r.example/" + QString(2049 - 17, QLatin1Char('a')) << "";
}

void ExtrasRadioTest::streamAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, url);
    // A rejected address comes back as an empty QUrl, whose toString() is "", which is what the
    // rejected rows expect.
    QCOMPARE(CRadioDlg::StreamUrl(text).toString(), url);
}

void ExtrasRadioTest::listenPageFeedsThePlayer() {
    NEED_WEBENGINE();
    Site site;
    World world(site.server.Base());
    const KExtrasContext& context = world.context;
    // The raw pointer is taken before ownership moves into the window, so the test can read the
    // calls. The player lives as long as radio.
    auto owned = std::make_unique<FakePlayer>();
    FakePlayer* player = owned.get();
    CRadioDlg radio(context, std::move(owned));
    // Counts the server's recorded requests under /vantorly/, so requests for any other path do
    // not count.
    auto pages = [&] {
        int n = 0;
        for (const QByteArray& t : site.server.targets) n += t.startsWith("/vantorly/") ? 1 : 0;
        return n;
    };
    QCOMPARE(pages(), 0);  // nothing before the first show
    radio.show();
    // Three conditions: the remote page is showing rather than the local error page, no navigation
    // is pending, and the page's bridge is ready.
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.Pending() == 0 && radio.BridgeReady(), kWaitMs);
    QCOMPARE(pages(), 1);
    // An empty string, not "(none)": the last SetSource had an empty URL.
    QCOMPARE(player->LastSource(), QString());  // the station list silences the player
    // To a listen page: the stream is the element's text, "&amp;" read as "&".
    Eval(radio, QStringLiteral("document.getElementById('go').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(player->LastSource(), QStringLiteral("http://127.0.0.1:1/live.mp3?a=1&b=2"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(radio.BridgeReady(), kWaitMs);
    QVERIFY(radio.PageAddress().toString().contains(QLatin1String("radiolisten.php")));
    // Saved to prove that the stop and play clicks below reach no server.
    const int requests = pages();
    // Stop and play are caught before they navigate, and switch the links.
    player->calls.clear();
    Eval(radio, QStringLiteral("document.getElementById('aStop').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(player->calls, QStringList{QStringLiteral("stop")}, kWaitMs);
    // The polling macro reruns Eval each time until the display style matches.
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.getElementById('aStop').style.display")).toString(),
                              QStringLiteral("none"), kWaitMs);
    QCOMPARE(Eval(radio, QStringLiteral("document.getElementById('aPlay').style.display")).toString(),
             QStringLiteral("block"));
    Eval(radio, QStringLiteral("document.getElementById('aPlay').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(player->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("play")}), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.getElementById('aPlay').style.display")).toString(),
                              QStringLiteral("none"), kWaitMs);
    // No new request: the two clicks were taken in the window and never navigated.
    QCOMPARE(pages(), requests);
    QCOMPARE(radio.Pending(), 0);
    // The player's states fill the labels from the page's own elements.
    player->onPlayState(3);
    player->onOpenState(13);
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.getElementById('labelPlayState').innerHTML")).toString(),
                              QStringLiteral("Playing <b>now</b>"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.getElementById('labelOpenState').innerHTML")).toString(),
                              QStringLiteral("Open"), kWaitMs);
    // A state the page has no element for leaves the label alone.
    player->onPlayState(9);
    QTest::qWait(200);
    QCOMPARE(Eval(radio, QStringLiteral("document.getElementById('labelPlayState').innerHTML")).toString(),
             QStringLiteral("Playing <b>now</b>"));
    // Back to the station list: the player is silenced.
    Eval(radio, QStringLiteral("document.getElementById('station').click()"));
    // The station link leads back to radio.php, and arriving there sets an empty source.
    QTRY_COMPARE_WITH_TIMEOUT(player->LastSource(), QString(), kWaitMs);
    // A second show does not reload.
    const int reloads = radio.Reloads();
    radio.hide();
    radio.show();
    QTest::qWait(100);
    QCOMPARE(radio.Reloads(), reloads);
}

void ExtrasRadioTest::refusedServerAndTryAgain() {
    NEED_WEBENGINE();
    // A port that refuses connections, so the first load fails at once.
    const quint16 port = parvanetest::RefusedPort();
    World world(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const KExtrasContext& context = world.context;
    CRadioDlg radio(context, std::make_unique<FakePlayer>());
    radio.show();
    // "TryAgain" is matched in the page's HTML, where it appears as the link's href.
    QTRY_VERIFY_WITH_TIMEOUT(radio.IsLocalPage() && radio.Pending() == 0 && radio.BridgeReady() &&
                                 Eval(radio, QStringLiteral("document.body.innerHTML")).toString().contains(
                                     QLatin1String("TryAgain")),
                             kWaitMs);
    const int number = radio.LocalPageNumber();
    // A single attempt: the window does not retry by itself after the failure.
    QCOMPARE(radio.Reloads(), 1);
    // Offline, the error page stays: no reload by itself.
    QTest::qWait(300);
    QCOMPARE(radio.Reloads(), 1);
    // "Try again" loads the same address again.
    Eval(radio, QStringLiteral("document.querySelector('a[href=\"#TryAgain\"]').click()"));
    // The click makes a second attempt at the same address, checked just below.
    QTRY_COMPARE_WITH_TIMEOUT(radio.Reloads(), 2, kWaitMs);
    QCOMPARE(radio.PageAddress().toString(), QStringLiteral("http://127.0.0.1:%1/vantorly/radio.php").arg(port));
    // The error page shown after the retry must carry a number more than one above the first
    // one's.
    QTRY_VERIFY_WITH_TIMEOUT(radio.IsLocalPage() && radio.Pending() == 0 && radio.LocalPageNumber() > number + 1,
                             kWaitMs);
}

void ExtrasRadioTest::noSiteShowsTheErrorPage() {
    NEED_WEBENGINE();
    // An empty site: the window shows its local error page with no request made.
    World world{QString()};
    const KExtrasContext& context = world.context;
    CRadioDlg radio(context, std::make_unique<FakePlayer>());
    radio.show();
    QTRY_VERIFY_WITH_TIMEOUT(
        Eval(radio, QStringLiteral("document.body.innerHTML")).toString().contains(QLatin1String("Try again")), kWaitMs);
    QVERIFY(radio.IsLocalPage());
    QCOMPARE(radio.Pending(), 0);
}

void ExtrasRadioTest::redirectsCountAsOneNavigation() {
    NEED_WEBENGINE();
    // The station list after two redirects; then a link into a redirect loop.
    LocalHttpServer server(
        [](const QByteArray& target, const QByteArray&) {
            HttpReply r;
            if (target == "/vantorly/radio.php") {
                r.bytes = HttpAnswer(302, "", "Location: /a\r\n");
            } else if (target == "/a") {
                r.bytes = HttpAnswer(302, "", "Location: /b\r\n");
            } else if (target == "/b") {
                r.bytes = HttpAnswer(200, "<html><body><a id='loop' href='/loop0'>loop</a></body></html>",
                                     "Content-Type: text/html\r\n");
            } else {
                const int n = target.mid(5).toInt();
                r.bytes = HttpAnswer(302, "", "Location: /loop" + QByteArray::number(n + 1) + "\r\n");
            }
            return r;
        },
        200);
    World world(server.Base());
    CRadioDlg radio(world.context, std::make_unique<FakePlayer>());
    radio.show();
    // Ending on /b with the remote page shown means the two redirects were followed as one
    // navigation.
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.BridgeReady() && radio.PageAddress().path() == "/b",
                             kWaitMs);
    // The page's script may stand before its load is reported finished.
    QTRY_COMPARE_WITH_TIMEOUT(radio.Pending(), 0, kWaitMs);
    Eval(radio, QStringLiteral("document.getElementById('loop').click()"));
    // The endless redirect must end in the local error page once the web engine gives up.
    QTRY_VERIFY_WITH_TIMEOUT(radio.IsLocalPage() && Eval(radio, QStringLiteral("document.body.innerHTML"))
                                                        .toString()
                                                        .contains(QLatin1String("TryAgain")),
                             kWaitMs);
    // More than five requests recorded, so the loop was followed past /b several times.
    QVERIFY(server.targets.size() > 5);  // the loop was followed for a while
    QTRY_COMPARE_WITH_TIMEOUT(radio.Pending(), 0, kWaitMs);
}

void ExtrasRadioTest::redirectOffTheWebShowsTheErrorPage_data() {
    // Locations outside http and https, each sent as the target of a redirect.
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/live.m3u");
    QTest::newRow("a scheme of another program") << QByteArray("tonquil-test-app://play?x=1");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
}

void ExtrasRadioTest::redirectOffTheWebShowsTheErrorPage() {
    NEED_WEBENGINE();
    // A station whose address the server sends off the web: the click fails,
    // and the window says so, as for any failed load.
    QFETCH(QByteArray, location);
    // location is captured by reference; the QFETCH variable lives for the whole test function.
    LocalHttpServer server([&](const QByteArray& target, const QByteArray&) {
        HttpReply r;
        if (target == "/away")
            r.bytes = HttpAnswer(302, "", "Location: " + location + "\r\n");
        else
            r.bytes = HttpAnswer(200, "<html><body><a id='go' href='/away'>station</a></body></html>",
                                 "Content-Type: text/html\r\n");
        return r;
    });
    World world(server.Base());
    auto owned = std::make_unique<FakePlayer>();
    FakePlayer* player = owned.get();
    CRadioDlg radio(world.context, std::move(owned));
    radio.show();
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.Pending() == 0 && radio.BridgeReady(), kWaitMs);
    // Cleared so that LastSource reflects only what the click caused.
    player->calls.clear();
    Eval(radio, QStringLiteral("document.getElementById('go').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(radio.IsLocalPage() && Eval(radio, QStringLiteral("document.body.innerHTML"))
                                                        .toString()
                                                        .contains(QLatin1String("TryAgain")),
                             kWaitMs);
    QCOMPARE(radio.Pending(), 0);
    // The failed station click left the player with an empty source.
    QCOMPARE(player->LastSource(), QString());
    // "Try again" retries the station's own address.
    QCOMPARE(radio.PageAddress().path(), QStringLiteral("/away"));
    // Exactly one request for /away: the failure did not lead to a retry by itself.
    QCOMPARE(server.targets.count("/away"), 1);
}

void ExtrasRadioTest::slowOrDownloadedListShowsTheErrorPage_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("drip");
    // The head declares a Content-Length of 60 but sends only "<html><body>", so the rest has to
    // come slowly from drip. The second row is a complete answer marked as an attachment, which
    // the view would download rather than show.
    QTest::newRow("one byte a second") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                     "Content-Length: 60\r\n\r\n<html><body>")
                                       << QByteArray("<p>stations, slowly ...................</p>");
    QTest::newRow("a download") << HttpAnswer(200, QByteArray(20000, 'x'),
                                             "Content-Type: application/octet-stream\r\n"
                                             "Content-Disposition: attachment; filename=list.bin\r\n")
                                << QByteArray();
}

void ExtrasRadioTest::slowOrDownloadedListShowsTheErrorPage() {
    NEED_WEBENGINE();
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, drip);
    LocalHttpServer server([&](const QByteArray&, const QByteArray&) {
        HttpReply r;
        // The whole head goes at once; then the drip bytes follow with dripMs between them.
        r.bytes = head;
        r.drip = drip;
        r.dripMs = 1000;
        return r;
    });
    World world(server.Base());
    // Both limits are lowered to 3000 ms so that the slow list fails within seconds. The scope
    // guard restores the defaults even when a check returns early.
    KNet::Instance().SetLimits(3000, 3000);
    auto restore = qScopeGuard([] { KNet::Instance().SetLimits(KNet::kRequestMs, KNet::kConnectMs); });
    CRadioDlg radio(world.context, std::make_unique<FakePlayer>());
    radio.show();
    QTRY_VERIFY_WITH_TIMEOUT(radio.IsLocalPage() && radio.BridgeReady() &&
                                 Eval(radio, QStringLiteral("document.body.innerHTML"))
                                     .toString()
                                     .contains(QLatin1String("TryAgain")),
                             kWaitMs);
    QCOMPARE(radio.Pending(), 0);
    // One request only: the window does not retry after the time-out or the download.
    QCOMPARE(server.targets.size(), 1);
}

void ExtrasRadioTest::playClickedWhileThePageLoads() {
    NEED_WEBENGINE();
    // The page clicks its play link at once, long before it has finished
    // loading (a script of it comes slowly).
    LocalHttpServer server([](const QByteArray& target, const QByteArray&) {
        HttpReply r;
        // The script declares four bytes and drips "//ok" one byte every 500 ms, so the page keeps
        // loading for about two seconds after its inline script has clicked play.
        if (target.startsWith("/slow.js")) {
            r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 4\r\n\r\n";
            r.drip = "//ok";
            r.dripMs = 500;
        } else {
            r.bytes = HttpAnswer(200,
                                 "<html><body><a id='aPlay' href='#aPlay'>play</a><a id='aStop' href='#aStop'>stop</a>"
                                 "<script>document.getElementById('aPlay').click()</script>"
                                 "<script src='/slow.js'></script></body></html>",
                                 "Content-Type: text/html\r\n");
        }
        return r;
    });
    World world(server.Base());
    auto owned = std::make_unique<FakePlayer>();
    FakePlayer* player = owned.get();
    CRadioDlg radio(world.context, std::move(owned));
    radio.show();
    // The play call arrives while the script is still loading.
    QTRY_VERIFY_WITH_TIMEOUT(player->calls.contains(QStringLiteral("play")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.Pending() == 0, kWaitMs);
    // The click went no further than the window: the page stayed where it was.
    QCOMPARE(radio.View()->url().fragment(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.getElementById('aPlay').style.display")).toString(),
                              QStringLiteral("none"), kWaitMs);
}

void ExtrasRadioTest::pageDialogsDoNotHoldTheProgram() {
    NEED_WEBENGINE();
    // A page that asks for dialogs, again and again: none of them may stand
    // modal in front of the program, and the page's script goes on.
    LocalHttpServer server([](const QByteArray&, const QByteArray&) {
        HttpReply r;
        // Three rounds of alert, confirm and prompt, nine dialogs in all, before the title is set.
        // A title of "after" therefore proves the script ran past all of them.
        r.bytes = HttpAnswer(200,
                             "<html><body><script>for (var i = 0; i < 3; ++i) { alert('a' + i); confirm('c' + i);"
                             " prompt('p' + i, 'x'); } document.title = 'after';</script></body></html>",
                             "Content-Type: text/html\r\n");
        return r;
    });
    World world(server.Base());
    CRadioDlg radio(world.context, std::make_unique<FakePlayer>());
    QStringList dialogs;
    // Every 20 ms the timer rejects any visible message or input box and notes its class. A box
    // that does appear fails the comparison below instead of hanging the test.
    QTimer watch;  // closes (and notes) any message or input box that stands
    connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || (!qobject_cast<QMessageBox*>(w) && !qobject_cast<QInputDialog*>(w))) continue;
            dialogs << w->metaObject()->className();
            static_cast<QDialog*>(w)->reject();
        }
    });
    watch.start(20);
    radio.show();
    QTRY_COMPARE_WITH_TIMEOUT(radio.View()->title(), QStringLiteral("after"), kWaitMs);
    // An empty list: no box ever stood while the page ran.
    QCOMPARE(dialogs, QStringList());
    QVERIFY(!radio.IsLocalPage());
}

void ExtrasRadioTest::linkOffTheWebKeepsThePage_data() {
    // Link targets outside the web, each put into the page's single link.
    QTest::addColumn<QByteArray>("href");
    QTest::newRow("mailto") << QByteArray("mailto:studio@radio.example");
    QTest::newRow("a scheme of another program") << QByteArray("tonquil-test-app://play?x=1");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/live.m3u");
}

void ExtrasRadioTest::linkOffTheWebKeepsThePage() {
    NEED_WEBENGINE();
    // A link of the station page off the web goes nowhere: the view reports
    // it stopped, but nothing failed, so the page and its station stay.
    QFETCH(QByteArray, href);
    LocalHttpServer server([&](const QByteArray&, const QByteArray&) {
        HttpReply r;
        r.bytes = HttpAnswer(200, "<html><body><a id='go' href='" + href + "'>contact</a></body></html>",
                             "Content-Type: text/html\r\n");
        return r;
    });
    World world(server.Base());
    auto owned = std::make_unique<FakePlayer>();
    FakePlayer* player = owned.get();
    CRadioDlg radio(world.context, std::move(owned));
    radio.show();
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.Pending() == 0 && radio.BridgeReady(), kWaitMs);
    // Saved to show that no error page replaces the station page.
    const int localPage = radio.LocalPageNumber();
    player->calls.clear();
    // Connected after the window's own handler: it runs once the window has
    // taken the report.
    bool stopped = false;
    // Qt calls connected slots in the order they were connected. Passing radio as the context
    // object ends this connection if the window is destroyed first.
    connect(radio.View()->page(), &QWebEnginePage::loadingChanged, &radio, [&](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus && info.url() == QUrl(QString::fromUtf8(href)))
            stopped = true;
    });
    Eval(radio, QStringLiteral("document.getElementById('go').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(stopped, kWaitMs);
    // The stopped load did not bring up the error page, the player got no calls, and nothing is
    // left pending.
    QVERIFY(!radio.IsLocalPage());
    QCOMPARE(radio.LocalPageNumber(), localPage);
    QCOMPARE(player->calls, QStringList());
    QCOMPARE(radio.Pending(), 0);
}

void ExtrasRadioTest::aPageThatAsksBeforeLeavingIsLeft() {
    NEED_WEBENGINE();
    // A page that wants to be asked before it is left (it asks only after a
    // click of the user's own): its links still lead on, with no box shown.
    LocalHttpServer server([](const QByteArray& target, const QByteArray&) {
        HttpReply r;
        if (target == "/next")
            r.bytes = HttpAnswer(200, "<html><body>next</body></html>", "Content-Type: text/html\r\n");
        else
            r.bytes = HttpAnswer(200,
                                 "<html><body style='margin:0'><a id='go' href='/next' style='display:block;"
                                 "width:100%;height:300px'>go</a><script>window.addEventListener('beforeunload',"
                                 " function(e) { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });"
                                 "</script></body></html>",
                                 "Content-Type: text/html\r\n");
        return r;
    });
    World world(server.Base());
    CRadioDlg radio(world.context, std::make_unique<FakePlayer>());
    radio.show();
    QTRY_VERIFY_WITH_TIMEOUT(!radio.IsLocalPage() && radio.Pending() == 0 && radio.BridgeReady(), kWaitMs);
    // The focus proxy is the child widget of QWebEngineView that takes input events, so the
    // synthetic click goes to it.
    QWidget* input = radio.View()->focusProxy();
    QVERIFY(input);
    // A click that comes before the view takes input is clicked again.
    const auto leftFor = [&] { return radio.PageAddress().path() == QLatin1String("/next"); };
    // Clicks, then waits up to two seconds for /next, and repeats within kWaitMs. This covers
    // clicks that arrive before the view accepts input.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
            return QTest::qWaitFor(leftFor, 2000);
        },
        kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(Eval(radio, QStringLiteral("document.body.textContent")).toString(),
                              QStringLiteral("next"), kWaitMs);
    QVERIFY(!radio.IsLocalPage());
}

void ExtrasRadioTest::gluesBelowTheMainWindow() {
    NEED_WEBENGINE();
    World world{QString()};
    const KExtrasContext& context = world.context;
    CRadioDlg radio(context, std::make_unique<FakePlayer>());
    // QRect's right and bottom are the last pixels inside, left + width - 1 and top + height - 1,
    // which gives 399 and 299 here.
    const QRect main(100, 100, 300, 200);  // bottom 299, right 399
    // The top of 310 is 11 pixels below the bottom of 299, and the right of 409 is 10 from 399, so
    // the rect counts as near. A top of 320 (21 below) or right edges 30 apart do not.
    QVERIFY(radio.IsNearMain(QRect(150, 310, 260, 100), main));   // right 409, top 310
    QVERIFY(!radio.IsNearMain(QRect(150, 320, 260, 100), main));  // 20 below
    QVERIFY(!radio.IsNearMain(QRect(130, 300, 300, 100), main));  // right edges 30 apart
    QRect moved(150, 310, 260, 100);
    // A move keeps the size and shifts the rect. The top becomes 300, one below main's bottom, and
    // the right becomes 399, so the left becomes 399 - 259 = 140.
    radio.SnapTo(moved, main, true);
    QCOMPARE(moved, QRect(140, 300, 260, 100));
    QRect sized(150, 310, 260, 100);
    // A resize moves the top and right edges instead and keeps the left and bottom. The rect
    // becomes 250 wide (399 - 150 + 1) and 110 high (409 - 300 + 1).
    radio.SnapTo(sized, main, false);
    QCOMPARE(sized.topRight(), QPoint(399, 300));
    QCOMPARE(sized.bottomLeft(), QPoint(150, 409));
    // The place round trip through the settings; a place off the screen falls
    // back to the smallest window at the main window's left and bottom edges.
    plat::ComPtr<ISettings> settings(CreateSettingsObject());
    radio.setGeometry(QRect(20, 30, 300, 200));
    QCOMPARE(radio.StoreRect(settings.Get()), S_OK);
    radio.setGeometry(QRect(0, 0, 250, 150));
    QCOMPARE(radio.RestoreRect(settings.Get(), main, false), S_OK);
    QCOMPARE(radio.geometry(), QRect(20, 30, 300, 200));
    // A place off the screen: the restore falls back to main's left, 100, and to one below its
    // bottom, 300, at PartSize.
    QCOMPARE(settings->SetRadioRect(-500, -500, 10, 10), S_OK);
    QCOMPARE(radio.RestoreRect(settings.Get(), main, false), S_OK);
    QCOMPARE(radio.geometry().topLeft(), QPoint(100, 300));
    QCOMPARE(radio.geometry().size(), PartSize());
    // Closing the window asks the program to end; its Close button only hides it.
    int exits = 0, closes = 0;
    radio.onExitRequest = [&] { ++exits; };
    radio.onCloseRequest = [&] { ++closes; };
    radio.show();
    // close() returns false: the window refuses to close and asks for the program to end instead.
    QVERIFY(!radio.close());
    QCOMPARE(exits, 1);
    // The Close button's command reaches onCloseRequest and leaves the exit count unchanged.
    emit radio.CloseButton().command(1120);
    QCOMPARE(closes, 1);
    QCOMPARE(exits, 1);
}

void ExtrasRadioTest::aDaemonThatDoesNotAnswerIsNotAskedForThePlace() {
    // Through the program's own radio hook: while the daemon does not answer,
    // the radio opens and closes without asking it for its place or keeping
    // it there (each call would wait out its time-out). Once it answers again,
    // the window goes to its kept place when it next opens, and only then is
    // its place kept (the first place never overwrites the kept one).
    NEED_WEBENGINE();
    parvanetest::ExtrasWindow rig;
    parvanetest::FakeService* service = rig.service.Get();
    AppCore& core = *rig.core;
    CParvaneDlg& window = *rig.window;
    // Wraps the service's settings so that each call is logged into service->log and can be made
    // to fail. The window is handed this wrapper.
    plat::ComPtr<parvanetest::LoggingSettings> logging =
        parvanetest::LoggingSettings::CreateInstance(service->settings.Get(), &service->log);
    service->handedSettings = logging.Get();
    QVERIFY(window.Init());
    plat::ComPtr<ISettings> settings;
    QVERIFY(SUCCEEDED(core.controller.As(&settings)));
    const QRect stored(QPoint(40, 50), PartSize());
    // SetRadioRect takes right and bottom one past the last pixel, hence right() + 1 and bottom()
    // + 1.
    QCOMPARE(settings->SetRadioRect(stored.left(), stored.top(), stored.right() + 1, stored.bottom() + 1), S_OK);
    QCOMPARE(settings->SetStickRadio(FALSE), S_OK);
    // rfind(prefix, 0) == 0 is true only when c begins with prefix.
    auto called = [](const std::vector<std::string>& calls, const std::string& prefix) {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };

    // Blocking one call of the daemon makes the core report that it is not answering.
    service->Block("GetAvailableCommands");
    QTRY_VERIFY_WITH_TIMEOUT(core.NotAnswering(), 20000);
    // The result is dropped so that the list read below covers only the radio's open and close.
    service->Calls();
    // This command shows the radio when it is hidden and hides it when it is shown, as the checks
    // after each call confirm.
    window.Command(1011);
    // The visible CRadioDlg is found among the top-level widgets. QPointer turns null if that
    // window is deleted.
    QPointer<CRadioDlg> radio;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CRadioDlg*>(w); found && found->isVisible()) radio = found;
    QVERIFY(radio);
    // A geometry other than the stored one means the stored place was not read.
    QVERIFY2(radio->geometry() != stored, "the place was asked of a daemon that does not answer");
    window.Command(1011);
    QVERIFY(!radio->isVisible());
    const std::vector<std::string> silent = service->Calls();
    QVERIFY(!called(silent, "QueryInterface(ISettings)"));
    QVERIFY(!called(silent, "SetRadioRect("));

    service->Unblock();
    QTRY_VERIFY_WITH_TIMEOUT(!core.NotAnswering(), 20000);
    // A look at the place that the daemon does not answer counts as none.
    logging->Fail("GetStickRadio", RPC_E_DISCONNECTED);
    window.Command(1011);
    QVERIFY(radio->isVisible());
    QVERIFY(radio->geometry() != stored);
    window.Command(1011);
    QVERIFY(!called(service->Calls(), "SetRadioRect("));
    // With the failure cleared, the next open reads and uses the stored place.
    logging->Fail("GetStickRadio", S_OK);
    window.Command(1011);
    QVERIFY(radio->isVisible());
    QCOMPARE(radio->geometry(), stored);
    // Moved by (30, 20): left 70 and top 70, and the exclusive right and bottom grow to
    // stored.right() + 31 and stored.bottom() + 21.
    radio->setGeometry(stored.translated(30, 20));
    window.Command(1011);
    const std::string kept = "SetRadioRect(70,70," + std::to_string(stored.right() + 31) + "," +
                             std::to_string(stored.bottom() + 21) + ")";
    const std::vector<std::string> answering = service->Calls();
    QVERIFY2(std::find(answering.begin(), answering.end(), kept) != answering.end(), kept.c_str());
}

void ExtrasRadioTest::templateFontAndExtraPart() {
    NEED_WEBENGINE();
    World world{QString()};
    const KExtrasContext& context = world.context;
    CRadioDlg radio(context, std::make_unique<FakePlayer>());
    // "MS Shell Dlg" 8 at 96 dpi, and the window at the template's 147 x 91 units.
    QCOMPARE(radio.font().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(radio.font().pixelSize(), 11);
    const QSize base = KDialogFont::BaseUnits(radio.font());
    // It opens at the skin's size: the template's 147 x 91 units are smaller.
    QVERIFY(KDialogFont::ToPixels(QRect(0, 0, 147, 91), base).width() < PartSize().width());
    QCOMPARE(radio.size(), PartSize());
    QCOMPARE(radio.MinimumSkinSize(), PartSize());
    // Bitmap 495 takes the place of the hidden static 1122.
    const QRect place = KDialogFont::ToPixels(QRect(19, 6, 54, 7), base);
    QCOMPARE(radio.ExtraPartRect(), place);
    QVERIFY(FindDlgItem(&radio, CRadioDlg::kExtraPartMarkId));
    QVERIFY(!FindDlgItem(&radio, CRadioDlg::kExtraPartMarkId)->isVisibleTo(&radio));
    QCOMPARE(radio.ExtraPart().id, 495);
    radio.setGeometry(QRect(50, 50, 480, 200));
    radio.show();
    QVERIFY(QTest::qWaitForWindowExposed(&radio));
    const QImage img = radio.grab().toImage(), part = LoadSkinBitmap(495);
    // The part of the bitmap that falls inside place, which is the area compared pixel by pixel
    // below.
    const QRect drawn = QRect(place.topLeft(), part.size()).intersected(place);
    QVERIFY(drawn.width() > 10 && drawn.height() > 5);
    // The page fills the inside of the frame (parts 505, 504, 506 and 507), and
    // follows a change of size.
    for (const QSize size : {QSize(480, 200), QSize(560, 300)}) {
        radio.resize(size);
        QTRY_COMPARE(radio.size(), size);
        // Insets of 9 left, 9 right, 42 top and 37 bottom, less one on each axis. At 480x200 this
        // gives (9, 42, 461, 120), and at 560x300 it gives (9, 42, 541, 220).
        QCOMPARE(radio.View()->geometry(), QRect(9, 42, size.width() - 9 - 9 - 1, size.height() - 42 - 37 - 1));
    }
    // Compares RGB only; the mask drops alpha. The screen image is saved before failing so the
    // mismatch can be looked at.
    for (int y = drawn.top(); y <= drawn.bottom(); ++y)
        for (int x = drawn.left(); x <= drawn.right(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (part.pixel(QPoint(x, y) - place.topLeft()) & 0xFFFFFF)) {
                img.save(QDir::temp().filePath(QStringLiteral("radio-extra-part.png")));
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is not bitmap 495's").arg(x).arg(y)));
            }
}

void ExtrasRadioTest::realPlayerPlaysALocalStream() {
    {
        // Before its first station the player opens nothing and says nothing.
        KMediaRadioPlayer idle;
        QList<int> said;
        idle.onPlayState = idle.onOpenState = [&](int s) { said << s; };
        idle.Play();
        idle.Stop();
        idle.SetSource(QUrl());
        // Player() is null: calls made before the first source create no media player.
        QVERIFY(!idle.Player());
        QVERIFY(said.isEmpty());
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) QSKIP("ffmpeg is not installed to make the test stream");
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("tone.mp3"));
    QProcess make;
    // Makes a three-second 440 Hz sine MP3 at 64 kbit/s from ffmpeg's lavfi source.
    make.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-b:a"),
                        QStringLiteral("64k"), mp3});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    QFile file(mp3);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Served from its own thread so that a media backend that opens the stream on the calling
    // thread does not block this server.
    StreamServer stream(bytes, "audio/mpeg");
    const QString base = stream.Base();
    KMediaRadioPlayer player;
    QList<int> plays, opens;
    player.onPlayState = [&](int s) { plays << s; };
    player.onOpenState = [&](int s) { opens << s; };
    player.SetSource(QUrl(base + QStringLiteral("/live.mp3")));
    // Waits for play number 3 (playing) or any error. An error means the backend cannot play here,
    // and the test is skipped.
    QTRY_VERIFY_WITH_TIMEOUT(plays.contains(3) || player.Player()->error() != QMediaPlayer::NoError, kWaitMs);
    if (player.Player()->error() != QMediaPlayer::NoError)
        QSKIP(qPrintable(QStringLiteral("the media backend cannot play here: ") + player.Player()->errorString()));
    QVERIFY(opens.contains(13));
    player.Stop();
    // After Stop the last number is 1 (stopped, no media) or 10 (stopped, loaded), per
    // stateNumbers.
    QTRY_VERIFY_WITH_TIMEOUT(plays.last() == 1 || plays.last() == 10, kWaitMs);
    // An empty URL clears the media player's source.
    player.SetSource(QUrl());
    QCOMPARE(player.Player()->source(), QUrl());
}

void ExtrasRadioTest::textStreamIsNoPlaying() {
    // A "stream" that is a page of text: the player fails, and its state
    // reads so, not "playing".
    StreamServer text(QByteArray("this is no stream\n").repeated(200), "text/plain");
    KMediaRadioPlayer player;
    QList<int> plays;
    player.onPlayState = [&](int s) { plays << s; };
    player.SetSource(QUrl(text.Base() + QStringLiteral("/live.mp3")));
    QTRY_VERIFY_WITH_TIMEOUT(player.Player()->mediaStatus() == QMediaPlayer::InvalidMedia ||
                                 player.Player()->error() != QMediaPlayer::NoError,
                             kWaitMs);
    // Only failure through InvalidMedia is checked here. Any other failure of the backend skips
    // the test.
    if (player.Player()->mediaStatus() != QMediaPlayer::InvalidMedia)
        QSKIP(qPrintable(QStringLiteral("the media backend fails otherwise here: ") + player.Player()->errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!plays.isEmpty() && plays.last() == 0, kWaitMs);
    // The backend may pass through "playing" before it finds out; it ends failed.
    QCOMPARE(player.Player()->mediaStatus(), QMediaPlayer::InvalidMedia);
    // InvalidMedia maps to play number 0 in every player state, so the last report reads as not
    // playing.
    QCOMPARE(plays.last(), 0);
}

QTEST_MAIN(ExtrasRadioTest)
#include "ExtrasRadioTest.moc"
