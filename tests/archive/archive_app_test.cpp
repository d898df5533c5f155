// The archive server's windows under Qt's offscreen platform, and the
// command-line tool tolvane-db. Every process gets its own settings and data
// folders, so the user's settings are never touched.
#include "archive_test_support.h"
#include "einstallg.h"
#include "einstserv.h"
#include "tolvane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// The real factory, with its disconnects written to the log.
class LoggingFactory : public ForwardingFactory {
public:
    LoggingFactory(std::unique_ptr<Factory> inner, QStringList &log)
        : ForwardingFactory(*inner), inner_(std::move(inner)), log_(log)
    {
    }
    bool connect(const QString &text) override
    {
        nameSpace_ = text.section(QLatin1Char(':'), -1);
        return ForwardingFactory::connect(text);
    }
    void disconnect() override
    {
        log_ << QStringLiteral("disconnect ") + nameSpace_;
        ForwardingFactory::disconnect();
    }

private:
    std::unique_ptr<Factory> inner_;  // owned here, passed to by the base
    QStringList &log_;
    QString nameSpace_;
};

void ClearSettings()
{
    QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
    settings.clear();
}

bool HasSetting(const char *key)
{
    QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
    return settings.contains(QStringLiteral("Server/") + QLatin1String(key));
}

void SetSetting(const char *key, const QString &value)
{
    QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
    settings.setValue(QStringLiteral("Server/") + QLatin1String(key), value);
}

QString Setting(const char *key)
{
    QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
    return settings.value(QStringLiteral("Server/") + QLatin1String(key)).toString();
}

// Runs the check on the modal window once it is open, then closes it.
void WhenModalOpens(std::function<void(QWidget *)> check)
{
    auto *poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, check] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 200)
            return;
        poll->stop();
        poll->deleteLater();
        check(modal);
        if (modal)
            modal->close();
    });
    poll->start(10);
}

void Press(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        ClearSettings();
    }

    // Settings for a running server on SQLite in the scratch folder.
    void UseWorkingSettings()
    {
        SetSetting("wwsip", QStringLiteral("localhost"));
        SetSetting("wwsport", QStringLiteral("1972"));
        SetSetting("arip", QStringLiteral("localhost"));
        SetSetting("arport", QStringLiteral("1972"));
        SetSetting("datadir", DataDir());
    }

    QString DataDir() const { return scratch_.filePath(QStringLiteral("data")); }

    std::unique_ptr<Factory> Archiv()
    {
        BackendConfig config = ReadBackendConfig();
        auto factory = MakeSqlFactory(config);
        EXPECT_TRUE(factory->connect(QStringLiteral("cn_iptcp:localhost[1972]:FWARCHIV")));
        return factory;
    }

    ArchivServer &Server()
    {
        server_ = std::make_unique<ArchivServer>(
            [this] { return std::make_unique<LoggingFactory>(MakeSqlFactory(ReadBackendConfig()), log_); },
            messages_);
        return *server_;
    }

    QTemporaryDir scratch_;
    QStringList log_;
    RecordingMessages messages_{log_};
    std::unique_ptr<ArchivServer> server_;
};

TEST_F(AppTest, FailedConnectionNamesSettingValueAndReasonThenShowsTheServerSettingsAndEnds)
{
    const QString notADir = scratch_.filePath(QStringLiteral("a-file"));
    QFile file(notADir);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char *wwsip, *wwsport, *arip, *arport;
        const char *backend;  // nullptr: no such setting
        QString dataDir;
        QString message;
    } cases[] = {
        {"", "", "", "", nullptr, DataDir(), "WWS-Server nicht erreichbar\nwwsip = \"\", wwsport = \"\": no address"},
        {"localhost", "1972", "", "", nullptr, DataDir(),
         "Archiv-Server nicht erreichbar\narip = \"\", arport = \"\": no address"},
        {"localhost", "", "localhost", "1972", nullptr, DataDir(),
         "WWS-Server nicht erreichbar\nwwsip = \"localhost\", wwsport = \"\": no port"},
        // A misspelt back-end is refused, not taken as SQLite.
        {"localhost", "1972", "localhost", "1972", "postgress", DataDir(),
         "WWS-Server nicht erreichbar\nwwsip = \"localhost\", wwsport = \"1972\": backend \"postgress\" is not "
         "known (sqlite or postgres)"},
        {"localhost", "19x2", "localhost", "1972", "postgres", DataDir(),
         "WWS-Server nicht erreichbar\nwwsip = \"localhost\", wwsport = \"19x2\": port \"19x2\" is not a number "
         "from 1 to 65535"},
        {"localhost", "1972", "localhost", "1972", "SQLite", notADir,
         "WWS-Server nicht erreichbar\nwwsip = \"localhost\", wwsport = \"1972\": data folder (datadir) \"" +
             notADir + "\" cannot be made"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        ClearSettings();
        SetSetting("datadir", c.dataDir);
        SetSetting("wwsip", QString::fromLatin1(c.wwsip));
        SetSetting("wwsport", QString::fromLatin1(c.wwsport));
        SetSetting("arip", QString::fromLatin1(c.arip));
        SetSetting("arport", QString::fromLatin1(c.arport));
        if (c.backend)
            SetSetting("backend", QString::fromLatin1(c.backend));
        log_.clear();
        messages_.shown.clear();
        tolvane window(Server());
        QString modalName, modalTitle, modalWwsip;
        QStringList logWhenOpen;
        WhenModalOpens([&](QWidget *modal) {
            ASSERT_NE(modal, nullptr) << "no modal window opened";
            modalName = modal->objectName();
            modalTitle = modal->windowTitle();
            modalWwsip = modal->findChild<QLineEdit *>(QStringLiteral("wwsip"))->text();
            logWhenOpen = log_;
        });
        EXPECT_FALSE(window.Start());
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].text, c.message);
        EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Zurevererodi"));
        // The message comes first; the settings window opens after it.
        EXPECT_EQ(logWhenOpen, QStringList{QStringLiteral("message ") + c.message});
        EXPECT_EQ(modalName, QStringLiteral("einstserv"));
        EXPECT_EQ(modalTitle, QStringLiteral("Zurevererodi Einstellungen Server"));
        EXPECT_EQ(modalWwsip, QString::fromLatin1(c.wwsip));
        EXPECT_FALSE(window.Timer1->isActive());
        EXPECT_FALSE(log_.contains(QStringLiteral("beep"))) << "a failed start runs no shutdown";
    }
}

TEST_F(AppTest, SettingsSavedAfterAFailedStartAreTriedAtOnce)
{
    SetSetting("datadir", DataDir());
    tolvane window(Server());
    WhenModalOpens([](QWidget *modal) {
        ASSERT_NE(modal, nullptr);
        for (const char *name : {"wwsip", "arip"})
            modal->findChild<QLineEdit *>(QLatin1String(name))->setText(QStringLiteral("localhost"));
        for (const char *name : {"wwsport", "arport"})
            modal->findChild<QLineEdit *>(QLatin1String(name))->setText(QStringLiteral("1972"));
        modal->findChild<QPushButton *>(QStringLiteral("BUSpeich"))->click();
    });
    EXPECT_TRUE(window.Start());
    EXPECT_EQ(messages_.shown.size(), 1u) << "the first failure only";
    EXPECT_TRUE(window.server().archiv().connectionUp());
    EXPECT_TRUE(window.Timer1->isActive());
}

TEST_F(AppTest, ServerSettingsSavedWhileRunningConnectAnewAtTheNextTickOrSayWhyNot)
{
    UseWorkingSettings();
    const QString otherData = scratch_.filePath(QStringLiteral("other"));
    tolvane window(Server());
    ASSERT_TRUE(window.Start());
    auto tick = [&] { QMetaObject::invokeMethod(&window, "Timer1_Timer", Qt::DirectConnection); };

    // An empty address: said, and the running connections stay.
    WhenModalOpens([](QWidget *modal) {
        ASSERT_NE(modal, nullptr);
        modal->findChild<QLineEdit *>(QStringLiteral("arip"))->clear();
        modal->findChild<QPushButton *>(QStringLiteral("BUSpeich"))->click();
    });
    window.einstserver->trigger();
    tick();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text,
              QStringLiteral("Archiv-Server nicht erreichbar\narip = \"\", arport = \"1972\": no address"));
    EXPECT_TRUE(window.server().archiv().connectionUp());
    EXPECT_NO_THROW(OpenById<ArPara>(window.server().archiv(), QStringLiteral("1")));

    // Working settings on another data folder: the same factories now reach it.
    SetSetting("datadir", otherData);
    WhenModalOpens([](QWidget *modal) {
        ASSERT_NE(modal, nullptr);
        modal->findChild<QLineEdit *>(QStringLiteral("arip"))->setText(QStringLiteral("localhost"));
        modal->findChild<QPushButton *>(QStringLiteral("BUSpeich"))->click();
    });
    window.einstserver->trigger();
    tick();
    EXPECT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(window.server().archiv().connectionUp());
    EXPECT_TRUE(QFile::exists(otherData + QStringLiteral("/fwarchiv.sqlite")));
    window.end->trigger();
}

TEST_F(AppTest, StartReadsTheParametersAndEnablesTheTimer)
{
    UseWorkingSettings();
    {
        auto archiv = Archiv();
        auto para = OpenById<ArPara>(*archiv, QStringLiteral("1"));
        para->dvdpath = QStringLiteral("/media/dvd");
        para->logpath = QStringLiteral("/var/log/ar");
        para->backuptime = QTime(21, 15);
        para->lastbackup = QDate(2024, 3, 1);
        para->sys_Save();
    }
    tolvane window(Server());
    EXPECT_FALSE(window.Timer1->isActive());
    ASSERT_TRUE(window.Start());
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_TRUE(window.Timer1->isActive());
    EXPECT_EQ(window.Timer1->interval(), 100);
    EXPECT_FALSE(window.Aktiv->isChecked());
    EXPECT_FALSE(window.dvderst->isChecked());
    EXPECT_EQ(window.list1->topLevelItemCount(), 0);
    const RunState &state = window.server().state;
    EXPECT_EQ(state.dvdpath, QStringLiteral("/media/dvd"));
    EXPECT_EQ(state.logpath, QStringLiteral("/var/log/ar"));
    EXPECT_EQ(state.backuptime, QTime(21, 15));
    EXPECT_EQ(state.lastbackup, QDate(2024, 3, 1));
    EXPECT_TRUE(window.server().wws().connectionUp());
    EXPECT_TRUE(window.server().archiv().connectionUp());
    // Both databases were made in the folder the settings name.
    EXPECT_TRUE(QFile::exists(DataDir() + QStringLiteral("/ferrow.sqlite")));
    EXPECT_TRUE(QFile::exists(DataDir() + QStringLiteral("/fwarchiv.sqlite")));
}

TEST_F(AppTest, ShutdownBeepsOnceBetweenTheTwoDisconnects)
{
    const QStringList expected = {QStringLiteral("disconnect FERROW"), QStringLiteral("beep"),
                                  QStringLiteral("disconnect FWARCHIV")};
    for (const bool byMenu : {true, false}) {
        UseWorkingSettings();
        log_.clear();
        tolvane window(Server());
        ASSERT_TRUE(window.Start());
        if (byMenu)
            window.end->trigger();
        else
            window.close();
        EXPECT_EQ(log_, expected) << (byMenu ? "Beenden" : "closing the window");
        EXPECT_TRUE(window.ended());
        EXPECT_FALSE(window.Timer1->isActive());
        EXPECT_FALSE(window.server().wws().connectionUp());
        EXPECT_FALSE(window.server().archiv().connectionUp());
        window.close();
        EXPECT_EQ(log_, expected) << "the shutdown runs once";
    }
}

TEST_F(AppTest, ActivityListKeepsTheNewest100LinesFirst)
{
    tolvane window(Server());
    for (int line = 1; line <= 101; ++line)
        window.Meldung(QStringLiteral("Zeile %1").arg(line));
    ASSERT_EQ(window.list1->topLevelItemCount(), 100);
    EXPECT_EQ(window.list1->topLevelItem(0)->text(0), QStringLiteral("Zeile 101"));
    EXPECT_EQ(window.list1->topLevelItem(99)->text(0), QStringLiteral("Zeile 2"));
    EXPECT_EQ(window.list1->headerItem()->text(0), QStringLiteral("Aktion"));
}

TEST(ActivityLog, LinesGoToTheListAndToTheLogFileWithTimeLevelAndDocument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList listed;
    LogMessages service;
    UserMessages &messages = service;
    service.log().SetList([&](const QString &text) { listed << text; });
    QString logDir = dir.path();
    service.log().SetDirectory([&] { return logDir; });
    messages.Report(LogLevel::Info, QStringLiteral("Übernahme   RE  4711"), QStringLiteral("WWS 17"));
    messages.Report(LogLevel::Error, QStringLiteral("Verbindung verloren:\nserver closed"));
    // Without windows, what a window would show is logged at its level.
    const struct {
        MessageIcon icon;
        const char *level;
    } icons[] = {{MessageIcon::Critical, "FEHLER"}, {MessageIcon::Exclamation, "WARNUNG"},
                 {MessageIcon::Information, "INFO"}};
    for (const auto &icon : icons)
        messages.Show(QString::fromLatin1(icon.level), icon.icon, QStringLiteral("Zurevererodi"));
    EXPECT_EQ(messages.Ask(QStringLiteral("DvD-Id?"), QStringLiteral("DvD"), QStringLiteral("x")), QString());

    EXPECT_EQ(listed.mid(0, 2), (QStringList{QStringLiteral("Übernahme   RE  4711"),
                                            QStringLiteral("Verbindung verloren:\nserver closed")}));
    QFile file(dir.filePath(QStringLiteral("tolvane.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    const QString expected[] = {
        stamp + QStringLiteral("INFO \\[WWS 17\\] Übernahme   RE  4711"),
        stamp + QStringLiteral("FEHLER Verbindung verloren: server closed"),
        stamp + QStringLiteral("FEHLER FEHLER"),
        stamp + QStringLiteral("WARNUNG WARNUNG"),
        stamp + QStringLiteral("INFO INFO"),
        stamp + QStringLiteral("WARNUNG DvD-Id\\? \\(ohne Fenster nicht beantwortet\\)"),
    };
    for (int n = 0; n < 6; ++n)
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(expected[n])).match(lines[n]).hasMatch())
            << lines[n].toStdString();

    // The same line again and again (a refused backup at every tick), also
    // between others, is written once; the activity list gets every line.
    for (int n = 0; n < 50; ++n) {
        messages.Report(LogLevel::Error, QStringLiteral("DvD nicht identifizierbar"));
        messages.Report(LogLevel::Info, QStringLiteral("Übernahme   RE  %1").arg(n));
    }
    file.seek(0);
    const QStringList more = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(more.size(), 6 + 1 + 50);
    EXPECT_TRUE(more[6].endsWith(QStringLiteral("FEHLER DvD nicht identifizierbar")));
    EXPECT_EQ(more.filter(QStringLiteral("DvD nicht identifizierbar")).size(), 1);
    EXPECT_TRUE(more.last().endsWith(QStringLiteral("INFO Übernahme   RE  49")));
    EXPECT_EQ(listed.size(), 2 + 3 + 1 + 100) << "the activity list gets every line";

    // A line per document: only the newest kRemembered lines are
    // remembered, so the oldest one is written again, a recent one is not.
    for (int n = 0; n <= ActivityLog::kRemembered; ++n)
        messages.Report(LogLevel::Info, QStringLiteral("Beleg %1").arg(n));
    messages.Report(LogLevel::Info, QStringLiteral("Beleg 0"));
    messages.Report(LogLevel::Info, QStringLiteral("Beleg %1").arg(ActivityLog::kRemembered));
    file.seek(0);
    const QStringList many = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(many.filter(QRegularExpression(QStringLiteral("INFO Beleg 0$"))).size(), 2) << "forgotten";
    EXPECT_EQ(many.filter(QRegularExpression(QStringLiteral("INFO Beleg %1$").arg(ActivityLog::kRemembered))).size(),
              1)
        << "remembered";

    // A log directory that cannot be written loses the file line, not the
    // activity line.
    logDir = dir.filePath(QStringLiteral("fehlt"));
    messages.Report(LogLevel::Warning, QStringLiteral("weiter"));
    EXPECT_EQ(listed.last(), QStringLiteral("weiter"));
}

TEST_F(AppTest, ServerSettingsSaveTheFourFieldsAsTheyStand)
{
    SetSetting("wwsip", QStringLiteral("10.0.0.1"));
    SetSetting("arport", QStringLiteral("1972"));
    einstserv dialog(nullptr);
    EXPECT_EQ(dialog.wwsip->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dialog.wwsport->text(), QString());
    EXPECT_EQ(dialog.arport->text(), QStringLiteral("1972"));
    dialog.wwsip->setText(QStringLiteral("wws.example"));
    dialog.wwsport->setText(QStringLiteral("kein Port"));  // not validated
    dialog.arip->setText(QString());
    dialog.arport->setText(QStringLiteral("56773"));
    dialog.BUSpeich->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Setting("wwsip"), QStringLiteral("wws.example"));
    EXPECT_EQ(Setting("wwsport"), QStringLiteral("kein Port"));
    EXPECT_EQ(Setting("arip"), QString());
    EXPECT_EQ(Setting("arport"), QStringLiteral("56773"));
    EXPECT_TRUE(HasSetting("arip")) << "an empty field is still written";
}

TEST_F(AppTest, ServerSettingsCloseWithoutSavingByButtonOrEscape)
{
    SetSetting("wwsip", QStringLiteral("10.0.0.1"));
    for (const bool byEscape : {false, true}) {
        einstserv dialog(nullptr);
        dialog.show();
        dialog.wwsip->setText(QStringLiteral("geändert"));
        if (byEscape)
            Press(&dialog, Qt::Key_Escape);
        else
            dialog.BUClose->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(Setting("wwsip"), QStringLiteral("10.0.0.1"));
    }
}

TEST_F(AppTest, ServerSettingsEnterSavesAndTabFollowsTheRows)
{
    einstserv dialog(nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.BUSpeich->isDefault());
    QStringList order;
    QWidget *widget = dialog.wwsip;
    for (int i = 0; i < 5; ++i) {
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        order << widget->objectName();
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("wwsport"), QStringLiteral("BUSpeich"), QStringLiteral("BUClose"),
                                  QStringLiteral("arip"), QStringLiteral("arport")}));
    dialog.arip->setText(QStringLiteral("archiv.example"));
    Press(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Setting("arip"), QStringLiteral("archiv.example"));
}

TEST_F(AppTest, GeneralSettingsShowAndStoreTheParameters)
{
    UseWorkingSettings();
    {
        auto archiv = Archiv();
        auto para = OpenById<ArPara>(*archiv, QStringLiteral("1"));
        para->logpath = QStringLiteral("/var/log/ar");
        para->dvdpath = QStringLiteral("/media/dvd");
        para->Temppath = QStringLiteral("/var/tmp/ar");
        para->backuptime = QTime(22, 0);
        para->lastbackup = QDate(2024, 3, 1);
        para->aktdvdid = QStringLiteral("202401");
        para->sys_Save();
        ASSERT_TRUE(para->SetDBLogout(QStringLiteral("01:00-02:00")));
    }
    tolvane window(Server());
    ASSERT_TRUE(window.Start());
    {
        einstallg dialog(window.server(), &window);
        EXPECT_EQ(dialog.logpath->text(), QStringLiteral("/var/log/ar"));
        EXPECT_EQ(dialog.dvdpath->text(), QStringLiteral("/media/dvd"));
        EXPECT_EQ(dialog.Temppath->text(), QStringLiteral("/var/tmp/ar"));
        EXPECT_EQ(dialog.backuptime->time(), QTime(22, 0));
        EXPECT_EQ(dialog.lastbackup->date(), QDate(2024, 3, 1));
        EXPECT_EQ(dialog.aktdvdid->text(), QStringLiteral("202401"));
        EXPECT_EQ(dialog.DBLogout->text(), QStringLiteral("01:00-02:00"));

        dialog.logpath->setText(QStringLiteral("/srv/log"));
        dialog.dvdpath->setText(QStringLiteral("/mnt/dvd"));
        dialog.Temppath->setText(QStringLiteral("/srv/tmp"));
        dialog.backuptime->setTime(QTime(23, 45));
        dialog.lastbackup->setDate(QDate(2024, 3, 8));
        dialog.aktdvdid->setText(QStringLiteral("2025021"));  // the field takes six characters
        dialog.DBLogout->setText(QStringLiteral("22:00-23:00,03:00-04:00"));
        dialog.BUSpeich->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_NO_THROW(dialog.RethrowFailure());
    }
    const RunState &state = window.server().state;
    EXPECT_EQ(state.backuptime, QTime(23, 45));
    EXPECT_EQ(state.lastbackup, QDate(2024, 3, 8));
    // Saved paths take effect at once.
    EXPECT_EQ(state.logpath, QStringLiteral("/srv/log"));
    EXPECT_EQ(state.dvdpath, QStringLiteral("/mnt/dvd"));

    auto para = OpenById<ArPara>(window.server().archiv(), QStringLiteral("1"));
    EXPECT_EQ(para->logpath, QStringLiteral("/srv/log"));
    EXPECT_EQ(para->dvdpath, QStringLiteral("/mnt/dvd"));
    EXPECT_EQ(para->Temppath, QStringLiteral("/srv/tmp"));
    EXPECT_EQ(para->backuptime, QTime(23, 45));
    EXPECT_EQ(para->lastbackup, QDate(2024, 3, 8));
    EXPECT_EQ(para->aktdvdid, QStringLiteral("202502"));
    EXPECT_EQ(para->GetDBLogout(para->DBLogout), QStringLiteral("22:00-23:00,03:00-04:00"));

    // "Schliessen" leaves everything as it was.
    {
        einstallg dialog(window.server(), &window);
        dialog.logpath->setText(QStringLiteral("/anders"));
        dialog.BUClose->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(OpenById<ArPara>(window.server().archiv(), QStringLiteral("1"))->logpath, QStringLiteral("/srv/log"));
}

TEST_F(AppTest, GeneralSettingsKeepAMissingLastBackupDateMissing)
{
    UseWorkingSettings();
    tolvane window(Server());
    ASSERT_TRUE(window.Start());
    {
        einstallg dialog(window.server(), &window);
        EXPECT_EQ(dialog.lastbackup->text().trimmed(), QString());
        dialog.BUSpeich->click();
    }
    EXPECT_TRUE(OpenById<ArPara>(window.server().archiv(), QStringLiteral("1"))->lastbackup.isNull());
}

TEST_F(AppTest, DatabaseErrorInAHandlerIsReportedAndEndsTheProgram)
{
    UseWorkingSettings();
    tolvane window(Server());
    ASSERT_TRUE(window.Start());
    OpenById<ArPara>(window.server().archiv(), QStringLiteral("1"))->sys_DeleteId(QStringLiteral("1"));
    window.einstallgemein->trigger();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("AR.Para: "))) << messages_.shown[0].text.toStdString();
    EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
    EXPECT_TRUE(window.ended());
    EXPECT_FALSE(window.Timer1->isActive());
}

TEST_F(AppTest, WindowsRenderForTheEye)
{
    UseWorkingSettings();
    {
        auto archiv = Archiv();
        auto para = OpenById<ArPara>(*archiv, QStringLiteral("1"));
        para->logpath = QStringLiteral("/var/log/ar");
        para->dvdpath = QStringLiteral("/media/dvd");
        para->Temppath = QStringLiteral("/var/tmp/ar");
        para->backuptime = QTime(22, 0);
        para->lastbackup = QDate(2024, 3, 1);
        para->aktdvdid = QStringLiteral("202401");
        para->sys_Save();
        para->SetDBLogout(QStringLiteral("01:00-02:00,12:00-12:30"));
    }
    SetSetting("wwsip", QStringLiteral("192.168.1.10"));
    SetSetting("wwsport", QStringLiteral("1972"));
    tolvane window(Server());
    ASSERT_TRUE(window.Start());
    window.Meldung(QStringLiteral("Übernahme   RE  4711  01.03.2024  A|1,B|2"));
    window.Meldung(QStringLiteral("Übernahme   LI  4712  01.03.2024  "));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)));
    window.show();
    einstserv server(&window);
    server.show();
    einstallg general(window.server(), &window);
    general.show();
    const std::pair<QWidget *, const char *> shots[] = {
        {&window, "tolvane.png"}, {&server, "einstserv.png"}, {&general, "einstallg.png"}};
    for (const auto &[widget, name] : shots) {
        const QImage image = widget->grab().toImage();
        EXPECT_GT(image.width(), 200) << name;
        EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(name))) << name;
    }
}

// ---------------------------------------------------------------------------
// tolvane-db

struct ToolRun {
    int exitCode;
    QString out, err;
};

ToolRun TolvaneDb(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TOLVANE_DB_BINARY), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TEST_F(AppTest, ToolPutsAWaitingDocumentAndListsIt)
{
    UseWorkingSettings();
    const QString pcl = scratch_.filePath(QStringLiteral("job.pcl"));
    const QByteArray job("\x1b" "E\x1b&l0OHallo\x0c\x1b" "E", 15);
    {
        QFile file(pcl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(job);
    }
    EXPECT_EQ(TolvaneDb({QStringLiteral("init")}).exitCode, 0);
    const ToolRun put = TolvaneDb({QStringLiteral("put"), QStringLiteral("--firma"), QStringLiteral("1"),
                               QStringLiteral("--belart"), QStringLiteral("RE"), QStringLiteral("--belnr"),
                               QStringLiteral("4711"), QStringLiteral("--datum"), QStringLiteral("2024-03-01"),
                               QStringLiteral("--cargotyp"), QStringLiteral("RE17"), QStringLiteral("--cargo"),
                               QStringLiteral("A|n:1"), QStringLiteral("--cargo"), QStringLiteral("B|d:2024-02-29"),
                               QStringLiteral("--par"), QStringLiteral("P1"), QStringLiteral("--dok"), pcl});
    ASSERT_EQ(put.exitCode, 0) << put.err.toStdString();
    const QString id = put.out.trimmed();

    BackendConfig config = ReadBackendConfig();
    auto wws = MakeSqlFactory(config);
    ASSERT_TRUE(wws->connect(QStringLiteral("cn_iptcp:localhost[1972]:FERROW")));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*wws)->FirstID(), id);
    auto dokument = OpenById<ArDokument>(*wws, id);
    EXPECT_EQ(dokument->cargotyp, QStringLiteral("RE17"));
    EXPECT_EQ(dokument->dok().Bytes(), job);
    EXPECT_EQ(dokument->Par().item(1).toString(), QStringLiteral("P1"));
    ASSERT_EQ(dokument->GetCargoAnz(id), 2);
    EXPECT_DOUBLE_EQ(dokument->GetCargo(id, 1).item(2).toDouble(), 1.0);
    EXPECT_EQ(dokument->GetCargo(id, 2).item(2), QVariant(QDate(2024, 2, 29)));

    const ToolRun list = TolvaneDb({QStringLiteral("list"), QStringLiteral("--wws")});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, id + QStringLiteral("\t1\tRE\t4711\t2024-03-01\t0\t\n"));
    EXPECT_EQ(TolvaneDb({QStringLiteral("list")}).out, QString()) << "nothing archived yet";
}

TEST_F(AppTest, ToolWritesAnArchivedDocumentsPdf)
{
    UseWorkingSettings();
    static const char pdfBytes[] = "%PDF-1.2\r\n\x00\xff binary\r\n%%EOF\r\n";
    const QByteArray pdf(pdfBytes, sizeof pdfBytes - 1);
    QString withPdf, withoutPdf;
    {
        auto archiv = Archiv();
        auto dokument = CreateNew<ArDokument>(*archiv);
        dokument->belart = QStringLiteral("RE");
        dokument->dok().SetBytes(pdf);
        dokument->Picsw = 2;
        dokument->sys_Save();
        withPdf = dokument->SYS_Id();
        auto plain = CreateNew<ArDokument>(*archiv);
        plain->sys_Save();
        withoutPdf = plain->SYS_Id();
    }
    const QString out = scratch_.filePath(QStringLiteral("out.pdf"));
    const ToolRun written = TolvaneDb({QStringLiteral("pdf"), withPdf, out});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), pdf);
    EXPECT_TRUE(TolvaneDb({QStringLiteral("list")}).out.contains(withPdf + QStringLiteral("\t\tRE\t\t\t2\tpdf\n")));

    const struct {
        QStringList arguments;
        int exitCode;
    } failures[] = {
        {{QStringLiteral("pdf"), withoutPdf, out}, 1},
        {{QStringLiteral("pdf"), QStringLiteral("999"), out}, 1},
        {{QStringLiteral("pdf"), withPdf}, 2},
        {{QStringLiteral("loeschen")}, 2},
        {{QStringLiteral("--arip"), QString(), QStringLiteral("list")}, 1},
    };
    for (const auto &failure : failures)
        EXPECT_EQ(TolvaneDb(failure.arguments).exitCode, failure.exitCode)
            << failure.arguments.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    UseOwnSettingsOffscreen(home);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
