// The polling cycle: Feld, the cargo text, the backup test, the private work
// directory, the transfer of waiting documents with the real converter on
// SQLite and on PostgreSQL, what happens when the converter is missing or
// fails, and the main window's timer tick.
#include "polling.h"
#include "test_databases.h"
#include "tolvane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

TEST(Feld, CargoText_JoinsElementsWithBarAndRecordsWithComma)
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
    for (const auto &c : cases) {
        QList<ListObject> records;
        for (const QVariantList &record : c.records)
            records << ListObject(record);
        EXPECT_EQ(CargoText(records), QString::fromUtf8(c.text));
    }
}

TEST(Feld, BackupIsDueAfterItsTimeOnceADayWhenChecked)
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

TEST(Polling, SlowConverterIsWaitedForWhileTheWindowsEventsKeepComing)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString pcl = scratch.filePath(QStringLiteral("dok.txt"));
    const QString pdf = scratch.filePath(QStringLiteral("dok.pdf"));
    {
        QFile file(pcl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x1b" "ELangsam\r\n\x0c");
    }
    const QString script = scratch.filePath(QStringLiteral("slow"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nsleep 1\nexec '" KESTRAN32_BINARY "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    int events = 0, checks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++events; });
    ticker.start(20);
    KestranProcess converter(script, [&] { ++checks; return true; });
    const ConverterOutcome outcome = converter.Run(pcl, pdf);
    EXPECT_EQ(outcome.status, ConverterOutcome::Status::Finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(QFile::exists(pdf));
    // A check every 100 ms over about a second, and the timer kept firing.
    EXPECT_GE(checks, 8);
    EXPECT_LE(checks, 14);
    EXPECT_GE(events, 8);
}

// ---------------------------------------------------------------------------
// Transfers on both database back-ends

QByteArray ReadFixture(const char *name)
{
    QFile file(QStringLiteral(FIXTURE_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A one-page PCL job printing the marker text.
QByteArray Job(const char *marker)
{
    return QByteArray("\x1b" "E\x1b&l26A") + marker + "\r\n\x0c\x1b" "E";
}

struct ProgramRun {
    int exitCode;
    QString out;
};

ProgramRun Program(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

struct Shown {
    QString text;
    MessageIcon icon;
    QString title;
};

class RecordingMessages : public UserMessages {
public:
    void Show(const QString &text, MessageIcon icon, const QString &title) override
    {
        shown.push_back({text, icon, title});
        if (onShow)
            onShow();
    }
    QString Ask(const QString &, const QString &, const QString &) override { return QString(); }
    void Beep() override {}
    void Report(LogLevel level, const QString &text, const QString &document) override
    {
        reported.push_back({level, text, document});
    }

    struct Reported {
        LogLevel level;
        QString text, document;
    };
    std::vector<Reported> reported;
    std::vector<Shown> shown;
    std::function<void()> onShow;
};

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

    // Checks the stored PDF with qpdf and gives its text.
    QString PdfText(const QByteArray &pdf)
    {
        const QString path = scratch_.filePath(QStringLiteral("check.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pdf);
        file.close();
        EXPECT_EQ(Program(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}).exitCode, 0);
        EXPECT_EQ(Program(QStringLiteral("pdfinfo"), {path}).exitCode, 0);
        return Program(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out;
    }

    Polling MakePolling(ConverterRunner &converter)
    {
        return Polling(*wws_, *archiv_, messages_, [this](const QString &line) { lines_ << line; }, converter);
    }

    QTemporaryDir scratch_;
    TestDatabases db_;
    BackendConfig &config_ = db_.config;
    QString &address_ = db_.address, &port_ = db_.port;
    QString temp_;
    std::unique_ptr<Factory> wws_, archiv_;
    RecordingMessages messages_;
    QStringList lines_;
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
        {{QStringLiteral("2"), QStringLiteral("RE"), QStringLiteral("1002"), QStringLiteral("RE17"),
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
        // No print data: no conversion and no line index, even for a journal.
        {{QStringLiteral("1"), QStringLiteral("BJ"), QStringLiteral("1008"), QStringLiteral("BJ"),
          {{QStringLiteral("leer")}}, QByteArray()},
         0, nullptr, {{QStringLiteral("setind"), QStringLiteral("leer"), QString()}},
         "Übernahme   BJ  1008  01.03.2024  leer"},
        {{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1009"), QString(), {{long46}},
          Job("Rechnung 1009")},
         2, "Rechnung 1009", {{QStringLiteral("setind"), long46, QString()}},
         "Übernahme   RE  1009  01.03.2024  0123456789012345678901234567890123456789"},
        // Already archived with a PDF, now without print data: updated in
        // place, its PDF and Picsw kept.
        {{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("1010"), QStringLiteral("ZZ"), {}, QByteArray()},
         2, nullptr, {}, "Übernahme   RE  1010  01.03.2024  "},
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

    KestranProcess converter(QStringLiteral(KESTRAN32_BINARY));
    Polling polling = MakePolling(converter);
    QStringList transferred;
    for (int tick = 0; tick < 20; ++tick) {
        const QString id = polling.NextWaitingId();
        if (id.isEmpty())
            break;
        transferred << id;
        ASSERT_EQ(polling.Uebernahme(id), Polling::Result::Transferred) << id.toStdString();
    }
    EXPECT_EQ(transferred, waitingIds) << "one after the other, lowest identifier first";
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID().isEmpty()) << "the WWS database is empty";
    EXPECT_TRUE(messages_.shown.empty());

    QStringList expectedLines;
    for (const Case &c : cases)
        expectedLines << QString::fromUtf8(c.meldung);
    EXPECT_EQ(lines_, expectedLines);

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
        }
        EXPECT_EQ(Index(id), c.index) << name;
    }

    // The two that were archived already kept their identifiers; the others are new.
    EXPECT_EQ(ArchivedId(cases[9].waiting), keptId);
    EXPECT_EQ(OpenById<ArDokument>(*archiv_, keptId)->dok().Bytes(), oldPdf);
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid(), archivedBefore + 9);
    EXPECT_EQ(OpenById<ArDokument>(*archiv_, ArchivedId(cases[7].waiting))->GetDoktyp(ArchivedId(cases[7].waiting)),
              QString());

    auto first = OpenById<ArDokument>(*archiv_, ArchivedId(cases[0].waiting));
    EXPECT_EQ(first->Par1, QStringLiteral("p1"));
    EXPECT_EQ(first->Par2, QStringLiteral("p2"));
    EXPECT_EQ(first->Par3, QStringLiteral("p3"));
    EXPECT_EQ(first->Abtnr1, QStringLiteral("a1"));
    EXPECT_EQ(first->Abtnr2, QStringLiteral("a2"));
    EXPECT_EQ(first->Par().items(), (QVariantList{QStringLiteral("Erster"), QStringLiteral("Zweiter")}));

    // The work files are the last job's, in the private directory.
    const QString workDir = PrepareWorkDirectory(temp_);
    QFile text(workDir + QStringLiteral("/dok.txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), Job("Rechnung 1011"));
    EXPECT_TRUE(QFile::exists(workDir + QStringLiteral("/dok.pdf")));
}

TEST_P(PollingDb, FailedConversionKeepsThePrintDataWaitingAndTakesTheNextDocument)
{
    const Waiting failing{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("2001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 2001")};
    const Waiting plain{QStringLiteral("1"), QStringLiteral("LI"), QStringLiteral("2002"), QString(), {}, QByteArray()};
    const QString failingId = Put(failing);
    const QString plainId = Put(plain);
    const QString workDir = PrepareWorkDirectory(temp_);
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
    for (const auto &failure : failures) {
        plantOldPdf();
        lines_.clear();
        KestranProcess converter(Script(tools, failure.name, failure.body));
        Polling polling = MakePolling(converter);
        ASSERT_EQ(polling.NextWaitingId(), failingId);
        EXPECT_EQ(polling.Uebernahme(failingId), Polling::Result::ConversionFailed) << failure.name;
        EXPECT_EQ(lines_, QStringList{QStringLiteral("Umwandlung fehlgeschlagen   RE  2001  01.03.2024  ") +
                                      QString::fromUtf8(failure.reason) +
                                      QStringLiteral(" - Beleg bleibt in der WWS-Datenbank")})
            << failure.name;
        EXPECT_TRUE(messages_.shown.empty()) << failure.name << ": no message box for an unattended server";
        auto kept = OpenById<ArDokument>(*wws_, failingId);
        EXPECT_EQ(kept->dok().Bytes(), failing.dok) << failure.name << ": the print data is kept";
        EXPECT_EQ(kept->GetCargoAnz(failingId), 1);
        EXPECT_TRUE(ArchivedId(failing).isEmpty()) << failure.name << ": nothing half-archived";
        EXPECT_EQ(polling.NextWaitingId(), plainId) << failure.name << ": the failed one is skipped in this run";
    }

    // The converter gets the two names as two arguments, blank or not.
    {
        KestranProcess converter(Script(tools, "args", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > \"$1.args\"; exit 1"));
        Polling polling = MakePolling(converter);
        polling.Uebernahme(failingId);
        QFile args(workDir + QStringLiteral("/dok.txt.args"));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("2\n") + workDir + QStringLiteral("/dok.txt\n") +
                                                         workDir + QStringLiteral("/dok.pdf\n"));
        EXPECT_TRUE(workDir.contains(QLatin1Char(' ')));
    }

    // The rest goes on; the failed document is not tried again in this run,
    // and is after the next start.
    KestranProcess failingConverter(Script(tools, "again", "exit 1"));
    Polling run = MakePolling(failingConverter);
    EXPECT_EQ(run.Uebernahme(failingId), Polling::Result::ConversionFailed);
    EXPECT_EQ(run.NextWaitingId(), plainId);
    EXPECT_EQ(run.Uebernahme(plainId), Polling::Result::Transferred);
    EXPECT_EQ(run.NextWaitingId(), QString()) << "nothing left but the failed one";

    KestranProcess converter(QStringLiteral(KESTRAN32_BINARY));
    Polling nextStart = MakePolling(converter);
    ASSERT_EQ(nextStart.NextWaitingId(), failingId);
    EXPECT_EQ(nextStart.Uebernahme(failingId), Polling::Result::Transferred);
    auto archived = OpenById<ArDokument>(*archiv_, ArchivedId(failing));
    EXPECT_EQ(archived->Picsw, 2);
    EXPECT_TRUE(PdfText(archived->dok().Bytes()).contains(QStringLiteral("Rechnung 2001")));
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws_)->FirstID().isEmpty());
}

TEST_P(PollingDb, ConverterThatCannotStartShowsTheMessageAndChangesNothing)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("3001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 3001")};
    const QString id = Put(waiting);
    const qint64 archivedBefore = ClassObjectOf<ArDokumenteClass>(*archiv_)->lastid();
    for (const QString &program : {scratch_.filePath(QStringLiteral("fehlt/kestran32")), QString()}) {
        messages_.shown.clear();
        KestranProcess converter(program);
        Polling polling = MakePolling(converter);
        EXPECT_EQ(polling.Uebernahme(id), Polling::Result::ConverterNotStarted);
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Prozess konnte nicht gestartet werden"));
        EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Zurevererodi"));
        EXPECT_TRUE(lines_.isEmpty());
        EXPECT_EQ(polling.NextWaitingId(), id) << "still waiting, not set aside";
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
    KestranProcess converter(QStringLiteral(KESTRAN32_BINARY));
    Polling polling = MakePolling(converter);
    EXPECT_EQ(polling.Uebernahme(id), Polling::Result::Transferred);
    const std::vector<IndexEntry> index = Index(ArchivedId(waiting));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_TRUE(index[0].text.endsWith(QStringLiteral("Bon-Nr.: 4711"))) << index[0].text.toStdString();
}

TEST_P(PollingDb, EndingTheProgramDuringAConversionStopsItAndChangesNothing)
{
    const Waiting waiting{QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("5001"), QString(),
                          {{QStringLiteral("X")}}, Job("Rechnung 5001")};
    const QString id = Put(waiting);
    const QString tools = scratch_.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(tools));
    int checks = 0;
    KestranProcess converter(Script(tools, "hangs", "exec sleep 30"), [&] { return ++checks < 3; });
    Polling polling = MakePolling(converter);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(polling.Uebernahme(id), Polling::Result::Cancelled);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(checks, 3);
    EXPECT_TRUE(lines_.isEmpty());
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

TEST_F(PollingWindow, TickArrivingWhileAnEarlierTickRunsDoesNothing)
{
    window_->dvderst->setChecked(true);
    server_->state.backuptime = QTime(0, 0);
    server_->state.lastbackup = QDate::currentDate().addDays(-1);
    window_->Aktiv->setChecked(true);
    Put("1", Job("Rechnung 1"));
    // As if the backup's message box were open and the timer kept ticking.
    window_->onBackup = [this] { window_->Tick(); window_->Tick(); };
    window_->Tick();
    EXPECT_EQ(window_->backups, 1);
    EXPECT_EQ(Archived(), 1) << "one transfer, by the outer tick only";

    // Likewise while the converter's start failure is being shown.
    window_->dvderst->setChecked(false);
    Put("2", Job("Rechnung 2"));
    Put("3", Job("Rechnung 3"));
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(scratch_.filePath(QStringLiteral("fehlt"))));
    CountingWindow second(*server_);
    second.Aktiv->setChecked(true);
    second.Timer1->start();
    messages_.onShow = [&] { second.Tick(); };
    second.Tick();
    EXPECT_EQ(messages_.shown.size(), 1u);
    EXPECT_FALSE(second.Aktiv->isChecked());
    EXPECT_TRUE(second.Timer1->isActive());
    EXPECT_EQ(Archived(), 1);
    messages_.onShow = nullptr;
}

TEST_F(PollingWindow, CheckedTransfersOneDocumentPerTick)
{
    Put("1", Job("Rechnung 1"));
    Put("2", QByteArray());
    window_->Aktiv->setChecked(true);
    for (int tick = 1; tick <= 2; ++tick) {
        window_->Tick();
        EXPECT_EQ(Archived(), tick);
        EXPECT_EQ(window_->Timer1->interval(), 100);
        EXPECT_TRUE(window_->Timer1->isActive());
    }
    EXPECT_TRUE(FirstWaiting().isEmpty());
    window_->Tick();
    EXPECT_EQ(Archived(), 2);
    EXPECT_TRUE(window_->Timer1->isActive());
    ASSERT_EQ(window_->list1->topLevelItemCount(), 2);
    EXPECT_EQ(window_->list1->topLevelItem(0)->text(0), QStringLiteral("Übernahme   RE  2  01.03.2024  "));
    EXPECT_EQ(window_->list1->topLevelItem(1)->text(0), QStringLiteral("Übernahme   RE  1  01.03.2024  "));
}

TEST_F(PollingWindow, ConverterThatCannotStartUnchecksTransfers)
{
    const QString id = Put("1", Job("Rechnung 1"));
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(scratch_.filePath(QStringLiteral("fehlt"))));
    window_->Aktiv->setChecked(true);
    window_->Tick();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Prozess konnte nicht gestartet werden"));
    EXPECT_FALSE(window_->Aktiv->isChecked());
    EXPECT_TRUE(window_->Timer1->isActive());
    EXPECT_EQ(FirstWaiting(), id);
    EXPECT_EQ(Archived(), 0);
    window_->Tick();
    EXPECT_EQ(window_->Timer1->interval(), 10000);
    EXPECT_EQ(messages_.shown.size(), 1u);
}

TEST_F(PollingWindow, DatabaseErrorInTheTickIsReportedAndEndsTheProgram)
{
    Put("1", Job("Rechnung 1"));
    window_->Aktiv->setChecked(true);
    server_->wws().disconnect();
    window_->Tick();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("AR.Dokumente: ")))
        << messages_.shown[0].text.toStdString();
    EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
    EXPECT_TRUE(window_->ended());
    EXPECT_FALSE(window_->Timer1->isActive());
    window_->Tick();
    EXPECT_EQ(messages_.shown.size(), 1u) << "an ended program ticks no more";
}

TEST_F(PollingWindow, UnsafeWorkDirectoryIsReportedAndEndsTheProgram)
{
    Put("1", Job("Rechnung 1"));
    const QString own = PrepareWorkDirectory(scratch_.path());
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0777), 0);
    window_->Aktiv->setChecked(true);
    window_->Tick();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.contains(QStringLiteral("für andere Benutzer zugänglich")))
        << messages_.shown[0].text.toStdString();
    EXPECT_TRUE(window_->ended());
    EXPECT_FALSE(FirstWaiting().isEmpty());
}

TEST_F(PollingWindow, EndingTheProgramDuringAConversionLosesNothing)
{
    const QString id = Put("1", Job("Rechnung 1"));
    const QString script = scratch_.filePath(QStringLiteral("slow"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nsleep 0.5\nexec '" KESTRAN32_BINARY "' \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("TOLVANE_KESTRAN32", QFile::encodeName(script));
    window_->Aktiv->setChecked(true);
    // "Beenden" while the converter runs, or a moment after it has ended.
    QTimer::singleShot(150, window_.get(), [this] { window_->end->trigger(); });
    window_->Tick();
    EXPECT_TRUE(window_->ended());
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(window_->Timer1->isActive());
    auto wws = MakeSqlFactory(ReadBackendConfig());
    ASSERT_TRUE(wws->connect(QStringLiteral("cn_iptcp:localhost[1972]:FERROW")));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*wws)->FirstID(), id) << "still waiting";
}

TEST_F(PollingWindow, DocumentsPutByTheToolAreArchivedWithinASecondEach)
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
        QElapsedTimer clock;
        clock.start();
        while (Archived() < n && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_LT(clock.elapsed(), 1000) << "document " << n;
        EXPECT_EQ(Archived(), n);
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
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
