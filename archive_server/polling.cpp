#include "polling.h"
#include "texts.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#include <stdexcept>

namespace {

const QString kTextFile = QStringLiteral("dok.txt");
const QString kPdfFile = QStringLiteral("dok.pdf");

// Cargo records of the "BE" kind are indexed one by one, at most this many.
constexpr int kMaxBeRecords = 10000;

// The archive's index was always written in German; a search must find
// entries made under any process locale.
QLocale ArchiveLocale()
{
    QLocale locale(QLocale::German, QLocale::Germany);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// Numbers without group separators and with up to 15 significant digits, as
// a general number format does.
QString GeneralNumber(const QVariant &value)
{
    const QLocale locale = ArchiveLocale();
    switch (NumberKindOf(value)) {
    case NumberKind::Signed:
        return locale.toString(value.toLongLong());
    case NumberKind::Unsigned:
        return locale.toString(value.toULongLong());
    default:
        return locale.toString(value.toDouble(), 'G', 15);
    }
}

QString CargoElement(const QVariant &value)
{
    if (NumberKindOf(value) != NumberKind::None)
        return GeneralNumber(value);
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return GeneralDate(value.toDate());
    case QMetaType::QDateTime:
        return ArchiveLocale().toString(value.toDateTime(), QStringLiteral("dd.MM.yyyy HH:mm"));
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
            T(Text::NichtLesbar).arg(path, file.errorString()).toStdString());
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
            T(Text::NichtLoeschbar).arg(path, file.errorString()).toStdString());
}

// Bytes of an escape sequence's payload that follow its terminator: the
// value of a "W" command (raster rows, font headers, patterns, palettes).
qsizetype PayloadLength(char terminator, double value)
{
    // Print data is never this long; the bound keeps the conversion defined.
    constexpr double kLongest = 1e12;
    if ((terminator == 'W' || terminator == 'w') && value > 0)
        return static_cast<qsizetype>(qMin(value, kLongest));
    return 0;
}

// The end (one past) of the escape sequence that starts at data[start]:
// ESC, a parameterized character '!'..'/', an optional group character,
// then value fields each ended by a parameter character (lower case: more
// follow) or the terminator (upper case); two-character sequences are ESC
// and one character '0'..'~'.
qsizetype EscapeEnd(const QByteArray &data, qsizetype start)
{
    const qsizetype n = data.size();
    qsizetype at = start + 1;
    if (at >= n)
        return n;
    const unsigned char kind = static_cast<unsigned char>(data.at(at));
    if (kind < 0x21 || kind > 0x7e)
        return at;  // a lone ESC
    ++at;
    if (kind > 0x2f)
        return at;
    if (at < n && data.at(at) >= 0x60 && data.at(at) <= 0x7e)
        ++at;  // the group character
    while (at < n) {
        const qsizetype valueStart = at;
        while (at < n && (QChar::isDigit(static_cast<unsigned char>(data.at(at))) || data.at(at) == '+' ||
                          data.at(at) == '-' || data.at(at) == '.'))
            ++at;
        if (at >= n)
            return n;
        const char c = data.at(at);
        if (c < 0x40 || c > 0x7e)
            return at;  // not a command after all: what follows is text
        const double value = data.mid(valueStart, at - valueStart).toDouble();
        at = qMin(n, at + 1 + PayloadLength(c, value));
        if (c <= 0x5e)
            return at;  // the terminator
    }
    return n;
}

QString DecodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString line = utf8.decode(bytes);
    if (utf8.hasError())
        line = QString::fromLatin1(bytes);
    // Latin-1 bytes 0x80..0x9f are control characters too.
    line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return line;
}

QString Keys(const ArDokument &dokument)
{
    return dokument.belart + QStringLiteral("  ") + dokument.belnr + QStringLiteral("  ") +
           GeneralDate(dokument.Datum);
}

bool SameKeys(const ArDokument &a, const ArDokument &b)
{
    return a.Firma == b.Firma && a.belart == b.belart && a.belnr == b.belnr && a.Datum == b.Datum;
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
    return ArchiveLocale().toString(date, QStringLiteral("dd.MM.yyyy"));
}

QStringList PrintTextLines(const QByteArray &data)
{
    QStringList lines;
    QByteArray line;
    for (qsizetype at = 0; at < data.size();) {
        const unsigned char c = static_cast<unsigned char>(data.at(at));
        if (c == 0x1b) {
            at = EscapeEnd(data, at);
            continue;
        }
        if (c == '\r' || c == '\n') {
            lines << DecodeLine(line);
            line.clear();
            at += c == '\r' && at + 1 < data.size() && data.at(at + 1) == '\n' ? 2 : 1;
            continue;
        }
        if (c >= 0x20 && c != 0x7f)
            line += static_cast<char>(c);
        ++at;
    }
    if (!line.isEmpty())
        lines << DecodeLine(line);
    return lines;
}

bool BackupDue(const QTime &now, const QDate &today, const QTime &backuptime, const QDate &lastbackup,
               bool dvdErstellen)
{
    const QTime at = backuptime.isValid() ? backuptime : QTime(0, 0);
    const bool lastBeforeToday = !lastbackup.isValid() || lastbackup < today;
    return now > at && lastBeforeToday && dvdErstellen;
}

// ---------------------------------------------------------------------------
// One transfer

Uebernahme::Uebernahme(const TransferContext &context, QString wwsId, QObject *parent)
    : QObject(parent), context_(context), wwsId_(std::move(wwsId))
{
}

QString Uebernahme::Document() const
{
    QString text = QStringLiteral("WWS ") + wwsId_;
    if (source_)
        text += QLatin1Char(' ') + source_->Firma + QLatin1Char('/') + source_->belart + QLatin1Char('/') +
                source_->belnr;
    return text;
}

void Uebernahme::Start()
{
    try {
        source_ = OpenById<ArDokument>(context_.wws, wwsId_, 4);
        if (FinishArchived())
            return;
        printData_ = source_->dok().Bytes();
        if (printData_.isEmpty()) {
            context_.messages.Report(LogLevel::Warning,
                                     T(Text::KeineDruckdaten) + Keys(*source_) + T(Text::BleibtImWws), Document());
            Finish(Result::Waiting);
            return;
        }
        textFile_ = context_.workDir + QLatin1Char('/') + kTextFile;
        pdfFile_ = context_.workDir + QLatin1Char('/') + kPdfFile;
        source_->dok().FileWrite(textFile_);
        RemoveOldPdf(pdfFile_);
        converter_ = new Konverter(context_.converter, context_.timeoutSeconds, this);
        connect(converter_, &Konverter::finished, this, &Uebernahme::Converted);
        converter_->Start(textFile_, pdfFile_,
                          source_->Firma + QLatin1Char(' ') + source_->belart + QLatin1Char(' ') + source_->belnr);
    } catch (const DbError &error) {
        EndOnDatabaseError(error);
    } catch (const std::exception &error) {
        LeaveWaiting(QString::fromUtf8(error.what()));
    }
}

void Uebernahme::Cancel()
{
    if (converter_)
        converter_->Cancel();
}

// A run that ended between the archive's commit and the delete of the
// waiting document left it archived under the same keys and marked with its
// identifier: only the delete is missing. The keys must agree, so that a
// waiting database made afresh, which gives out its identifiers again,
// never loses a document to an old mark.
bool Uebernahme::FinishArchived()
{
    const QString archivedId = ClassObjectOf<ArDokumenteClass>(context_.archiv)->GetDokIdByWwsId(wwsId_);
    if (archivedId.isEmpty())
        return false;
    auto archived = OpenById<ArDokument>(context_.archiv, archivedId);
    archived.Close();
    if (!SameKeys(*archived, *source_))
        return false;
    DeleteWaiting();
    context_.messages.Report(LogLevel::Info, T(Text::BereitsArchiviert) + Keys(*source_) + T(Text::AusWwsGeloescht),
                             Document());
    Finish(Result::Transferred);
    return true;
}

// The waiting document goes once its archived form is committed; it is
// released first.
void Uebernahme::DeleteWaiting()
{
    source_.Close();
    source_->sys_DeleteId(wwsId_);
}

void Uebernahme::Converted(const ConverterOutcome &outcome)
{
    QString problem;
    try {
        switch (outcome.status) {
        case ConverterOutcome::Status::NotStarted:
            context_.messages.Report(LogLevel::Error, T(Text::ProzessNichtGestartet) + QStringLiteral(": ") +
                                                          context_.converter,
                                     Document());
            Finish(Result::ConverterNotStarted);
            return;
        case ConverterOutcome::Status::Cancelled:
            Finish(Result::Cancelled);
            return;
        case ConverterOutcome::Status::TimedOut:
            problem = T(Text::Zeitueberschreitung).arg(converter_->timeoutSeconds());
            break;
        case ConverterOutcome::Status::Crashed:
            problem = T(Text::Abgestuerzt);
            break;
        case ConverterOutcome::Status::Finished:
            problem = outcome.exitCode != 0 ? T(Text::FehlerCode).arg(outcome.exitCode) : PdfProblem(pdfFile_);
            break;
        }
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what());
    }
    if (!problem.isEmpty()) {
        LeaveWaiting(problem);
        return;
    }
    Store();
}

void Uebernahme::LeaveWaiting(const QString &why)
{
    const QString keys = source_ ? Keys(*source_) + QStringLiteral("  ") : QString();
    context_.messages.Report(LogLevel::Warning, T(Text::UmwandlungFehlgeschlagen) + keys + why + T(Text::BleibtImWws),
                             Document());
    Finish(Result::Waiting);
}

QList<IndexEntry> Uebernahme::CargoEntries(const QString &cargo) const
{
    QList<IndexEntry> entries;
    if (cargo.isEmpty())
        return entries;
    const QString &typ = source_->cargotyp;
    if (typ.isEmpty())
        entries << IndexEntry{IndexEntry::Kind::Setind, cargo, QString()};
    if (typ.startsWith(QLatin1String("RE")))
        entries << IndexEntry{IndexEntry::Kind::RE, cargo, typ.mid(2)};
    if (typ.startsWith(QLatin1String("ER")))
        entries << IndexEntry{IndexEntry::Kind::ER, cargo, typ.mid(2)};
    if (typ == QLatin1String("BE")) {
        for (int n = 1; n <= kMaxBeRecords; ++n) {
            const QString record = Feld(cargo, QLatin1Char(','), n);
            if (record.isEmpty())
                break;
            entries << IndexEntry{IndexEntry::Kind::Setind, record, QString()};
        }
    }
    if (typ == QLatin1String("BJ"))
        entries << IndexEntry{IndexEntry::Kind::Setind, cargo, QString()};
    return entries;
}

QList<IndexEntry> Uebernahme::JournalEntries() const
{
    QList<IndexEntry> entries;
    const bool buchungsjournal = source_->belart == QLatin1String("BJ");
    const bool kassenjournal = source_->belart == QLatin1String("KJ");
    if (!buchungsjournal && !kassenjournal)
        return entries;
    for (const QString &line : PrintTextLines(printData_)) {
        if (buchungsjournal) {
            if (line.contains(QLatin1String("Seite :")))
                entries << IndexEntry{IndexEntry::Kind::Extind, line, QString()};
            continue;
        }
        if (line.contains(QLatin1String("Bon-Nr.:")))
            entries << IndexEntry{IndexEntry::Kind::Extind, line, QString()};
        if (line.contains(QLatin1String("EA-Nr.:")))
            entries << IndexEntry{IndexEntry::Kind::Extind, line, QString()};
    }
    return entries;
}

void Uebernahme::Store()
{
    try {
        QList<ListObject> records;
        const int cargoCount = source_->GetCargoAnz(wwsId_);
        for (int n = 1; n <= cargoCount; ++n)
            records << source_->GetCargo(wwsId_, n);
        const QString cargo = CargoText(records);
        ListObject parameters = source_->Par();
        const QList<IndexEntry> entries = CargoEntries(cargo) + JournalEntries();

        context_.messages.Report(LogLevel::Info,
                                 T(Text::Uebernahme) + Keys(*source_) + QStringLiteral("  ") + cargo.left(40),
                                 Document());
        auto work = context_.archiv.transaction();
        const QString targetId = ClassObjectOf<ArDokumenteClass>(context_.archiv)
                                     ->GetDokId(source_->Firma, source_->belart, source_->belnr, source_->Datum);
        Closing<ArDokument> target;
        if (targetId.isEmpty()) {
            target = CreateNew<ArDokument>(context_.archiv);
            target->Picsw = 0;
        } else {
            target = OpenById<ArDokument>(context_.archiv, targetId);
        }
        target->Firma = source_->Firma;
        target->belart = source_->belart;
        target->belnr = source_->belnr;
        target->Datum = source_->Datum;
        target->dok().FileRead(pdfFile_);
        target->Picsw = 2;
        target->Par1 = source_->Par1;
        target->Par2 = source_->Par2;
        target->Par3 = source_->Par3;
        target->SetPara(target->Firma, parameters);
        target->Abtnr1 = source_->Abtnr1;
        target->Abtnr2 = source_->Abtnr2;
        target->WwsId = wwsId_;
        target->sys_Save();
        target.Close();
        if (!entries.isEmpty())
            ClassObjectOf<ArExtindClass>(context_.archiv)->AddEntries(target->Firma, entries, target->SYS_Id());
        work->Commit();
        DeleteWaiting();
    } catch (const DbError &error) {
        EndOnDatabaseError(error);
        return;
    }
    Finish(Result::Transferred);
}

// Nothing was stored half: the archive's transaction ended without its
// commit, or the waiting document is still there.
void Uebernahme::EndOnDatabaseError(const DbError &error)
{
    error_ = error.source() + QStringLiteral(": ") + error.description();
    Finish(Result::DatabaseFailed);
}

void Uebernahme::Finish(Result result)
{
    if (finished_)
        return;
    finished_ = true;
    emit finished(result);
}

// ---------------------------------------------------------------------------
// The queue

int Warteschlange::PauseSeconds(int failures)
{
    int pause = kFirstPauseSeconds;
    for (int n = 1; n < failures && pause < kLongestPauseSeconds; ++n)
        pause *= 2;
    return qMin(pause, kLongestPauseSeconds);
}

Warteschlange::~Warteschlange()
{
    try {
        auto dokumente = ClassObjectOf<ArDokumenteClass>(wws_);
        for (const QString &id : std::as_const(held_))
            dokumente->Release(id);
    } catch (const DbError &) {
        // Without a connection there is nothing held any more.
    }
}

QString Warteschlange::NextWaitingId(const QDateTime &now)
{
    QSet<QString> resting;
    for (auto failure = failed_.cbegin(); failure != failed_.cend(); ++failure)
        if (now < failure->nextTry)
            resting.insert(failure.key());
    const QString id = ClassObjectOf<ArDokumenteClass>(wws_)->Claim(resting);
    if (!id.isEmpty())
        held_.insert(id);
    return id;
}

void Warteschlange::Done(const QString &id, Uebernahme::Result result, const QDateTime &now)
{
    if (held_.remove(id))
        ClassObjectOf<ArDokumenteClass>(wws_)->Release(id);
    if (result == Uebernahme::Result::Transferred) {
        failed_.remove(id);
        return;
    }
    if (result != Uebernahme::Result::Waiting)
        return;
    Failure &failure = failed_[id];
    ++failure.count;
    failure.nextTry = now.addSecs(PauseSeconds(failure.count));
}
