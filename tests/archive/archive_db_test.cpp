// The database interface, run with the same cases against SQLite in a
// scratch folder and against the PostgreSQL server the test fixture starts.
#include "archive_db.h"
#include "test_databases.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DbTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        static int counter = 0;
        ASSERT_TRUE(db_.Use(GetParam(), QStringLiteral("t%1_%2_").arg(getpid()).arg(++counter),
                            scratch_.filePath(QStringLiteral("data"))))
            << "no PostgreSQL fixture: " PG_STATE_FILE;
        config_.today = [this] { return today_; };
    }

    std::unique_ptr<Factory> Connected(const char *nameSpace = kNamespaceArchiv)
    {
        auto factory = MakeSqlFactory(config_);
        EXPECT_TRUE(factory->connect(ConnectString(address_, port_, QString::fromLatin1(nameSpace))));
        return factory;
    }

    QSqlQuery Raw(const char *nameSpace, const QString &sql, const QVariantList &values = {})
    {
        return db_.Raw(nameSpace, sql, values);
    }

    QStringList DirtyIds(Factory &factory, const QString &code)
    {
        auto query = factory.openQuery(QStringLiteral("AR.Dirty"), QStringLiteral("Dirty"));
        query->execute({code});
        QStringList ids;
        while (query->next())
            ids << query->column(1).toString();
        query->close();
        return ids;
    }

    QString SaveNewDocument(Factory &factory, const QString &firma, const QString &belnr,
                            const QDate &datum = QDate(2024, 3, 1), const QByteArray &dok = QByteArray())
    {
        auto dokument = CreateNew<ArDokument>(factory);
        dokument->Firma = firma;
        dokument->belart = QStringLiteral("RE");
        dokument->belnr = belnr;
        dokument->Datum = datum;
        if (!dok.isEmpty())
            dokument->dok().SetBytes(dok);
        dokument->sys_Save();
        return dokument->SYS_Id();
    }

    QTemporaryDir scratch_;
    TestDatabases db_;
    BackendConfig &config_ = db_.config;
    QString &address_ = db_.address, &port_ = db_.port;
    QDate today_ = QDate(2024, 3, 4);  // a Monday
};

TEST_P(DbTest, ConnectNeedsAddressPortAndNamespace)
{
    struct Case {
        QString text;
        bool connects;
    } cases[] = {
        {QStringLiteral("cn_iptcp:[]:FERROW"), false},
        {QStringLiteral("cn_iptcp:") + address_ + QStringLiteral("[]:FERROW"), false},
        {QStringLiteral("cn_iptcp:[") + port_ + QStringLiteral("]:FERROW"), false},
        {QStringLiteral("tcp:") + address_ + QStringLiteral("[") + port_ + QStringLiteral("]:FERROW"), false},
        {ConnectString(address_, port_, QStringLiteral("FER;ROW")), false},
        {ConnectString(address_, port_, QStringLiteral("FERROW")), true},
    };
    for (const Case &c : cases) {
        auto factory = MakeSqlFactory(config_);
        EXPECT_EQ(factory->connect(c.text), c.connects) << c.text.toStdString();
        EXPECT_EQ(factory->connectionUp(), c.connects) << c.text.toStdString();
        factory->disconnect();
        EXPECT_FALSE(factory->connectionUp());
    }
}

// What a program writes to its standard error while the call runs.
template <class Call>
std::string StandardErrorOf(Call call)
{
    std::fflush(stderr);
    const int kept = dup(STDERR_FILENO);
    FILE *capture = std::tmpfile();
    if (kept < 0 || !capture) {
        ADD_FAILURE() << "standard error cannot be captured";
        return {};
    }
    dup2(fileno(capture), STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(kept, STDERR_FILENO);
    close(kept);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

TEST_P(DbTest, ConnectingToTablesThatExistSaysNothing)
{
    Connected()->disconnect();
    const std::string said = StandardErrorOf([&] {
        auto factory = Connected();
        EXPECT_TRUE(factory->connectionUp());
    });
    EXPECT_EQ(said, "");
}

TEST_P(DbTest, ReconnectAfterDisconnectSeesTheStoredData)
{
    auto factory = Connected(kNamespaceWws);
    const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("4711"));
    // Read once before, so that the statement that reads it was kept on the
    // old connection.
    EXPECT_EQ(OpenById<ArDokument>(*factory, id)->belnr, QStringLiteral("4711"));
    factory->disconnect();
    ASSERT_TRUE(factory->connect(ConnectString(address_, port_, QStringLiteral("FERROW"))));
    EXPECT_EQ(OpenById<ArDokument>(*factory, id)->belnr, QStringLiteral("4711"));
}

TEST_P(DbTest, ChangeListOfAnEarlierVersionGetsItsCountOfSaves)
{
    auto factory = Connected();
    const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("4711"));
    factory->disconnect();
    // The table as an earlier version made it, with one entry. PostgreSQL
    // prepares no table definitions: they run as they are.
    QSqlQuery ddl(Raw(kNamespaceArchiv, QStringLiteral("SELECT 1")));
    EXPECT_TRUE(ddl.exec(QStringLiteral("DROP TABLE ar_dirty")));
    EXPECT_TRUE(ddl.exec(QStringLiteral("CREATE TABLE ar_dirty (tag TEXT NOT NULL, dok_id BIGINT NOT NULL,"
                                        " PRIMARY KEY (tag, dok_id))")));
    Raw(kNamespaceArchiv, QStringLiteral("INSERT INTO ar_dirty (tag, dok_id) VALUES ('MO', ?)"), {id.toLongLong()});

    ASSERT_TRUE(factory->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv))));
    OpenById<ArDokument>(*factory, id)->sys_Save();  // Monday again: counted
    auto query = factory->openQuery(QStringLiteral("AR.Dirty"), QStringLiteral("Dirty"));
    query->execute({QStringLiteral("MO")});
    ASSERT_TRUE(query->next());
    EXPECT_EQ(query->column(1).toString(), id);
    EXPECT_EQ(query->column(2).toLongLong(), 1);
    EXPECT_FALSE(query->next());
}

TEST_P(DbTest, NamespacesAreSeparateDatabases)
{
    auto wws = Connected(kNamespaceWws);
    auto archiv = Connected(kNamespaceArchiv);
    SaveNewDocument(*wws, QStringLiteral("1"), QStringLiteral("4711"));
    EXPECT_FALSE(ClassObjectOf<ArDokumenteClass>(*wws)->FirstID().isEmpty());
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*archiv)->FirstID().isEmpty());
}

TEST_P(DbTest, ParametersOneExistsFromTheStartAndKeepsEveryValue)
{
    {
        auto factory = Connected();
        auto para = OpenById<ArPara>(*factory, QStringLiteral("1"));
        EXPECT_EQ(para->SYS_Id(), QStringLiteral("1"));
        EXPECT_TRUE(para->dvdpath.isEmpty());
        EXPECT_TRUE(para->backuptime.isNull());
        EXPECT_TRUE(para->lastbackup.isNull());
        para->aktdvdid = QStringLiteral("202401");
        para->dvdpath = QStringLiteral("/media/dvd");
        para->Temppath = QStringLiteral("/var/tmp/ar");
        para->logpath = QStringLiteral("/var/log/ar");
        para->backuptime = QTime(22, 30, 15);
        para->lastbackup = QDate(2024, 2, 29);
        para->sys_Save();
        para->sys_Close();
        // A released object keeps its values but is not saved again.
        EXPECT_EQ(para->dvdpath, QStringLiteral("/media/dvd"));
        EXPECT_THROW(para->sys_Save(), DbError);
    }
    auto factory = Connected();
    auto para = OpenById<ArPara>(*factory, QStringLiteral("1"));
    EXPECT_EQ(para->aktdvdid, QStringLiteral("202401"));
    EXPECT_EQ(para->dvdpath, QStringLiteral("/media/dvd"));
    EXPECT_EQ(para->Temppath, QStringLiteral("/var/tmp/ar"));
    EXPECT_EQ(para->logpath, QStringLiteral("/var/log/ar"));
    EXPECT_EQ(para->backuptime, QTime(22, 30, 15));
    EXPECT_EQ(para->lastbackup, QDate(2024, 2, 29));

    // Clearing the date stores "no date", not some date.
    para->lastbackup = QDate();
    para->sys_Save();
    EXPECT_TRUE(OpenById<ArPara>(*factory, QStringLiteral("1"))->lastbackup.isNull());
}

TEST_P(DbTest, LogoutWindowsAreParsedStoredAndShown)
{
    struct Case {
        const char *typed;
        bool parses;
        const char *shown;  // after reopening
    } cases[] = {
        {"", true, ""},
        {"22:00-23:30,02:00-03:00", true, "22:00-23:30,02:00-03:00"},
        {" 7:05 - 8:10 ", true, "07:05-08:10"},
        {"abends", false, "07:05-08:10"},
        {"25:00-26:00", false, "07:05-08:10"},
    };
    auto factory = Connected();
    for (const Case &c : cases) {
        auto para = OpenById<ArPara>(*factory, QStringLiteral("1"));
        para->sys_Close();
        // The window stores the windows after it released the object.
        EXPECT_EQ(para->SetDBLogout(QString::fromLatin1(c.typed)), c.parses) << c.typed;
        auto again = OpenById<ArPara>(*factory, QStringLiteral("1"));
        EXPECT_EQ(again->GetDBLogout(again->DBLogout), QString::fromLatin1(c.shown)) << c.typed;
    }
}

TEST_P(DbTest, DocumentKeepsEveryPropertyItsStreamAndParameters)
{
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(static_cast<char>(i));
    binary.append("\x1b" "E%PDF\0\r\n", 9);
    const QString input = scratch_.filePath(QStringLiteral("in.bin"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(binary);
    }
    QString id;
    {
        auto factory = Connected(kNamespaceWws);
        auto dokument = CreateNew<ArDokument>(*factory);
        EXPECT_TRUE(dokument->SYS_Id().isEmpty());
        EXPECT_EQ(dokument->Picsw, 0);
        dokument->Firma = QStringLiteral("7");
        dokument->belart = QStringLiteral("BJ");
        dokument->belnr = QStringLiteral("000815");
        dokument->Datum = QDate(2023, 12, 31);
        dokument->Picsw = 2;
        dokument->Par1 = QStringLiteral("p1");
        dokument->Par2 = QStringLiteral("p2");
        dokument->Par3 = QStringLiteral("p3");
        dokument->Abtnr1 = QStringLiteral("a1");
        dokument->Abtnr2 = QStringLiteral("a2");
        dokument->cargotyp = QStringLiteral("RE17");
        dokument->dok().FileRead(input);
        ListObject parameters(QVariantList{QStringLiteral("eins"), QStringLiteral("zwei")});
        dokument->SetPara(dokument->Firma, parameters);
        EXPECT_EQ(parameters.count(), 2);  // passed by reference, left as it was
        dokument->SetCargo({ListObject({QStringLiteral("A"), 1.5, QDate(2024, 1, 2)}),
                            ListObject({QStringLiteral("B")})});
        dokument->sys_Save();
        id = dokument->SYS_Id();
        dokument->sys_Close();
    }
    bool isNumber = false;
    EXPECT_GT(id.toLongLong(&isNumber), 0);
    EXPECT_TRUE(isNumber) << id.toStdString();

    auto factory = Connected(kNamespaceWws);
    auto dokument = OpenById<ArDokument>(*factory, id, 4);
    EXPECT_EQ(dokument->SYS_Id(), id);
    EXPECT_EQ(dokument->Firma, QStringLiteral("7"));
    EXPECT_EQ(dokument->belart, QStringLiteral("BJ"));
    EXPECT_EQ(dokument->belnr, QStringLiteral("000815"));
    EXPECT_EQ(dokument->Datum, QDate(2023, 12, 31));
    EXPECT_EQ(dokument->Picsw, 2);
    EXPECT_EQ(dokument->Par1 + dokument->Par2 + dokument->Par3, QStringLiteral("p1p2p3"));
    EXPECT_EQ(dokument->Abtnr1 + dokument->Abtnr2, QStringLiteral("a1a2"));
    EXPECT_EQ(dokument->cargotyp, QStringLiteral("RE17"));
    EXPECT_EQ(dokument->dok().Bytes(), binary);
    EXPECT_EQ(dokument->dok().Read(3), QString::fromLatin1(binary.left(3)));
    EXPECT_EQ(dokument->dok().Read(100000).size(), binary.size());
    const QString output = scratch_.filePath(QStringLiteral("out.bin"));
    dokument->dok().FileWrite(output);
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), binary);

    const ListObject parameters = dokument->Par();
    ASSERT_EQ(parameters.count(), 2);
    EXPECT_EQ(parameters.item(1).toString(), QStringLiteral("eins"));
    EXPECT_EQ(parameters.item(2).toString(), QStringLiteral("zwei"));
    EXPECT_THROW(parameters.item(3), DbError);

    ASSERT_EQ(dokument->GetCargoAnz(id), 2);
    const ListObject first = dokument->GetCargo(id, 1);
    ASSERT_EQ(first.count(), 3);
    EXPECT_EQ(first.item(1), QVariant(QStringLiteral("A")));
    EXPECT_EQ(first.item(2).metaType().id(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(first.item(2).toDouble(), 1.5);
    EXPECT_EQ(first.item(3), QVariant(QDate(2024, 1, 2)));
    EXPECT_EQ(dokument->GetCargo(id, 2).count(), 1);
    EXPECT_THROW(dokument->GetCargo(id, 0), DbError);
    EXPECT_THROW(dokument->GetCargo(id, 3), DbError);
}

TEST_P(DbTest, CargoNumbersOfEveryKindComeBackAsNumbers)
{
    const QVariantList numbers = {QVariant::fromValue<short>(-3), QVariant::fromValue<ushort>(7), 12,
                                  QVariant::fromValue<uint>(4000000000U), QVariant::fromValue<long>(-5),
                                  qint64(1) << 40, QVariant::fromValue<qulonglong>(1ULL << 50), 0.5f, 2.25};
    auto factory = Connected(kNamespaceWws);
    auto dokument = CreateNew<ArDokument>(*factory);
    dokument->SetCargo({ListObject(numbers)});
    dokument->sys_Save();
    const ListObject stored = dokument->GetCargo(dokument->SYS_Id(), 1);
    ASSERT_EQ(stored.count(), numbers.size());
    for (int position = 1; position <= stored.count(); ++position) {
        const QVariant &given = numbers.at(position - 1);
        EXPECT_EQ(stored.item(position).metaType().id(), QMetaType::Double) << given.typeName();
        EXPECT_DOUBLE_EQ(stored.item(position).toDouble(), given.toDouble()) << given.typeName();
    }
}

TEST_P(DbTest, FileReadOfAMissingFileFailsAndWriteToABadPathFails)
{
    auto factory = Connected(kNamespaceWws);
    auto dokument = CreateNew<ArDokument>(*factory);
    EXPECT_THROW(dokument->dok().FileRead(scratch_.filePath(QStringLiteral("missing.pdf"))), DbError);
    EXPECT_THROW(dokument->dok().FileWrite(scratch_.filePath(QStringLiteral("no/such/dir/dok.txt"))), DbError);
}

TEST_P(DbTest, NewDocumentReleasedUnsavedLeavesNothing)
{
    auto factory = Connected();
    auto dokument = CreateNew<ArDokument>(*factory);
    dokument->Firma = QStringLiteral("1");
    dokument->sys_Close();
    EXPECT_THROW(dokument->sys_Save(), DbError);
    EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*factory)->FirstID().isEmpty());
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*factory)->lastid(), 0);
}

TEST_P(DbTest, MissingObjectsClassesAndQueriesRaiseErrors)
{
    auto factory = Connected();
    const QString existing = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"));
    const struct {
        const char *className;
        QString id;
    } opens[] = {
        {"AR.Para", QStringLiteral("2")},
        {"AR.Dokumente", QString::number(existing.toLongLong() + 1)},
        {"AR.Dokumente", QStringLiteral("abc")},
        {"AR.Dokumente", QString()},
        {"AR.Nichts", QStringLiteral("1")},
        {"AR.DvD", QStringLiteral("1")},
    };
    for (const auto &open : opens)
        EXPECT_THROW(factory->openById(QString::fromLatin1(open.className), open.id), DbError)
            << open.className << " " << open.id.toStdString();
    EXPECT_THROW(factory->classObject(QStringLiteral("AR.Nichts")), DbError);
    EXPECT_THROW(factory->createNew(QStringLiteral("AR.Extind")), DbError);
    EXPECT_THROW(factory->openQuery(QStringLiteral("AR.DvD"), QStringLiteral("Nichts")), DbError);
    auto dokument = OpenById<ArDokument>(*factory, existing);
    EXPECT_THROW(dokument->GetDoktyp(QString::number(existing.toLongLong() + 1)), DbError);
    EXPECT_THROW(dokument->sys_DeleteId(QString::number(existing.toLongLong() + 1)), DbError);
}

TEST_P(DbTest, QueriesCheckTheirParametersAndRows)
{
    auto factory = Connected();
    auto query = factory->openQuery(QStringLiteral("AR.Dirty"), QStringLiteral("Dirty"));
    EXPECT_THROW(query->next(), DbError);           // not executed
    EXPECT_THROW(query->execute({}), DbError);      // one parameter wanted
    query->execute({QStringLiteral("MO")});
    EXPECT_THROW(query->column(1), DbError);        // next not yet called
    EXPECT_FALSE(query->next());
    EXPECT_FALSE(query->next());
    query->close();
}

TEST_P(DbTest, CallsAfterDisconnectRaiseErrors)
{
    auto factory = Connected();
    auto para = OpenById<ArPara>(*factory, QStringLiteral("1"));
    auto dokumente = ClassObjectOf<ArDokumenteClass>(*factory);
    factory->disconnect();
    EXPECT_THROW(para->sys_Save(), DbError);
    EXPECT_THROW(dokumente->FirstID(), DbError);
    EXPECT_THROW(OpenById<ArPara>(*factory, QStringLiteral("1")), DbError);
    EXPECT_THROW(factory->classObject(QStringLiteral("AR.DvD")), DbError);
}

TEST_P(DbTest, SavingAStoredDocumentPutsItInTodaysChangeList)
{
    today_ = QDate(2024, 3, 2);  // a Saturday: Friday's list
    auto factory = Connected();
    const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"));
    EXPECT_TRUE(DirtyIds(*factory, QStringLiteral("FR")).isEmpty()) << "a new document is not a change";

    for (int twice = 0; twice < 2; ++twice) {
        auto dokument = OpenById<ArDokument>(*factory, id);
        dokument->Picsw = 2;
        dokument->sys_Save();
        dokument->sys_Close();
    }
    EXPECT_EQ(DirtyIds(*factory, QStringLiteral("FR")), QStringList{id});
    EXPECT_TRUE(DirtyIds(*factory, QStringLiteral("MO")).isEmpty());

    today_ = QDate(2024, 3, 5);  // Tuesday
    const QString other = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("2"));
    OpenById<ArDokument>(*factory, other)->sys_Save();
    EXPECT_EQ(DirtyIds(*factory, QStringLiteral("DI")), QStringList{other});

    // Clearing a day takes only the entries a backup read, at the count of
    // saves it read: one made since (the other document, changed on a Friday
    // too) stays, and so does one saved again since it was read.
    today_ = QDate(2024, 3, 8);
    OpenById<ArDokument>(*factory, other)->sys_Save();
    auto dirty = ClassObjectOf<ArDirtyClass>(*factory);
    dirty->KillDay(QStringLiteral("FR"), {{id.toLongLong(), 0}});  // read before its second save
    EXPECT_EQ(DirtyIds(*factory, QStringLiteral("FR")), (QStringList{id, other}));
    dirty->KillDay(QStringLiteral("FR"), {{id.toLongLong(), 1}});
    EXPECT_EQ(DirtyIds(*factory, QStringLiteral("FR")), QStringList{other});
    EXPECT_EQ(DirtyIds(*factory, QStringLiteral("DI")), QStringList{other});
}

TEST_P(DbTest, DocumentClassFindsWaitingAndArchivedDocuments)
{
    auto factory = Connected();
    auto dokumente = ClassObjectOf<ArDokumenteClass>(*factory);
    EXPECT_TRUE(dokumente->FirstID().isEmpty());
    EXPECT_EQ(dokumente->lastid(), 0);
    const QString first = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("100"));
    const QString second = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("200"));
    EXPECT_EQ(dokumente->FirstID(), first);
    EXPECT_EQ(dokumente->lastid(), second.toLongLong());

    struct Case {
        const char *firma, *belart, *belnr;
        QDate datum;
        QString expected;
    } cases[] = {
        {"1", "RE", "200", QDate(2024, 3, 1), second},
        {"1", "RE", "100", QDate(2024, 3, 1), first},
        {"1", "RE", "100", QDate(2024, 3, 2), QString()},
        {"2", "RE", "100", QDate(2024, 3, 1), QString()},
        {"1", "LI", "100", QDate(2024, 3, 1), QString()},
        {"1", "RE", "100", QDate(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dokumente->GetDokId(QString::fromLatin1(c.firma), QString::fromLatin1(c.belart),
                                      QString::fromLatin1(c.belnr), c.datum),
                  c.expected)
            << c.firma << c.belart << c.belnr;

    // The waiting document taken over is deleted; the next one is first.
    OpenById<ArDokument>(*factory, first)->sys_DeleteId(first);
    EXPECT_THROW(OpenById<ArDokument>(*factory, first), DbError);
    EXPECT_EQ(dokumente->FirstID(), second);
    EXPECT_EQ(dokumente->lastid(), second.toLongLong());
}

TEST_P(DbTest, DeletedIdentifiersAreNotGivenOut)
{
    // The backup walks identifiers up to lastid; one given out twice would
    // put a new document under an old one's backup range.
    auto factory = Connected();
    const QString first = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"));
    OpenById<ArDokument>(*factory, first)->sys_DeleteId(first);
    const QString second = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_GT(second.toLongLong(), first.toLongLong());
}

TEST_P(DbTest, BackupInfoIsRecordedOnlyForARange)
{
    auto factory = Connected();
    auto cls = ClassObjectOf<ArDokumenteClass>(*factory);
    EXPECT_FALSE(cls->SetBackupInfo(QStringLiteral("202401MO"), 1, 5).isEmpty());
    EXPECT_FALSE(cls->SetBackupInfo(QStringLiteral("202401MO"), 7, 7).isEmpty());
    EXPECT_TRUE(cls->SetBackupInfo(QStringLiteral("202401MO"), 5, 1).isEmpty());
    // Tried again the same day: the same row, not a second one.
    const QString first = cls->SetBackupInfo(QStringLiteral("202401MO"), 1, 5);
    EXPECT_EQ(cls->SetBackupInfo(QStringLiteral("202401MO"), 1, 5), first);
    today_ = today_.addDays(7);
    EXPECT_NE(cls->SetBackupInfo(QStringLiteral("202401MO"), 1, 5), first) << "a week later is another backup";
    EXPECT_TRUE(cls->SetBackupInfo(QString(), 1, 5).isEmpty());
    QSqlQuery rows = Raw(kNamespaceArchiv, QStringLiteral("SELECT dvdid, von, bis FROM ar_backupinfo ORDER BY id"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(1).toLongLong(), 1);
    EXPECT_EQ(rows.value(2).toLongLong(), 5);
    ASSERT_TRUE(rows.next());  // 7..7
    ASSERT_TRUE(rows.next());  // 1..5 a week later
    EXPECT_FALSE(rows.next());
}

TEST_P(DbTest, ImageTypeComesFromTheStoredStream)
{
    struct Case {
        QByteArray dok;
        const char *type;
    } cases[] = {
        {QByteArray("%PDF-1.2\r\n%\xe2\xe3"), "pdf"},
        {QByteArray("II*\0\x08\0\0\0", 8), "tif"},
        {QByteArray("MM\0*\0\0\0\x08", 8), "tif"},
        {QByteArray("\x1b" "E\x1b&l0O"), ""},
        {QByteArray(), ""},
    };
    auto factory = Connected();
    for (const Case &c : cases) {
        const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"), QDate(2024, 3, 1), c.dok);
        EXPECT_EQ(OpenById<ArDokument>(*factory, id)->GetDoktyp(id), QString::fromLatin1(c.type)) << c.type;
    }
}

TEST_P(DbTest, DiscRecordsAreAddedListedUpdatedAndDeleted)
{
    auto factory = Connected();
    auto dvd = ClassObjectOf<ArDvdClass>(*factory);
    EXPECT_FALSE(dvd->DvDAdd(QString()));
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401MO")));
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401DI")));
    today_ = QDate(2024, 3, 6);
    dvd->SetLastbackup(QStringLiteral("202401DI"));

    struct Row {
        qint64 number;
        QString id;
        QDate created, last;
    };
    auto liste = [&] {
        std::vector<Row> rows;
        auto query = factory->openQuery(QStringLiteral("AR.DvD"), QStringLiteral("Liste"));
        query->execute();
        while (query->next()) {
            EXPECT_EQ(query->column(1).toString(), query->column(2).toString());
            rows.push_back({query->column(2).toLongLong(), query->column(3).toString(), query->column(4).toDate(),
                            query->column(5).isNull() ? QDate() : query->column(5).toDate()});
        }
        query->close();
        return rows;
    };
    std::vector<Row> rows = liste();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, QStringLiteral("202401MO"));
    EXPECT_EQ(rows[0].created, QDate(2024, 3, 4));
    EXPECT_TRUE(rows[0].last.isNull());
    EXPECT_EQ(rows[1].id, QStringLiteral("202401DI"));
    EXPECT_EQ(rows[1].last, QDate(2024, 3, 6));
    EXPECT_LT(rows[0].number, rows[1].number);

    EXPECT_EQ(dvd->GetDvdId(rows[1].number), QStringLiteral("202401DI"));
    EXPECT_TRUE(dvd->GetDvdId(rows[1].number + 100).isEmpty());
    EXPECT_TRUE(dvd->DvDKill(rows[0].number));
    EXPECT_FALSE(dvd->DvDKill(rows[0].number));
    rows = liste();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, QStringLiteral("202401DI"));
}

TEST_P(DbTest, TransactionStoresDocumentAndIndexTogetherOrNothing)
{
    auto factory = Connected();
    auto count = [&](const char *table) {
        QSqlQuery query = Raw(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
        const qint64 rows = query.next() ? query.value(0).toLongLong() : -1;
        query.finish();  // no read left open on SQLite for the next commit
        return rows;
    };
    QList<IndexEntry> journal;
    for (int line = 1; line <= 450; ++line)  // more than one statement's worth of rows
        journal << IndexEntry{IndexEntry::Kind::Extind, QStringLiteral("Seite : %1").arg(line), QString()};

    // Released without its commit: neither the document nor its entries.
    {
        auto work = factory->transaction();
        const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("9"));
        ClassObjectOf<ArExtindClass>(*factory)->AddEntries(QStringLiteral("1"), journal, id);
    }
    EXPECT_EQ(count("ar_dokumente"), 0);
    EXPECT_EQ(count("ar_extind"), 0);

    // An inner failure that the caller swallows still stores nothing.
    {
        auto work = factory->transaction();
        SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("9"));
        EXPECT_THROW(ClassObjectOf<ArExtindClass>(*factory)->AddEntries(QStringLiteral("1"), journal,
                                                                        QStringLiteral("kein")),
                     DbError);
        EXPECT_THROW(work->Commit(), DbError);
    }
    EXPECT_EQ(count("ar_dokumente"), 0);

    // Committed: all of it, the entries in their order, the WWS origin kept.
    QString id;
    {
        auto work = factory->transaction();
        auto dokument = CreateNew<ArDokument>(*factory);
        dokument->Firma = QStringLiteral("1");
        dokument->WwsId = QStringLiteral("4711");
        dokument->sys_Save();
        id = dokument->SYS_Id();
        ClassObjectOf<ArExtindClass>(*factory)->AddEntries(QStringLiteral("1"), journal, id);
        work->Commit();
    }
    EXPECT_EQ(count("ar_extind"), 450);
    QSqlQuery last = Raw(kNamespaceArchiv, QStringLiteral("SELECT text FROM ar_extind ORDER BY id DESC LIMIT 1"));
    ASSERT_TRUE(last.next());
    EXPECT_EQ(last.value(0).toString(), QStringLiteral("Seite : 450"));
    last.finish();
    auto documents = ClassObjectOf<ArDokumenteClass>(*factory);
    EXPECT_EQ(documents->GetDokIdByWwsId(QStringLiteral("4711")), id);
    EXPECT_EQ(documents->GetDokIdByWwsId(QStringLiteral("4712")), QString());
    EXPECT_EQ(documents->Anzahl(), 1);
    EXPECT_EQ(OpenById<ArDokument>(*factory, id)->WwsId, QStringLiteral("4711"));
    EXPECT_EQ(OpenById<ArDokument>(*factory, SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("2")))->WwsId,
              QString());
}

TEST_P(DbTest, TablesMadeBeforeTheWwsOriginGetItsColumn)
{
    {
        auto factory = Connected();
        SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"));
    }
    Raw(kNamespaceArchiv, QStringLiteral("DROP INDEX ar_dokumente_wws"));
    Raw(kNamespaceArchiv, QStringLiteral("ALTER TABLE ar_dokumente DROP COLUMN wws_id"));
    auto factory = Connected();
    auto dokument = CreateNew<ArDokument>(*factory);
    dokument->WwsId = QStringLiteral("12");
    dokument->sys_Save();
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*factory)->GetDokIdByWwsId(QStringLiteral("12")), dokument->SYS_Id());
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*factory)->Anzahl(), 2) << "the old document is kept";
}

TEST_P(DbTest, IndexEntriesAreStoredWithTheirKind)
{
    auto factory = Connected();
    const QString id = SaveNewDocument(*factory, QStringLiteral("3"), QStringLiteral("1"));
    auto extind = ClassObjectOf<ArExtindClass>(*factory);
    extind->setind(QStringLiteral("3"), QStringLiteral("A|1"), id);
    extind->SetIndRE(QStringLiteral("3"), QStringLiteral("K|2"), QStringLiteral("17"), id);
    extind->SetIndER(QStringLiteral("3"), QStringLiteral("L|3"), QString(), id);
    extind->SetExtind(QStringLiteral("3"), QStringLiteral("Seite : 1"), id);
    EXPECT_THROW(extind->setind(QStringLiteral("3"), QStringLiteral("x"), QStringLiteral("kein")), DbError);

    QSqlQuery rows = Raw(kNamespaceArchiv,
                         QStringLiteral("SELECT art, text, rest, firma, dok_id FROM ar_extind ORDER BY id"));
    const char *expected[][3] = {{"setind", "A|1", ""}, {"RE", "K|2", "17"}, {"ER", "L|3", ""}, {"extind", "Seite : 1", ""}};
    for (const auto &row : expected) {
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toString(), QString::fromLatin1(row[0]));
        EXPECT_EQ(rows.value(1).toString(), QString::fromLatin1(row[1]));
        EXPECT_EQ(rows.value(2).toString(), QString::fromLatin1(row[2]));
        EXPECT_EQ(rows.value(3).toString(), QStringLiteral("3"));
        EXPECT_EQ(rows.value(4).toString(), id);
    }
    EXPECT_FALSE(rows.next());
}

TEST_P(DbTest, DeletingADocumentDeletesItsIndexEntriesAndNoOthers)
{
    auto factory = Connected();
    const QString gone = SaveNewDocument(*factory, QStringLiteral("3"), QStringLiteral("1"));
    const QString kept = SaveNewDocument(*factory, QStringLiteral("3"), QStringLiteral("2"));
    auto extind = ClassObjectOf<ArExtindClass>(*factory);
    for (const QString &id : {gone, kept}) {
        extind->setind(QStringLiteral("3"), QStringLiteral("A|") + id, id);
        extind->SetExtind(QStringLiteral("3"), QStringLiteral("Seite : ") + id, id);
    }
    auto entriesOf = [&](const QString &id) {
        QSqlQuery query = Raw(kNamespaceArchiv, QStringLiteral("SELECT COUNT(*) FROM ar_extind WHERE dok_id = ?"),
                              {id.toLongLong()});
        const qint64 rows = query.next() ? query.value(0).toLongLong() : -1;
        query.finish();
        return rows;
    };
    OpenById<ArDokument>(*factory, gone)->sys_DeleteId(gone);
    EXPECT_EQ(entriesOf(gone), 0);
    EXPECT_EQ(entriesOf(kept), 2);

    // A delete that fails takes no entries with it.
    auto document = OpenById<ArDokument>(*factory, kept);
    EXPECT_THROW(document->sys_DeleteId(gone), DbError);
    EXPECT_EQ(entriesOf(kept), 2);
}

TEST_P(DbTest, WaitingDocumentWrittenByTheDocumentedTablesIsRead)
{
    // The merchandise-management system fills these tables itself; its
    // identifiers are not limited to 16 bits.
    auto factory = Connected(kNamespaceWws);
    const QVariant date = GetParam() == Backend::Sqlite ? QVariant(QStringLiteral("2024-03-01")) : QVariant(QDate(2024, 3, 1));
    Raw(kNamespaceWws,
        QStringLiteral("INSERT INTO ar_dokumente (id, firma, belart, belnr, datum, cargotyp, dok)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {qint64(70000), QStringLiteral("1"), QStringLiteral("KJ"), QStringLiteral("42"), date, QStringLiteral("BE"),
         QByteArray("\x1b" "E\x00text", 7)});
    Raw(kNamespaceWws, QStringLiteral("INSERT INTO ar_dokpar (dok_id, pos, firma, wert) VALUES (?, ?, ?, ?)"),
        {qint64(70000), 1, QStringLiteral("1"), QStringLiteral("P")});
    const struct {
        int satz, pos;
        const char *typ, *wert;
    } cargo[] = {{1, 1, "T", "A"}, {1, 2, "N", "12.5"}, {2, 1, "D", "2024-02-29"}};
    for (const auto &element : cargo)
        Raw(kNamespaceWws,
            QStringLiteral("INSERT INTO ar_cargo (dok_id, satz, pos, typ, wert) VALUES (?, ?, ?, ?, ?)"),
            {qint64(70000), element.satz, element.pos, QString::fromLatin1(element.typ), QString::fromLatin1(element.wert)});

    const QString id = ClassObjectOf<ArDokumenteClass>(*factory)->FirstID();
    ASSERT_EQ(id, QStringLiteral("70000"));
    auto dokument = OpenById<ArDokument>(*factory, id, 4);
    EXPECT_EQ(dokument->belart, QStringLiteral("KJ"));
    EXPECT_EQ(dokument->Datum, QDate(2024, 3, 1));
    EXPECT_EQ(dokument->Picsw, 0);
    EXPECT_EQ(dokument->dok().Bytes(), QByteArray("\x1b" "E\x00text", 7));
    EXPECT_EQ(dokument->Par().count(), 1);
    ASSERT_EQ(dokument->GetCargoAnz(id), 2);
    EXPECT_DOUBLE_EQ(dokument->GetCargo(id, 1).item(2).toDouble(), 12.5);
    EXPECT_EQ(dokument->GetCargo(id, 2).item(1), QVariant(QDate(2024, 2, 29)));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*factory)->lastid(), 70000);

    dokument->sys_Close();
    dokument->sys_DeleteId(id);
    QSqlQuery left = Raw(kNamespaceWws,
                         QStringLiteral("SELECT (SELECT COUNT(*) FROM ar_cargo) + (SELECT COUNT(*) FROM ar_dokpar)"));
    ASSERT_TRUE(left.next());
    EXPECT_EQ(left.value(0).toInt(), 0) << "the deleted document's cargo and parameters stay behind";
}

TEST_P(DbTest, ClaimTakesTheLowestWaitingDocumentNotHeldHereAndNotPassedOver)
{
    auto server = Connected(kNamespaceWws);
    QStringList ids;
    for (const char *belnr : {"1", "2", "3", "4"})
        ids << SaveNewDocument(*server, QStringLiteral("1"), QLatin1String(belnr));
    auto dokumente = ClassObjectOf<ArDokumenteClass>(*server);
    const QSet<QString> passOverThird{ids[2]};
    EXPECT_EQ(dokumente->Claim({}), ids[0]);
    EXPECT_EQ(dokumente->Claim({}), ids[1]) << "the one held here is in work already";
    EXPECT_EQ(dokumente->Claim(passOverThird), ids[3]);
    EXPECT_EQ(dokumente->Claim(passOverThird), QString());
    dokumente->Release(ids[1]);
    dokumente->Release(ids[1]);
    dokumente->Release(QStringLiteral("keine Nummer"));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*server)->Claim(passOverThird), ids[1])
        << "given back, and held by the connection, not by the class object";

    // The transfer deletes its document before giving it back.
    OpenById<ArDokument>(*server, ids[0])->sys_DeleteId(ids[0]);
    dokumente->Release(ids[0]);
    EXPECT_EQ(dokumente->Claim({}), ids[2]);
    EXPECT_EQ(dokumente->Claim({}), QString());

    // A new connection holds nothing of the old one's.
    server->disconnect();
    ASSERT_TRUE(server->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceWws))));
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*server)->Claim({}), ids[1]);
}

TEST_P(DbTest, DocumentGivenBackBelowIsTakenAgainWhileTheQueueGoesOnAbove)
{
    auto server = Connected(kNamespaceWws);
    QStringList ids;
    for (int n = 1; n <= 250; ++n)
        ids << SaveNewDocument(*server, QStringLiteral("1"), QString::number(n));
    auto dokumente = ClassObjectOf<ArDokumenteClass>(*server);
    ASSERT_EQ(dokumente->Claim({}), ids[0]);
    ASSERT_EQ(dokumente->Claim({}), ids[1]);
    dokumente->Release(ids[0]);
    int claims = 0;
    QString id;
    do {
        id = dokumente->Claim({});
        ++claims;
    } while (id != ids[0] && !id.isEmpty());
    EXPECT_EQ(id, ids[0]);
    EXPECT_LT(claims, 200) << "taken again only once the documents above it ran out";
}

TEST_P(DbTest, StatementsRunAgainAfterOneFailedInsideATransaction)
{
    auto factory = Connected(kNamespaceWws);
    const QString first = SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("1"));
    auto dokument = OpenById<ArDokument>(*factory, first);
    if (GetParam() == Backend::Postgres) {
        // PostgreSQL refuses a zero character in text: the transaction is
        // aborted by the server in the middle of the save.
        dokument->Par2 = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        dokument->SetCargo({ListObject({QStringLiteral("x")})});
        EXPECT_THROW(dokument->sys_Save(), DbError);
        dokument->Par2.clear();
    }
    // A document without its row fails in the middle of its save's
    // transaction, after some of the kept statements have run.
    Raw(kNamespaceWws, QStringLiteral("DELETE FROM ar_dokumente WHERE id = ?"), {first.toLongLong()});
    dokument->belnr = QStringLiteral("2");
    EXPECT_THROW(dokument->sys_Save(), DbError);
    EXPECT_THROW(OpenById<ArDokument>(*factory, first)->sys_DeleteId(first), DbError);
    for (const char *belnr : {"3", "4"}) {
        const QString id = SaveNewDocument(*factory, QStringLiteral("1"), QLatin1String(belnr));
        auto saved = OpenById<ArDokument>(*factory, id);
        saved->Par1 = QStringLiteral("wieder");
        saved->sys_Save();
        EXPECT_EQ(OpenById<ArDokument>(*factory, id)->Par1, QStringLiteral("wieder"));
        saved->sys_DeleteId(id);
        EXPECT_THROW(OpenById<ArDokument>(*factory, id), DbError);
    }
}

TEST_P(DbTest, BackupTurnIsHeldByOneConnectionAtATime)
{
    auto first = Connected();
    auto second = Connected();
    auto one = ClassObjectOf<ArParaClass>(*first);
    auto other = ClassObjectOf<ArParaClass>(*second);
    const bool shared = GetParam() == Backend::Postgres;
    ASSERT_TRUE(one->TakeBackupTurn());
    EXPECT_NE(other->TakeBackupTurn(), shared) << "SQLite has one server per data folder";
    if (!shared)
        other->EndBackupTurn();
    EXPECT_TRUE(one->TakeBackupTurn()) << "taken again by its holder";
    one->EndBackupTurn();
    EXPECT_NE(other->TakeBackupTurn(), shared) << "held until the last end";
    one->EndBackupTurn();
    one->EndBackupTurn();
    ASSERT_TRUE(other->TakeBackupTurn());
    EXPECT_NE(one->TakeBackupTurn(), shared);
    second->disconnect();
    EXPECT_TRUE(ClassObjectOf<ArParaClass>(*first)->TakeBackupTurn()) << "given up with the connection";
}

// A server's transfer as far as the database sees it: take a document, copy
// its keys into the archive, delete it, give it back.
struct ServerRun {
    QStringList taken;
    std::string failure;
};

ServerRun DrainQueue(const BackendConfig &config, const QString &address, const QString &port)
{
    ServerRun run;
    try {
        auto wws = MakeSqlFactory(config);
        auto archiv = MakeSqlFactory(config);
        if (!wws->connect(ConnectString(address, port, QString::fromLatin1(kNamespaceWws))) ||
            !archiv->connect(ConnectString(address, port, QString::fromLatin1(kNamespaceArchiv))))
            throw DbError(QStringLiteral("test"), QStringLiteral("no connection"));
        auto dokumente = ClassObjectOf<ArDokumenteClass>(*wws);
        for (QString id = dokumente->Claim({}); !id.isEmpty(); id = dokumente->Claim({})) {
            auto source = OpenById<ArDokument>(*wws, id, 4);
            auto target = CreateNew<ArDokument>(*archiv);
            target->Firma = source->Firma;
            target->belart = source->belart;
            target->belnr = source->belnr;
            target->Datum = source->Datum;
            target->sys_Save();
            source->sys_DeleteId(id);
            dokumente->Release(id);
            run.taken << id;
        }
    } catch (const std::exception &error) {
        run.failure = error.what();
    }
    return run;
}

class SeveralServers : public DbTest {};

TEST_P(SeveralServers, TwoAndThreeServersTakeDisjointSetsOfDocuments)
{
    auto wws = Connected(kNamespaceWws);
    auto archiv = Connected(kNamespaceArchiv);
    for (const int servers : {2, 3}) {
        QSet<QString> put;
        for (int n = 1; n <= 60; ++n)
            put.insert(SaveNewDocument(*wws, QString::number(servers), QString::number(n)));
        std::vector<std::future<ServerRun>> running;
        for (int s = 0; s < servers; ++s)
            running.push_back(std::async(std::launch::async, DrainQueue, config_, address_, port_));
        QStringList taken;
        for (auto &server : running) {
            const ServerRun run = server.get();
            EXPECT_EQ(run.failure, "");
            taken << run.taken;
        }
        EXPECT_EQ(taken.size(), put.size()) << servers << " servers: no document taken twice";
        EXPECT_EQ(QSet<QString>(taken.begin(), taken.end()), put) << servers << " servers";
        QSqlQuery archived = Raw(kNamespaceArchiv,
                                 QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT belnr) FROM ar_dokumente"
                                                " WHERE firma = ?"),
                                 {QString::number(servers)});
        ASSERT_TRUE(archived.next());
        EXPECT_EQ(archived.value(0).toInt(), 60) << servers << " servers";
        EXPECT_EQ(archived.value(1).toInt(), 60) << servers << " servers";
        EXPECT_TRUE(ClassObjectOf<ArDokumenteClass>(*wws)->FirstID().isEmpty());
    }
}

TEST_P(SeveralServers, ServersConnectingAtOnceToANewDatabaseAllGetIt)
{
    // Nothing of this test's databases exists yet: each of the eight makes
    // the database and its tables, or finds them made.
    auto connectOne = [this]() -> std::string {
        auto factory = MakeSqlFactory(config_);
        return factory->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv)))
                   ? std::string()
                   : factory->lastError().toStdString();
    };
    std::vector<std::future<std::string>> servers;
    for (int n = 0; n < 8; ++n)
        servers.push_back(std::async(std::launch::async, connectOne));
    for (auto &server : servers)
        EXPECT_EQ(server.get(), "");
    EXPECT_TRUE(Connected()->connectionUp());
}

// Reads one line from a child process's pipe, waiting at most 30 s.
std::string ReadLine(int fd)
{
    std::string line;
    char c;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

TEST_P(SeveralServers, KilledServerLeavesItsDocumentsAndTheBackupTurnToTheOthers)
{
    auto wws = Connected(kNamespaceWws);
    auto archiv = Connected(kNamespaceArchiv);
    QStringList ids;
    for (const char *belnr : {"1", "2", "3"})
        ids << SaveNewDocument(*wws, QStringLiteral("1"), QLatin1String(belnr));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server that dies: it takes two documents and the backup turn,
        // says so, and waits to be killed.
        close(pipeEnds[0]);
        std::string said = "failed";
        // Kept to the end: their connections hold what was taken.
        auto server = MakeSqlFactory(config_);
        auto serverArchiv = MakeSqlFactory(config_);
        try {
            if (server->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceWws))) &&
                serverArchiv->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv)))) {
                auto dokumente = ClassObjectOf<ArDokumenteClass>(*server);
                const QString first = dokumente->Claim({});
                const QString second = dokumente->Claim({});
                const bool turn = ClassObjectOf<ArParaClass>(*serverArchiv)->TakeBackupTurn();
                said = (first + QLatin1Char(' ') + second + (turn ? QStringLiteral(" turn") : QString()))
                           .toStdString();
            }
        } catch (...) {
        }
        said += '\n';
        if (write(pipeEnds[1], said.data(), said.size()) < 0)
            _exit(1);
        for (;;)
            pause();
    }
    close(pipeEnds[1]);
    const std::string said = ReadLine(pipeEnds[0]);
    close(pipeEnds[0]);
    EXPECT_EQ(said, (ids[0] + QLatin1Char(' ') + ids[1] + QStringLiteral(" turn")).toStdString());

    auto dokumente = ClassObjectOf<ArDokumenteClass>(*wws);
    auto para = ClassObjectOf<ArParaClass>(*archiv);
    EXPECT_EQ(dokumente->Claim({}), ids[2]) << "the living server passes over what the other holds";
    EXPECT_EQ(dokumente->Claim({}), QString());
    EXPECT_FALSE(para->TakeBackupTurn());

    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The database server notices the lost connection and ends its session.
    QStringList freed;
    bool turn = false;
    QElapsedTimer clock;
    clock.start();
    while ((freed.size() < 2 || !turn) && clock.elapsed() < 20000) {
        const QString id = dokumente->Claim({});
        if (!id.isEmpty())
            freed << id;
        turn = turn || para->TakeBackupTurn();
        if (freed.size() < 2 || !turn)
            usleep(20000);
    }
    // Both locks go with the session, but not in one step: either may come first.
    EXPECT_EQ(freed.size(), 2);
    EXPECT_TRUE(freed.contains(ids[0]) && freed.contains(ids[1])) << freed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(turn);
}

INSTANTIATE_TEST_SUITE_P(Postgres, SeveralServers, ::testing::Values(Backend::Postgres), BackendName);

// SQLite lets one connection write at a time. A second program (tolvane-db
// beside a running server) must wait for the writer's commit, not fail.
class SqliteWriters : public DbTest {
protected:
    // Another program's write transaction on the archive, held from the
    // returned future's end until about half a second later, on a thread
    // and a connection of its own.
    std::future<void> HoldWriteLock(std::thread &holder)
    {
        auto locked = std::make_shared<std::promise<void>>();
        std::future<void> taken = locked->get_future();
        const QString file = config_.dataDir + QStringLiteral("/") +
                             (config_.dbPrefix + QLatin1String(kNamespaceArchiv)).toLower() + QStringLiteral(".sqlite");
        holder = std::thread([file, locked] {
            const QString name = QStringLiteral("holder");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(file);
                EXPECT_TRUE(db.open());
                QSqlQuery query(db);
                EXPECT_TRUE(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
                EXPECT_TRUE(query.exec(QStringLiteral("UPDATE ar_para SET logpath = 'anderer'")));
                locked->set_value();
                QThread::msleep(500);
                EXPECT_TRUE(query.exec(QStringLiteral("COMMIT"))) << query.lastError().text().toStdString();
                query.finish();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        return taken;
    }
};

TEST_P(SqliteWriters, ConnectAndTransactionWaitForAnotherProgramsWrite)
{
    Connected()->disconnect();  // the tables exist, as beside a running server
    std::thread holder;
    HoldWriteLock(holder).wait();
    auto factory = MakeSqlFactory(config_);
    EXPECT_TRUE(factory->connect(ConnectString(address_, port_, QLatin1String(kNamespaceArchiv))))
        << factory->lastError().toStdString();
    holder.join();

    // A transfer reads before it writes: the write must wait as well.
    ASSERT_TRUE(factory->connectionUp());
    HoldWriteLock(holder).wait();
    EXPECT_NO_THROW({
        auto work = factory->transaction();
        auto documents = ClassObjectOf<ArDokumenteClass>(*factory);
        EXPECT_EQ(documents->GetDokId(QStringLiteral("1"), QStringLiteral("RE"), QStringLiteral("7"),
                                      QDate(2024, 3, 1)),
                  QString());
        SaveNewDocument(*factory, QStringLiteral("1"), QStringLiteral("7"));
        work->Commit();
    });
    holder.join();
    EXPECT_EQ(ClassObjectOf<ArDokumenteClass>(*factory)->Anzahl(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteWriters, ::testing::Values(Backend::Sqlite), BackendName);

INSTANTIATE_TEST_SUITE_P(Sqlite, DbTest, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Postgres, DbTest, ::testing::Values(Backend::Postgres), BackendName);

TEST(WeekdayCode, WeekendUsesFriday)
{
    // 2024-03-04 is a Monday.
    const char *codes[] = {"MO", "DI", "MI", "DO", "FR", "FR", "FR"};
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(WeekdayCode(QDate(2024, 3, 4).addDays(day)), QString::fromLatin1(codes[day])) << day;
}

// A stored object that counts its releases; sys_Close fails when told to.
class CountedObject : public StoredObject {
public:
    CountedObject(int &closes, bool failing) : closes_(closes), failing_(failing) {}
    QString SYS_Id() const override { return QString(); }
    void sys_Save() override {}
    void sys_Close() override
    {
        ++closes_;
        if (failing_)
            throw DbError(QStringLiteral("Test"), QStringLiteral("release failed"));
    }
    void sys_DeleteId(const QString &) override {}

private:
    int &closes_;
    bool failing_;
};

TEST(Closing, ReleasesOnceOnEveryWayOut)
{
    int closes = 0;
    auto counted = [&](bool failing = false) {
        return Closing<CountedObject>(std::make_unique<CountedObject>(closes, failing));
    };
    { auto object = counted(); }
    EXPECT_EQ(closes, 1) << "at the end of the scope";
    {
        auto object = counted();
        object.Close();
        EXPECT_EQ(closes, 2);
    }
    EXPECT_EQ(closes, 2) << "not again after Close";
    try {
        auto object = counted();
        throw std::runtime_error("the work failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(closes, 3) << "on an error's way out";
    {
        auto first = counted();
        auto second = std::move(first);
        Closing<CountedObject> third;
        third = std::move(second);
    }
    EXPECT_EQ(closes, 4) << "once however often it was moved";
    EXPECT_NO_THROW({ auto object = counted(true); }) << "a failing release at the end of a scope is let go";
    EXPECT_EQ(closes, 5);
    auto failing = counted(true);
    EXPECT_THROW(failing.Close(), DbError) << "Close says when the release failed";
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
