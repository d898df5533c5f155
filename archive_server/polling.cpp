#include "polling.h"
#include "texts.h"

#include <QFile>
#include <QLocale>

#include <stdexcept>

namespace Text {
inline constexpr const char *ProzessNichtGestartet = "Prozess konnte nicht gestartet werden";
inline constexpr const char *Uebernahme = "Übernahme   ";
// An activity line for a document whose print data gave no PDF; the reason
// follows the keys.
inline constexpr const char *UmwandlungFehlgeschlagen = "Umwandlung fehlgeschlagen   ";
inline constexpr const char *BleibtImWws = " - Beleg bleibt in der WWS-Datenbank";
inline constexpr const char *FehlerCode = "Konverter endete mit Fehlercode %1";
inline constexpr const char *Abgestuerzt = "Konverter abgestürzt";
inline constexpr const char *KeinePdf = "keine PDF-Datei erzeugt";
inline constexpr const char *PdfLeer = "PDF-Datei leer";
inline constexpr const char *PdfUngueltig = "PDF-Datei ungültig";
}  // namespace Text

namespace {

const QString kTextFile = QStringLiteral("dok.txt");
const QString kPdfFile = QStringLiteral("dok.pdf");

// Cargo records of the "BE" kind are indexed one by one, at most this many.
constexpr int kMaxBeRecords = 10000;


// Numbers as the locale writes them, without group separators and with up to
// 15 significant digits, as a general number format does.
QString GeneralNumber(const QVariant &value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return locale.toString(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return locale.toString(value.toULongLong());
    default:
        return locale.toString(value.toDouble(), 'G', 15);
    }
}

QString CargoElement(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return GeneralDate(value.toDate());
    case QMetaType::QDateTime:
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return GeneralNumber(value);
    default:
        return value.toString();
    }
}

// Why the file the converter left cannot be stored as this document's PDF;
// empty when it can.
QString PdfProblem(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return T(Text::KeinePdf);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("%1 kann nicht gelesen werden: %2").arg(path, file.errorString()).toStdString());
    const QByteArray head = file.read(5);
    if (head.isEmpty())
        return T(Text::PdfLeer);
    if (head != "%PDF-")
        return T(Text::PdfUngueltig);
    return QString();
}

// The converter's output of an earlier job must never be taken for this
// job's.
void RemoveOldPdf(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throw std::runtime_error(
            QStringLiteral("%1 kann nicht gelöscht werden: %2").arg(path, file.errorString()).toStdString());
}

// The lines of the print data, each without its line end (LF, CR LF or a
// lone CR), as Latin-1 text.
QStringList TextLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Textdatei %1 kann nicht gelesen werden: %2").arg(path, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("Textdatei %1 kann nicht gelesen werden: %2").arg(path, file.errorString()).toStdString());
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines << QString::fromLatin1(bytes.constData() + start, i - start);
        if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines << QString::fromLatin1(bytes.constData() + start, bytes.size() - start);
    return lines;
}

QString Keys(const ArDokument &dokument)
{
    return dokument.belart + QStringLiteral("  ") + dokument.belnr + QStringLiteral("  ") +
           GeneralDate(dokument.Datum);
}

}  // namespace

QString Feld(const QString &text, QChar separator, int n)
{
    QString field;
    int counter = 1;
    for (const QChar c : text) {
        if (c == separator) {
            if (++counter > n)
                break;
        } else if (counter == n) {
            field += c;
        }
    }
    return field;
}

QString CargoText(const QList<ListObject> &records)
{
    QStringList joined;
    for (const ListObject &record : records) {
        QStringList elements;
        for (int position = 1; position <= record.count(); ++position)
            elements << CargoElement(record.item(position));
        joined << elements.join(QLatin1Char('|'));
    }
    return joined.join(QLatin1Char(','));
}

QString GeneralDate(const QDate &date)
{
    if (!date.isValid())
        return QString();
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(date, format);
}

bool BackupDue(const QTime &now, const QDate &today, const QTime &backuptime, const QDate &lastbackup,
               bool dvdErstellen)
{
    const QTime at = backuptime.isValid() ? backuptime : QTime(0, 0);
    const bool lastBeforeToday = !lastbackup.isValid() || lastbackup < today;
    return now > at && lastBeforeToday && dvdErstellen;
}

Polling::Polling(Factory &wws, Factory &archiv, UserMessages &messages, Meldung meldung,
                 ConverterRunner &converter)
    : wws_(wws), archiv_(archiv), messages_(messages), meldung_(std::move(meldung)), converter_(converter)
{
}

Polling::~Polling()
{
    if (claimed_.isEmpty() || !wws_.connectionUp())
        return;
    try {
        auto dokumente = ClassObjectOf<ArDokumenteClass>(wws_);
        for (const QString &id : std::as_const(claimed_))
            dokumente->Release(id);
    } catch (const DbError &) {
        // The connection is going; the server gives the documents up with it.
    }
}

QString Polling::NextWaitingId()
{
    const QString id = ClassObjectOf<ArDokumenteClass>(wws_)->Claim(failed_);
    if (!id.isEmpty())
        claimed_.insert(id);
    return id;
}

Polling::Result Polling::Uebernahme(const QString &id)
{
    // On every way out, also when an error is thrown: the document is either
    // deleted from the WWS database by now or left waiting for any server.
    struct GiveBack {
        Polling &polling;
        const QString &id;
        ~GiveBack()
        {
            if (!polling.claimed_.remove(id))
                return;
            try {
                ClassObjectOf<ArDokumenteClass>(polling.wws_)->Release(id);
            } catch (const DbError &) {
                // Without a connection nothing is held any more.
            }
        }
    } giveBack{*this, id};
    auto source = OpenById<ArDokument>(wws_, id, 4);

    const QString targetId = ClassObjectOf<ArDokumenteClass>(archiv_)->GetDokId(
        source->Firma, source->belart, source->belnr, source->Datum);
    std::unique_ptr<ArDokument> target;
    if (targetId.isEmpty()) {
        target = CreateNew<ArDokument>(archiv_);
        target->Picsw = 0;
    } else {
        target = OpenById<ArDokument>(archiv_, targetId);
    }
    target->Firma = source->Firma;
    target->belart = source->belart;
    target->belnr = source->belnr;
    target->Datum = source->Datum;

    QString textFile;
    if (!source->dok().Read(1).isEmpty()) {
        const QString workDir = PrepareWorkDirectory(TempDirectory());
        textFile = workDir + QLatin1Char('/') + kTextFile;
        const QString pdfFile = workDir + QLatin1Char('/') + kPdfFile;
        source->dok().FileWrite(textFile);
        RemoveOldPdf(pdfFile);
        const ConverterOutcome outcome = converter_.Run(textFile, pdfFile);
        QString problem;
        switch (outcome.status) {
        case ConverterOutcome::Status::NotStarted:
            messages_.Show(T(Text::ProzessNichtGestartet), MessageIcon::Critical);
            target->sys_Close();
            source->sys_Close();
            return Result::ConverterNotStarted;
        case ConverterOutcome::Status::Cancelled:
            target->sys_Close();
            source->sys_Close();
            return Result::Cancelled;
        case ConverterOutcome::Status::Crashed:
            problem = T(Text::Abgestuerzt);
            break;
        case ConverterOutcome::Status::Finished:
            problem = outcome.exitCode != 0 ? T(Text::FehlerCode).arg(outcome.exitCode) : PdfProblem(pdfFile);
            break;
        }
        if (!problem.isEmpty()) {
            // The print data stays where it is, untouched; the next tick
            // takes the next waiting document instead of this one.
            failed_.insert(id);
            meldung_(T(Text::UmwandlungFehlgeschlagen) + Keys(*source) + QStringLiteral("  ") + problem +
                     T(Text::BleibtImWws));
            target->sys_Close();
            source->sys_Close();
            return Result::ConversionFailed;
        }
        target->dok().FileRead(pdfFile);
        target->Picsw = 2;
    }

    QList<ListObject> records;
    const int cargoCount = source->GetCargoAnz(source->SYS_Id());
    for (int n = 1; n <= cargoCount; ++n)
        records << source->GetCargo(source->SYS_Id(), n);
    const QString cargo = CargoText(records);

    meldung_(T(Text::Uebernahme) + Keys(*source) + QStringLiteral("  ") + cargo.left(40));

    ListObject parameters = source->Par();
    target->Par1 = source->Par1;
    target->Par2 = source->Par2;
    target->Par3 = source->Par3;
    target->SetPara(target->Firma, parameters);

    target->Abtnr1 = source->Abtnr1;
    target->Abtnr2 = source->Abtnr2;
    target->sys_Save();
    target->sys_Close();
    const QString firma = target->Firma;
    const QString dokId = target->SYS_Id();

    if (!cargo.isEmpty()) {
        auto extind = ClassObjectOf<ArExtindClass>(archiv_);
        const QString &typ = source->cargotyp;
        if (typ.isEmpty())
            extind->setind(firma, cargo, dokId);
        if (typ.startsWith(QLatin1String("RE")))
            extind->SetIndRE(firma, cargo, typ.mid(2), dokId);
        if (typ.startsWith(QLatin1String("ER")))
            extind->SetIndER(firma, cargo, typ.mid(2), dokId);
        if (typ == QLatin1String("BE")) {
            for (int n = 1; n <= kMaxBeRecords; ++n) {
                const QString record = Feld(cargo, QLatin1Char(','), n);
                if (record.isEmpty())
                    break;
                extind->setind(firma, record, dokId);
            }
        }
        if (typ == QLatin1String("BJ"))
            extind->setind(firma, cargo, dokId);
    }

    const bool journal = source->belart == QLatin1String("BJ") || source->belart == QLatin1String("KJ");
    if (!textFile.isEmpty() && journal) {
        auto extind = ClassObjectOf<ArExtindClass>(archiv_);
        const bool kassenjournal = source->belart == QLatin1String("KJ");
        for (QString line : TextLines(textFile)) {
            // Print data is binary; a zero byte on a text line cannot go
            // into a text column (PostgreSQL refuses it), so it is dropped.
            line.remove(QChar(0));
            if (!kassenjournal) {
                if (line.contains(QLatin1String("Seite :")))
                    extind->SetExtind(firma, line, dokId);
                continue;
            }
            if (line.contains(QLatin1String("Bon-Nr.:")))
                extind->SetExtind(firma, line, dokId);
            if (line.contains(QLatin1String("EA-Nr.:")))
                extind->SetExtind(firma, line, dokId);
        }
    }

    source->sys_Close();
    source->sys_DeleteId(source->SYS_Id());
    return Result::Transferred;
}
