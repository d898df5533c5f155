// The polling cycle: Feld, the cargo text, the backup test, the private work
// directory, the transfer of waiting documents with the real converter on
// SQLite and on PostgreSQL, what happens when the converter is missing or
// fails, and the main window's timer tick.
#include "archive_test_support.h"
#include "polling.h"
#include "test_databases.h"
#include "tolvane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Text functions

TEST(Feld, GivesTheNthFieldOrEmptyText)
{
    const struct {
        const char *text;
        char separator;
        int n;
        const char *field;
    } cases[] = {
        {"A|1,B|2", ',', 1, "A|1"},
        {"A|1,B|2", ',', 2, "B|2"},
        {"A|1,B|2", ',', 3, ""},
        {"A,,B", ',', 2, ""},
        {"A,,B", ',', 3, "B"},
        {"A|1,B|2", '|', 2, "1,B"},
        {",x", ',', 1, ""},
        {",x", ',', 2, "x"},
        {"x,", ',', 2, ""},
        {"", ',', 1, ""},
        {"ohne", ',', 1, "ohne"},
        {"ohne", ',', 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Feld(QString::fromLatin1(c.text), QLatin1Char(c.separator), c.n), QString::fromLatin1(c.field))
            << c.text << " n=" << c.n;
}

TEST(CargoText, JoinsElementsWithBarAndRecordsWithComma)
{
    // The locale is German (see main): decimal comma, dd.MM.yyyy.
    const struct {
        QList<QVariantList> records;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{{QStringLiteral("A"), 1.0}, {QStringLiteral("B"), 2.0}}, "A|1,B|2"},
        {{{QStringLiteral("Kunde"), 12.5, QDate(2024, 2, 29)}}, "Kunde|12,5|29.02.2024"},
        {{{-0.25, 1234567.0, 1e20, 3}}, "-0,25|1234567|1E+20|3"},
        {{{QStringLiteral("A")}, {QString()}, {QStringLiteral("B")}}, "A,,B"},
        {{{QStringLiteral("nur Text")}}, "nur Text"},
        {{{QDate()}}, ""},
        {{{}, {QStringLiteral("x")}}, ",x"},
    };
    // The index is written the same way whatever the process locale.
    for (const QLocale &locale : {QLocale(QLocale::German, QLocale::Germany), QLocale::c(),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        for (const auto &c : cases) {
            QList<ListObject> records;
            for (const QVariantList &record : c.records)
                records << ListObject(record);
            EXPECT_EQ(CargoText(records), QString::fromUtf8(c.text)) << locale.name().toStdString();
        }
        EXPECT_EQ(GeneralDate(QDate(2024, 3, 1)), QStringLiteral("01.03.2024"));
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

TEST(PrintTextLines, HoldTextOnly)
{
    const struct {
        QByteArray data;
        QStringList lines;
        const char *why;
    } cases[] = {
        {"Seite : 1\r\nSeite : 2\n\rDrei\rVier", {"Seite : 1", "Seite : 2", "", "Drei", "Vier"}, "line ends"},
        {"\x1b" "E\x1b&l26A\x1b(s0p12h10v0s0b3T" "Bon-Nr.: 7\x1b&a100h200V Betrag", {"Bon-Nr.: 7 Betrag"},
         "escape sequences, combined ones too"},
        {"\x1b*b4WAB\r\nBon-Nr.: 8\r\n", {"Bon-Nr.: 8"},
         "a binary payload, line end bytes in it included"},
        {QByteArray("a\0" "b\x07" "c\x7f\x0c" "d\td", 10), {"abcdd"}, "control bytes"},
        {"Gr\xc3\xb6\xc3\x9f" "e 10 \xe2\x82\xac", {QString::fromUtf8("Größe 10 €")}, "valid UTF-8"},
        {"Gr\xf6\xdf" "e\x85", {QString::fromUtf8("Größe")}, "Latin-1, its control range removed"},
        {"\x1b", {}, "a lone escape at the end"},
        {"\x1b*b99999W", {}, "a payload longer than the data"},
        {"\x1b*b99999999999999999999999W", {}, "a payload length beyond any number"},
        {"\x1b(8UText", {"Text"}, "a symbol set without group character"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PrintTextLines(c.data), c.lines) << c.why;
}

TEST(Warteschlange, FailedDocumentsRestLongerAfterEachFailure)
{
    const int expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (int failures = 1; failures <= 9; ++failures)
        EXPECT_EQ(Warteschlange::PauseSeconds(failures), expected[failures - 1]) << failures;
    EXPECT_EQ(Warteschlange::PauseSeconds(100), 3600) << "no overflow after many failures";
}

TEST(BackupDue, IsDueAfterItsTimeOnceADayWhenChecked)
{
    const QDate today(2024, 3, 4);
    const struct {
        QTime now, backuptime;
        QDate lastbackup;
        bool checked, due;
        const char *why;
    } cases[] = {
        {QTime(22, 0, 1), QTime(22, 0), today.addDays(-1), true, true, "later, yesterday, checked"},
        {QTime(22, 0, 0), QTime(22, 0), today.addDays(-1), true, false, "not later than the time"},
        {QTime(21, 0), QTime(22, 0), today.addDays(-1), true, false, "before the time"},
        {QTime(23, 0), QTime(22, 0), today, true, false, "already ran today"},
        {QTime(23, 0), QTime(22, 0), today.addDays(1), true, false, "last backup in the future"},
        {QTime(23, 0), QTime(22, 0), today.addDays(-1), false, false, "DVD-Erstellen unchecked"},
        {QTime(0, 0, 1), QTime(), QDate(), true, true, "never set: midnight, long ago"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BackupDue(c.now, today, c.backuptime, c.lastbackup, c.checked), c.due) << c.why;
}

// ---------------------------------------------------------------------------
// The work directory

TEST(Polling, WorkDirectoryIsPrivateAndRefusedWhenSomeoneElseCouldReachIt)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString made = PrepareWorkDirectory(base.path());
    EXPECT_TRUE(made.startsWith(base.path() + QStringLiteral("/tolvane-")));
    struct stat info;
    ASSERT_EQ(lstat(QFile::encodeName(made).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(PrepareWorkDirectory(base.path()), made) << "an existing private directory is used again";

    const QByteArray path = QFile::encodeName(made);
    const struct {
        const char *why;
        std::function<void()> plant;
        bool needsRoot;
    } refusals[] = {
        {"open to others", [&] { chmod(path.constData(), 0755); }, false},
        {"a symbolic link to a directory of ours",
         [&] {
             rmdir(path.constData());
             QDir(base.path()).mkdir(QStringLiteral("elsewhere"));
             chmod(QFile::encodeName(base.filePath(QStringLiteral("elsewhere"))).constData(), 0700);
             symlink(QFile::encodeName(base.filePath(QStringLiteral("elsewhere"))).constData(), path.constData());
         },
         false},
        {"a plain file",
         [&] {
             unlink(path.constData());
             QFile file(made);
             file.open(QIODevice::WriteOnly);
         },
         false},
        {"another user's directory",
         [&] {
             unlink(path.constData());
             mkdir(path.constData(), 0700);
             if (chown(path.constData(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         true},
    };
    for (const auto &refusal : refusals) {
        if (refusal.needsRoot && geteuid() != 0) {
            std::cout << "not checked without root: " << refusal.why << "\n";
            continue;
        }
        refusal.plant();
        EXPECT_THROW(PrepareWorkDirectory(base.path()), std::runtime_error) << refusal.why;
    }
    rmdir(path.constData());
    EXPECT_THROW(PrepareWorkDirectory(base.filePath(QStringLiteral("fehlt"))), std::runtime_error)
        << "a missing parent";
}

// The converter's end, waited for in the event loop as the cycle does.
ConverterOutcome RunConverter(Konverter &converter, const QString &pcl, const QString &pdf,
                              const std::function<void()> &during = {})
{
    ConverterOutcome outcome;
    bool ended = false;
    QEventLoop loop;
    QObject::connect(&converter, &Konverter::finished, &loop, [&](const ConverterOutcome &o) {
        outcome = o;
        ended = true;
        loop.quit();
    });
    converter.Start(pcl, pdf, QStringLiteral("Müller RE 1"));
    if (during)
        during();
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!ended)
        loop.exec();
    EXPECT_TRUE(ended) << "no finished signal";
    return outcome;
}

TEST(Konverter, EndIsReportedBySignalAndAHangingOneIsKilled)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString pcl = scratch.filePath(QStringLiteral("dok.txt"));
    const QString pdf = scratch.filePath(QStringLiteral("dok.pdf"));
    auto script = [&](const char *name, const char *body) {
        const QString path = scratch.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const struct {
        QString program;
        int timeout;
        ConverterOutcome::Status status;
        int exitCode;
        const char *why;
    } cases[] = {
        {script("ok", "exit 0"), 60, ConverterOutcome::Status::Finished, 0, "ends by itself"},
        {script("three", "exit 3"), 60, ConverterOutcome::Status::Finished, 3, "its exit code"},
        {script("segv", "kill -SEGV $$"), 60, ConverterOutcome::Status::Crashed, 0, "a crash"},
        {script("hangs", "exec sleep 30"), 1, ConverterOutcome::Status::TimedOut, 0, "killed after the time-out"},
        {scratch.filePath(QStringLiteral("fehlt")), 60, ConverterOutcome::Status::NotStarted, 0, "missing"},
        {QString(), 60, ConverterOutcome::Status::NotStarted, 0, "no program at all"},
    };
    for (const auto &c : cases) {
        Konverter converter(c.program, c.timeout);
        QElapsedTimer clock;
        clock.start();
        const ConverterOutcome outcome = RunConverter(converter, pcl, pdf);
        EXPECT_EQ(outcome.status, c.status) << c.why;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.why;
        EXPECT_LT(clock.elapsed(), 10000) << c.why;
        EXPECT_FALSE(converter.running()) << c.why;
    }

    // Cancel stops it at once.
    Konverter hanging(script("hangs2", "exec sleep 30"), 600);
    QElapsedTimer clock;
    clock.start();
    const ConverterOutcome cancelled =
        RunConverter(hanging, pcl, pdf, [&] { QTimer::singleShot(200, &hanging, &Konverter::Cancel); });
    EXPECT_EQ(cancelled.status, ConverterOutcome::Status::Cancelled);
    EXPECT_LT(clock.elapsed(), 5000);

    // The real converter writes the title, umlauts included, into the PDF.
    {
        QFile file(pcl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x1b" "ETitel\r\n\x0c");
    }
    Konverter kestran(QStringLiteral(KESTRAN32_BINARY), 60);
    ASSERT_EQ(RunConverter(kestran, pcl, pdf).status, ConverterOutcome::Status::Finished);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString shown = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_EQ(shown.mid(shown.indexOf(QStringLiteral("Title:")) + 6).section(QLatin1Char('\n'), 0, 0).trimmed(),
              QStringLiteral("Müller RE 1"));
}

TEST(Polling, EachProcessHasItsOwnRunDirectoryAndStaleOnesGo)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString own = PrepareWorkDirectory(base.path());
    // Left by a process that no longer runs, and one by a process that does
    // (our parent).
    QDir(own).mkdir(QStringLiteral("run-999999999-abcdef"));
    const QString living = QStringLiteral("run-%1-abcdef").arg(getppid());
    QDir(own).mkdir(living);
    const QString first = MakeRunDirectory(own);
    const QString second = MakeRunDirectory(own);
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).isDir());
    EXPECT_TRUE(first.startsWith(own + QStringLiteral("/run-%1-").arg(getpid())));
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(own + QStringLiteral("/run-999999999-abcdef")));
    EXPECT_TRUE(QFileInfo::exists(own + QLatin1Char('/') + living));
}

// ---------------------------------------------------------------------------
// Transfers on both database back-ends

QByteArray ReadFixture(const char *name)
{
    QFile file(QStringLiteral(FIXTURE_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A stand-in converter: a shell script of the test's making.
QString Script(const QString &dir, const char *name, const char *body)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("#!/bin/sh\n") + body + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct Waiting {
    QString firma = QStringLiteral("1");
    QString belart, belnr, cargotyp;
    QList<QVariantList> cargo;
    QByteArray dok;
};

struct IndexEntry {
    QString art, text, rest;
    bool operator==(const IndexEntry &other) const
    {
        return art == other.art && text == other.text && rest == other.rest;
    }
};

void PrintTo(const IndexEntry &entry, std::ostream *out)
{
    *out << "{" << entry.art.toStdString() << ", \"" << entry.text.toStdString() << "\", \""
         << entry.rest.toStdString() << "\"}";
}

class PollingDb : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        static int counter = 0;
        ASSERT_TRUE(db_.Use(GetParam(), QStringLiteral("p%1_%2_").arg(getpid()).arg(++counter),
                            scratch_.filePath(QStringLiteral("data"))))
            << "no PostgreSQL fixture: " PG_STATE_FILE;
        // A blank in the work directory's path: the converter must still
        // get exactly two arguments.
        temp_ = scratch_.filePath(QStringLiteral("temp dir"));
        ASSERT_TRUE(QDir().mkpath(temp_));
        qputenv("temp", QFile::encodeName(temp_));
        workDir_ = MakeRunDirectory(PrepareWorkDirectory(temp_));
        wws_ = Connected(kNamespaceWws);
        archiv_ = Connected(kNamespaceArchiv);
    }

    std::unique_ptr<Factory> Connected(const char *nameSpace)
    {
        auto factory = MakeSqlFactory(config_);
        EXPECT_TRUE(factory->connect(ConnectString(address_, port_, QString::fromLatin1(nameSpace))));
        return factory;
    }

    QString Put(const Waiting &w)
    {
        auto dokument = CreateNew<ArDokument>(*wws_);
        dokument->Firma = w.firma;
        dokument->belart = w.belart;
        dokument->belnr = w.belnr;
        dokument->Datum = QDate(2024, 3, 1);
        dokument->cargotyp = w.cargotyp;
        QList<ListObject> records;
        for (const QVariantList &record : w.cargo)
            records << ListObject(record);
        dokument->SetCargo(records);
        dokument->dok().SetBytes(w.dok);
        dokument->sys_Save();
        return dokument->SYS_Id();
    }

    QString ArchivedId(const Waiting &w)
    {
        return ClassObjectOf<ArDokumenteClass>(*archiv_)->GetDokId(w.firma, w.belart, w.belnr, QDate(2024, 3, 1));
    }

    std::vector<IndexEntry> Index(const QString &dokId)
    {
        QSqlQuery query = db_.Raw(kNamespaceArchiv,
                                  QStringLiteral("SELECT art, text, rest FROM ar_extind WHERE dok_id = ? ORDER BY id"),
                                  {dokId.toLongLong()});
        std::vector<IndexEntry> entries;
        while (query.next())
            entries.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
        return entries;
    }

    QString PdfText(const QByteArray &pdf) { return ::PdfText(pdf, scratch_.filePath(QStringLiteral("check.pdf"))); }

    // Runs one transfer to its end in the event loop, as the cycle does.
    Uebernahme::Result Transfer(const QString &id, const QString &converter = QStringLiteral(KESTRAN32_BINARY),
                                int timeoutSeconds = 600, const std::function<void(Uebernahme &)> &during = {})
    {
        const TransferContext context{*wws_, *archiv_, messages_, converter, timeoutSeconds, workDir_};
        Uebernahme transfer(context, id);
        Uebernahme::Result result = Uebernahme::Result::Cancelled;
        bool ended = false;
        QEventLoop loop;
        QObject::connect(&transfer, &Uebernahme::finished, &loop, [&](Uebernahme::Result r) {
            EXPECT_FALSE(ended) << "finished comes once";
            result = r;
            ended = true;
            loop.quit();
        });
        transfer.Start();
        if (during)
            during(transfer);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!ended)
            loop.exec();
        EXPECT_TRUE(ended) << "the transfer never finished";
        return result;
    }

    // The activity lines reported so far.
    QStringList Lines() const
    {
        QStringList lines;
        for (const auto &reported : messages_.reported)
            lines << reported.text;
        return lines;
    }

    QString PdfTitle(const QByteArray &pdf)
    {
        const QString path = scratch_.filePath(QStringLiteral("title.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pdf);
        file.close();
        const QString info = Program(QStringLiteral("pdfinfo"), {path}).out;
        const qsizetype at = info.indexOf(QStringLiteral("Title:"));
        return at < 0 ? QString() : info.mid(at + 6).section(QLatin1Char('\n'), 0, 0).trimmed();
    }

    QTemporaryDir scratch_;
    TestDatabases db_;
    BackendConfig &config_ = db_.config;
    QString &address_ = db_.address, &port_ = db_.port;
    QString temp_, workDir_;
    std::unique_ptr<Factory> wws_, archiv_;
    RecordingMessages messages_;
};

TEST_P(PollingDb, EveryKindOfWaitingDocumentIsArchivedIndexedAndDeleted)
{
    // Two documents are in the archive already under the keys of waiting ones.
    const QByteArray oldPdf("%PDF-1.2 alt\r\n%%EOF\r\n");
    {
        auto kept = CreateNew<ArDokument>(*archiv_);
        kept->Firma = QStringLiteral("1");
        kept->belart = QStringLiteral("RE");
        kept->belnr = QStringLiteral("1010");
        kept->Datum = QDate(2024, 3, 1);
        kept->Picsw = 2;
        kept->dok().SetBytes(oldPdf);
        kept->sys_Save();
        auto redo = CreateNew<ArDokument>(*archiv_);
        redo->Firma = QStringLiteral("1");
        redo->belart = QStringLiteral("RE");
        redo->belnr = QStringLiteral("1011");
        redo->Datum = QDate(2024, 3, 1);
        redo->sys_Save();
    }
    const QString keptId = ClassObjectOf<ArDokumenteClass>(*archiv_)->GetDokId(
        QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1010"), QDate(2024, 3, 1));
    const QString long46 = QStringLiteral("0123456789012345678901234567890123456789ABCDEF");

    const struct Case {
        Waiting waiting;
        int picsw;
        const char *pdfText;  // text the archived PDF shows; null: no PDF
        std::vector<IndexEntry> index;
        const char *meldung;
    } cases[] = {
        {{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1001"), QString(),
          {{QStringLiteral("Kunde A"), 12.5}, {QStringLiteral("Kunde B"), 3.0}}, Job("Rechnung 1001")},
         2, "Rechnung 1001",
         {{QStringLiteral("setind"), QStringLiteral("Kunde A|12,5,Kunde B|3"), QString()}},
         "Übernahme   RE  1001  01.03.2024  Kunde A|12,5,Kunde B|3"},
        {{QStringLiteral("Müller"), QStringLiteral("RE"), QStringLiteral("1002"), QStringLiteral("RE17"),
          {{QStringLiteral("R"), QDate(2024, 2, 29)}}, Job("Rechnung 1002")},
         2, "Rechnung 1002",
         {{QStringLiteral("RE"), QStringLiteral("R|29.02.2024"), QStringLiteral("17")}},
         "Übernahme   RE  1002  01.03.2024  R|29.02.2024"},
        {{QStringLiteral("1"), QStringLiteral("ER"), QStringLiteral("1003"), QStringLiteral("ER"),
          {{QStringLiteral("E")}}, Job("Eingang 1003")},
         2, "Eingang 1003", {{QStringLiteral("ER"), QStringLiteral("E"), QString()}},
         "Übernahme   ER  1003  01.03.2024  E"},
        {{QStringLiteral("1"), QStringLiteral("LI"), QStringLiteral("1004"), QStringLiteral("BE"),
          {{QStringLiteral("A"), 1.0}, {QStringLiteral("B"), 2.0}}, Job("Lieferschein 1004")},
         2, "Lieferschein 1004",
         {{QStringLiteral("setind"), QStringLiteral("A|1"), QString()},
          {QStringLiteral("setind"), QStringLiteral("B|2"), QString()}},
         "Übernahme   LI  1004  01.03.2024  A|1,B|2"},
        {{QStringLiteral("1"), QStringLiteral("LI"), QStringLiteral("1005"), QStringLiteral("BE"),
          {{QStringLiteral("A")}, {QString()}, {QStringLiteral("B")}}, Job("Lieferschein 1005")},
         2, "Lieferschein 1005", {{QStringLiteral("setind"), QStringLiteral("A"), QString()}},
         "Übernahme   LI  1005  01.03.2024  A,,B"},
        {{QStringLiteral("1"), QStringLiteral("BJ"), QStringLiteral("1006"), QStringLiteral("BJ"),
          {{QStringLiteral("Journal"), QStringLiteral("2024")}}, ReadFixture("buchungsjournal.pcl")},
         2, "Seite : 2",
         {{QStringLiteral("setind"), QStringLiteral("Journal|2024"), QString()},
          {QStringLiteral("extind"), QStringLiteral("Seite : 1"), QString()},
          {QStringLiteral("extind"), QStringLiteral("Seite : 2"), QString()}},
         "Übernahme   BJ  1006  01.03.2024  Journal|2024"},
        {{QStringLiteral("1"), QStringLiteral("KJ"), QStringLiteral("1007"), QStringLiteral("XX"),
          {{QStringLiteral("Kasse")}}, ReadFixture("kassenjournal.pcl")},
         2, "Bon-Nr.: 1001",
         {{QStringLiteral("extind"), QStringLiteral("Bon-Nr.: 1001   Betrag 12,50"), QString()},
          {QStringLiteral("extind"), QStringLiteral("EA-Nr.: 77"), QString()},
          {QStringLiteral("extind"), QStringLiteral("Bon-Nr.: 1002 EA-Nr.: 78"), QString()},
          {QStringLiteral("extind"), QStringLiteral("Bon-Nr.: 1002 EA-Nr.: 78"), QString()}},
         "Übernahme   KJ  1007  01.03.2024  Kasse"},
        {{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1009"), QString(), {{long46}},
          Job("Rechnung 1009")},
         2, "Rechnung 1009", {{QStringLiteral("setind"), long46, QString()}},
         "Übernahme   RE  1009  01.03.2024  0123456789012345678901234567890123456789"},
        // Already archived without a PDF, now with print data.
        {{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1011"), QStringLiteral("RE"), {},
          Job("Rechnung 1011")},
         2, "Rechnung 1011", {}, "Übernahme   RE  1011  01.03.2024  "},
    };
    QStringList waitingIds;
    for (const Case &c : cases)
        waitingIds << Put(c.waiting);
    {
        auto first = OpenById<ArDokument>(*wws_, waitingIds.first());
        first->Par1 = QStringLiteral("p1");
        first->Par2 = QStringLiteral("p2");
        first->Par3 = QStringLiteral("p3");
        first->Abtnr1 = QStringLiteral("a1");
        first->Abtnr2 = QStringLiteral("a2");
        ListObject parameters({QStringLiteral("Erster"), QStringLiteral("Zweiter")});
        first->SetPara(first->Firma, parameters);
        first->sys_Save();
    }
    const qint64 archivedBefore = ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid();

    Warteschlange queue(*wws_);
    QStringList transferred;
    for (int tick = 0; tick < 20; ++tick) {
        const QString id = queue.NextWaitingId(QDateTime::currentDateTime());
        if (id.isEmpty())
            break;
        transferred << id;
        ASSERT_EQ(Transfer(id), Uebernahme::Result::Transferred) << id.toStdString();
    }
    EXPECT_EQ(transferred, waitingIds) << "one after the other, lowest identifier first";
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID().isEmpty()) << "the WWS database is empty";
    EXPECT_TRUE(messages_.shown.empty());

    QStringList expectedLines;
    for (const Case &c : cases)
        expectedLines << QString::fromUtf8(c.meldung);
    EXPECT_EQ(Lines(), expectedLines);
    for (const auto &reported : messages_.reported)
        EXPECT_EQ(reported.level, LogLevel::Info);
    EXPECT_TRUE(messages_.reported[1].document.startsWith(QStringLiteral("WWS ") + waitingIds[1] +
                                                          QStringLiteral(" Müller/RE/1002")))
        << messages_.reported[1].document.toStdString();

    for (const Case &c : cases) {
        const std::string name = (c.waiting.belart + c.waiting.belnr).toStdString();
        const QString id = ArchivedId(c.waiting);
        ASSERT_FALSE(id.isEmpty()) << name;
        auto archived = OpenById<ArDokument>(*archiv_, id);
        EXPECT_EQ(archived->Picsw, c.picsw) << name;
        EXPECT_EQ(archived->cargotyp, QString()) << name << ": the cargo kind is not copied";
        if (c.pdfText) {
            EXPECT_EQ(archived->GetDoktyp(id), QStringLiteral("pdf")) << name;
            EXPECT_TRUE(PdfText(archived->dok().Bytes()).contains(QString::fromUtf8(c.pdfText)))
                << name << ": the PDF is this job's";
            EXPECT_EQ(PdfTitle(archived->dok().Bytes()),
                      c.waiting.firma + QLatin1Char(' ') + c.waiting.belart + QLatin1Char(' ') + c.waiting.belnr)
                << name << ": the title names the document";
        }
        EXPECT_EQ(archived->WwsId, waitingIds[static_cast<int>(&c - cases)]) << name;
        EXPECT_EQ(Index(id), c.index) << name;
    }

    // The one archived already without a PDF kept its identifier; the
    // others are new; the one with a PDF was not touched.
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid(), archivedBefore + 8);
    EXPECT_EQ(OpenById<ArDokument>(*archiv_, keptId)->dok().Bytes(), oldPdf);

    auto first = OpenById<ArDokument>(*archiv_, ArchivedId(cases[0].waiting));
    EXPECT_EQ(first->Par1, QStringLiteral("p1"));
    EXPECT_EQ(first->Par2, QStringLiteral("p2"));
    EXPECT_EQ(first->Par3, QStringLiteral("p3"));
    EXPECT_EQ(first->Abtnr1, QStringLiteral("a1"));
    EXPECT_EQ(first->Abtnr2, QStringLiteral("a2"));
    EXPECT_EQ(first->Par().items(), (QVariantList{QStringLiteral("Erster"), QStringLiteral("Zweiter")}));

    // The work files are the last job's, in this process's own directory.
    QFile text(workDir_ + QStringLiteral("/dok.txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), Job("Rechnung 1011"));
    EXPECT_TRUE(QFile::exists(workDir_ + QStringLiteral("/dok.pdf")));
}

TEST_P(PollingDb, EmptyPrintDataStaysWaitingWithAMessage)
{
    // Already archived with a PDF under the same keys: that PDF is kept.
    const QByteArray oldPdf("%PDF-1.2 alt\r\n%%EOF\r\n");
    {
        auto kept = CreateNew<ArDokument>(*archiv_);
        kept->Firma = QStringLiteral("1");
        kept->belart = QStringLiteral("RE");
        kept->belnr = QStringLiteral("1010");
        kept->Datum = QDate(2024, 3, 1);
        kept->Picsw = 2;
        kept->dok().SetBytes(oldPdf);
        kept->sys_Save();
    }
    const Waiting empty{QStringLiteral("1"), QStringLiteral("BJ"), QStringLiteral("1008"), QStringLiteral("BJ"),
                        {{QStringLiteral("leer")}}, QByteArray()};
    const Waiting again{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1010"), QString(), {}, QByteArray()};
    for (const Waiting &waiting : {empty, again}) {
        messages_.reported.clear();
        const QString id = Put(waiting);
        EXPECT_EQ(Transfer(id), Uebernahme::Result::Waiting);
        ASSERT_EQ(messages_.reported.size(), 1u);
        EXPECT_EQ(messages_.reported[0].level, LogLevel::Warning);
        EXPECT_EQ(messages_.reported[0].text, QStringLiteral("Keine Druckdaten   ") + waiting.belart +
                                                  QStringLiteral("  ") + waiting.belnr +
                                                  QStringLiteral("  01.03.2024 - Beleg bleibt in der WWS-Datenbank"));
        EXPECT_EQ(OpenById<ArDokument>(*wws_, id)->GetCargoAnz(id), waiting.cargo.size()) << "still waiting";
        EXPECT_TRUE(messages_.shown.empty());
    }
    EXPECT_TRUE(ArchivedId(empty).isEmpty());
    EXPECT_EQ(OpenById<ArDokument>(*archiv_, ArchivedId(again))->dok().Bytes(), oldPdf);
    EXPECT_TRUE(Index(ArchivedId(again)).empty());
}

TEST_P(PollingDb, DocumentArchivedButNotYetDeletedIsOnlyDeleted)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("KJ"), QStringLiteral("6001"), QString(),
                          {{QStringLiteral("Kasse")}}, ReadFixture("kassenjournal.pcl")};
    const QString id = Put(waiting);
    // As if a run had ended right after the archive's commit: the archived
    // copy with its index, and the waiting one still there.
    ASSERT_EQ(Transfer(id), Uebernahme::Result::Transferred);
    const QString archivedId = ArchivedId(waiting);
    const std::vector<IndexEntry> index = Index(archivedId);
    const QByteArray pdf = OpenById<ArDokument>(*archiv_, archivedId)->dok().Bytes();
    const QString again = Put(waiting);
    db_.Raw(kNamespaceArchiv, QStringLiteral("UPDATE ar_dokumente SET wws_id = ? WHERE id = ?"),
            {again.toLongLong(), archivedId.toLongLong()});
    const qint64 archivedBefore = ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid();

    messages_.reported.clear();
    EXPECT_EQ(Transfer(again, Script(scratch_.path(), "never", "exit 9")), Uebernahme::Result::Transferred)
        << "not converted again";
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID().isEmpty());
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid(), archivedBefore) << "no second copy";
    EXPECT_EQ(Index(archivedId), index) << "the index entries once";
    EXPECT_EQ(OpenById<ArDokument>(*archiv_, archivedId)->dok().Bytes(), pdf);
    ASSERT_EQ(Lines().size(), 1);
    EXPECT_EQ(Lines()[0], QStringLiteral("Bereits archiviert   KJ  6001  01.03.2024 - aus der WWS-Datenbank gelöscht"));

    // A mark whose keys differ (a WWS database made afresh gives its
    // identifiers out again) is not taken for this document.
    const Waiting other{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("6002"), QString(), {},
                        Job("Rechnung 6002")};
    const QString otherId = Put(other);
    db_.Raw(kNamespaceArchiv, QStringLiteral("UPDATE ar_dokumente SET wws_id = ? WHERE id = ?"),
            {otherId.toLongLong(), archivedId.toLongLong()});
    EXPECT_EQ(Transfer(otherId), Uebernahme::Result::Transferred);
    EXPECT_NE(ArchivedId(other), archivedId);
    EXPECT_TRUE(PdfText(OpenById<ArDokument>(*archiv_, ArchivedId(other))->dok().Bytes())
                    .contains(QStringLiteral("Rechnung 6002")));
}

TEST_P(PollingDb, HangingConverterIsKilledAndTheDocumentStaysWaiting)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("7001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 7001")};
    const QString id = Put(waiting);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Transfer(id, Script(scratch_.path(), "hangs", "exec sleep 60"), 1), Uebernahme::Result::Waiting);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("Umwandlung fehlgeschlagen   RE  7001  01.03.2024  Konverter nach 1 s "
                                                  "abgebrochen - Beleg bleibt in der WWS-Datenbank")});
    EXPECT_EQ(messages_.reported[0].level, LogLevel::Warning);
    EXPECT_EQ(OpenById<ArDokument>(*wws_, id)->dok().Bytes(), waiting.dok);
    EXPECT_TRUE(ArchivedId(waiting).isEmpty());
}

TEST_P(PollingDb, FailedConversionKeepsThePrintDataWaitingAndTakesTheNextDocument)
{
    const Waiting failing{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("2001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 2001")};
    const Waiting plain{QStringLiteral("1"), QStringLiteral("LI"), QStringLiteral("2002"), QString(), {},
                        Job("Lieferschein 2002")};
    const QString failingId = Put(failing);
    const QString plainId = Put(plain);
    const QString &workDir = workDir_;
    const QString tools = scratch_.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(tools));

    // A valid PDF of an earlier job, which must not be taken for this one's.
    const auto plantOldPdf = [&] {
        QFile old(workDir + QStringLiteral("/dok.pdf"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("%PDF-1.2 frueherer Beleg\r\n%%EOF\r\n");
    };
    const struct {
        const char *name;
        const char *body;
        const char *reason;
    } failures[] = {
        {"exit3", "exit 3", "Konverter endete mit Fehlercode 3"},
        {"crash", "kill -SEGV $$", "Konverter abgestürzt"},
        {"silent", "exit 0", "keine PDF-Datei erzeugt"},
        {"empty", ": > \"$2\"", "PDF-Datei leer"},
        {"junk", "printf 'PCL?' > \"$2\"", "PDF-Datei ungültig"},
    };
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &failure : failures) {
        plantOldPdf();
        messages_.reported.clear();
        Warteschlange queue(*wws_);
        ASSERT_EQ(queue.NextWaitingId(now), failingId);
        const Uebernahme::Result result = Transfer(failingId, Script(tools, failure.name, failure.body));
        EXPECT_EQ(result, Uebernahme::Result::Waiting) << failure.name;
        queue.Done(failingId, result, now);
        EXPECT_EQ(Lines(), QStringList{QStringLiteral("Umwandlung fehlgeschlagen   RE  2001  01.03.2024  ") +
                                      QString::fromUtf8(failure.reason) +
                                      QStringLiteral(" - Beleg bleibt in der WWS-Datenbank")})
            << failure.name;
        EXPECT_TRUE(messages_.shown.empty()) << failure.name << ": no message box for an unattended server";
        auto kept = OpenById<ArDokument>(*wws_, failingId);
        EXPECT_EQ(kept->dok().Bytes(), failing.dok) << failure.name << ": the print data is kept";
        EXPECT_EQ(kept->GetCargoAnz(failingId), 1);
        EXPECT_TRUE(ArchivedId(failing).isEmpty()) << failure.name << ": nothing half-archived";
        EXPECT_EQ(queue.NextWaitingId(now), plainId) << failure.name << ": the failed one rests";
        EXPECT_EQ(queue.failedCount(), 1);
    }

    // The converter gets the two names as two arguments, blank or not.
    {
        Transfer(failingId, Script(tools, "args", "printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" > \"$1.args\"; exit 1"));
        QFile args(workDir + QStringLiteral("/dok.txt.args"));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("3\n") + workDir + QStringLiteral("/dok.txt\n") +
                                                         workDir + QStringLiteral("/dok.pdf\n-@:") + workDir +
                                                         QStringLiteral("/dok.pdf.arg\n"));
        EXPECT_TRUE(workDir.contains(QLatin1Char(' ')));
    }

    // The rest goes on; the failed document rests, longer after each
    // failure, and is tried again when its pause is over.
    Warteschlange queue(*wws_);
    queue.Done(failingId, Transfer(failingId, Script(tools, "again", "exit 1")), now);
    ASSERT_EQ(queue.NextWaitingId(now), plainId);
    queue.Done(plainId, Transfer(plainId), now);
    EXPECT_EQ(queue.NextWaitingId(now), QString()) << "nothing left but the resting one";
    EXPECT_EQ(queue.NextWaitingId(now.addSecs(29)), QString());
    ASSERT_EQ(queue.NextWaitingId(now.addSecs(30)), failingId) << "its pause is over";
    queue.Done(failingId, Transfer(failingId, Script(tools, "again", "exit 1")), now.addSecs(30));
    EXPECT_EQ(queue.NextWaitingId(now.addSecs(89)), QString()) << "the second pause is twice as long";
    ASSERT_EQ(queue.NextWaitingId(now.addSecs(90)), failingId);
    const Uebernahme::Result last = Transfer(failingId);
    EXPECT_EQ(last, Uebernahme::Result::Transferred);
    queue.Done(failingId, last, now.addSecs(90));
    EXPECT_EQ(queue.failedCount(), 0);
    auto archived = OpenById<ArDokument>(*archiv_, ArchivedId(failing));
    EXPECT_EQ(archived->Picsw, 2);
    EXPECT_TRUE(PdfText(archived->dok().Bytes()).contains(QStringLiteral("Rechnung 2001")));
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID().isEmpty());
}

TEST_P(PollingDb, ConverterThatCannotStartIsReportedAndChangesNothing)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("3001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 3001")};
    const QString id = Put(waiting);
    const qint64 archivedBefore = ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid();
    for (const QString &program : {scratch_.filePath(QStringLiteral("fehlt/kestran32")), QString()}) {
        messages_.reported.clear();
        EXPECT_EQ(Transfer(id, program), Uebernahme::Result::ConverterNotStarted);
        EXPECT_TRUE(messages_.shown.empty()) << "no message box for an unattended server";
        ASSERT_EQ(messages_.reported.size(), 1u);
        EXPECT_EQ(messages_.reported[0].text, QStringLiteral("Prozess konnte nicht gestartet werden: ") + program);
        EXPECT_EQ(messages_.reported[0].level, LogLevel::Error);
        EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID(), id) << "still waiting";
        EXPECT_EQ(OpenById<ArDokument>(*wws_, id)->dok().Bytes(), waiting.dok);
        EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid(), archivedBefore);
    }
}

TEST_P(PollingDb, JournalLineWithBinaryBytesIsIndexed)
{
    // A logo's raster row on the same line as the receipt number: PCL data
    // is binary, and a zero byte is common in it.
    QByteArray job("\x1b" "E\x1b*t300R\x1b*r1A\x1b*b2W");
    job += QByteArray("\x00\xff", 2);
    job += "\x1b*rBBon-Nr.: 4711\r\nEnde\r\n\x0c\x1b" "E";
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("KJ"), QStringLiteral("4001"), QString(), {}, job};
    const QString id = Put(waiting);
    EXPECT_EQ(Transfer(id), Uebernahme::Result::Transferred);
    const std::vector<IndexEntry> index = Index(ArchivedId(waiting));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].text, QStringLiteral("Bon-Nr.: 4711")) << "text only";
}

TEST_P(PollingDb, EndingTheProgramDuringAConversionStopsItAndChangesNothing)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("5001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 5001")};
    const QString id = Put(waiting);
    const QString tools = scratch_.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(tools));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Transfer(id, Script(tools, "hangs", "exec sleep 30"), 600,
                       [](Uebernahme &transfer) { QTimer::singleShot(300, &transfer, &Uebernahme::Cancel); }),
              Uebernahme::Result::Cancelled);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(OpenById<ArDokument>(*wws_, id)->dok().Bytes(), waiting.dok);
    EXPECT_TRUE(ArchivedId(waiting).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, PollingDb, ::testing::Values(Backend::Sqlite));
INSTANTIATE_TEST_SUITE_P(Postgres, PollingDb, ::testing::Values(Backend::Postgres));

// ---------------------------------------------------------------------------
// The main window's tick, on SQLite in a scratch folder

void SetSetting(const char *key, const QString &value)
{
    QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
    settings.setValue(QStringLiteral("Server/") + QLatin1String(key), value);
}

class CountingWindow : public tolvane {
public:
    using tolvane::tolvane;
    void RunBackup() override
    {
        ++backups;
        if (onBackup)
            onBackup();
    }
    void Tick() { QMetaObject::invokeMethod(this, "Timer1_Timer", Qt::DirectConnection); }

    int backups = 0;
    std::function<void()> onBackup;
};

class PollingWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        QSettings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi")).clear();
        SetSetting("wwsip", QStringLiteral("localhost"));
        SetSetting("wwsport", QStringLiteral("1972"));
        SetSetting("arip", QStringLiteral("localhost"));
        SetSetting("arport", QStringLiteral("1972"));
        SetSetting("datadir", scratch_.filePath(QStringLiteral("data")));
        qputenv("temp", QFile::encodeName(scratch_.path()));
        qputenv("TOLVANE_KESTRAN32", KESTRAN32_BINARY);
        server_ = std::make_unique<ArchivServer>([] { return MakeSqlFactory(ReadBackendConfig()); }, messages_);
        window_ = std::make_unique<CountingWindow>(*server_);
        ASSERT_TRUE(window_->Start());
    }

    void TearDown() override
    {
        window_.reset();
        server_.reset();
    }

    QString Put(const char *belnr, const QByteArray &dok)
    {
        auto dokument = CreateNew<ArDokument>(server_->wws());
        dokument->Firma = QStringLiteral("1");
        dokument->belart = QStringLiteral("RE");
        dokument->belnr = QString::fromLatin1(belnr);
        dokument->Datum = QDate(2024, 3, 1);
        dokument->dok().SetBytes(dok);
        dokument->sys_Save();
        return dokument->SYS_Id();
    }

    QString FirstWaiting() { return ClassObjectOf<ArDokumenteClass>(server_->wws())->FirstID(); }

    // Lets the event loop run until the transfer in flight has ended.
    void WaitIdle()
    {
        QElapsedTimer clock;
        clock.start();
        while (window_->zyklus().busy() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(window_->zyklus().busy());
    }
    qint64 Archived() { return ClassObjectOf<ArDokumenteClass>(server_->archiv())->lastid(); }

    QTemporaryDir scratch_;
    RecordingMessages messages_;
    std::unique_ptr<ArchivServer> server_;
    std::unique_ptr<CountingWindow> window_;
};

TEST_F(PollingWindow, UncheckedTransfersSlowTheTimerButTheDueBackupStillRuns)
{
    Put("1", Job("Rechnung 1"));
    server_->state.backuptime = QTime(0, 0);
    server_->state.lastbackup = QDate::currentDate().addDays(-1);
    const struct {
        bool dvderst;
        QDate lastbackup;
        int backups;
    } cases[] = {
        {true, QDate::currentDate().addDays(-1), 1},
        {false, QDate::currentDate().addDays(-1), 0},
        {true, QDate::currentDate(), 0},
    };
    for (const auto &c : cases) {
        window_->backups = 0;
        window_->dvderst->setChecked(c.dvderst);
        server_->state.lastbackup = c.lastbackup;
        window_->Tick();
        EXPECT_EQ(window_->backups, c.backups) << c.dvderst;
        EXPECT_EQ(window_->Timer1->interval(), 10000);
        EXPECT_TRUE(window_->Timer1->isActive());
    }
    EXPECT_FALSE(FirstWaiting().isEmpty()) << "nothing transferred while unchecked";
    EXPECT_EQ(window_->list1->topLevelItemCount(), 0);
}

TEST_F(PollingWindow, AtMostTheSetNumberOfTransfersRunWhateverTicksArrive)
{
    // A converter slow enough for the transfers to overlap.
    const QString slow = Script(scratch_.path(), "slow", "sleep 0.3\nexec '" KESTRAN32_BINARY "' \"$@\"");
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(slow));
    int belnr = 0;
    for (const int processes : {1, 3}) {
        SCOPED_TRACE(processes);
        SetSetting("kestran32prozesse", QString::number(processes));
        CountingWindow window(*server_);
        ASSERT_TRUE(window.Start());
        window.dvderst->setChecked(true);
        server_->state.backuptime = QTime(0, 0);
        server_->state.lastbackup = QDate::currentDate().addDays(-1);
        window.Aktiv->setChecked(true);
        QStringList expected;
        for (int n = 0; n < 4; ++n) {
            const QByteArray number = QByteArray::number(++belnr);
            Put(number.constData(), Job(("Rechnung " + number).constData()));
            expected << QStringLiteral("Übernahme   RE  %1  01.03.2024  ").arg(belnr);
        }
        messages_.reported.clear();
        const qint64 archivedBefore = Archived();
        // Ticks arriving inside the backup (a message box of its own) and
        // while the converters run start nothing more. (The backup itself
        // refuses to run twice; this stand-in only ticks from the first call.)
        bool inBackup = false;
        window.onBackup = [&] {
            if (inBackup)
                return;
            inBackup = true;
            window.Tick();
            window.Tick();
        };
        window.Tick();
        window.onBackup = nullptr;
        window.dvderst->setChecked(false);
        EXPECT_EQ(window.zyklus().inFlight(), processes);
        EXPECT_FALSE(window.Timer1->isActive()) << "no ticks while every place is taken";
        window.Tick();
        // Each transfer's end starts the next one at once while documents
        // wait; after the last the timer paces the idle queue.
        int most = 0;
        QElapsedTimer clock;
        clock.start();
        while ((Archived() < archivedBefore + 4 || window.zyklus().busy()) && clock.elapsed() < 30000) {
            most = qMax(most, window.zyklus().inFlight());
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_EQ(most, processes);
        EXPECT_EQ(Archived(), archivedBefore + 4) << "the rest went without another tick from outside";
        EXPECT_TRUE(FirstWaiting().isEmpty());
        EXPECT_TRUE(window.Timer1->isActive());
        EXPECT_EQ(window.Timer1->interval(), 100);
        window.Tick();
        EXPECT_FALSE(window.zyklus().busy());
        EXPECT_EQ(window.anzahl->text(), QStringLiteral("Wartende Belege: 0   davon fehlgeschlagen: 0"));
        QStringList lines;
        for (const auto &reported : messages_.reported)
            lines << reported.text;
        if (processes > 1)
            lines.sort();
        EXPECT_EQ(lines, expected) << "each document once";
        // Converted side by side, each has its own PDF.
        for (qint64 id = archivedBefore + 1; id <= archivedBefore + 4; ++id) {
            auto archived = OpenById<ArDokument>(server_->archiv(), QString::number(id));
            EXPECT_TRUE(PdfText(archived->dok().Bytes(), scratch_.filePath(QStringLiteral("check.pdf")))
                            .contains(QStringLiteral("Rechnung ") + archived->belnr))
                << archived->belnr.toStdString();
        }
    }
}

TEST_F(PollingWindow, FailedDocumentIsCountedAndTheNextOneGoesOn)
{
    Put("1", QByteArray());
    Put("2", Job("Rechnung 2"));
    window_->Aktiv->setChecked(true);
    for (int tick = 0; tick < 3; ++tick) {
        window_->Tick();
        WaitIdle();
    }
    EXPECT_EQ(Archived(), 1);
    EXPECT_EQ(window_->anzahl->text(), QStringLiteral("Wartende Belege: 1   davon fehlgeschlagen: 1"));
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(PollingWindow, ConverterThatCannotStartPausesTransfers)
{
    const QString id = Put("1", Job("Rechnung 1"));
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(scratch_.filePath(QStringLiteral("fehlt"))));
    window_->Aktiv->setChecked(true);
    window_->Tick();
    WaitIdle();
    EXPECT_TRUE(messages_.shown.empty()) << "no message box stops the transfers";
    ASSERT_EQ(messages_.reported.size(), 2u);
    EXPECT_TRUE(messages_.reported[0].text.startsWith(QStringLiteral("Prozess konnte nicht gestartet werden")));
    EXPECT_EQ(messages_.reported[1].text,
              QStringLiteral("Übernahmen pausieren 5 s: Konverter kann nicht gestartet werden"));
    EXPECT_TRUE(window_->Aktiv->isChecked());
    EXPECT_TRUE(window_->Timer1->isActive());
    window_->Tick();
    EXPECT_FALSE(window_->zyklus().busy()) << "not tried again during the pause";
    EXPECT_EQ(FirstWaiting(), id);
    EXPECT_EQ(Archived(), 0);
}

TEST_F(PollingWindow, LostDatabaseIsReportedAndPausesInsteadOfEnding)
{
    Put("1", Job("Rechnung 1"));
    window_->Aktiv->setChecked(true);
    server_->wws().disconnect();
    window_->Tick();
    EXPECT_FALSE(window_->ended());
    EXPECT_TRUE(messages_.shown.empty());
    ASSERT_EQ(messages_.reported.size(), 2u);
    EXPECT_TRUE(messages_.reported[0].text.startsWith(QStringLiteral("Datenbankfehler: AR.Dokumente: ")))
        << messages_.reported[0].text.toStdString();
    EXPECT_EQ(messages_.reported[1].text,
              QStringLiteral("Übernahmen pausieren 5 s: Verbindung zur Datenbank verloren"));
    EXPECT_TRUE(window_->Timer1->isActive());
    window_->Tick();
    EXPECT_EQ(messages_.reported.size(), 2u) << "quiet during the pause";
    EXPECT_TRUE(server_->ConnectAgain()) << "the connection can be made again";
    EXPECT_EQ(FirstWaiting(), QStringLiteral("1"));
}

TEST_F(PollingWindow, UnsafeWorkDirectoryIsReportedAndPausesTransfers)
{
    Put("1", Job("Rechnung 1"));
    const QString own = PrepareWorkDirectory(scratch_.path());
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0777), 0);
    window_->Aktiv->setChecked(true);
    window_->Tick();
    ASSERT_EQ(messages_.reported.size(), 1u);
    EXPECT_TRUE(messages_.reported[0].text.contains(QStringLiteral("für andere Benutzer zugänglich")))
        << messages_.reported[0].text.toStdString();
    EXPECT_FALSE(window_->ended());
    EXPECT_FALSE(FirstWaiting().isEmpty());
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0700), 0);
}

TEST_F(PollingWindow, EndingTheProgramDuringAConversionLosesNothing)
{
    const QString id = Put("1", Job("Rechnung 1"));
    const QString script = scratch_.filePath(QStringLiteral("slow"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nsleep 5\nexec '" KESTRAN32_BINARY "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(script));
    window_->Aktiv->setChecked(true);
    window_->Tick();
    ASSERT_TRUE(window_->zyklus().busy());
    QElapsedTimer clock;
    clock.start();
    window_->Beenden();  // as on SIGTERM
    while (!window_->ended() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window_->ended());
    EXPECT_LT(clock.elapsed(), 3000) << "the converter was stopped, not waited for";
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(window_->Timer1->isActive());
    auto wws = MakeSqlFactory(ReadBackendConfig());
    ASSERT_TRUE(wws->connect(QStringLiteral("cn_iptcp:localhost[1972]:FERROW")));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*wws)->FirstID(), id) << "still waiting";
}

TEST_F(PollingWindow, CheckBoxesAreRememberedAcrossStarts)
{
    window_->Aktiv->setChecked(true);
    window_->dvderst->setChecked(true);
    CountingWindow next(*server_);
    ASSERT_TRUE(next.Start());
    EXPECT_TRUE(next.Aktiv->isChecked());
    EXPECT_TRUE(next.dvderst->isChecked());
    window_->Aktiv->setChecked(false);
    CountingWindow third(*server_);
    ASSERT_TRUE(third.Start());
    EXPECT_FALSE(third.Aktiv->isChecked());
    EXPECT_TRUE(third.dvderst->isChecked());
}

TEST_F(PollingWindow, DocumentsPutByTheToolWhileTheWindowRunsAreArchived)
{
    const QString job = scratch_.filePath(QStringLiteral("job.pcl"));
    window_->Aktiv->setChecked(true);
    window_->dvderst->setChecked(false);
    window_->show();
    for (int n = 1; n <= 3; ++n) {
        {
            QFile file(job);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(Job(QByteArray("Rechnung 500") + QByteArray::number(n)));
        }
        const ProgramRun put = Program(QStringLiteral(TOLVANE_DB_BINARY),
                                {QStringLiteral("put"), QStringLiteral("--firma"), QStringLiteral("1"),
                                 QStringLiteral("--belart"), QStringLiteral("RE"), QStringLiteral("--belnr"),
                                 QStringLiteral("500%1").arg(n), QStringLiteral("--datum"),
                                 QStringLiteral("2024-03-01"), QStringLiteral("--cargo"),
                                 QStringLiteral("Kunde %1|n:%1").arg(n), QStringLiteral("--dok"), job});
        ASSERT_EQ(put.exitCode, 0);
        // A generous wait, not a speed check: the benchmark judges speed.
        QElapsedTimer clock;
        clock.start();
        while (Archived() < n && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(Archived(), n) << "document " << n;
    }
    EXPECT_TRUE(FirstWaiting().isEmpty());
    const ProgramRun list = Program(QStringLiteral(TOLVANE_DB_BINARY), {QStringLiteral("list")});
    EXPECT_EQ(list.out.count(QStringLiteral("\t2\tpdf\n")), 3) << list.out.toStdString();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)));
    EXPECT_TRUE(window_->grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/tolvane_polling.png")));
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    UseOwnSettingsOffscreen(home);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
