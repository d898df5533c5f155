// The daily disc backup, end to end in scratch folders standing for the disc,
// the work directory and the log directory, on SQLite and on PostgreSQL, with
// the run's clock and the database's "today" under the test's control.
#include "backup_test_support.h"

#include "record_lines.h"
#include "sicherung.h"
#include "tolvane.h"
#include "zip_files.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <zip.h>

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
        ui.Meldung = [this](const QString &text) { meldungen_ << text; };
        ui.Fortschritt = [this](const QString &text) { fortschritt_ << text; };
        ui.ListeLeeren = [this] { meldungen_ << QStringLiteral("<leer>"); };
        ui.Bedienung = [this](bool enabled) { bedienung_.push_back(enabled); };
        ui.Ereignisse = [this] {
            if (ereignisse_)
                ereignisse_();
        };
        return ui;
    }

    void RunAt(const QDateTime &at)
    {
        Sicherung sicherung(*archiv_, state_, messages_, Ui(), [at] { return at; });
        current_ = &sicherung;
        sicherung.Run();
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
    std::vector<bool> bedienung_;
    std::function<void()> ereignisse_;
    Sicherung *current_ = nullptr;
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

    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].text.toStdString();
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

    EXPECT_EQ(bedienung_, (std::vector<bool>{false, true}));
    const QStringList expected = {
        QStringLiteral("<leer>"),
        QStringLiteral("Sicherungsvorgang starten"),
        QStringLiteral("Dokument ID=1 Bildinformation verarbeiten"),
        QStringLiteral("Dokument ID=2 Bildinformation verarbeiten"),
        QStringLiteral("Dokument ID=3 Bildinformation verarbeiten"),
        QStringLiteral("BackupInformation erstellen"),
        QStringLiteral("Verzeichnisdatei Zippen und auf DVD schreiben"),
        QStringLiteral("Dateien komprimieren"),
        QStringLiteral("Tagesdatei ") + disc_ + QLatin1Char('/') + zipName + QStringLiteral(" auf DVD schreiben"),
        QStringLiteral("Neue DVD-Id erstellen"),
        QStringLiteral("Tagesänderungsdatei rücksetzen"),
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

    EXPECT_TRUE(messages_.shown.empty());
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

    EXPECT_TRUE(messages_.shown.empty());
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

    EXPECT_TRUE(messages_.shown.empty());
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
        messages_.shown.clear();
        meldungen_.clear();
        bedienung_.clear();
        RunAt(c.at);
        const std::string label = c.identity ? c.identity : "(no file)";
        ASSERT_EQ(messages_.shown.size(), 1u) << label;
        EXPECT_EQ(messages_.shown[0].text, QString::fromUtf8(c.message)) << label;
        EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Zurevererodi"));
        EXPECT_EQ(meldungen_, QStringList{QStringLiteral("<leer>")}) << label;
        EXPECT_TRUE(bedienung_.empty()) << "timer and menu items untouched";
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

    EXPECT_TRUE(messages_.shown.empty());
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

    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].text.toStdString();
    const std::vector<ZipEntry> day = ReadZip(disc_ + QStringLiteral("/ar_20240304_220005.zip"));
    ASSERT_EQ(Names(day), (QStringList{QStringLiteral("id00040000.pdf"), QStringLiteral("id00040001.pdf"),
                                       QStringLiteral("id.dat")}));
    EXPECT_TRUE(day.back().data.endsWith("40000,\"LI40000\"\r\n40001,\"LI40001\"\r\n"));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), QByteArray("\"202401MO\"\r\n40001\r\n"));
    EXPECT_EQ(BackupInfo(), QStringList{QStringLiteral("202401MO 40000 40001")});
}

TEST_P(BackupTest, ErrorTakesTheErrorPathWithItsSource)
{
    const struct Case {
        const char *what;
        std::function<void()> arrange;
        const char *source;
    } cases[] = {
        {"day zip's name taken on the disc",
         [this] { WriteAll(disc_ + QStringLiteral("/ar_20240304_220005.zip"), "earlier"); },
         "tolvane"},
        {"a new document that cannot be opened",
         [this] {
             auto dokument = OpenById<ArDokument>(*archiv_, QStringLiteral("2"));
             dokument->sys_DeleteId(QStringLiteral("2"));
         },
         "AR.Dokumente"},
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
        messages_.shown.clear();
        meldungen_.clear();
        bedienung_.clear();

        RunAt(kMonday);

        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].text, QString::fromLatin1(c.source));
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Error"));
        EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
        EXPECT_EQ(meldungen_.mid(meldungen_.size() - 2),
                  (QStringList{QStringLiteral("Temporäre Dateien löschen"), QStringLiteral("Sicherungsvorgang beendet")}));
        EXPECT_EQ(bedienung_, (std::vector<bool>{false, true}));
        EXPECT_EQ(Entries(work_), QStringList());
        EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
        EXPECT_TRUE(StoredLastBackup().isNull()) << "tried again at the next tick";
        EXPECT_TRUE(state_.lastbackup.isNull());
    }
}

TEST_P(BackupTest, EarlierZipOfTheSameNameIsNeverReplaced)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    WriteAll(disc_ + QStringLiteral("/ar_20240304_220005.zip"), "earlier");
    RunAt(kMonday);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Error"));
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/ar_20240304_220005.zip")), QByteArray("earlier"));
}

TEST_P(BackupTest, DirectoryFileThatCannotBeOpenedEndsTheProgram)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    state_.logpath = scratch_.filePath(QStringLiteral("no/such/folder"));
    EXPECT_THROW(RunAt(kMonday), SicherungError);
    EXPECT_TRUE(messages_.shown.empty()) << "the owner reports it";
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_TRUE(StoredLastBackup().isNull());
}

TEST_P(BackupTest, RunIsNotEnteredAgainFromTheEventsItLetsThrough)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    int inner = 0;
    ereignisse_ = [&] {
        ASSERT_NE(current_, nullptr);
        EXPECT_TRUE(current_->running());
        ++inner;
        current_->Run();
    };
    RunAt(kMonday);
    EXPECT_GT(inner, 0);
    EXPECT_EQ(meldungen_.count(QStringLiteral("Sicherungsvorgang starten")), 1);
    EXPECT_EQ(meldungen_.count(QStringLiteral("<leer>")), 1);
    EXPECT_TRUE(messages_.shown.empty());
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
    QString GetDokId(const QString &f, const QString &a, const QString &n, const QDate &d) override
    {
        return inner_->GetDokId(f, a, n, d);
    }
    QString GetDokIdByWwsId(const QString &wwsId) override { return inner_->GetDokIdByWwsId(wwsId); }
    qint64 Anzahl() override { return inner_->Anzahl(); }
    qint64 lastid() override { return inner_->lastid(); }
    QString SetBackupInfo(const QString &, qint64, qint64) override { return QString(); }

private:
    std::unique_ptr<ArDokumenteClass> inner_;
};

class FaultyFactory : public Factory {
public:
    explicit FaultyFactory(Factory &inner) : inner_(inner) {}
    bool connect(const QString &text) override { return inner_.connect(text); }
    bool connectionUp() override { return inner_.connectionUp(); }
    void disconnect() override { inner_.disconnect(); }
    std::unique_ptr<StoredObject> openById(const QString &c, const QString &id, int concurrency) override
    {
        auto object = inner_.openById(c, id, concurrency);
        if (doktyp && c == QLatin1String(ArDokument::ClassName))
            return std::make_unique<FaultyDokument>(DbCast<ArDokument>(std::move(object)), *doktyp);
        return object;
    }
    std::unique_ptr<StoredObject> createNew(const QString &c) override { return inner_.createNew(c); }
    std::unique_ptr<ClassObject> classObject(const QString &c) override
    {
        auto object = inner_.classObject(c);
        if (noBackupInfo && c == QLatin1String(ArDokumenteClass::ClassName))
            return std::make_unique<NoBackupInfo>(DbCast<ArDokumenteClass>(std::move(object)));
        return object;
    }
    std::unique_ptr<ResultSet> openQuery(const QString &c, const QString &q) override { return inner_.openQuery(c, q); }
    std::unique_ptr<DbTransaction> transaction() override { return inner_.transaction(); }
    bool lockServer() override { return inner_.lockServer(); }

    std::optional<QString> doktyp;
    bool noBackupInfo = false;

private:
    Factory &inner_;
};

TEST_P(BackupTest, FailedBackupInformationMakesNoZipButSetsTheLastBackup)
{
    AddDocument(QStringLiteral("1"));
    const QByteArray identity = "\"202401MO\"\r\n";
    Disc(identity);
    FaultyFactory faulty(*archiv_);
    faulty.noBackupInfo = true;
    Sicherung sicherung(faulty, state_, messages_, Ui(), [] { return kMonday; });
    sicherung.Run();

    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Fehler beim setzen der BackupInforamtion"));
    EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Zurevererodi"));
    EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_EQ(ReadAll(disc_ + QStringLiteral("/dvdid.dat")), identity);
    EXPECT_FALSE(QFile::exists(log_ + QStringLiteral("/dokverz.dat")));
    EXPECT_EQ(Entries(work_), QStringList()) << "id.dat, left open, is closed and deleted";
    EXPECT_EQ(StoredLastBackup(), kMonday.date());
    EXPECT_EQ(bedienung_, (std::vector<bool>{false, true}));
}

TEST_P(BackupTest, FileTypeThatIsNoPlainExtensionNamesNoFile)
{
    AddDocument(QStringLiteral("1"));
    Disc("\"202401MO\"\r\n");
    const QString outside = scratch_.filePath(QStringLiteral("outside"));
    FaultyFactory faulty(*archiv_);
    faulty.doktyp = QStringLiteral("/../../outside");
    Sicherung sicherung(faulty, state_, messages_, Ui(), [] { return kMonday; });
    sicherung.Run();

    EXPECT_TRUE(messages_.shown.empty());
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
        messages_.shown.clear();
        RunAt(kMonday);
        ASSERT_EQ(messages_.shown.size(), 1u) << workDir.toStdString();
        EXPECT_TRUE(messages_.shown[0].text.startsWith(
            QStringLiteral("Arbeitsverzeichnis für die Sicherung nicht verwendbar: ") + workDir));
        EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
    }
    EXPECT_EQ(Entries(log_), QStringList{QStringLiteral("dokverz.dat")});
    EXPECT_EQ(Entries(disc_), QStringList{QStringLiteral("dvdid.dat")});
    EXPECT_TRUE(StoredLastBackup().isNull());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, BackupTest, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgres, BackupTest, ::testing::Values(Backend::Postgres), BackendName);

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

    QTemporaryDir scratch;
    const QString disc = scratch.filePath(QStringLiteral("dvd")), work = scratch.filePath(QStringLiteral("work")),
                  log = scratch.filePath(QStringLiteral("log"));
    RecordingMessages messages;
    ArchivServer server{[] { return MakeSqlFactory(ReadBackendConfig()); }, messages};
    tolvane window{server};
};

TEST_F(BackupWindowTest, MenuRunsAtOnceWithTheMenuDisabledAndCannotBeEnteredAgain)
{
    const QString code = WeekdayCode(QDate::currentDate());

    // A refused run whose message is open: the menu item does not start another.
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "\"202402" + code.toLatin1() + "\"\r\n");
    messages.onShow = [&] { window.back->trigger(); };
    window.back->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("Falsche DvD eingelegt"));
    messages.onShow = nullptr;
    messages.shown.clear();

    // The right disc: while the run lets events through, the menu items and
    // the timer are off, and a click on "Backup" starts nothing.
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "\"202401" + code.toLatin1() + "\"\r\n");
    bool backEnabled = true, endEnabled = true, timerActive = true;
    QTimer::singleShot(0, &window, [&] {
        backEnabled = window.back->isEnabled();
        endEnabled = window.end->isEnabled();
        timerActive = window.Timer1->isActive();
        window.RunBackup();
    });
    window.back->trigger();
    EXPECT_TRUE(messages.shown.empty()) << messages.shown[0].text.toStdString();
    EXPECT_FALSE(backEnabled);
    EXPECT_FALSE(endEnabled);
    EXPECT_FALSE(timerActive);
    EXPECT_TRUE(window.back->isEnabled());
    EXPECT_TRUE(window.end->isEnabled());
    EXPECT_TRUE(window.Timer1->isActive());
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate());
    EXPECT_EQ(ReadAll(disc + QStringLiteral("/dvdid.dat")), "\"202401" + code.toLatin1() + "\"\r\n1\r\n");

    QStringList lines;
    for (int i = 0; i < window.list1->topLevelItemCount(); ++i)
        lines << window.list1->topLevelItem(i)->text(0);
    EXPECT_EQ(lines.value(0), QStringLiteral("Sicherungsvorgang beendet"));
    EXPECT_EQ(lines.count(QStringLiteral("Sicherungsvorgang starten")), 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Dateien komprimieren id.dat"))) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("Falsche DvD eingelegt"))) << "the list was cleared at the start";
    window.end->trigger();
}

TEST_F(BackupWindowTest, DueBackupRunsFromTheTickNotAgainWhileItsMessageIsOpenNorLaterThatDay)
{
    server.state.backuptime = QTime(0, 0);
    server.state.lastbackup = QDate::currentDate().addDays(-1);
    window.dvderst->setChecked(true);
    const QString code = WeekdayCode(QDate::currentDate());

    // Refused: ticks that come while the message is open start nothing, the
    // tick after it tries again.
    WriteAll(disc + QStringLiteral("/dvdid.dat"), QByteArray("\"202401") + (code == QLatin1String("MO") ? "DI" : "MO") + "\"\r\n");
    messages.onShow = [&] {
        Tick();
        Tick();
    };
    Tick();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, QStringLiteral("DvD für falschen Wochentag eingelegt"));
    messages.onShow = nullptr;
    Tick();
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate().addDays(-1));

    // The right disc: the run completes, and the next tick does not start it again.
    messages.shown.clear();
    WriteAll(disc + QStringLiteral("/dvdid.dat"), "\"202401" + code.toLatin1() + "\"\r\n");
    Tick();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(server.state.lastbackup, QDate::currentDate());
    const QStringList onDisc = Entries(disc);
    EXPECT_EQ(onDisc.size(), 3) << onDisc.join(QLatin1Char(' ')).toStdString();
    window.list1->clear();
    Tick();
    EXPECT_EQ(Entries(disc), onDisc);
    EXPECT_EQ(window.list1->topLevelItemCount(), 0);
    window.end->trigger();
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
