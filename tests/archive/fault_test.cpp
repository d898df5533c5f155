// Faults an operator would try on the running server, with the real program
// in its service mode: two servers started at once on one SQLite folder,
// several on one PostgreSQL (one killed while it holds documents, two
// reaching the backup time together), kill -9 during transfers
// and during indexing, a database server stopped and started, a converter
// that hangs, and SIGTERM and SIGINT. Each compares the databases with what
// must be there: every document archived once, with its own PDF and its
// index entries once, and none left waiting.
//
// TOLVANE_SOAK_DOCUMENTS and TOLVANE_SOAK_KILLS make the soak case longer,
// for a run by hand.
#include "archive_db.h"
#include "archive_test_support.h"
#include "test_databases.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <iostream>
#include <unistd.h>

namespace {

// A cash journal of that many receipt lines: as many index entries.
QByteArray Journal(const QString &marker, int lines)
{
    QByteArray job = "\x1b" "E" + marker.toLatin1() + "\r\n";
    for (int line = 1; line <= lines; ++line)
        job += "Bon-Nr.: " + QByteArray::number(line) + "\r\n";
    return job + "\x0c\x1b" "E";
}

struct Document {
    QString belart, belnr;
    int journalLines = 0;  // 0: an invoice with one cargo index entry
    QString marker() const { return belart + QStringLiteral(" Nr ") + belnr; }
    int indexEntries() const { return journalLines > 0 ? journalLines : 1; }
};

bool WaitFor(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        // The servers' ends are seen through the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

class FaultTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        static int counter = 0;
        prefix_ = QStringLiteral("f%1_%2_").arg(getpid()).arg(++counter);
        ASSERT_TRUE(db_.Use(GetParam(), prefix_, scratch_.filePath(QStringLiteral("data"))))
            << "no PostgreSQL fixture: " PG_STATE_FILE;
        ASSERT_TRUE(QDir().mkpath(scratch_.filePath(QStringLiteral("config/ZureveRerodi"))));
        ASSERT_TRUE(QDir().mkpath(scratch_.filePath(QStringLiteral("logs"))));
        WriteSettings();
        Connect();
        db_.Raw(kNamespaceArchiv, QStringLiteral("UPDATE ar_para SET logpath = ?"),
                {scratch_.filePath(QStringLiteral("logs"))});
    }

    void TearDown() override
    {
        for (QProcess *server : servers_) {
            if (server->state() != QProcess::NotRunning) {
                server->kill();
                server->waitForFinished(5000);
            }
            delete server;
        }
    }

    void WriteSettings(const QString &extra = QString())
    {
        QFile file(scratch_.filePath(QStringLiteral("config/ZureveRerodi/ZureveRerodi.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString text = QStringLiteral("[Server]\nwwsip=%1\nwwsport=%2\narip=%1\narport=%2\ndbprefix=%3\n")
                           .arg(db_.address, db_.port, prefix_);
        if (GetParam() == Backend::Sqlite)
            text += QStringLiteral("datadir=%1\n").arg(db_.config.dataDir);
        else
            text += QStringLiteral("backend=postgres\npguser=%1\n").arg(db_.config.pgUser);
        file.write((text + extra).toUtf8());
    }

    void Connect()
    {
        wws_ = MakeSqlFactory(db_.config);
        archiv_ = MakeSqlFactory(db_.config);
        ASSERT_TRUE(wws_->connect(ConnectString(db_.address, db_.port, QString::fromLatin1(kNamespaceWws))));
        ASSERT_TRUE(archiv_->connect(ConnectString(db_.address, db_.port, QString::fromLatin1(kNamespaceArchiv))));
    }

    void Put(const Document &document, const QByteArray &job = QByteArray())
    {
        auto dokument = CreateNew<ArDokument>(*wws_);
        dokument->Firma = QStringLiteral("1");
        dokument->belart = document.belart;
        dokument->belnr = document.belnr;
        dokument->Datum = QDate(2024, 3, 1);
        if (document.journalLines == 0)
            dokument->SetCargo({ListObject({QStringLiteral("Kunde ") + document.belnr})});
        dokument->dok().SetBytes(!job.isEmpty()                 ? job
                                 : document.journalLines > 0 ? Journal(document.marker(), document.journalLines)
                                                             : Job(document.marker().toLatin1()));
        dokument->sys_Save();
        documents_.push_back(document);
    }

    void PutInvoices(int count, int first = 1)
    {
        for (int n = first; n < first + count; ++n)
            Put({QStringLiteral("RE"), QString::number(n)});
    }

    QProcess *StartServer(const QString &converter = QStringLiteral(KESTRAN32_BINARY))
    {
        auto *server = new QProcess;
        servers_.push_back(server);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The service needs no display at all.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch_.filePath(QStringLiteral("xdgdata")));
        environment.insert(QStringLiteral("temp"), scratch_.path());
        environment.insert(QStringLiteral("TOLVANE_KESTRAN32"), converter);
        server->setProcessEnvironment(environment);
        server->setProgram(QStringLiteral(TOLVANE_BINARY));
        server->setArguments({QStringLiteral("--service")});
        server->start();
        EXPECT_TRUE(server->waitForStarted(10000));
        return server;
    }

    // Ends a server as systemd would, and gives its exit code (-1: it did
    // not end within the time).
    int Terminate(QProcess *server, int signalNumber = SIGTERM)
    {
        kill(static_cast<pid_t>(server->processId()), signalNumber);
        if (!server->waitForFinished(15000))
            return -1;
        return server->exitStatus() == QProcess::NormalExit ? server->exitCode() : -1;
    }

    void KillHard(QProcess *server)
    {
        kill(static_cast<pid_t>(server->processId()), SIGKILL);
        server->waitForFinished(5000);
    }

    // What the servers said, for a failure's message.
    std::string Diagnostics()
    {
        std::string text = "log:\n" + Log().toStdString();
        for (QProcess *server : servers_)
            text += "\nserver " + std::to_string(server->processId()) +
                    (server->state() == QProcess::NotRunning ? " ended with " + std::to_string(server->exitCode())
                                                             : std::string(" running")) +
                    ": " + server->readAllStandardError().right(2000).toStdString();
        return text;
    }

    qint64 Count(const char *nameSpace, const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query = db_.Raw(nameSpace, sql, values);
        const qint64 count = query.next() ? query.value(0).toLongLong() : -1;
        query.finish();
        return count;
    }

    qint64 Waiting() { return Count(kNamespaceWws, QStringLiteral("SELECT COUNT(*) FROM ar_dokumente")); }

    QString Log() { return QString::fromUtf8(ReadAll(scratch_.filePath(QStringLiteral("logs/tolvane.log")))); }

    QString PdfText(const QByteArray &pdf) { return ::PdfText(pdf, scratch_.filePath(QStringLiteral("check.pdf"))); }

    // Every document put is in the archive once, with its own PDF and its
    // index entries once; those named in stillWaiting wait, nothing else.
    void ExpectArchivedOnce(const QStringList &stillWaiting = {})
    {
        for (const Document &document : documents_) {
            const std::string name = document.marker().toStdString();
            QSqlQuery rows = db_.Raw(kNamespaceArchiv,
                                     QStringLiteral("SELECT id, dok FROM ar_dokumente WHERE firma = '1' AND belart = ?"
                                                    " AND belnr = ?"),
                                     {document.belart, document.belnr});
            QList<qint64> ids;
            QByteArray pdf;
            while (rows.next()) {
                ids << rows.value(0).toLongLong();
                pdf = rows.value(1).toByteArray();
            }
            rows.finish();
            if (stillWaiting.contains(document.belnr)) {
                EXPECT_TRUE(ids.isEmpty()) << name << " is not archived";
                continue;
            }
            ASSERT_EQ(ids.size(), 1) << name << " is archived once";
            EXPECT_TRUE(PdfText(pdf).contains(document.marker())) << name << " has its own PDF";
            EXPECT_EQ(Count(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ar_extind WHERE dok_id = ?"),
                            {ids[0]}),
                      document.indexEntries())
                << name << " has its index entries once";
        }
        EXPECT_EQ(Count(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ar_dokumente")),
                  documents_.size() - stillWaiting.size())
            << "nothing else in the archive";
        EXPECT_EQ(Waiting(), stillWaiting.size()) << "the WWS database holds only what must wait";
    }

    QTemporaryDir scratch_;
    QString prefix_;
    TestDatabases db_;
    std::unique_ptr<Factory> wws_, archiv_;
    std::vector<Document> documents_;
    std::vector<QProcess *> servers_;
};

// With SQLite one server works on a data folder.
class SqliteFolder : public FaultTest {};

TEST_P(SqliteFolder, SecondServerStartedAtTheSameTimeRefusesSayingWhy)
{
    PutInvoices(10);
    QProcess *first = StartServer();
    QProcess *second = StartServer();
    // One of them refuses at once; the other runs.
    ASSERT_TRUE(WaitFor([&] { return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning; },
                        30000));
    QProcess *refused = first->state() == QProcess::NotRunning ? first : second;
    QProcess *running = refused == first ? second : first;
    EXPECT_EQ(refused->exitCode(), 3);
    const QString why = QString::fromUtf8(refused->readAllStandardError());
    EXPECT_TRUE(why.contains(QStringLiteral("wird schon von einem anderen tolvane benutzt"))) << why.toStdString();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 30000));
    EXPECT_EQ(Terminate(running), 0);
    ExpectArchivedOnce();
}

// Several servers on one PostgreSQL share the waiting documents out.
class SharedPostgres : public FaultTest {
protected:
    // A stand-in converter: a shell script, then exec of the body.
    QString Converter(const char *name, const QString &body)
    {
        const QString path = scratch_.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Waiting documents some connection holds: the advisory locks with one
    // 64-bit key in the WWS database.
    qint64 HeldDocuments()
    {
        return Count(kNamespaceWws, QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"
                                                   " AND objsubid = 1 AND granted AND database ="
                                                   " (SELECT oid FROM pg_database WHERE datname = current_database())"));
    }

    // The belnr of every document a server's messages say it transferred.
    static QStringList Transferred(const QString &messages)
    {
        static const QRegularExpression line(QStringLiteral("Übernahme   RE  (\\S+)  "));
        QStringList belnrs;
        for (auto match = line.globalMatch(messages); match.hasNext();)
            belnrs << match.next().captured(1);
        return belnrs;
    }
};

TEST_P(SharedPostgres, TwoAndThreeServersTakeDisjointSetsOfDocuments)
{
    // Slow enough for every server to start before the queue is drained.
    const QString slow =
        Converter("kestran-langsam", QStringLiteral("sleep 0.3\nexec '" KESTRAN32_BINARY "' \"$@\""));
    WriteSettings(QStringLiteral("kestran32prozesse=4\n"));
    int first = 1;
    for (const int count : {2, 3}) {
        SCOPED_TRACE(count);
        PutInvoices(60, first);
        std::vector<QProcess *> running;
        for (int n = 0; n < count; ++n)
            running.push_back(StartServer(slow));
        ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 120000)) << Diagnostics();
        QStringList all;
        for (QProcess *server : running) {
            EXPECT_EQ(Terminate(server), 0);
            const QStringList taken = Transferred(QString::fromUtf8(server->readAllStandardError()));
            EXPECT_FALSE(taken.isEmpty()) << "every server had its share";
            all << taken;
        }
        QStringList put;
        for (int n = first; n < first + 60; ++n)
            put << QString::number(n);
        all.sort();
        put.sort();
        EXPECT_EQ(all, put) << "each document taken by one server, once";
        first += 60;
    }
    ExpectArchivedOnce();
    EXPECT_FALSE(Log().contains(QStringLiteral("Bereits archiviert")));
}

TEST_P(SharedPostgres, KilledServerLeavesTheDocumentsItHoldsToTheOthers)
{
    // The first server's converters record their process numbers and hang:
    // it holds its documents until it is killed.
    const QString pids = scratch_.filePath(QStringLiteral("converter-pids"));
    const QString hanging = Converter("kestran-haengt", QStringLiteral("echo $$ >> '%1'\nexec sleep 600").arg(pids));
    WriteSettings(QStringLiteral("kestran32prozesse=2\n"));
    PutInvoices(6);
    QProcess *holder = StartServer(hanging);
    ASSERT_TRUE(WaitFor([&] { return HeldDocuments() == 2; }, 30000)) << Diagnostics();
    QProcess *other = StartServer();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 2; }, 30000)) << Diagnostics();
    QThread::msleep(1500);
    EXPECT_EQ(Waiting(), 2) << "the other server leaves what the first holds";
    KillHard(holder);
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 30000)) << Diagnostics();
    EXPECT_EQ(Terminate(other), 0);
    // The killed server's converters are orphans now.
    QFile recorded(pids);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    for (const QByteArray &pid : recorded.readAll().split('\n'))
        if (pid.toInt() > 0)
            kill(static_cast<pid_t>(pid.toInt()), SIGKILL);
    ExpectArchivedOnce();
}

TEST_P(SharedPostgres, OnlyOneBackupRunsWhenTwoServersReachTheBackupTimeTogether)
{
    const QString disc = scratch_.filePath(QStringLiteral("dvd"));
    const QString work = scratch_.filePath(QStringLiteral("sicherung"));
    ASSERT_TRUE(QDir().mkpath(disc));
    ASSERT_TRUE(QDir().mkpath(work));
    const QDate today = QDate::currentDate();
    {
        QFile identity(disc + QStringLiteral("/dvdid.dat"));
        ASSERT_TRUE(identity.open(QIODevice::WriteOnly));
        identity.write("\"202401" + WeekdayCode(today).toLatin1() + "\"\r\n");
    }
    db_.Raw(kNamespaceArchiv,
            QStringLiteral("UPDATE ar_para SET aktdvdid = '202401', dvdpath = ?, temppath = ?, backuptime = ?,"
                           " lastbackup = ?"),
            {disc, work, QTime(0, 0), today.addDays(-1)});
    for (int n = 1; n <= 3; ++n) {
        auto dokument = CreateNew<ArDokument>(*archiv_);
        dokument->belart = QStringLiteral("RE");
        dokument->belnr = QString::number(n);
        dokument->dok().SetBytes("%PDF-1.2\r\nBild " + QByteArray::number(n) + "\r\n%%EOF\r\n");
        dokument->sys_Save();
    }
    QProcess *one = StartServer();
    QProcess *other = StartServer();
    // The one that lost the race is refused, or comes after the winner has
    // finished and finds today's backup made.
    const QString refused = QStringLiteral("Sicherung läuft auf einem anderen Server");
    const QString made = QStringLiteral("Tagessicherung schon von einem anderen Server erstellt");
    ASSERT_TRUE(WaitFor([&] {
        const QString log = Log();
        return log.contains(QStringLiteral("Sicherungsvorgang beendet")) &&
               (log.contains(refused) || log.contains(made));
    }, 60000)) << Diagnostics();
    EXPECT_EQ(Terminate(one), 0);
    EXPECT_EQ(Terminate(other), 0);
    const QString log = Log();
    EXPECT_EQ(log.count(QStringLiteral("Sicherungsvorgang starten")), 1) << log.toStdString();
    EXPECT_EQ(log.count(refused) + log.count(made), 1);
    EXPECT_EQ(QDir(disc).entryList({QStringLiteral("ar_*.zip")}).size(), 1) << "one day zip";
    EXPECT_EQ(Count(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ar_backupinfo")), 1);
}

TEST_P(FaultTest, KillDuringIndexingThenRestartStoresTheJournalOnce)
{
    Put({QStringLiteral("KJ"), QStringLiteral("1"), 30000});
    PutInvoices(3, 2);
    QProcess *server = StartServer();
    // "Übernahme" is logged just before the archive transaction: killed
    // then, the journal's document, PDF and index entries are all undone.
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("Übernahme   KJ  1")); }, 20000)) << Log().toStdString();
    KillHard(server);
    // The invoices may be transferred beside it; the journal's entries are
    // its receipt lines.
    const qint64 entries =
        Count(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ar_extind WHERE text LIKE 'Bon-Nr.:%'"));
    EXPECT_TRUE(entries == 0 || entries == 30000) << entries << ": no half-written index";
    server = StartServer();
    // A bound against a hang only: how fast a journal is indexed is the
    // archive benchmark's to say, not a timed test's under the sanitizers.
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 60000));
    EXPECT_EQ(Terminate(server), 0);
    ExpectArchivedOnce();
}

TEST_P(FaultTest, RandomKillsAndADatabaseRestartLoseNothing)
{
    const int documents = qEnvironmentVariableIntValue("TOLVANE_SOAK_DOCUMENTS") > 0
                              ? qEnvironmentVariableIntValue("TOLVANE_SOAK_DOCUMENTS")
                              : 40;
    const int kills = qEnvironmentVariableIntValue("TOLVANE_SOAK_KILLS") > 0
                          ? qEnvironmentVariableIntValue("TOLVANE_SOAK_KILLS")
                          : 4;
    PutInvoices(documents);
    Put({QStringLiteral("KJ"), QStringLiteral("J1"), 5000});
    QRandomGenerator random(20240301);
    QElapsedTimer clock;
    clock.start();
    QProcess *server = StartServer();
    int starts = 1;
    for (int kill = 0; kill < kills && Waiting() > 0; ++kill) {
        QThread::msleep(200 + random.bounded(800));
        KillHard(server);
        server = StartServer();
        ++starts;
    }
    // The database server goes away under the running server and comes
    // back; the server notices, waits and carries on by itself. (A server
    // that cannot connect at its start ends, and its service manager starts
    // it again; that is not what this case is about.)
    if (GetParam() == Backend::Postgres) {
        ASSERT_TRUE(WaitFor([&] { return Log().count(QStringLiteral("Dienst gestartet")) == starts; }, 60000))
            << Diagnostics();
        ASSERT_TRUE(WaitFor([&] { return Waiting() < documents; }, 30000));
        db_.CloseRaw();
        ASSERT_EQ(QProcess::execute(QStringLiteral(PG_FIXTURE), {QStringLiteral("restart"), QStringLiteral(PG_STATE_FILE)}),
                  0);
        wws_.reset();
        archiv_.reset();
        Connect();
        // Documents put after the restart are taken only over a new
        // connection, however quickly the first ones went.
        PutInvoices(5, documents + 1);
    }
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 60000 + documents * 200)) << Diagnostics();
    EXPECT_EQ(server->state(), QProcess::Running) << "the server never ended by itself";
    // The last server may find nothing left to do; it must have started
    // (and taken over SIGTERM) before it is asked to end.
    ASSERT_TRUE(WaitFor([&] { return Log().count(QStringLiteral("Dienst gestartet")) == starts; }, 60000))
        << Diagnostics();
    EXPECT_EQ(Terminate(server), 0) << Diagnostics();
    std::cout << "soak: " << documents_.size() << " documents, " << starts - 1 << " kills -9, "
              << (GetParam() == Backend::Postgres ? 1 : 0) << " database restarts, all transferred in "
              << clock.elapsed() / 1000 << " s\n";
    ExpectArchivedOnce();
    if (GetParam() == Backend::Postgres) {
        EXPECT_TRUE(Log().contains(QStringLiteral("Verbindung zur Datenbank verloren")));
        EXPECT_TRUE(Log().contains(QStringLiteral("Verbindung zur Datenbank wiederhergestellt")));
    }
}

TEST_P(FaultTest, HangingConverterIsKilledAndTheRestGoesOn)
{
    WriteSettings(QStringLiteral("kestran32timeout=2\n"));
    const QString converter = scratch_.filePath(QStringLiteral("kestran-haengt"));
    {
        QFile file(converter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ngrep -q 'HAENGT' \"$1\" && exec sleep 600\nexec '" KESTRAN32_BINARY "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    PutInvoices(2);
    Put({QStringLiteral("RE"), QStringLiteral("3")}, Job("HAENGT"));
    PutInvoices(2, 4);
    QProcess *server = StartServer(converter);
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 1; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("Konverter nach 2 s abgebrochen")); }, 10000));
    EXPECT_EQ(Terminate(server), 0);
    ExpectArchivedOnce({QStringLiteral("3")});
}

TEST_P(FaultTest, BackupRefusedForWantOfADiscIsSaidOnceAsTheBackups)
{
    // No backup made yet and no disc: the backup is due at the first tick.
    PutInvoices(2);
    QProcess *server = StartServer();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 30000)) << Diagnostics();
    QThread::msleep(1500);  // many more ticks
    EXPECT_EQ(Terminate(server), 0);
    const QStringList lines = Log().split(QLatin1Char('\n')).filter(QStringLiteral("DvD nicht identifizierbar"));
    ASSERT_EQ(lines.size(), 1) << Log().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" FEHLER [Sicherung] DvD nicht identifizierbar")))
        << lines[0].toStdString();
    ExpectArchivedOnce();
}

TEST_P(FaultTest, TermAndIntEndTheServiceCleanlyAndTheDocumentsWait)
{
    WriteSettings(QStringLiteral("kestran32prozesse=3\n"));
    const QString converter = scratch_.filePath(QStringLiteral("kestran-langsam"));
    {
        QFile file(converter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nsleep 30\nexec '" KESTRAN32_BINARY "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    PutInvoices(3);
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        QFile::remove(scratch_.filePath(QStringLiteral("logs/tolvane.log")));
        QProcess *server = StartServer(converter);
        ASSERT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("Dienst gestartet")); }, 10000));
        QThread::msleep(1000);  // the three converters are running now
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Terminate(server, signalNumber), 0) << signalNumber;
        EXPECT_LT(clock.elapsed(), 5000) << "the converters are stopped, not waited for";
        EXPECT_TRUE(Log().contains(QStringLiteral("Dienst beendet")));
        EXPECT_EQ(Log().count(QStringLiteral("Übernahme abgebrochen")), 3) << "all three were in flight";
        EXPECT_EQ(Waiting(), 3) << "the documents stay waiting";
        const QString own = scratch_.path() + QLatin1Char('/') +
                            QDir(scratch_.path()).entryList({QStringLiteral("tolvane-*")}).value(0);
        EXPECT_TRUE(QDir(own).entryList({QStringLiteral("run-*")}, QDir::Dirs).isEmpty())
            << "the work directory is removed";
    }
    QProcess *server = StartServer();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }, 30000));
    EXPECT_EQ(Terminate(server), 0);
    ExpectArchivedOnce();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, FaultTest, ::testing::Values(Backend::Sqlite));
INSTANTIATE_TEST_SUITE_P(Postgres, FaultTest, ::testing::Values(Backend::Postgres));
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteFolder, ::testing::Values(Backend::Sqlite));
INSTANTIATE_TEST_SUITE_P(Postgres, SharedPostgres, ::testing::Values(Backend::Postgres));

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
