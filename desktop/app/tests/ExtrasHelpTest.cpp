// The QuickStart prompt and F1 help.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/app/CGuideDlg.h"
#include "desktop/app/CSettingsSheet.h"
#include "desktop/app/CUpdateDlg.h"
#include "desktop/app/DefaultSeams.h"
#include "desktop/app/ExtrasText.h"
#include "desktop/app/KExtrasContext.h"
#include "desktop/app/KRegistrationDlg.h"
#include "desktop/app/Strings.h"
#include "desktop/app/tests/support/FakeService.h"
#include "desktop/app/tests/support/LoggingSettings.h"
#include "desktop/app/tests/support/LocalHttpServer.h"
#include "desktop/app/tests/support/TestSeams.h"

using namespace parvane;
using parvanetest::RecordingOpener;
using Calls = std::vector<std::string>;

class ExtrasHelpTest : public QObject {
    Q_OBJECT
private slots:
    void quickStartChoiceIsSaved();
    void quickStartYesOpensTheGuide();
    void f1OpensTheSameManualEverywhere();
    void missingManualIsSaid();
    void nothingToOpenWithIsSaid();
};

// Each toggle of the check box is expected to write the open-guide setting and save it at once:
// ticked stores 0 and unticked stores 1, giving one SetOpenGuide then one SaveSettings per toggle
// in the service's call list.
void ExtrasHelpTest::quickStartChoiceIsSaved() {
    plat::ComPtr<parvanetest::FakeService> service = parvanetest::FakeService::CreateInstance();
    // The logging settings object is given the service's settings and its log, and the call list
    // checked below is read back from the service, so both must come from the same service.
    plat::ComPtr<parvanetest::LoggingSettings> settings =
        parvanetest::LoggingSettings::CreateInstance(service->settings.Get(), &service->log);
    parvanetest::FakePrompter prompter;
    KExtrasContext context;
    context.prompter = &prompter;
    CGuideDlg dialog(settings.Get(), context);
    // Ticked, then "No": the prompt is off and saved; unticked again: on and saved.
    dialog.DoNotShowCheck()->setChecked(true);
    LONG open = 1;
    QCOMPARE(settings->GetOpenGuide(&open), S_OK);
    QCOMPARE(open, 0);
    dialog.DoNotShowCheck()->setChecked(false);
    QCOMPARE(settings->GetOpenGuide(&open), S_OK);
    QCOMPARE(open, 1);
    QCOMPARE(service->Calls(), (Calls{"SetOpenGuide(0)", "SaveSettings", "SetOpenGuide(1)", "SaveSettings"}));
    // A failing save shows the service's errors.
    std::vector<std::string> errors;
    // The error hook is set only after the two good saves, so the list can hold just the one
    // failing call.
    context.showControllerErrors = [&](QWidget*, const char* call, HRESULT) { errors.push_back(call); };
    // The next SaveSettings is made to fail with E_FAIL; ticking the box again must report exactly
    // that call by name.
    settings->Fail("SaveSettings", E_FAIL);
    dialog.DoNotShowCheck()->setChecked(true);
    QCOMPARE(errors, (std::vector<std::string>{"SaveSettings"}));
}

// OnYes is expected to join the site base and the quickstart path; the opener only records the
// URL, so port 9 on the local host is never contacted.
void ExtrasHelpTest::quickStartYesOpensTheGuide() {
    parvanetest::FakePrompter prompter;
    RecordingOpener opener;
    KExtrasContext context;
    context.prompter = &prompter;
    context.urls = &opener;
    context.site = KSite::FromBase(QStringLiteral("http://127.0.0.1:9"));
    {
        CGuideDlg dialog(nullptr, context);
        dialog.OnYes();
    }
    QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/en/products/parvane/quickstart.htm"))});
    // With no site, nothing is opened.
    context.site = KSite::FromBase(QString());
    CGuideDlg dialog(nullptr, context);
    dialog.OnYes();
    QCOMPARE(opener.opened.size(), 1);
    QCOMPARE(prompter.Texts(), QStringList{QString::fromUtf8(text::kCannotConnect)});
}

// F1 is caught by one filter on the whole application: top-level dialogs, child line edits and a
// plain widget with no help of its own all open the same local manual file.
void ExtrasHelpTest::f1OpensTheSameManualEverywhere() {
    QTemporaryDir dir;
    QFile manual(dir.filePath(QString::fromUtf8(text::kHelpFile)));
    QVERIFY(manual.open(QIODevice::WriteOnly));
    // The manual has to exist here; missingManualIsSaid shows that an absent file is reported
    // instead of opened.
    manual.write("<html></html>");
    manual.close();
    parvanetest::FakePrompter prompter;
    RecordingOpener opener;
    KExtrasContext context;
    context.prompter = &prompter;
    context.urls = &opener;
    context.helpFolder = dir.path();
    KHelpKeyFilter filter(context);
    qApp->installEventFilter(&filter);

    KSettingsModel model;
    CSettingsSheet sheet(model, context);
    CUpdateDlg update;
    KRegistrationDlg signUp(context);
    CGuideDlg guide(nullptr, context);
    QWidget plain;
    // Six targets and one recorded URL each: the size check only passes if every F1 press is
    // turned into exactly one open.
    QList<QWidget*> windows{&sheet, sheet.FolderEdit(), &update, signUp.NameEdit(), &guide, &plain};
    for (QWidget* w : windows) QTest::keyClick(w, Qt::Key_F1);
    qApp->removeEventFilter(&filter);
    QCOMPARE(opener.opened.size(), windows.size());
    for (const QUrl& url : opener.opened) QCOMPARE(url, QUrl::fromLocalFile(manual.fileName()));
    // Other keys pass.
    QTest::keyClick(signUp.NameEdit(), Qt::Key_A);
    QCOMPARE(signUp.NameEdit()->text(), QStringLiteral("a"));
}

// The help folder is an empty temporary directory, so the manual is absent: nothing is opened and
// one Error prompt names the folder.
void ExtrasHelpTest::missingManualIsSaid() {
    QTemporaryDir dir;
    parvanetest::FakePrompter prompter;
    RecordingOpener opener;
    KExtrasContext context;
    context.prompter = &prompter;
    context.urls = &opener;
    context.helpFolder = dir.path();
    ShowHelpFile(nullptr, context);
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(prompter.prompts.size(), size_t(1));
    QVERIFY(prompter.prompts[0].text.contains(dir.path()));
    QCOMPARE(prompter.prompts[0].icon, Icon::Error);
}

void ExtrasHelpTest::nothingToOpenWithIsSaid() {
    // Without a browser or launcher (none on the path), the manual and the
    // maker's pages are not opened silently: the user learns where they are.
    const QByteArray path = qgetenv("PATH");
    // An empty PATH leaves DesktopUrlOpener no program to run; PATH is restored before the
    // comparisons because a failing QCOMPARE returns from the function and would leave it empty
    // for later tests.
    qputenv("PATH", "");
    parvanetest::FakePrompter prompter;
    DesktopUrlOpener opener(&prompter);
    const QString manual = QStringLiteral("/opt/tonquil/qxmanual.html");
    const QString page = QStringLiteral("https://tonquil.invalid/vantorly/quickstart.php");
    opener.Open(QUrl::fromLocalFile(manual));
    opener.Open(QUrl(page));
    qputenv("PATH", path);
    // Each message is its text with the file path or the page address put in place of %1, in the
    // order of the two Open calls.
    QCOMPARE(prompter.Texts(), (QStringList{QString::fromUtf8(kFileNotOpened).arg(manual),
                                            QString::fromUtf8(kPageNotOpened).arg(page)}));
}

QTEST_MAIN(ExtrasHelpTest)
#include "ExtrasHelpTest.moc"
