// tolvane-db: the archive server's databases from the command line. It makes
// the tables, puts a waiting document into the WWS database as the
// merchandise-management system would, lists documents and writes an archived
// document's PDF to a file. It reads the same settings as tolvane; options
// override them.
#include "archive_db.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <iterator>

namespace {

QTextStream &Out()
{
    static QTextStream out(stdout);
    return out;
}

QTextStream &Err()
{
    static QTextStream err(stderr);
    return err;
}

struct Connection {
    QString address, port, nameSpace;
};

std::unique_ptr<Factory> Connect(const BackendConfig &config, const Connection &target)
{
    auto factory = MakeSqlFactory(config);
    if (!factory->connect(ConnectString(target.address, target.port, target.nameSpace)) ||
        !factory->connectionUp())
        throw DbError(QStringLiteral("Factory"),
                      QStringLiteral("no connection to %1 at %2 port %3: %4")
                          .arg(target.nameSpace, target.address, target.port, factory->lastError()));
    return factory;
}

// A cargo element: "n:12.5" a number, "d:2024-03-01" a date, anything else
// text ("t:" may be put before text that itself starts with "n:" or "d:").
QVariant CargoElement(const QString &text)
{
    if (text.startsWith(QLatin1String("n:"))) {
        bool ok = false;
        const double value = text.mid(2).toDouble(&ok);
        if (!ok)
            throw DbError(QStringLiteral("tolvane-db"), QStringLiteral("not a number: %1").arg(text));
        return value;
    }
    if (text.startsWith(QLatin1String("d:"))) {
        const QDate date = QDate::fromString(text.mid(2), Qt::ISODate);
        if (!date.isValid())
            throw DbError(QStringLiteral("tolvane-db"), QStringLiteral("not a date: %1").arg(text));
        return date;
    }
    if (text.startsWith(QLatin1String("t:")))
        return text.mid(2);
    return text;
}

int Put(Factory &wws, const QCommandLineParser &options)
{
    auto dokument = CreateNew<ArDokument>(wws);
    dokument->Firma = options.value(QStringLiteral("firma"));
    dokument->belart = options.value(QStringLiteral("belart"));
    dokument->belnr = options.value(QStringLiteral("belnr"));
    const QString datum = options.value(QStringLiteral("datum"));
    dokument->Datum = QDate::fromString(datum, Qt::ISODate);
    if (!datum.isEmpty() && !dokument->Datum.isValid()) {
        Err() << "tolvane-db: --datum must be written yyyy-mm-dd\n";
        return 2;
    }
    dokument->cargotyp = options.value(QStringLiteral("cargotyp"));
    dokument->Par1 = options.value(QStringLiteral("par1"));
    dokument->Par2 = options.value(QStringLiteral("par2"));
    dokument->Par3 = options.value(QStringLiteral("par3"));
    dokument->Abtnr1 = options.value(QStringLiteral("abtnr1"));
    dokument->Abtnr2 = options.value(QStringLiteral("abtnr2"));
    QVariantList parameters;
    for (const QString &value : options.values(QStringLiteral("par")))
        parameters << value;
    ListObject list(parameters);
    dokument->SetPara(dokument->Firma, list);
    QList<ListObject> records;
    for (const QString &record : options.values(QStringLiteral("cargo"))) {
        QVariantList elements;
        for (const QString &element : record.split(QLatin1Char('|')))
            elements << CargoElement(element);
        records << ListObject(elements);
    }
    dokument->SetCargo(records);
    if (options.isSet(QStringLiteral("dok")))
        dokument->dok().FileRead(options.value(QStringLiteral("dok")));
    dokument->sys_Save();
    Out() << dokument->SYS_Id() << "\n";
    dokument.Close();
    return 0;
}

// The kinds of document the load command cycles through, so that a load
// exercises every index path of the transfer: the cargo kind decides which
// index entries are made, and the journals "BJ" and "KJ" are also indexed
// line by line from their print data.
struct LoadKind {
    const char *belart;
    const char *cargotyp;
    int records;
};

const LoadKind kLoadKinds[] = {
    {"RE", "RE17", 1},  // invoice: one SetIndRE entry
    {"LS", "", 1},      // delivery note: one setind with the whole cargo text
    {"AU", "BE", 3},    // order: one setind per cargo record
    {"GU", "ER4", 1},   // credit note: one SetIndER entry
    {"BJ", "BJ", 2},    // booking journal: cargo and its print lines
    {"KJ", "", 0},      // cash journal: print lines only
};

constexpr int kLoadFirms = 3;
constexpr int kMaxLoadCount = 10000000;

// Every regular, non-empty file in the folder, in name order.
QList<QByteArray> ReadJobs(const QString &folder)
{
    QList<QByteArray> jobs;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Readable, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw DbError(QStringLiteral("tolvane-db"),
                          QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        const QByteArray bytes = file.readAll();
        if (!bytes.isEmpty())
            jobs << bytes;
    }
    return jobs;
}

// The marker page that follows the real job: a printer reset, then one line
// naming the document, so that each archived PDF can be told apart from
// every other made from the same job.
QByteArray MarkerPage(const ArDokument &dokument)
{
    return QByteArray("\x1b" "E\x1b&l26A") +
           QStringLiteral("Beleg %1 %2 %3").arg(dokument.Firma, dokument.belart, dokument.belnr).toLatin1() +
           QByteArray("\r\n\x0c\x1b" "E");
}

// Puts count waiting documents made from the jobs, numbered from first on:
// firm, kind, date and cargo vary with the number; the print data is a job
// (taken in turn) followed by the marker page. Prints each identifier.
int Load(Factory &wws, int count, const QString &jobFolder, int first)
{
    const QList<QByteArray> jobs = ReadJobs(jobFolder);
    if (jobs.isEmpty()) {
        Err() << "tolvane-db: no print jobs in " << jobFolder << "\n";
        return 2;
    }
    const QDate firstDate(2024, 1, 1);
    for (int n = 0; n < count; ++n) {
        const int number = first + n;
        const LoadKind &kind = kLoadKinds[n % std::size(kLoadKinds)];
        auto dokument = CreateNew<ArDokument>(wws);
        dokument->Firma = QString::number(number / std::size(kLoadKinds) % kLoadFirms + 1);
        dokument->belart = QString::fromLatin1(kind.belart);
        dokument->belnr = QString::number(number);
        dokument->Datum = firstDate.addDays(number % 366);
        dokument->cargotyp = QString::fromLatin1(kind.cargotyp);
        QList<ListObject> records;
        for (int r = 1; r <= kind.records; ++r)
            records << ListObject({QStringLiteral("Kunde %1").arg(number * 7 % 1000 + r),
                                   (number * 37 % 100000) / 100.0 + r, dokument->Datum});
        dokument->SetCargo(records);
        QVariantList parameters{QStringLiteral("P%1").arg(number % 10)};
        ListObject list(parameters);
        dokument->SetPara(dokument->Firma, list);
        dokument->dok().SetBytes(jobs.at(n % jobs.size()) + MarkerPage(*dokument));
        dokument->sys_Save();
        Out() << dokument->SYS_Id() << "\n";
        dokument.Close();
    }
    return 0;
}

int List(Factory &factory)
{
    auto query = factory.openQuery(QString::fromLatin1(ArDokumenteClass::ClassName),
                                   QString::fromLatin1(ArDokumenteClass::QueryAlle));
    query->execute();
    auto dokument = CreateNew<ArDokument>(factory);
    while (query->next()) {
        const QString id = query->column(1).toString();
        Out() << id << '\t' << query->column(2).toString() << '\t' << query->column(3).toString() << '\t'
              << query->column(4).toString() << '\t' << query->column(5).toDate().toString(Qt::ISODate)
              << '\t' << query->column(6).toString() << '\t' << dokument->GetDoktyp(id) << '\n';
    }
    query->close();
    return 0;
}

int WritePdf(Factory &archiv, const QString &id, const QString &path)
{
    auto dokument = OpenById<ArDokument>(archiv, id);
    if (dokument->GetDoktyp(id) != QLatin1String("pdf")) {
        Err() << "tolvane-db: document " << id << " has no PDF\n";
        return 1;
    }
    dokument->dok().FileWrite(path);
    dokument.Close();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvane-db"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The archive server's databases.\n"
        "  init                 make the tables of both databases\n"
        "  put --firma F --belart T --belnr N --datum yyyy-mm-dd [...]\n"
        "                       put a waiting document into the WWS database; prints its identifier\n"
        "  load --count N --jobs DIR [--from K]\n"
        "                       put N waiting documents made from the print jobs in DIR, numbered\n"
        "                       from K (default 1), with firm, kind, date and cargo varied;\n"
        "                       prints their identifiers\n"
        "  list [--wws]         list the archived (or the waiting) documents:\n"
        "                       id, Firma, belart, belnr, Datum, Picsw, image type\n"
        "  pdf ID FILE          write the PDF of archived document ID to FILE"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("init, put, load, list or pdf"));
    const QList<QCommandLineOption> options = {
        {QStringLiteral("backend"), QStringLiteral("sqlite or postgres (setting backend)"), QStringLiteral("kind")},
        {QStringLiteral("datadir"), QStringLiteral("SQLite folder (setting datadir)"), QStringLiteral("dir")},
        {QStringLiteral("pguser"), QStringLiteral("PostgreSQL role (setting pguser)"), QStringLiteral("role")},
        {QStringLiteral("dbprefix"), QStringLiteral("database name prefix (setting dbprefix)"), QStringLiteral("prefix")},
        {QStringLiteral("wwsip"), QStringLiteral("WWS server address"), QStringLiteral("address")},
        {QStringLiteral("wwsport"), QStringLiteral("WWS server port"), QStringLiteral("port")},
        {QStringLiteral("arip"), QStringLiteral("archive server address"), QStringLiteral("address")},
        {QStringLiteral("arport"), QStringLiteral("archive server port"), QStringLiteral("port")},
        {QStringLiteral("firma"), QStringLiteral("put: firm"), QStringLiteral("text")},
        {QStringLiteral("belart"), QStringLiteral("put: document type"), QStringLiteral("text")},
        {QStringLiteral("belnr"), QStringLiteral("put: document number"), QStringLiteral("text")},
        {QStringLiteral("datum"), QStringLiteral("put: document date"), QStringLiteral("yyyy-mm-dd")},
        {QStringLiteral("cargotyp"), QStringLiteral("put: kind of the cargo records"), QStringLiteral("text")},
        {QStringLiteral("cargo"), QStringLiteral("put: one cargo record, elements separated by |; n:12.5 a number, d:2024-03-01 a date (repeatable)"), QStringLiteral("record")},
        {QStringLiteral("par"), QStringLiteral("put: one parameter (repeatable)"), QStringLiteral("text")},
        {QStringLiteral("par1"), QStringLiteral("put: Par1"), QStringLiteral("text")},
        {QStringLiteral("par2"), QStringLiteral("put: Par2"), QStringLiteral("text")},
        {QStringLiteral("par3"), QStringLiteral("put: Par3"), QStringLiteral("text")},
        {QStringLiteral("abtnr1"), QStringLiteral("put: Abtnr1"), QStringLiteral("text")},
        {QStringLiteral("abtnr2"), QStringLiteral("put: Abtnr2"), QStringLiteral("text")},
        {QStringLiteral("dok"), QStringLiteral("put: file with the print data (PCL)"), QStringLiteral("file")},
        {QStringLiteral("wws"), QStringLiteral("list: the waiting documents of the WWS database")},
        {QStringLiteral("count"), QStringLiteral("load: number of documents"), QStringLiteral("N")},
        {QStringLiteral("jobs"), QStringLiteral("load: folder of PCL print jobs"), QStringLiteral("dir")},
        {QStringLiteral("from"), QStringLiteral("load: number of the first document (default 1)"), QStringLiteral("K")},
    };
    parser.addOptions(options);
    parser.process(app);

    BackendConfig config = ReadBackendConfig();
    if (parser.isSet(QStringLiteral("backend")))
        SetBackendKind(config, parser.value(QStringLiteral("backend")));
    if (parser.isSet(QStringLiteral("datadir")))
        config.dataDir = parser.value(QStringLiteral("datadir"));
    if (parser.isSet(QStringLiteral("pguser")))
        config.pgUser = parser.value(QStringLiteral("pguser"));
    if (parser.isSet(QStringLiteral("dbprefix")))
        config.dbPrefix = parser.value(QStringLiteral("dbprefix"));
    ServerSettings settings = ReadServerSettings();
    auto override = [&](const char *name, QString &value) {
        if (parser.isSet(QLatin1String(name)))
            value = parser.value(QLatin1String(name));
    };
    override("wwsip", settings.wwsip);
    override("wwsport", settings.wwsport);
    override("arip", settings.arip);
    override("arport", settings.arport);
    const Connection wws{settings.wwsip, settings.wwsport, QString::fromLatin1(kNamespaceWws)};
    const Connection archiv{settings.arip, settings.arport, QString::fromLatin1(kNamespaceArchiv)};

    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    try {
        if (command == QLatin1String("init") && arguments.size() == 1) {
            Connect(config, wws);
            Connect(config, archiv);
            return 0;
        }
        if (command == QLatin1String("put") && arguments.size() == 1) {
            auto factory = Connect(config, wws);
            return Put(*factory, parser);
        }
        if (command == QLatin1String("load") && arguments.size() == 1) {
            bool countOk = false, fromOk = true;
            const int count = parser.value(QStringLiteral("count")).toInt(&countOk);
            const int from = parser.isSet(QStringLiteral("from"))
                                 ? parser.value(QStringLiteral("from")).toInt(&fromOk)
                                 : 1;
            if (!countOk || count < 0 || count > kMaxLoadCount || !fromOk || from < 0 ||
                from > kMaxLoadCount || !parser.isSet(QStringLiteral("jobs"))) {
                Err() << "tolvane-db: load needs --count 0.." << kMaxLoadCount << ", --jobs DIR and --from 0.."
                      << kMaxLoadCount << "\n";
                return 2;
            }
            auto factory = Connect(config, wws);
            return Load(*factory, count, parser.value(QStringLiteral("jobs")), from);
        }
        if (command == QLatin1String("list") && arguments.size() == 1) {
            auto factory = Connect(config, parser.isSet(QStringLiteral("wws")) ? wws : archiv);
            return List(*factory);
        }
        if (command == QLatin1String("pdf") && arguments.size() == 3) {
            auto factory = Connect(config, archiv);
            return WritePdf(*factory, arguments.at(1), arguments.at(2));
        }
    } catch (const DbError &error) {
        Out().flush();
        Err() << "tolvane-db: " << error.source() << ": " << error.description() << "\n";
        return 1;
    }
    Err() << parser.helpText();
    return 2;
}
