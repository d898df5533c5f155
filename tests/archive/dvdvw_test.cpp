// The disc administration: its checks without a window, as tables of typed
// identifiers and discs with the messages they give, then the window itself.
#include "backup_test_support.h"

#include "dvdvw.h"
#include "record_lines.h"
#include "tolvane.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>

#include <optional>

namespace {

// The archive, with DvDAdd failing when asked to.
class DvdAddFails : public ArDvdClass {
public:
    explicit DvdAddFails(std::unique_ptr<ArDvdClass> inner) : inner_(std::move(inner)) {}
    QString GetDvdId(qint64 number) override { return inner_->GetDvdId(number); }
    bool DvDKill(qint64 number) override { return inner_->DvDKill(number); }
    bool DvDAdd(const QString &) override { return false; }
    void SetLastbackup(const QString &id) override { inner_->SetLastbackup(id); }

private:
    std::unique_ptr<ArDvdClass> inner_;
};

class Faulty : public ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    std::unique_ptr<ClassObject> classObject(const QString &c) override
    {
        auto object = ForwardingFactory::classObject(c);
        if (c == QLatin1String(ArDvdClass::ClassName))
            return std::make_unique<DvdAddFails>(DbCast<ArDvdClass>(std::move(object)));
        return object;
    }
};

class DvdTest : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        state_.dvdpath = Dir("dvd");
    }

    QString IdentityFile() const { return state_.dvdpath + QStringLiteral("/dvdid.dat"); }

    // The disc's identity file: nullptr removes it.
    void Disc(const char *content)
    {
        QFile::remove(IdentityFile());
        if (content)
            WriteAll(IdentityFile(), content);
    }

    QStringList DiscIds()
    {
        QStringList ids;
        for (const DvdZeile &row : Verwaltung().Liste())
            ids << row.felder.value(1);
        return ids;
    }

    DvdVerwaltung Verwaltung(Factory *factory = nullptr)
    {
        return DvdVerwaltung(factory ? *factory : *archiv_, state_, messages_, [this] { return today_; });
    }

    void ExpectOneMessage(const QString &text, MessageIcon icon, const std::string &label)
    {
        ASSERT_EQ(messages_.shown.size(), 1u) << label;
        EXPECT_EQ(messages_.shown[0].text, text) << label;
        EXPECT_EQ(messages_.shown[0].icon, icon) << label;
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Zurevererodi")) << label;
    }

    RunState state_;
};

TEST_P(DvdTest, InitialisingChecksTheIdentifierAndTheDisc)
{
    const auto E = MessageIcon::Exclamation, C = MessageIcon::Critical, I = MessageIcon::Information;
    const struct Case {
        const char *disc;   // identity file before; nullptr: none
        const char *typed;  // "" stands for a cancelled input box
        const char *message;
        MessageIcon icon;
        const char *after;  // identity file after; nullptr: none
    } cases[] = {
        {nullptr, "", "DvD-Id hat falsche Länge", E, nullptr},
        {nullptr, "202401M", "DvD-Id hat falsche Länge", E, nullptr},
        {nullptr, "202401MOX", "DvD-Id hat falsche Länge", E, nullptr},
        {nullptr, "202401mo", "Wochentag in DvD-Id falsch", E, nullptr},
        {nullptr, "202401XY", "Wochentag in DvD-Id falsch", E, nullptr},
        {nullptr, "202301MO", "Jahr in DvD-Id falsch", E, nullptr},
        {nullptr, "202601MO", "Jahr in DvD-Id falsch", E, nullptr},
        {nullptr, "20x401MO", "Jahr in DvD-Id falsch", E, nullptr},
        {nullptr, "202401SA", "DvD 202401SA erfolgreich initialisiert", I, "\"202401SA\"\r\n"},
        {nullptr, "2025ABSO", "DvD 2025ABSO erfolgreich initialisiert", I, "\"2025ABSO\"\r\n"},
        {"\"202401MO\"\r\n5\r\n", "202402DI", "DvD im Laufwerk ist bereits initialisiert, DvDId = 202401MO", C,
         "\"202401MO\"\r\n5\r\n"},
        {"", "202401DI", "DvD 202401DI erfolgreich initialisiert", I, "\"202401DI\"\r\n"},
        {"\"\"\r\n", "202401DO", "DvD 202401DO erfolgreich initialisiert", I, "\"202401DO\"\r\n"},
    };
    QStringList registered;
    for (const Case &c : cases) {
        Disc(c.disc);
        messages_.shown.clear();
        messages_.asked.clear();
        messages_.answer = QString::fromLatin1(c.typed);
        const bool reload = Verwaltung().Initialisieren();
        ExpectOneMessage(QString::fromUtf8(c.message), c.icon, c.typed);
        ASSERT_EQ(messages_.asked.size(), 1u);
        EXPECT_EQ(messages_.asked[0].text, QStringLiteral("DvD-Id im Format JJJJNRWT .:"));
        EXPECT_EQ(messages_.asked[0].title, QStringLiteral("DvD Anlegen"));
        EXPECT_EQ(messages_.askedDefault, QString());
        EXPECT_EQ(reload, c.icon == I) << c.typed;
        if (c.after)
            EXPECT_EQ(ReadAll(IdentityFile()), QByteArray(c.after)) << c.typed;
        else
            EXPECT_FALSE(QFile::exists(IdentityFile())) << c.typed;
        if (c.icon == I)
            registered << QString::fromLatin1(c.typed);
    }
    EXPECT_EQ(DiscIds(), registered);
}

TEST_P(DvdTest, InitialisingFailsCleanlyWhenTheDiscOrTheDatabaseRefuses)
{
    messages_.answer = QStringLiteral("202401MO");
    Faulty faulty(*archiv_);
    EXPECT_FALSE(Verwaltung(&faulty).Initialisieren());
    ExpectOneMessage(QStringLiteral("DvD konnte in Datenbank nicht angelegt werden"), MessageIcon::Critical, "DvDAdd");
    EXPECT_FALSE(QFile::exists(IdentityFile())) << "no identity file is left on the disc";

    // A drive that is not there, and no disc path at all (never the root
    // directory's dvdid.dat).
    const bool rootHadOne = QFile::exists(QStringLiteral("/dvdid.dat"));
    for (const QString &drive : {scratch_.filePath(QStringLiteral("no/drive")), QString()}) {
        messages_.shown.clear();
        state_.dvdpath = drive;
        EXPECT_FALSE(Verwaltung().Initialisieren());
        ExpectOneMessage(QStringLiteral("DvD konnte nicht initialisiert werden"), MessageIcon::Critical, "write");
    }
    EXPECT_EQ(QFile::exists(QStringLiteral("/dvdid.dat")), rootHadOne);
    EXPECT_TRUE(DiscIds().isEmpty());
}

TEST_P(DvdTest, TestingFindsTheLastRowOfTheDiscInTheDrive)
{
    auto dvd = ClassObjectOf<ArDvdClass>(*archiv_);
    for (const char *id : {"202401MO", "202401DI", "202401MO", "202401DO"})
        ASSERT_TRUE(dvd->DvDAdd(QString::fromLatin1(id)));
    const std::vector<DvdZeile> rows = Verwaltung().Liste();
    const struct {
        const char *disc;
        std::optional<int> row;
        const char *message;
    } cases[] = {
        {nullptr, std::nullopt, "DvD nicht lesbar"},
        {"", std::nullopt, "DvD nicht lesbar"},
        {"\"\"\r\n", std::nullopt, "DvD nicht lesbar"},
        {"\"202401FR\"\r\n", std::nullopt, "unbekannte DvD"},
        {"\"202401mo\"\r\n", std::nullopt, "unbekannte DvD"},
        {"\"202401MO\"\r\n17\r\n", 2, nullptr},
        {"\"202401DI\"\r\n", 1, nullptr},
    };
    for (const auto &c : cases) {
        Disc(c.disc);
        messages_.shown.clear();
        const std::string label = c.disc ? c.disc : "(no file)";
        EXPECT_EQ(Verwaltung().Testen(rows), c.row) << label;
        if (c.message)
            ExpectOneMessage(QString::fromUtf8(c.message), MessageIcon::Critical, label);
        else
            EXPECT_TRUE(messages_.shown.empty()) << label;
    }
}

TEST_P(DvdTest, OnlyTheDiscInTheDriveCanBeRetired)
{
    auto dvd = ClassObjectOf<ArDvdClass>(*archiv_);
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401MO")));
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401DI")));
    const std::vector<DvdZeile> rows = Verwaltung().Liste();
    ASSERT_EQ(rows.size(), 2u);
    const qint64 mo = rows[0].nr, di = rows[1].nr;
    const struct {
        const char *disc;
        std::optional<qint64> selected;
        const char *message;  // nullptr: retired
        MessageIcon icon;
    } cases[] = {
        {"\"202401MO\"\r\n", std::nullopt, "Keine DvD selektiert", MessageIcon::Information},
        {nullptr, mo, "DvD kann nicht gelesen werden", MessageIcon::Critical},
        {"\"202401MO\"\r\n", di, "Falsche DvD eingelegt", MessageIcon::Critical},
        {"\"202401MO\"\r\n", di + 100, "Falsche DvD eingelegt", MessageIcon::Critical},
        {"\"202401MO\"\r\n3\r\n", mo, nullptr, MessageIcon::Information},
    };
    for (const auto &c : cases) {
        Disc(c.disc);
        messages_.shown.clear();
        const std::string label = c.message ? c.message : "retired";
        const bool retired = Verwaltung().Loeschen(c.selected);
        EXPECT_EQ(retired, c.message == nullptr) << label;
        if (c.message) {
            ExpectOneMessage(QString::fromUtf8(c.message), c.icon, label);
        } else {
            EXPECT_TRUE(messages_.shown.empty());
            EXPECT_FALSE(QFile::exists(IdentityFile()));
        }
    }
    EXPECT_EQ(DiscIds(), QStringList{QStringLiteral("202401DI")});
}

TEST_P(DvdTest, ListRowsShowNumberIdentifierAndShortDates)
{
    auto dvd = ClassObjectOf<ArDvdClass>(*archiv_);
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401MO")));
    today_ = QDate(2024, 12, 31);
    ASSERT_TRUE(dvd->DvDAdd(QStringLiteral("202401DI")));
    dvd->SetLastbackup(QStringLiteral("202401DI"));
    const std::vector<DvdZeile> rows = Verwaltung().Liste();
    ASSERT_EQ(rows.size(), 2u);
    const QRegularExpression shortDate(QStringLiteral("^(\\d\\d)(\\D)(\\d\\d)\\2(\\d\\d)$"));
    const auto dateParts = [&](const QString &text) {
        const QRegularExpressionMatch match = shortDate.match(text);
        return match.hasMatch() ? QStringList{match.captured(1), match.captured(3), match.captured(4)} : QStringList();
    };
    EXPECT_EQ(rows[0].felder.value(0), QString::number(rows[0].nr));
    EXPECT_EQ(rows[0].felder.value(1), QStringLiteral("202401MO"));
    EXPECT_EQ(dateParts(rows[0].felder.value(2)), (QStringList{"04", "03", "24"})) << rows[0].Text().toStdString();
    EXPECT_EQ(rows[0].felder.value(3), QString()) << "no backup yet";
    EXPECT_EQ(dateParts(rows[1].felder.value(2)), (QStringList{"31", "12", "24"}));
    EXPECT_EQ(dateParts(rows[1].felder.value(3)), (QStringList{"31", "12", "24"}));
    EXPECT_EQ(rows[1].Text().count(QLatin1Char(';')), 3);
    EXPECT_TRUE(rows[1].Text().startsWith(QString::number(rows[1].nr) + QStringLiteral(";202401DI;")));
    EXPECT_EQ(DvdDatum(QVariant(0)), QString());
    EXPECT_EQ(DvdDatum(QVariant()), QString());
}

// ---------------------------------------------------------------------------
// The window

class DvdWindowTest : public DvdTest {
protected:
    void SetUp() override
    {
        DvdTest::SetUp();
        if (HasFatalFailure())
            return;
        server_ = std::make_unique<ArchivServer>([this] { return MakeSqlFactory(config_); }, messages_);
        const ServerSettings settings{address_, port_, address_, port_};
        ASSERT_EQ(server_->Start(settings), ArchivServer::StartResult::Running);
        server_->state.dvdpath = state_.dvdpath;
    }

    QStringList Row(QTreeWidget *list, int row)
    {
        QStringList texts;
        for (int column = 0; column < list->columnCount(); ++column)
            texts << list->topLevelItem(row)->text(column);
        return texts;
    }

    std::unique_ptr<ArchivServer> server_;
};

TEST_P(DvdWindowTest, WindowListsTestsInitialisesAndRetiresDiscs)
{
    auto dvd = ClassObjectOf<ArDvdClass>(*archiv_);
    for (const char *id : {"202401MO", "202401DI", "202401MO"})
        ASSERT_TRUE(dvd->DvDAdd(QString::fromLatin1(id)));
    dvd->SetLastbackup(QStringLiteral("202401DI"));
    dvdvw window(*server_, nullptr, [this] { return today_; });
    EXPECT_EQ(window.objectName(), QStringLiteral("dvdvw"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zurevererodi DvD-Verwaltung"));
    QStringList header;
    for (int column = 0; column < window.dvdli->columnCount(); ++column)
        header << window.dvdli->headerItem()->text(column);
    EXPECT_EQ(header, (QStringList{"Nr", "DvD-Id", "Erzeugt", "letzter Backup"}));
    EXPECT_EQ(window.BUSuch->text(), QStringLiteral("DvD Testen"));
    EXPECT_EQ(window.BUNeu->text(), QStringLiteral("DvD Initialisieren"));
    EXPECT_EQ(window.BULoe->text(), QStringLiteral("DvD Löschen"));
    EXPECT_EQ(window.BUClose->text(), QStringLiteral("Schliessen"));
    ASSERT_EQ(window.dvdli->topLevelItemCount(), 3);
    EXPECT_EQ(Row(window.dvdli, 1).value(1), QStringLiteral("202401DI"));
    EXPECT_EQ(Row(window.dvdli, 0).value(3), QString());
    EXPECT_FALSE(Row(window.dvdli, 1).value(3).isEmpty());

    // Testing selects the lower of the two rows of the disc in the drive.
    Disc("\"202401MO\"\r\n");
    window.dvdli->topLevelItem(1)->setSelected(true);
    window.BUSuch->click();
    ASSERT_EQ(window.dvdli->selectedItems().size(), 1);
    EXPECT_EQ(window.dvdli->indexOfTopLevelItem(window.dvdli->selectedItems()[0]), 2);
    EXPECT_TRUE(messages_.shown.empty());

    // Retiring the selected disc removes its row, found by the hidden record number.
    const QString nr = window.dvdli->topLevelItem(2)->data(0, Qt::UserRole).toString();
    EXPECT_EQ(nr, Row(window.dvdli, 2).value(0));
    window.BULoe->click();
    EXPECT_TRUE(messages_.shown.empty());
    ASSERT_EQ(window.dvdli->topLevelItemCount(), 2);
    EXPECT_FALSE(QFile::exists(IdentityFile()));

    // Deleting with nothing selected.
    window.dvdli->clearSelection();
    window.BULoe->click();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Keine DvD selektiert"));
    messages_.shown.clear();

    // Initialising adds a row.
    messages_.answer = QStringLiteral("202401FR");
    window.BUNeu->click();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, QStringLiteral("DvD 202401FR erfolgreich initialisiert"));
    ASSERT_EQ(window.dvdli->topLevelItemCount(), 3);
    EXPECT_EQ(Row(window.dvdli, 2).value(1), QStringLiteral("202401FR"));
    EXPECT_NO_THROW(window.RethrowFailure());

    window.BUClose->click();
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST_P(DvdWindowTest, WindowRendersForTheEye)
{
    auto dvd = ClassObjectOf<ArDvdClass>(*archiv_);
    for (const char *id : {"202401MO", "202401DI", "202401MI", "202401DO", "202401FR"})
        ASSERT_TRUE(dvd->DvDAdd(QString::fromLatin1(id)));
    today_ = QDate(2024, 3, 8);
    dvd->SetLastbackup(QStringLiteral("202401MO"));
    dvd->SetLastbackup(QStringLiteral("202401FR"));
    dvdvw window(*server_, nullptr, [this] { return today_; });
    window.show();
    Disc("\"202401MI\"\r\n");
    window.BUSuch->click();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)));
    const QImage image = window.grab().toImage();
    EXPECT_GT(image.width(), 300);
    EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/dvdvw.png")));
}

TEST_P(DvdWindowTest, MenuOpensTheWindowModallyAndAFailingQueryEndsTheProgram)
{
    tolvane window(*server_);
    QString modalName;
    bool modal = false;
    QTimer::singleShot(50, [&] {
        if (QWidget *open = QApplication::activeModalWidget()) {
            modalName = open->objectName();
            modal = open->isModal() && open->parentWidget() == &window;
            open->close();
        }
    });
    window.dvdverw->trigger();
    EXPECT_EQ(modalName, QStringLiteral("dvdvw"));
    EXPECT_TRUE(modal);
    EXPECT_FALSE(window.ended());

    Raw(QStringLiteral("DROP TABLE ar_dvd"));
    window.dvdverw->trigger();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_TRUE(messages_.shown[0].text.startsWith(QStringLiteral("AR.DvD: "))) << messages_.shown[0].text.toStdString();
    EXPECT_TRUE(window.ended());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DvdTest, ::testing::Values(Backend::Sqlite), BackendName);
INSTANTIATE_TEST_SUITE_P(Sqlite, DvdWindowTest, ::testing::Values(Backend::Sqlite), BackendName);

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    UseOwnSettingsOffscreen(home);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
