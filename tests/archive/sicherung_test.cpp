// The daily disc backup, end to end in scratch folders standing for the disc,
// the work directory and the log directory, on SQLite and on PostgreSQL, with
// the run's clock and the database's "today" under the test's control.
#include "backup_test_support.h"

#include "record_lines.h"
#include "sicherung.h"
#include "sicherung_lauf.h"
#include "tolvane.h"
#include "zip_files.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <zip.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

struct ZipEntry {
    QString name;
    int method;
    QByteArray data;
};

// Every entry of a zip file, read back with libzip; empty when it cannot be opened.
std::vector<ZipEntry> ReadZip(const QString &path)
{
    std::vector<ZipEntry> entries;
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        QByteArray data(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file) {
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
        }
        entries.push_back({QString::fromUtf8(stat.name), stat.comp_method, data});
    }
    zip_close(archive);
    return entries;
}

QStringList Names(const std::vector<ZipEntry> &entries)
{
    QStringList names;
    for (const ZipEntry &entry : entries)
        names << entry.name;
    return names;
}

QByteArray Pdf(const QString &tag)
{
    // Compressible, so a stored entry and a deflated one differ in size.
    return "%PDF-1.2\r\n" + tag.toLatin1() + "\r\n" + QByteArray(400, 'x') + "\r\n%%EOF\r\n";
}

// Lets the window's thread handle events until the backup worker has ended
// (at most a minute); false when it has not. No nested event loop: one that
// an earlier test's "Beenden" asked to quit would return at once.
bool WaitForRun(SicherungsLauf &lauf)
{
    QElapsedTimer waited;
    waited.start();
    while (lauf.running() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return !lauf.running();
}

class BackupTest : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        disc_ = Dir("dvd");
        work_ = Dir("work");
        log_ = Dir("log");
        auto para = OpenById<ArPara>(*archiv_, QStringLiteral("1"));
        para->aktdvdid = QStringLiteral("202401");
        para->dvdpath = disc_;
        para->Temppath = work_;
        para->logpath = log_;
        para->sys_Save();
        state_.logpath = log_;
        state_.dvdpath = QStringLiteral("/the/run/reads/it/again");
        ASSERT_TRUE(ClassObjectOf<ArDvdClass>(*archiv_)->DvDAdd(QStringLiteral("202401MO")));
        ASSERT_TRUE(ClassObjectOf<ArDvdClass>(*archiv_)->DvDAdd(QStringLiteral("202401FR")));
    }

    qint64 AddDocument(const QString &belnr, bool withImage = true)
    {
        auto dokument = CreateNew<ArDokument>(*archiv_);
        dokument->belart = QStringLiteral("RE");
        dokument->belnr = belnr;
        if (withImage)
            dokument->dok().SetBytes(Pdf(belnr));
        dokument->sys_Save();
        return dokument->SYS_Id().toLongLong();
    }

    // Saves a stored document again on that day, which puts it on that day's change list.
    void Change(qint64 id, const QDate &day)
    {
        const QDate keep = today_;
        today_ = day;
        auto dokument = OpenById<ArDokument>(*archiv_, QString::number(id));
        dokument->sys_Save();
        today_ = keep;
    }

    void Disc(const QByteArray &identity) { WriteAll(disc_ + QStringLiteral("/dvdid.dat"), identity); }

    SicherungUi Ui()
    {
        SicherungUi ui;
        ui.Meldung = [this](const QString &text) {
            meldungen_ << text;
            if (onMeldung_)
                onMeldung_();
        };
        ui.Fortschritt = [this](const QString &text) { fortschritt_ << text; };
        ui.ListeLeeren = [this] { meldungen_ << QStringLiteral("<leer>"); };
        ui.Fehler = [this](const QString &text) { fehler_ << text; };
        ui.Abbrechen = [this] { return abbrechen_; };
        return ui;
    }

    void RunAt(const QDateTime &at)
    {
        Sicherung sicherung(*archiv_, state_, Ui(), [at] { return at; });
        current_ = &sicherung;
        ergebnis_ = sicherung.Run();
        current_ = nullptr;
    }

    QStringList BackupInfo()
    {
        QSqlQuery query = Raw(QStringLiteral("SELECT dvdid, von, bis FROM ar_backupinfo ORDER BY id"));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString() + QLatin1Char(' ') +
                        query.value(2).toString();
        return rows;
    }

    QStringList DirtyIds(const QString &code)
    {
        auto query = archiv_->openQuery(QStringLiteral("AR.Dirty"), QStringLiteral("Dirty"));
        query->execute({code});
        QStringList ids;
        while (query->next())
            ids << query->column(1).toString();
        return ids;
    }

    // Last-backup dates of the disc records, by identifier.
    QMap<QString, QDate> DiscLastBackups()
    {
        auto query = archiv_->openQuery(QStringLiteral("AR.DvD"), QStringLiteral("Liste"));
        query->execute();
        QMap<QString, QDate> dates;
        while (query->next())
            dates[query->column(3).toString()] = query->column(5).toDate();
        return dates;
    }

    QDate StoredLastBackup() { return OpenById<ArPara>(*archiv_, QStringLiteral("1"))->lastbackup; }

    QString disc_, work_, log_;
    RunState state_;
    QStringList meldungen_, fortschritt_;
    QStringList fehler_;  // refusals and failures, for the activity list and the log
    bool abbrechen_ = false;
    std::function<void()> onMeldung_;
    Sicherung *current_ = nullptr;
    Sicherung::Ergebnis ergebnis_ = Sicherung::Ergebnis::Laeuft;
};

const QDateTime kMonday(QDate(2024, 3, 4), QTime(22, 0, 5));

TEST_P(BackupTest, FreshDiscReceivesEveryDocumentFromOne)
{
    const qint64 first = AddDocument(QStringLiteral("4711"));
    AddDocument(QStringLiteral("4712"), false);  // no image: listed, but no file
    AddDocument(QStringLiteral("4713"));
    ASSERT_EQ(first, 1);
    Disc("\"202401MO\"\r\n");
    WriteAll(work_ + QStringLiteral("/alt.tmp"), "left from before");

    RunAt(kMonday);

    EXPECT_EQ(fehler_, QStringList());
    EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Beendet);
    const QString zipName = QStringLiteral("ar_20240304_220005.zip");
    EXPECT_EQ(Entries(disc_), (QStringList{zipName, QStringLiteral("dokverz.zip"), QStringLiteral("dvdid.dat")}));

    const QByteArray idDat = "#2024-03-04#\r\n#22:00:05#\r\n1,\"RE4711\"\r\n2,\"RE4712\"\r\n3,\"RE4713\"\r\n";
    const std::vector<ZipEntry> day = ReadZip(disc_ + QLatin1Char('/') + zipName);
    ASSERT_EQ(Names(day), (QStringList{QStringLiteral("id00000001.pdf"), QStringLiteral("id00000003.pdf"),
                                       QStringLiteral("id.dat")}));
    EXPECT_EQ(day[0].data, Pdf(QStringLiteral("4711")));
    EXPECT_EQ(day[1].data, Pdf(QStringLiteral("4713")));
    EXPECT_EQ(day[2].data, idDat);
    for (const ZipEntry &entry : day)
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name.toStdString();

    const QFileDevice::Permissions permissions = QFile::permissions(disc_ + QLatin1Char('/') + zipName);
    EXPECT_FALSE(permissions & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    EXPECT_TRUE(permissions & QFile::ReadOwner);

    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n3\r\n"));
    const QByteArray dokverz = "1,3,\"ar_20240304_220005.zip\"\r\n";
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")), dokverz);
    const std::vector<ZipEntry> directory = ReadZip(disc_ + QStringLiteral("/dokverz.zip"));
    ASSERT_EQ(Names(directory), QStringList{QStringLiteral("dokverz.dat")});
    EXPECT_EQ(directory[0].data, dokverz);

    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 1 3")});
    EXPECT_EQ(DiscLastBackups().value(QStringLiteral("202401MO")), today_);
    EXPECT_TRUE(DiscLastBackups().value(QStringLiteral("202401FR")).isNull());
    EXPECT_EQ(StoredLastBackup(), QDate(2024, 3, 4));
    EXPECT_EQ(state_.lastbackup, QDate(2024, 3, 4));
    EXPECT_EQ(state_.dvdpath, disc_);
    EXPECT_EQ(Entries(work_), QStringList()) << "work files deleted";

    // The records follow the day zip onto the disc.
    const QStringList expected = {
        QStringLiteral("<leer>"),
        QStringLiteral("Sicherungsvorgang starten"),
        QStringLiteral("Dokument ID=1 Bildinformation verarbeiten"),
        QStringLiteral("Dokument ID=2 Bildinformation verarbeiten"),
        QStringLiteral("Dokument ID=3 Bildinformation verarbeiten"),
        QStringLiteral("Dateien komprimieren"),
        QStringLiteral("Tagesdatei ") + disc_ + QLatin1Char('/') + zipName + QStringLiteral(" auf DVD schreiben"),
        QStringLiteral("BackupInformation erstellen"),
        QStringLiteral("Neue DVD-Id erstellen"),
        QStringLiteral("Tagesänderungsdatei rücksetzen"),
        QStringLiteral("Verzeichnisdatei Zippen und auf DVD schreiben"),
        QStringLiteral("Temporäre Dateien löschen"),
        QStringLiteral("Sicherungsvorgang beendet"),
    };
    EXPECT_EQ(meldungen_, expected);
    EXPECT_EQ(fortschritt_, (QStringList{QStringLiteral("Dateien komprimieren id00000001.pdf"),
                                         QStringLiteral("Dateien komprimieren id00000003.pdf"),
                                         QStringLiteral("Dateien komprimieren id.dat")}));
}

TEST_P(BackupTest, SecondRunContinuesAfterTheRecordedIdentifier)
{
    AddDocument(QStringLiteral("1"));
    AddDocument(QStringLiteral("2"));
    Disc("\"202401MO\"\r\n");
    RunAt(kMonday);
    const QByteArray firstDirectory = ReadAll(disc_ + QStringLiteral("/dokverz.zip"));
    AddDocument(QStringLiteral("3"));
    AddDocument(QStringLiteral("4"));

    const QDateTime nextWeek(QDate(2024, 3, 11), QTime(21, 30, 0));
    today_ = nextWeek.date();
    RunAt(nextWeek);

    EXPECT_EQ(fehler_, QStringList());
    EXPECT_EQ(Names(ReadZip(disc_ + QStringLiteral("/ar_20240311_213000.zip"))),
              (QStringList{QStringLiteral("id00000003.pdf"), QStringLiteral("id00000004.pdf"),
                           QStringLiteral("id.dat")}));
    EXPECT_EQ(ReadZip(disc_ + QStringLiteral("/ar_20240311_213000.zip")).back().data,
              QByteArray("#2024-03-11#\r\n#21:30:00#\r\n3,\"RE3\"\r\n4,\"RE4\"\r\n"));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n4\r\n"));
    const QByteArray firstLine = "1,2,\"ar_20240304_220005.zip\"\r\n";
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")), firstLine + "3,4,\"ar_20240311_213000.zip\"\r\n");
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.bak")), firstLine) << "the directory before this run";
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dokverz.bak")), firstDirectory) << "the disc's previous directory zip";
    EXPECT_EQ(BackupInfo(), (QStringList{QStringLiteral("202401MO 1 2"), QStringLiteral("202401MO 3 4")}));
    EXPECT_EQ(state_.lastbackup, nextWeek.date());
}

TEST_P(BackupTest, OnlyChangedDocumentsOfTheDayAreWrittenAndTheDiscKeepsItsLastIdentifier)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    Change(2, QDate(2024, 3, 4));  // Monday
    Change(1, QDate(2024, 3, 5));  // Tuesday: another disc's day
    const QByteArray identity = "\"202401MO\"\r\n3\r\n";
    Disc(identity);

    RunAt(kMonday);

    EXPECT_EQ(fehler_, QStringList());
    const std::vector<ZipEntry> day = ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"));
    ASSERT_EQ(Names(day), (QStringList{QStringLiteral("id00000002.pdf"), QStringLiteral("id.dat")}));
    EXPECT_EQ(day[1].data, QByteArray("#2024-03-04#\r\n#22:00:05#\r\n2,\"RE2\"\r\n"));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")), QByteArray("2,2,\"ar_20240304_220005.zip\"\r\n"));
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 2 2")});
    EXPECT_EQ(DirtyIds(QStringLiteral("MO")), QStringList()) << "the day's change list is cleared";
    EXPECT_EQ(DirtyIds(QStringLiteral("DI")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(DiscLastBackups().value(QStringLiteral("202401MO")), today_);
}

TEST_P(BackupTest, DocumentSavedAgainWhileTheBackupRunsStaysOnTheChangeList)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    Change(1, QDate(2024, 3, 4));
    Change(2, QDate(2024, 3, 4));
    Disc("\"202401MO\"\r\n3\r\n");
    // After the images are written, a transfer saves document 1 again and
    // document 3 for the first time that day.
    onMeldung_ = [this] {
        if (meldungen_.last() == QStringLiteral("Dateien komprimieren")) {
            Change(1, QDate(2024, 3, 4));
            Change(3, QDate(2024, 3, 4));
        }
    };
    RunAt(kMonday);
    EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(Names(ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"))),
              (QStringList{QStringLiteral("id00000001.pdf"), QStringLiteral("id00000002.pdf"), QStringLiteral("id.dat")}));
    EXPECT_EQ(DirtyIds(QStringLiteral("MO")), (QStringList{QStringLiteral("1"), QStringLiteral("3")}))
        << "the next backup takes them";
}

TEST_P(BackupTest, ChangedDocumentAmongTheNewOnesIsWrittenOnce)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    Change(1, QDate(2024, 3, 4));  // already on the disc: written as changed
    Change(2, QDate(2024, 3, 4));  // new as well as changed: written once, as new
    Disc("\"202401MO\"\r\n1\r\n");

    RunAt(kMonday);

    const std::vector<ZipEntry> day = ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"));
    EXPECT_EQ(Names(day), (QStringList{QStringLiteral("id00000002.pdf"), QStringLiteral("id00000003.pdf"),
                                       QStringLiteral("id00000001.pdf"), QStringLiteral("id.dat")}));
    ASSERT_FALSE(day.empty());
    EXPECT_EQ(day.back().data, QByteArray("#2024-03-04#\r\n#22:00:05#\r\n2,\"RE2\"\r\n3,\"RE3\"\r\n1,\"RE1\"\r\n"));
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")),
              QByteArray("2,3,\"ar_20240304_220005.zip\"\r\n1,1,\"ar_20240304_220005.zip\"\r\n"));
    EXPECT_EQ(BackupInfo(), (QStringList{QStringLiteral("202401MO 2 3"), QStringLiteral("202401MO 1 1")}));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n3\r\n"));
}

TEST_P(BackupTest, NothingNewOrChangedMakesNoZipButStillSetsTheLastBackup)
{
    for (int i = 1; i <= 2; ++i)
        AddDocument(QString::number(i));
    Change(1, QDate(2024, 3, 5));  // Tuesday's list is not this run's
    const QByteArray identity = "\"202401MO\"\r\n2\r\n";
    Disc(identity);

    RunAt(kMonday);

    EXPECT_EQ(fehler_, QStringList());
    EXPECT_TRUE(meldungen_.contains(QStringLiteral("Keine Bilddaten zum Sichern vorhanden")));
    EXPECT_FALSE(meldungen_.contains(QStringLiteral("Dateien komprimieren")));
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")), QByteArray()) << "opened for appending, nothing added";
    EXPECT_EQ(DirtyIds(QStringLiteral("DI")), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(BackupInfo().isEmpty());
    EXPECT_TRUE(DiscLastBackups().value(QStringLiteral("202401MO")).isNull());
    EXPECT_EQ(StoredLastBackup(), QDate(2024, 3, 4));
    EXPECT_EQ(state_.lastbackup, QDate(2024, 3, 4));
    EXPECT_EQ(Entries(work_), QStringList());
    EXPECT_EQ(meldungen_.mid(meldungen_.size() - 3),
              (QStringList{QStringLiteral("Keine Bilddaten zum Sichern vorhanden"),
                           QStringLiteral("Temporäre Dateien löschen"), QStringLiteral("Sicherungsvorgang beendet")}));
}

TEST_P(BackupTest, WrongOrUnreadableDiscRefusesTheRunAndChangesNothing)
{
    AddDocument(QStringLiteral("1"));
    const QDateTime saturday(QDate(2024, 3, 9), QTime(22, 0, 0));
    const struct Case {
        const char *identity;  // nullptr: no identity file
        QDateTime at;
        const char *message;
    } cases[] = {
        {nullptr, kMonday, "DvD nicht identifizierbar"},
        {"", kMonday, "DvD nicht identifizierbar"},
        {"\"\"\r\n5\r\n", kMonday, "DvD nicht identifizierbar"},
        {"\"202402MO\"\r\n", kMonday, "Falsche DvD eingelegt"},
        {"\"202401DI\"\r\n", kMonday, "DvD für falschen Wochentag eingelegt"},
        {"\"202401mo\"\r\n", kMonday, "DvD für falschen Wochentag eingelegt"},
        {"\"202401SA\"\r\n", saturday, "DvD für falschen Wochentag eingelegt"},
        {"\"202401MO\"\r\n", saturday, "DvD für falschen Wochentag eingelegt"},
    };
    WriteAll(work_ + QStringLiteral("/bleibt.txt"), "x");
    for (const Case &c : cases) {
        QFile::remove(disc_ + QStringLiteral("/dvdid.dat"));
        if (c.identity)
            Disc(c.identity);
        fehler_.clear();
        meldungen_.clear();
        RunAt(c.at);
        const std::string label = c.identity ? c.identity : "(no file)";
        EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Abgewiesen) << label;
        EXPECT_EQ(fehler_, QStringList{QString::fromUtf8(c.message)}) << label;
        EXPECT_EQ(meldungen_, QStringList{QStringLiteral("<leer>")}) << label;
    }
    EXPECT_EQ(Entries(work_), QStringList{QStringLiteral("bleibt.txt")});
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_TRUE(StoredLastBackup().isNull());
    EXPECT_TRUE(state_.lastbackup.isNull());
    EXPECT_TRUE(BackupInfo().isEmpty());
}

TEST_P(BackupTest, WeekendUsesFridaysDiscAndChangeList)
{
    for (int i = 1; i <= 2; ++i)
        AddDocument(QString::number(i));
    Change(2, QDate(2024, 3, 8));   // Friday
    Change(1, QDate(2024, 3, 10));  // Sunday, also "FR"
    Change(1, QDate(2024, 3, 4));   // Monday
    Disc("\"202401FR\"\r\n2\r\n");
    const QDateTime saturday(QDate(2024, 3, 9), QTime(20, 15, 59));
    today_ = saturday.date();

    RunAt(saturday);

    EXPECT_EQ(fehler_, QStringList());
    EXPECT_EQ(Names(ReadZip(disc_ + QStringLiteral("/ar_20240309_201559.zip"))),
              (QStringList{QStringLiteral("id00000001.pdf"), QStringLiteral("id00000002.pdf"),
                           QStringLiteral("id.dat")}));
    EXPECT_EQ(DirtyIds(QStringLiteral("FR")), QStringList());
    EXPECT_EQ(DirtyIds(QStringLiteral("MO")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(DiscLastBackups().value(QStringLiteral("202401FR")), saturday.date());
}

TEST_P(BackupTest, IdentifiersAbove32767AreBackedUp)
{
    for (const qint64 id : {40000, 40001}) {
        Raw(QStringLiteral("INSERT INTO ar_dokumente (id, belart, belnr, dok) VALUES (?, 'LI', ?, ?)"),
            {id, QString::number(id), Pdf(QString::number(id))});
    }
    Disc("\"202401MO\"\r\n39999\r\n");
    Raw(QStringLiteral("INSERT INTO ar_dirty (tag, dok_id) VALUES ('MO', 40000)"));

    RunAt(kMonday);

    EXPECT_EQ(fehler_, QStringList());
    const std::vector<ZipEntry> day = ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"));
    ASSERT_EQ(Names(day), (QStringList{QStringLiteral("id00040000.pdf"), QStringLiteral("id00040001.pdf"),
                                       QStringLiteral("id.dat")}));
    EXPECT_TRUE(day.back().data.endsWith("40000,\"LI40000\"\r\n40001,\"LI40001\"\r\n"));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n40001\r\n"));
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 40000 40001")});
}

TEST_P(BackupTest, ErrorTakesTheErrorPathNamingItsSourceCauseAndPath)
{
    const struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<QString()> message;
        QStringList workAfter;  // what the work directory holds afterwards: no plain file
    } cases[] = {
        {"day zip's name taken on the disc",
         [this] { WriteAll(disc_ + QStringLiteral("/ar_20240304_220005.zip"), "earlier"); },
         [this] { return QStringLiteral("tolvane: ") + disc_ + QStringLiteral("/ar_20240304_220005.zip: File exists"); },
         {}},
        {"an image file that cannot be written",
         [this] { QDir().mkpath(work_ + QStringLiteral("/id00000002.pdf")); },
         [this] { return QStringLiteral("AR.Dokumente: cannot write ") + work_ + QStringLiteral("/id00000002.pdf: Is a directory"); },
         {QStringLiteral("id00000002.pdf")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Raw(QStringLiteral("DELETE FROM ar_dokumente"));
        Raw(QStringLiteral("DELETE FROM ar_backupinfo"));
        for (const QString &name : Entries(disc_))
            QFile::remove(disc_ + QLatin1Char('/') + name);
        for (int i = 1; i <= 3; ++i)
            Raw(QStringLiteral("INSERT INTO ar_dokumente (id, belart, belnr, dok) VALUES (?, 'RE', ?, ?)"),
                {i, QString::number(i), Pdf(QString::number(i))});
        const QByteArray identity = "\"202401MO\"\r\n";
        Disc(identity);
        c.arrange();
        const QStringList discBefore = Entries(disc_);
        fehler_.clear();
        meldungen_.clear();

        RunAt(kMonday);

        EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Fehler);
        EXPECT_EQ(fehler_, QStringList{c.message()});
        EXPECT_EQ(meldungen_.mid(meldungen_.size() - 2),
                  (QStringList{QStringLiteral("Temporäre Dateien löschen"), QStringLiteral("Sicherungsvorgang beendet")}));
        EXPECT_EQ(Entries(work_), c.workAfter);
        EXPECT_EQ(Entries(disc_), discBefore);
        EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
        EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
        EXPECT_TRUE(BackupInfo().isEmpty());
        EXPECT_TRUE(StoredLastBackup().isNull()) << "tried again at the next tick";
        EXPECT_TRUE(state_.lastbackup.isNull());
    }
}

TEST_P(BackupTest, IdentifierWithoutADocumentIsSkippedAndTheRangeRecordedWhole)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    OpenById<ArDokument>(*archiv_, QStringLiteral("2"))->sys_DeleteId(QStringLiteral("2"));
    Disc("\"202401MO\"\r\n");

    RunAt(kMonday);

    EXPECT_EQ(fehler_, QStringList());
    const std::vector<ZipEntry> day = ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"));
    ASSERT_EQ(Names(day), (QStringList{QStringLiteral("id00000001.pdf"), QStringLiteral("id00000003.pdf"),
                                       QStringLiteral("id.dat")}));
    EXPECT_EQ(day[2].data, QByteArray("#2024-03-04#\r\n#22:00:05#\r\n1,\"RE1\"\r\n3,\"RE3\"\r\n"));
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 1 3")});
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n3\r\n"));
}

TEST_P(BackupTest, EarlierZipOfTheSameNameIsNeverReplaced)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    WriteAll(disc_ + QStringLiteral("/ar_20240304_220005.zip"), "earlier");
    RunAt(kMonday);
    EXPECT_EQ(fehler_.size(), 1);
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/ar_20240304_220005.zip")), QByteArray("earlier"));
}

TEST_P(BackupTest, DirectoryFileThatCannotBeWrittenEndsTheProgramAndTheRetryRecordsTheRangeOnce)
{
    AddDocument(QStringLiteral("1"));
    AddDocument(QStringLiteral("2"));
    Disc("\"202401MO\"\r\n");
    state_.logpath = scratch_.filePath(QStringLiteral("no/such/folder"));
    EXPECT_THROW(RunAt(kMonday), DirectoryFailure);
    EXPECT_EQ(fehler_, QStringList()) << "the owner reports it";
    // The zip is complete on the disc; the disc's identity is not moved on.
    EXPECT_EQ(Entries(disc_), (QStringList{QStringLiteral("ar_20240304_220005.zip"), QStringLiteral("dvdid.dat")}));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n"));
    EXPECT_TRUE(StoredLastBackup().isNull());

    state_.logpath = log_;
    RunAt(kMonday.addSecs(60));
    EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(ReadAll(log_ + QStringLiteral("/dokverz.dat")), QByteArray("1,2,\"ar_20240304_220105.zip\"\r\n"));
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 1 2")});
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n2\r\n"));
}

TEST_P(BackupTest, RunIsNotEnteredAgainWhileItGoesOn)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    int inner = 0;
    onMeldung_ = [&] {
        ASSERT_NE(current_, nullptr);
        EXPECT_TRUE(current_->running());
        EXPECT_EQ(current_->Run(), Sicherung::Ergebnis::Laeuft);
        ++inner;
    };
    RunAt(kMonday);
    EXPECT_GT(inner, 0);
    EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(meldungen_.count(QStringLiteral("Sicherungsvorgang starten")), 1);
    EXPECT_EQ(meldungen_.count(QStringLiteral("<leer>")), 1);
    EXPECT_EQ(fehler_, QStringList());
}

TEST_P(BackupTest, StopRequestBeforeTheRecordsEndsTheRunWithoutRecords)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    Disc("\"202401MO\"\r\n");
    onMeldung_ = [&] {
        if (meldungen_.last() == QStringLiteral("Dokument ID=2 Bildinformation verarbeiten"))
            abbrechen_ = true;
    };
    RunAt(kMonday);
    EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Fehler);
    EXPECT_EQ(fehler_, QStringList{QStringLiteral("tolvane: Sicherung abgebrochen, das Programm wird beendet")});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_EQ(Entries(work_), QStringList());
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_TRUE(BackupInfo().isEmpty());
    EXPECT_TRUE(StoredLastBackup().isNull());
}

// ---------------------------------------------------------------------------
// A factory that lets one call of the archive misbehave.

class FaultyDokument : public ArDokument {
public:
    FaultyDokument(std::unique_ptr<ArDokument> inner, QString type) : inner_(std::move(inner)), type_(std::move(type))
    {
        belart = inner_->belart;
        belnr = inner_->belnr;
    }
    QString SYS_Id() const override { return inner_->SYS_Id(); }
    void sys_Save() override { inner_->sys_Save(); }
    void sys_Close() override { inner_->sys_Close(); }
    void sys_DeleteId(const QString &id) override { inner_->sys_DeleteId(id); }
    DokStream &dok() override { return inner_->dok(); }
    ListObject Par() override { return inner_->Par(); }
    int GetCargoAnz(const QString &id) override { return inner_->GetCargoAnz(id); }
    ListObject GetCargo(const QString &id, int n) override { return inner_->GetCargo(id, n); }
    void SetPara(const QString &firma, ListObject &list) override { inner_->SetPara(firma, list); }
    void SetCargo(const QList<ListObject> &records) override { inner_->SetCargo(records); }
    QString GetDoktyp(const QString &) override { return type_; }

private:
    std::unique_ptr<ArDokument> inner_;
    QString type_;
};

class NoBackupInfo : public ArDokumenteClass {
public:
    explicit NoBackupInfo(std::unique_ptr<ArDokumenteClass> inner) : inner_(std::move(inner)) {}
    QString FirstID() override { return inner_->FirstID(); }
    QString Claim(const QSet<QString> &passOver) override { return inner_->Claim(passOver); }
    void Release(const QString &id) override { inner_->Release(id); }
    QString GetDokId(const QString &f, const QString &a, const QString &n, const QDate &d) override
    {
        return inner_->GetDokId(f, a, n, d);
    }
    QString GetDokIdByWwsId(const QString &wwsId) override { return inner_->GetDokIdByWwsId(wwsId); }
    qint64 Anzahl() override { return inner_->Anzahl(); }
    qint64 lastid() override { return inner_->lastid(); }
    QList<qint64> DocumentIds(qint64 from, qint64 to) override { return inner_->DocumentIds(from, to); }
    QString SetBackupInfo(const QString &, qint64, qint64) override { return QString(); }

private:
    std::unique_ptr<ArDokumenteClass> inner_;
};

class FaultyFactory : public ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    std::unique_ptr<StoredObject> openById(const QString &c, const QString &id, int concurrency) override
    {
        auto object = ForwardingFactory::openById(c, id, concurrency);
        if (doktyp && c == QLatin1String(ArDokument::ClassName))
            return std::make_unique<FaultyDokument>(DbCast<ArDokument>(std::move(object)), *doktyp);
        return object;
    }
    std::unique_ptr<ClassObject> classObject(const QString &c) override
    {
        auto object = ForwardingFactory::classObject(c);
        if (noBackupInfo && c == QLatin1String(ArDokumenteClass::ClassName))
            return std::make_unique<NoBackupInfo>(DbCast<ArDokumenteClass>(std::move(object)));
        return object;
    }

    std::optional<QString> doktyp;
    bool noBackupInfo = false;
};

TEST_P(BackupTest, FailedBackupInformationRecordsNothingButSetsTheLastBackup)
{
    AddDocument(QStringLiteral("1"));
    const QByteArray identity = "\"202401MO\"\r\n";
    Disc(identity);
    FaultyFactory faulty(*archiv_);
    faulty.noBackupInfo = true;
    Sicherung sicherung(faulty, state_, Ui(), [] { return kMonday; });
    sicherung.Run();

    EXPECT_EQ(fehler_, QStringList{QStringLiteral("Fehler beim setzen der BackupInforamtion")});
    // The zip was on the disc before the information was refused; nothing
    // names it, and the disc's identity stays, so the next run writes the
    // documents again.
    EXPECT_EQ(Entries(disc_), (QStringList{QStringLiteral("ar_20240304_220005.zip"), QStringLiteral("dvdid.dat")}));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_EQ(Entries(work_), QStringList());
    EXPECT_EQ(StoredLastBackup(), kMonday.date());
}

TEST_P(BackupTest, FileTypeThatIsNoPlainExtensionNamesNoFile)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    const QString outside = scratch_.filePath(QStringLiteral("outside"));
    FaultyFactory faulty(*archiv_);
    faulty.doktyp = QStringLiteral("/../../outside");
    Sicherung sicherung(faulty, state_, Ui(), [] { return kMonday; });
    sicherung.Run();

    EXPECT_EQ(fehler_, QStringList());
    EXPECT_TRUE(meldungen_.contains(
        QStringLiteral("Dokument ID=1 Dateityp nicht verwendbar, Bild nicht gesichert: /../../outside")));
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_FALSE(Entries(scratch_.path()).contains(QStringLiteral("outside")));
    EXPECT_EQ(Names(ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"))), QStringList{QStringLiteral("id.dat")});
}

TEST_P(BackupTest, WorkDirectoryThatIsAnotherFolderRefusesTheRun)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    WriteAll(log_ + QStringLiteral("/dokverz.dat"), "1,0,\"alt.zip\"\r\n");
    for (const QString &workDir : {log_, disc_, QString(), QStringLiteral("/")}) {
        auto para = OpenById<ArPara>(*archiv_, QStringLiteral("1"));
        para->Temppath = workDir;
        para->sys_Save();
        fehler_.clear();
        RunAt(kMonday);
        EXPECT_EQ(ergebnis_, Sicherung::Ergebnis::Abgewiesen);
        EXPECT_EQ(fehler_, QStringList{QStringLiteral("Arbeitsverzeichnis für die Sicherung nicht verwendbar: ") +
                                       workDir});
    }
    EXPECT_EQ(Entries(log_), QStringList{QStringLiteral("dokverz.dat")});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_TRUE(StoredLastBackup().isNull());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, BackupTest, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgres, BackupTest, ::testing::Values(Backend::Postgres), BackendName);

// ---------------------------------------------------------------------------
// Faults of the disc and of the process, compared with what is on the disc,
// in the log directory and in the archive afterwards.

// Incompressible image data, so that a small disc really fills up.
QByteArray BigPdf(int seed, int size)
{
    QRandomGenerator random(static_cast<quint32>(seed));
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return "%PDF-1.2\r\n" + bytes + "\r\n%%EOF\r\n";
}

// Whether main gave this process a mount namespace of its own, in which a
// mount goes away with the process even when a test crashes.
bool privateMounts = false;

// A file system of its own over a folder, so that the disc can be full or
// read-only for real. Mounting needs root (CAP_SYS_ADMIN) and the private
// mount namespace; without them the tests that need a full disc are
// skipped, and a read-only disc is a folder without write permission.
class MountedDisc {
public:
    MountedDisc(const QString &dir, int kilobytes) : dir_(QFile::encodeName(dir))
    {
        mounted_ = privateMounts &&
                   ::mount("tmpfs", dir_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, Options(kilobytes)) == 0;
    }
    ~MountedDisc()
    {
        if (mounted_)
            ::umount2(dir_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool Remount(int kilobytes, bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", dir_.constData(), "tmpfs", flags, Options(kilobytes)) == 0;
    }

private:
    const void *Options(int kilobytes)
    {
        options_ = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        return options_.constData();
    }
    QByteArray dir_;
    QByteArray options_;
    bool mounted_ = false;
};

class BackupFaultTest : public BackupTest {
protected:
    // A worker run, as the tick starts it, with the test's clock; waits for its end.
    Sicherung::Ergebnis RunInWorker(SicherungsLauf &lauf, QString connect = QString())
    {
        const BackendConfig config = config_;
        if (connect.isNull())
            connect = ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv));
        EXPECT_TRUE(lauf.Start(true, [config, connect]() -> std::unique_ptr<Factory> {
            auto factory = MakeSqlFactory(config);
            factory->connect(connect);
            return factory;
        }));
        int ergebnis = -1;
        QObject::connect(&lauf, &SicherungsLauf::Beendet, [&ergebnis](int value) { ergebnis = value; });
        EXPECT_TRUE(WaitForRun(lauf));
        return static_cast<Sicherung::Ergebnis>(ergebnis);
    }

    SicherungUi WindowUi()
    {
        SicherungUi ui = Ui();
        ui.Abbrechen = nullptr;
        return ui;
    }

    // Zip files on the disc and the document identifiers their id.dat lists.
    QMap<QString, QSet<qint64>> ZipsOnDisc()
    {
        QMap<QString, QSet<qint64>> zips;
        for (const QString &name : Entries(disc_)) {
            if (!name.startsWith(QStringLiteral("ar_")))
                continue;
            QSet<qint64> ids;
            for (const ZipEntry &entry : ReadZip(disc_ + QLatin1Char('/') + name)) {
                if (entry.name != QLatin1String("id.dat"))
                    continue;
                const QList<QByteArray> lines = entry.data.split('\n');
                for (int i = 2; i < lines.size(); ++i)
                    if (!lines[i].trimmed().isEmpty())
                        ids << RecordFields(lines[i]).value(0).toLongLong();
            }
            zips[name] = ids;
        }
        return zips;
    }

    QList<QStringList> DirectoryLines()
    {
        QList<QStringList> lines;
        for (const QByteArray &line : ReadAll(log_ + QStringLiteral("/dokverz.dat")).split('\n'))
            if (!line.trimmed().isEmpty())
                lines << RecordFields(line);
        return lines;
    }

    // Every record names documents that a complete zip on the disc holds:
    // each directory line its own zip, each backup-information row some zip,
    // and the disc's identity file no document beyond what its zips hold.
    void ExpectRecordsOnlyOfWhatIsOnTheDisc(qint64 firstOnDisc)
    {
        const QMap<QString, QSet<qint64>> zips = ZipsOnDisc();
        auto heldBy = [](const QSet<qint64> &ids, qint64 from, qint64 to) {
            for (qint64 id = from; id <= to; ++id)
                if (!ids.contains(id))
                    return false;
            return true;
        };
        for (const QStringList &line : DirectoryLines()) {
            ASSERT_EQ(line.size(), 3);
            EXPECT_TRUE(zips.contains(line[2])) << "directory names a missing zip " << line[2].toStdString();
            EXPECT_TRUE(heldBy(zips.value(line[2]), line[0].toLongLong(), line[1].toLongLong()))
                << line.join(QLatin1Char(',')).toStdString();
        }
        for (const QString &row : BackupInfo()) {
            const QStringList fields = row.split(QLatin1Char(' '));
            bool found = false;
            for (const QSet<qint64> &ids : zips)
                found = found || heldBy(ids, fields[1].toLongLong(), fields[2].toLongLong());
            EXPECT_TRUE(found) << "backup information without a zip: " << row.toStdString();
        }
        QSet<qint64> all;
        for (const QSet<qint64> &ids : zips)
            all.unite(ids);
        const qint64 last = ReadDvdIdentity(DvdIdentityPath(disc_)).lastId;
        for (qint64 id = firstOnDisc; id <= last; ++id)
            EXPECT_TRUE(all.contains(id)) << "identity file counts document " << id << " that no zip holds";
    }

    void ExpectCompleteOnce(const QStringList &ranges)
    {
        EXPECT_EQ(ReadDvdIdentity(DvdIdentityPath(disc_)).lastId, 3);
        QStringList directory;
        for (const QStringList &line : DirectoryLines())
            directory << line[0] + QLatin1Char('-') + line[1];
        EXPECT_EQ(directory, ranges) << "each range once";
        QStringList info;
        for (const QString &row : BackupInfo())
            info << row.section(QLatin1Char(' '), 1, 1) + QLatin1Char('-') + row.section(QLatin1Char(' '), 2, 2);
        EXPECT_EQ(info, ranges) << "each range once";
        for (const QString &name : Entries(disc_))
            EXPECT_FALSE(name.endsWith(QStringLiteral(".part"))) << name.toStdString();
        const std::vector<ZipEntry> directoryZip = ReadZip(disc_ + QStringLiteral("/dokverz.zip"));
        ASSERT_EQ(directoryZip.size(), 1u);
        EXPECT_EQ(directoryZip[0].data, ReadAll(log_ + QStringLiteral("/dokverz.dat")));
    }
};

TEST_P(BackupFaultTest, FullDiscRecordsNothingSaysWhyOnceAndTheRetryCompletesItOnce)
{
    MountedDisc mounted(disc_, 64);
    if (!mounted.mounted())
        GTEST_SKIP() << "a small file system for the disc needs root";
    for (int i = 1; i <= 3; ++i) {
        auto dokument = CreateNew<ArDokument>(*archiv_);
        dokument->belart = QStringLiteral("RE");
        dokument->belnr = QString::number(i);
        dokument->dok().SetBytes(BigPdf(i, 40000));
        dokument->sys_Save();
    }
    Disc("\"202401MO\"\r\n");
    QDateTime now = kMonday;
    SicherungsLauf lauf(state_, WindowUi(), [&now] { return now; });

    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Fehler);
    EXPECT_EQ(fehler_, QStringList{QStringLiteral("tolvane: ") + disc_ +
                                   QStringLiteral("/ar_20240304_220005.zip: No space left on device")});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")}) << "no part of a zip stays";
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_TRUE(BackupInfo().isEmpty());
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n"));
    EXPECT_TRUE(StoredLastBackup().isNull());
    EXPECT_TRUE(state_.lastbackup.isNull());
    EXPECT_EQ(Entries(work_), QStringList());

    // The tick waits; the retry after the pause fails the same way and says nothing.
    EXPECT_FALSE(lauf.AutomaticStartAllowed());
    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    ASSERT_TRUE(lauf.AutomaticStartAllowed());
    meldungen_.clear();
    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Fehler);
    EXPECT_EQ(fehler_.size(), 1);
    EXPECT_EQ(meldungen_, QStringList());
    EXPECT_TRUE(DirectoryLines().isEmpty());
    EXPECT_TRUE(BackupInfo().isEmpty());

    // Room on the disc: the next retry completes it, once, and says so.
    ASSERT_TRUE(mounted.Remount(4096, false));
    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(fehler_.size(), 1);
    EXPECT_EQ(meldungen_, QStringList{QStringLiteral("Sicherungsvorgang beendet")});
    const QString zipName = Sicherung::ZipName(now);
    EXPECT_EQ(Entries(disc_), (QStringList{zipName, QStringLiteral("dokverz.zip"), QStringLiteral("dvdid.dat")}));
    const std::vector<ZipEntry> day = ReadZip(disc_ + QLatin1Char('/') + zipName);
    ASSERT_EQ(day.size(), 4u);
    EXPECT_EQ(day[2].data, BigPdf(3, 40000));
    ExpectCompleteOnce({QStringLiteral("1-3")});
    EXPECT_EQ(state_.lastbackup, kMonday.date());
    EXPECT_TRUE(lauf.AutomaticStartAllowed());
}

TEST_P(BackupFaultTest, ReadOnlyDiscRecordsNothingSaysWhyAndTheRetryCompletesItOnce)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    MountedDisc mounted(disc_, 4096);
    Disc("\"202401MO\"\r\n");
    QString cause = QStringLiteral("Read-only file system");
    if (mounted.mounted()) {
        ASSERT_TRUE(mounted.Remount(4096, true));
    } else {
        ASSERT_NE(::geteuid(), 0u) << "root that cannot mount cannot make a read-only folder either";
        QFile::setPermissions(disc_, QFile::ReadOwner | QFile::ExeOwner);
        cause = QStringLiteral("Permission denied");
    }
    QDateTime now = kMonday;
    SicherungsLauf lauf(state_, WindowUi(), [&now] { return now; });

    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Fehler);
    EXPECT_EQ(fehler_, QStringList{QStringLiteral("tolvane: ") + disc_ + QStringLiteral("/ar_20240304_220005.zip: ") + cause});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_TRUE(BackupInfo().isEmpty());
    EXPECT_TRUE(StoredLastBackup().isNull());
    EXPECT_EQ(DiscLastBackups().value(QStringLiteral("202401MO")), QDate());

    if (mounted.mounted())
        ASSERT_TRUE(mounted.Remount(4096, false));
    else
        QFile::setPermissions(disc_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(fehler_.size(), 1);
    ExpectCompleteOnce({QStringLiteral("1-3")});
    EXPECT_EQ(StoredLastBackup(), kMonday.date());
}

TEST_P(BackupFaultTest, StopWhileTheWorkerRunsWaitsForItAndLeavesNoRecordOfAMissingZip)
{
    for (int i = 1; i <= 60; ++i)
        AddDocument(QString::number(i));
    Disc("\"202401MO\"\r\n");
    SicherungsLauf lauf(state_, WindowUi(), [] { return kMonday; });
    int ended = 0;
    QObject::connect(&lauf, &SicherungsLauf::Beendet, [&ended](int) { ++ended; });
    const BackendConfig config = config_;
    const QString connect = ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv));
    ASSERT_TRUE(lauf.Start(false, [config, connect]() -> std::unique_ptr<Factory> {
        auto factory = MakeSqlFactory(config);
        factory->connect(connect);
        return factory;
    }));
    lauf.Stop();
    EXPECT_FALSE(lauf.running());
    EXPECT_EQ(ended, 1) << "its end is handled before Stop returns";
    // Stopped in time, or done before the request came: either way every
    // record names a complete zip.
    if (!StoredLastBackup().isValid()) {
        EXPECT_EQ(fehler_, QStringList{QStringLiteral("tolvane: Sicherung abgebrochen, das Programm wird beendet")});
        EXPECT_TRUE(BackupInfo().isEmpty());
    }
    ExpectRecordsOnlyOfWhatIsOnTheDisc(1);
}

TEST_P(BackupFaultTest, ArchiveThatTheWorkerCannotReachIsSaidWithTheReasonAndRetriedLater)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    QDateTime now = kMonday;
    SicherungsLauf lauf(state_, WindowUi(), [&now] { return now; });
    EXPECT_EQ(RunInWorker(lauf, ConnectString(address_, QString(), QString::fromLatin1(kNamespaceArchiv))),
              Sicherung::Ergebnis::Fehler);
    EXPECT_EQ(fehler_, QStringList{QStringLiteral("Archiv-Server nicht erreichbar: no port")});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_FALSE(lauf.AutomaticStartAllowed());
    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    EXPECT_EQ(RunInWorker(lauf), Sicherung::Ergebnis::Beendet);
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 1 1")});
}

// The backup run of a child process (this test program, see main), which
// kills itself with SIGKILL at its killAt-th activity-list line (0: never).
// Gives the child's exit code, or -9 when it was killed.
int RunChild(const QString &backend, const BackendConfig &config, const QString &logDir, const QDateTime &at,
             int killAt)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--backup-child"), backend, config.dataDir, config.dbPrefix, logDir,
                 at.toString(Qt::ISODate), QString::number(killAt)});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return -1000;
    }
    return child.exitStatus() == QProcess::CrashExit ? -child.exitCode() : child.exitCode();
}

TEST_P(BackupFaultTest, KillAtEveryStepLeavesNoRecordOfAMissingZipAndTheRestartCompletesItOnce)
{
    const QDateTime at(QDate::currentDate(), QTime(22, 0, 5));
    const QByteArray code = WeekdayCode(at.date()).toLatin1();
    const QString backend = GetParam() == Backend::Sqlite ? QStringLiteral("sqlite") : QStringLiteral("postgres");
    // Documents 2 and 3 are new; 1 is on the disc already and changed today.
    // A complete run says 12 lines, the last "Sicherungsvorgang beendet".
    for (int killAt = 1; killAt <= 12; ++killAt) {
        SCOPED_TRACE(killAt);
        Raw(QStringLiteral("DELETE FROM ar_dirty"));
        Raw(QStringLiteral("DELETE FROM ar_dokumente"));
        Raw(QStringLiteral("DELETE FROM ar_backupinfo"));
        Raw(QStringLiteral("UPDATE ar_para SET lastbackup = NULL"));
        for (const QString &dir : {disc_, log_, work_})
            for (const QString &name : Entries(dir))
                QFile::remove(dir + QLatin1Char('/') + name);
        for (int i = 1; i <= 3; ++i)
            Raw(QStringLiteral("INSERT INTO ar_dokumente (id, belart, belnr, dok) VALUES (?, 'RE', ?, ?)"),
                {i, QString::number(i), Pdf(QString::number(i))});
        Raw(QStringLiteral("INSERT INTO ar_dirty (tag, dok_id) VALUES (?, 1)"), {QString::fromLatin1(code)});
        Disc("\"202401" + code + "\"\r\n1\r\n");

        EXPECT_EQ(RunChild(backend, config_, log_, at, killAt), -SIGKILL);
        ExpectRecordsOnlyOfWhatIsOnTheDisc(2);
        EXPECT_EQ(RunChild(backend, config_, log_, at.addSecs(60), 0), 0);
        ExpectRecordsOnlyOfWhatIsOnTheDisc(2);
        ExpectCompleteOnce({QStringLiteral("2-3"), QStringLiteral("1-1")});
        EXPECT_TRUE(DirtyIds(QString::fromLatin1(code)).isEmpty());
        EXPECT_EQ(StoredLastBackup(), at.date());
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, BackupFaultTest, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgres, BackupFaultTest, ::testing::Values(Backend::Postgres), BackendName);

// Two servers that share one archive, each with its own running state and
// its own backup worker.
class SharedArchiveBackup : public BackupFaultTest {
protected:
    SicherungsLauf::Verbinden Verbinder()
    {
        const BackendConfig config = config_;
        const QString connect = ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv));
        return [config, connect]() -> std::unique_ptr<Factory> {
            auto factory = MakeSqlFactory(config);
            return factory->connect(connect) ? std::move(factory) : nullptr;
        };
    }

    // Starts both servers' automatic runs at once and waits for both.
    std::pair<int, int> RunBoth(SicherungsLauf &one, SicherungsLauf &other)
    {
        std::pair<int, int> ergebnisse{-1, -1};
        auto first = QObject::connect(&one, &SicherungsLauf::Beendet, [&](int value) { ergebnisse.first = value; });
        auto second = QObject::connect(&other, &SicherungsLauf::Beendet, [&](int value) { ergebnisse.second = value; });
        EXPECT_TRUE(one.Start(true, Verbinder()));
        EXPECT_TRUE(other.Start(true, Verbinder()));
        EXPECT_TRUE(WaitForRun(one));
        EXPECT_TRUE(WaitForRun(other));
        QObject::disconnect(first);
        QObject::disconnect(second);
        return ergebnisse;
    }
};

TEST_P(SharedArchiveBackup, OnlyOneBackupRunsWhenTwoServersReachTheBackupTimeTogether)
{
    for (int i = 1; i <= 3; ++i)
        AddDocument(QString::number(i));
    Disc("\"202401MO\"\r\n");
    QDateTime now = kMonday;
    RunState otherState = state_;
    SicherungsLauf one(state_, WindowUi(), [&now] { return now; });
    SicherungsLauf other(otherState, WindowUi(), [&now] { return now; });
    const int beendet = static_cast<int>(Sicherung::Ergebnis::Beendet);
    const int abgewiesen = static_cast<int>(Sicherung::Ergebnis::Abgewiesen);

    {
        // A third server backs up: both are refused, and change nothing.
        const BackupTurn third(*archiv_);
        ASSERT_TRUE(third.taken());
        EXPECT_EQ(RunBoth(one, other), std::make_pair(abgewiesen, abgewiesen));
        EXPECT_EQ(meldungen_.count(QStringLiteral("Sicherung läuft auf einem anderen Server")), 2);
        EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
        EXPECT_TRUE(StoredLastBackup().isNull());
    }

    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    meldungen_.clear();
    const std::pair<int, int> together = RunBoth(one, other);
    EXPECT_EQ(meldungen_.count(QStringLiteral("Sicherungsvorgang starten")), 0) << "retries are quiet";
    // The one that lost the race was refused, or came after the winner had
    // finished and found today's backup made.
    EXPECT_TRUE(together.first == beendet || together.second == beendet);
    EXPECT_TRUE(together.first == beendet || together.first == abgewiesen);
    EXPECT_TRUE(together.second == beendet || together.second == abgewiesen);
    EXPECT_EQ(ZipsOnDisc().size(), 1) << "one day zip";
    ExpectCompleteOnce({QStringLiteral("1-3")});
    EXPECT_EQ(StoredLastBackup(), kMonday.date());

    // After the pause the refused one finds the backup made: no second run,
    // though a document changed meanwhile would give a second one a zip to make.
    Change(1, kMonday.date());
    now = now.addSecs(SicherungsLauf::kRetryPauseSeconds);
    SicherungsLauf &refused = together.first == beendet ? other : one;
    if (together.first == abgewiesen || together.second == abgewiesen) {
        ASSERT_TRUE(refused.AutomaticStartAllowed());
        int ergebnis = -1;
        QObject::connect(&refused, &SicherungsLauf::Beendet, [&ergebnis](int value) { ergebnis = value; });
        ASSERT_TRUE(refused.Start(true, Verbinder()));
        ASSERT_TRUE(WaitForRun(refused));
        EXPECT_EQ(ergebnis, beendet);
    }
    EXPECT_EQ(state_.lastbackup, kMonday.date());
    EXPECT_EQ(otherState.lastbackup, kMonday.date());
    EXPECT_EQ(ZipsOnDisc().size(), 1);
    ExpectCompleteOnce({QStringLiteral("1-3")});
}

INSTANTIATE_TEST_SUITE_P(Postgres, SharedArchiveBackup, ::testing::Values(Backend::Postgres), BackendName);


// ---------------------------------------------------------------------------
// Emptying the work directory, and the file types that may name a file.

TEST(BackupWorkFiles, OnlyPlainFilesDirectlyInsideAreDeleted)
{
    QTemporaryDir scratch;
    const QString work = scratch.filePath(QStringLiteral("work"));
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    QDir().mkpath(work + QStringLiteral("/sub"));
    QDir().mkpath(outside);
    WriteAll(work + QStringLiteral("/id00000001.pdf"), "a");
    WriteAll(work + QStringLiteral("/.hidden"), "b");
    WriteAll(work + QStringLiteral("/sub/keep.pdf"), "c");
    WriteAll(outside + QStringLiteral("/target.pdf"), "d");
    QFile::link(outside + QStringLiteral("/target.pdf"), work + QStringLiteral("/link.pdf"));
    QFile::link(outside, work + QStringLiteral("/linkdir"));
    QFile::setPermissions(work + QStringLiteral("/id00000001.pdf"), QFile::ReadOwner);

    EXPECT_TRUE(DeleteWorkFiles(work, {}));
    EXPECT_EQ(Entries(work), (QStringList{QStringLiteral("link.pdf"), QStringLiteral("linkdir"), QStringLiteral("sub")}));
    EXPECT_EQ(Entries(work + QStringLiteral("/sub")), QStringList{QStringLiteral("keep.pdf")});
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/target.pdf")), QByteArray("d"));
}

TEST(BackupWorkFiles, DirectoriesThatAreNotAWorkDirectoryAreRefused)
{
    QTemporaryDir scratch;
    const QString log = scratch.filePath(QStringLiteral("log"));
    const QString disc = scratch.filePath(QStringLiteral("dvd"));
    QDir().mkpath(log);
    QDir().mkpath(disc);
    WriteAll(log + QStringLiteral("/dokverz.dat"), "x");
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "y");
    QFile::link(log, scratch.filePath(QStringLiteral("to-log")));
    QFile::link(QDir::homePath(), scratch.filePath(QStringLiteral("to-home")));
    const QString cases[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("/"),
        QStringLiteral("/./"),
        QDir::homePath(),
        scratch.filePath(QStringLiteral("to-home")),
        log,
        log + QStringLiteral("/"),
        scratch.filePath(QStringLiteral("to-log")),
        disc,
        QStringLiteral("work"),  // relative: depends on where the program was started
        scratch.filePath(QStringLiteral("missing")),
        log + QStringLiteral("/dokverz.dat"),  // a file
    };
    for (const QString &dir : cases) {
        EXPECT_FALSE(UsableWorkDir(dir, {log, disc})) << dir.toStdString();
        EXPECT_FALSE(DeleteWorkFiles(dir, {log, disc})) << dir.toStdString();
    }
    EXPECT_EQ(Entries(log), QStringList{QStringLiteral("dokverz.dat")});
    EXPECT_EQ(Entries(disc), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_TRUE(UsableWorkDir(scratch.path(), {log, disc}));
}

TEST(BackupWorkFiles, OnlyShortLettersAndDigitsAreAFileType)
{
    const struct {
        const char *type;
        bool plain;
    } cases[] = {
        {"pdf", true}, {"tif", true}, {"TIFF", true}, {"jp2", true}, {"abcdefgh", true},
        {"", false}, {"abcdefghi", false}, {"../x", false}, {"pdf/../../etc", false}, {"p df", false},
        {"pdf\n", false}, {".pdf", false}, {"p\\f", false}, {"pdf;", false}, {"päf", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlainFileType(QString::fromUtf8(c.type)), c.plain) << c.type;
}

TEST(BackupRecordLines, FieldsAreWrittenAndReadBack)
{
    const QByteArray line =
        RecordLine({QDate(2024, 3, 4), QTime(7, 5, 9), qint64(40000), 12, QStringLiteral("RE \"A\",1"), 2.5});
    EXPECT_EQ(line, QByteArray("#2024-03-04#,#07:05:09#,40000,12,\"RE \"\"A\"\",1\",2.5\r\n"));
    EXPECT_EQ(RecordFields(line), (QStringList{QStringLiteral("2024-03-04"), QStringLiteral("07:05:09"),
                                               QStringLiteral("40000"), QStringLiteral("12"),
                                               QStringLiteral("RE \"A\",1"), QStringLiteral("2.5")}));
    // Every kind of whole number is written plain, the largest unsigned one too.
    EXPECT_EQ(RecordLine({QVariant::fromValue<short>(-3), QVariant::fromValue<ushort>(7),
                          QVariant::fromValue<qulonglong>(18446744073709551615ULL), 0.5f}),
              QByteArray("-3,7,18446744073709551615,0.5\r\n"));
    EXPECT_EQ(RecordFields(" 17 , \"x\"\n"), (QStringList{QStringLiteral("17"), QStringLiteral("x")}));
    EXPECT_EQ(RecordFields(""), QStringList{QString()});
}

TEST(BackupRecordLines, IdentityFileReadsWhatIsThere)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("dvdid.dat"));
    const struct {
        const char *content;  // nullptr: no file
        bool readable;
        const char *dvdId;
        qint64 lastId;
    } cases[] = {
        {nullptr, false, "", 0},
        {"", true, "", 0},
        {"\"202401MO\"\r\n", true, "202401MO", 0},
        {"\"202401MO\"\r\n57\r\n", true, "202401MO", 57},
        {"\"202401MO\"\r\n4000000000\r\n", true, "202401MO", 4000000000LL},
        {"\"202401MO\"\r\nabc\r\n", true, "202401MO", 0},
        {"\"202401MO\"\r\n-5\r\n", true, "202401MO", 0},
        {"202401MO\n12\n", true, "202401MO", 12},
    };
    for (const auto &c : cases) {
        QFile::remove(path);
        if (c.content)
            WriteAll(path, c.content);
        const DvdIdentity identity = ReadDvdIdentity(path);
        const std::string label = c.content ? c.content : "(no file)";
        EXPECT_EQ(identity.readable, c.readable) << label;
        EXPECT_EQ(identity.dvdId, QString::fromLatin1(c.dvdId)) << label;
        EXPECT_EQ(identity.lastId, c.lastId) << label;
    }
    ASSERT_TRUE(WriteDvdIdentity(path, QStringLiteral("202401MO"), 70001));
    EXPECT_EQ(ReadAll(path), QByteArray("\"202401MO\"\r\n70001\r\n"));
    EXPECT_FALSE(WriteDvdIdentity(scratch.filePath(QStringLiteral("no/dvdid.dat")), QStringLiteral("x")));
}

TEST(BackupZipFiles, EntriesHavePlainNamesAndPassUnzipsTest)
{
    QTemporaryDir scratch;
    QDir().mkpath(scratch.filePath(QStringLiteral("a/b")));
    const QString one = scratch.filePath(QStringLiteral("a/b/id00000001.pdf"));
    const QString two = scratch.filePath(QStringLiteral("id.dat"));
    const QString empty = scratch.filePath(QStringLiteral("leer.tif"));
    WriteAll(one, Pdf(QStringLiteral("1")));
    WriteAll(two, "#2024-03-04#\r\n");
    WriteAll(empty, "");
    const QString zip = scratch.filePath(QStringLiteral("dok.zip"));
    QStringList seen;
    QString error;
    ASSERT_TRUE(ZipFiles(zip, {one, two, empty}, [&](const QString &name) { seen << name; }, &error))
        << error.toStdString();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("id00000001.pdf"), QStringLiteral("id.dat"), QStringLiteral("leer.tif")}));
    const std::vector<ZipEntry> entries = ReadZip(zip);
    ASSERT_EQ(Names(entries), seen);
    EXPECT_EQ(entries[0].data, Pdf(QStringLiteral("1")));

    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-t"), zip});
    ASSERT_TRUE(test.waitForFinished(30000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-l"), zip});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    // zipinfo marks deflate at the highest levels "defX".
    EXPECT_TRUE(listing.contains(QStringLiteral("defX"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("a/b"))) << listing.toStdString();

    // A file that is not there leaves no zip file behind.
    EXPECT_FALSE(ZipFiles(zip, {one, scratch.filePath(QStringLiteral("fehlt.pdf"))}, {}, &error));
    EXPECT_FALSE(QFile::exists(zip));
}

// ---------------------------------------------------------------------------
// The main window: the menu item "Backup" and the tick, with the real clock.

class BackupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        for (const QString &dir : {disc, work, log})
            QDir().mkpath(dir);
        QSettings settings(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"));
        settings.clear();
        for (const char *key : {"wwsip", "arip"})
            settings.setValue(QStringLiteral("Server/") + QLatin1String(key), QStringLiteral("localhost"));
        for (const char *key : {"wwsport", "arport"})
            settings.setValue(QStringLiteral("Server/") + QLatin1String(key), QStringLiteral("1972"));
        settings.setValue(QStringLiteral("Server/datadir"), scratch.filePath(QStringLiteral("data")));
        settings.sync();
        messages.list = &window;
        ASSERT_TRUE(window.Start());
        auto para = OpenById<ArPara>(server.archiv(), QStringLiteral("1"));
        para->aktdvdid = QStringLiteral("202401");
        para->dvdpath = disc;
        para->Temppath = work;
        para->logpath = log;
        para->sys_Save();
        auto dokument = CreateNew<ArDokument>(server.archiv());
        dokument->dok().SetBytes(Pdf(QStringLiteral("1")));
        dokument->sys_Save();
        server.state.logpath = log;
    }

    void Tick() { QMetaObject::invokeMethod(&window, "Timer1_Timer", Qt::DirectConnection); }

    QStringList Lines() const
    {
        QStringList lines;
        for (int i = 0; i < window.list1->topLevelItemCount(); ++i)
            lines << window.list1->topLevelItem(i)->text(0);
        return lines;
    }

    bool WaitForBackup() { return WaitForRun(*window.sicherung()); }

    // Reports reach the activity list, as the program's log puts them there.
    struct ListingMessages : RecordingMessages {
        void Report(LogLevel level, const QString &text, const QString &document) override
        {
            RecordingMessages::Report(level, text, document);
            if (list)
                list->Meldung(text);
        }
        tolvane *list = nullptr;
    };

    QTemporaryDir scratch;
    const QString disc = scratch.filePath(QStringLiteral("dvd")), work = scratch.filePath(QStringLiteral("work")),
                  log = scratch.filePath(QStringLiteral("log"));
    ListingMessages messages;
    ArchivServer server{[] { return MakeSqlFactory(ReadBackendConfig()); }, messages};
    tolvane window{server};
};

TEST_F(BackupWindowTest, MenuRunsTheBackupInItsWorkerWhileTheTimerGoesOn)
{
    const QString code = WeekdayCode(QDate::currentDate());
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "\"202401" + code.toLatin1() + "\"\r\n");
    window.back->trigger();
    // The menu handler has returned while the run goes on in its thread.
    ASSERT_TRUE(window.sicherung()->running());
    EXPECT_FALSE(window.back->isEnabled());
    EXPECT_FALSE(window.end->isEnabled());
    EXPECT_TRUE(window.Timer1->isActive()) << "transfers go on";
    window.back->trigger();  // disabled: starts nothing
    EXPECT_FALSE(window.sicherung()->Start(false, server.ArchivVerbinder())) << "one run at a time";

    ASSERT_TRUE(WaitForBackup());
    EXPECT_TRUE(messages.shown.empty()) << messages.shown[0].text.toStdString();
    EXPECT_TRUE(window.back->isEnabled());
    EXPECT_TRUE(window.end->isEnabled());
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate());
    EXPECT_EQ(server.state.dvdpath, disc);
    EXPECT_EQ(ReadAll(disc + QStringLiteral("/dvdid.dat")), "\"202401" + code.toLatin1() + "\"\r\n1\r\n");
    const QStringList lines = Lines();
    EXPECT_EQ(lines.value(0), QStringLiteral("Sicherungsvorgang beendet"));
    EXPECT_EQ(lines.count(QStringLiteral("Sicherungsvorgang starten")), 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Dateien komprimieren id.dat"))) << lines.join(QLatin1Char('|')).toStdString();
    window.end->trigger();
}

TEST_F(BackupWindowTest, RefusalFromTheTickGoesToTheListOnceWithoutABoxAndIsNotRetriedAtOnce)
{
    server.state.backuptime = QTime(0, 0);
    server.state.lastbackup = QDate::currentDate().addDays(-1);
    window.dvderst->setChecked(true);
    const QString code = WeekdayCode(QDate::currentDate());
    WriteAll(disc + QStringLiteral("/dvdid.dat"),
             QByteArray("\"202401") + (code == QLatin1String("MO") ? "DI" : "MO") + "\"\r\n");
    Tick();
    ASSERT_TRUE(window.sicherung()->running());
    ASSERT_TRUE(WaitForBackup());
    EXPECT_TRUE(messages.shown.empty()) << "no box waits for someone";
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("DvD für falschen Wochentag eingelegt")});
    ASSERT_FALSE(messages.reported.empty());
    EXPECT_EQ(messages.reported.back().level, LogLevel::Error) << "and in the log as an error";
    Tick();
    EXPECT_FALSE(window.sicherung()->running()) << "the retry waits for its pause";
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate().addDays(-1));

    // The menu runs at once, whatever the pause; the right disc completes it
    // and the tick does not start it again that day.
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "\"202401" + code.toLatin1() + "\"\r\n");
    window.back->trigger();
    ASSERT_TRUE(WaitForBackup());
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate());
    const QStringList onDisc = Entries(disc);
    EXPECT_EQ(onDisc.size(), 3) << onDisc.join(QLatin1Char(' ')).toStdString();
    window.list1->clear();
    Tick();
    EXPECT_FALSE(window.sicherung()->running());
    EXPECT_EQ(Entries(disc), onDisc);
    window.end->trigger();
}

}  // namespace

// The child of the kill test: one backup run on the scratch databases the
// parent names, killed by itself at its killAt-th activity-list line.
int BackupChild(const QStringList &args)
{
    const Backend backend = args.value(2) == QLatin1String("postgres") ? Backend::Postgres : Backend::Sqlite;
    TestDatabases db;
    if (!db.Use(backend, args.value(4), args.value(3)))
        return 3;
    auto archiv = MakeSqlFactory(db.config);
    if (!archiv->connect(ConnectString(db.address, db.port, QString::fromLatin1(kNamespaceArchiv))))
        return 4;
    RunState state;
    state.logpath = args.value(5);
    const QDateTime at = QDateTime::fromString(args.value(6), Qt::ISODate);
    const int killAt = args.value(7).toInt();
    int lines = 0;
    SicherungUi ui;
    ui.Meldung = [&](const QString &) {
        if (++lines == killAt)
            ::raise(SIGKILL);
    };
    ui.Fortschritt = [](const QString &) {};
    ui.ListeLeeren = [] {};
    ui.Fehler = [](const QString &text) { std::fprintf(stderr, "backup child: %s\n", qPrintable(text)); };
    Sicherung sicherung(*archiv, state, ui, [at] { return at; });
    return sicherung.Run() == Sicherung::Ergebnis::Beendet ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--backup-child") == 0) {
        QCoreApplication app(argc, argv);
        return BackupChild(app.arguments());
    }
    // Before any thread starts: a mount namespace needs a process that shares
    // its file-system state with no other thread.
    privateMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QTemporaryDir home;
    UseOwnSettingsOffscreen(home);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
