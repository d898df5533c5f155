#include "sicherung.h"
#include "texts.h"

#include "disc_files.h"
#include "record_lines.h"
#include "zip_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Source shown for failures of the backup's own file work.
const char *const kSourceDatei = "tolvane";
// Source shown for failures of the zip component.
const char *const kSourceZip = "zip1";

QString Join(const QString &dir, const QString &name)
{
    return dir + QLatin1Char('/') + name;
}

// Copies a file, replacing the target like a plain file copy does.
bool CopyReplacing(const QString &from, const QString &to)
{
    if (!QFileInfo::exists(from))
        return false;
    QFile::remove(to);
    return QFile::copy(from, to);
}

void WriteLine(QFile &file, const QVariantList &fields)
{
    const QByteArray line = RecordLine(fields);
    if (file.write(line) != line.size())
        throw DbError(T(kSourceDatei), QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// The first two fields of a directory line: the range of documents.
struct Bereich {
    QString from, to;
    bool operator==(const Bereich &other) const { return from == other.from && to == other.to; }
};

void CloseFile(std::unique_ptr<QFile> &file)
{
    if (!file)
        return;
    const bool flushed = file->flush();
    const QString name = file->fileName(), why = file->errorString();
    file.reset();
    if (!flushed)
        throw DbError(T(kSourceDatei), QStringLiteral("cannot write %1: %2").arg(name, why));
}

// The value of a step whose database failure ends the program.
template <class Step>
auto EndsProgram(Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const DbError &error) {
        throw DirectoryFailure(error.source(), error.description());
    }
}

// A name the directory file gives for a zip on the disc, with no folder part.
bool PlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

QString Canonical(const QString &dir)
{
    return QFileInfo(dir).canonicalFilePath();
}

}  // namespace

BackupTurn::BackupTurn(Factory &archiv) : para_(ClassObjectOf<ArParaClass>(archiv))
{
    taken_ = para_->TakeBackupTurn();
}

BackupTurn::~BackupTurn()
{
    if (!taken_)
        return;
    try {
        para_->EndBackupTurn();
    } catch (const DbError &) {
        // Without a connection the turn is given up with it.
    }
}

bool BackupMadeToday(Factory &archiv, RunState &state, const QDate &today)
{
    auto para = OpenById<ArPara>(archiv, QStringLiteral("1"));
    state.lastbackup = para->lastbackup;
    para.Close();
    return state.lastbackup.isValid() && state.lastbackup >= today;
}

bool PlainFileType(const QString &type)
{
    // Anchored as a whole: "$" alone would let a final line feed through.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,8}")));
    return plain.match(type).hasMatch();
}

bool UsableWorkDir(const QString &dir, const QStringList &protectedDirs)
{
    // A relative path would depend on where the program was started.
    if (dir.trimmed().isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    const QFileInfo info(dir);
    if (!info.isDir())
        return false;
    // Compared after links are resolved, so a link to the home directory
    // counts as the home directory.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || QDir(canonical).isRoot() || canonical == Canonical(QDir::homePath()))
        return false;
    for (const QString &other : protectedDirs) {
        if (!other.isEmpty() && Canonical(other) == canonical)
            return false;
    }
    return true;
}

bool DeleteWorkFiles(const QString &dir, const QStringList &protectedDirs)
{
    if (!UsableWorkDir(dir, protectedDirs))
        return false;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Only regular files that are directly inside; a link is left as it
        // is, so nothing outside the work directory can be reached through it.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        QFile::remove(entry.filePath());
    }
    return true;
}

// What one run has found and written so far.
struct Sicherung::Lauf {
    QString aktdvdid;  // the current disc set, from AR.Para
    QDate runDate;
    QTime runTime;
    QString weekday;
    QString dvdId;
    qint64 dvdLast = 0;     // last document on the disc before this run
    qint64 lastBacked = 0;  // last new document of this run; 0 when none
    bool haveImages = false;
    QList<DirtyEntry> dirtyRead;  // every entry of the day's change list the query gave
    QList<qint64> changed;    // the changed documents written, in order
    QString zipName;
    QString dokverzDat;
};

Sicherung::Sicherung(Factory &archiv, RunState &state, SicherungUi ui, Clock now)
    : archiv_(archiv), state_(state), ui_(std::move(ui)), now_(std::move(now))
{
}

QString Sicherung::ZipName(const QDateTime &at)
{
    return QStringLiteral("ar_") + at.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".zip");
}

QStringList Sicherung::ProtectedDirs() const
{
    return {state_.logpath, state_.dvdpath};
}

QString Sicherung::BildDatei(qint64 id, const QString &workDir)
{
    const QString idText = QString::number(id);
    auto dokument = OpenById<ArDokument>(archiv_, idText);
    ui_.Meldung(T(Text::DokumentId) + idText + T(Text::Bildinformation));
    const QString key = dokument->belart + dokument->belnr;
    const QString type = dokument->GetDoktyp(idText);
    if (!type.isEmpty()) {
        if (!PlainFileType(type)) {
            // The type becomes part of a path; anything but a plain extension
            // could name a file outside the work directory.
            ui_.Meldung(T(Text::DokumentId) + idText + T(Text::DateitypUngueltig) + type.left(40));
        } else {
            const QString path =
                Join(workDir, QStringLiteral("id%1.%2").arg(id, 8, 10, QLatin1Char('0')).arg(type));
            dokument->dok().FileWrite(path);
            if (!imageFiles_.contains(path))
                imageFiles_ << path;
        }
    }
    dokument.Close();
    return key;
}

void Sicherung::CloseFiles()
{
    idDat_.reset();
}

void Sicherung::LoescheArbeitsdateien()
{
    ui_.Meldung(T(Text::TempLoeschen));
    // Before AR.Para was read the work directory is not known: nothing is deleted.
    if (workDirKnown_ && !DeleteWorkFiles(workDir_, ProtectedDirs()))
        ui_.Meldung(T(Text::ArbeitsverzeichnisNichtGeleert) + workDir_);
}

void Sicherung::PruefeAbbruch() const
{
    if (ui_.Abbrechen && ui_.Abbrechen())
        throw DbError(T(kSourceDatei), T(Text::SicherungAbgebrochen));
}

void Sicherung::Fehlerpfad(const QString &source, const QString &description)
{
    // The source alone ("tolvane") tells the operator nothing: the
    // description names the cause and the path.
    ui_.Fehler(source + QStringLiteral(": ") + description);
    CloseFiles();
    LoescheArbeitsdateien();
    ui_.Meldung(T(Text::SicherungBeendet));
}

const char *Sicherung::DiscRefusal(const QString &dvdId, const QString &aktdvdid, const QString &weekday)
{
    if (dvdId.isEmpty())
        return Text::DvdNichtIdentifizierbar;
    if (dvdId.left(6) != aktdvdid)
        return Text::FalscheDvd;
    if (dvdId.mid(6, 2) != weekday)
        return Text::FalscherWochentag;
    return nullptr;
}

Sicherung::Ergebnis Sicherung::Run()
{
    if (running_)
        return Ergebnis::Laeuft;
    running_ = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{running_};

    workDir_.clear();
    workDirKnown_ = false;
    imageFiles_.clear();
    CloseFiles();
    try {
        return Ablauf();
    } catch (const DirectoryFailure &) {
        CloseFiles();
        throw;
    } catch (const DbError &error) {
        Fehlerpfad(error.source(), error.description());
    } catch (const std::exception &error) {
        // Raised by no component of the run's own (memory, Qt): named as
        // the program.
        Fehlerpfad(T(kSourceDatei), QString::fromUtf8(error.what()));
    }
    return Ergebnis::Fehler;
}

// The run's steps. Nothing is recorded (directory file, backup information,
// identity file, change list) before the day zip is complete on the disc
// under its own name, so a run that fails or is killed leaves no record of
// a zip that is not there; the next run starts again from the disc's
// identity file.
Sicherung::Ergebnis Sicherung::Ablauf()
{
    ui_.ListeLeeren();
    Lauf lauf = Beginne();
    if (Abgewiesen(lauf))
        return Ergebnis::Abgewiesen;
    ui_.Meldung(T(Text::SicherungStarten));
    RemovePartFiles(state_.dvdpath);
    SchreibeBilder(lauf);
    SchreibeGeaenderte(lauf);
    if (lauf.haveImages)
        SichereBilder(lauf);
    else
        OhneBilder(lauf);
    Abschluss(lauf);
    return Ergebnis::Beendet;
}

// The parameters in AR.Para, the run's moment and the disc's identity, of
// which whatever cannot be read stays empty.
Sicherung::Lauf Sicherung::Beginne()
{
    auto para = OpenById<ArPara>(archiv_, QStringLiteral("1"));
    Lauf lauf;
    lauf.aktdvdid = para->aktdvdid;
    state_.dvdpath = para->dvdpath;
    workDir_ = para->Temppath;
    workDirKnown_ = true;
    para.Close();
    const QDateTime runStart = now_();
    lauf.runDate = runStart.date();
    lauf.runTime = runStart.time();
    lauf.weekday = WeekdayCode(lauf.runDate);
    lauf.dokverzDat = Join(state_.logpath, QStringLiteral("dokverz.dat"));
    const DvdIdentity identity = ReadDvdIdentity(DvdIdentityPath(state_.dvdpath));
    lauf.dvdId = identity.dvdId;
    lauf.dvdLast = identity.lastId;
    return lauf;
}

// Whether the run is refused before anything is written: a disc of another
// set or weekday, or a work directory that is also another folder (the run
// empties it at the end), or none at all. Says why.
bool Sicherung::Abgewiesen(const Lauf &lauf)
{
    if (const char *refusal = DiscRefusal(lauf.dvdId, lauf.aktdvdid, lauf.weekday)) {
        ui_.Fehler(T(refusal));
        return true;
    }
    if (!UsableWorkDir(workDir_, ProtectedDirs())) {
        ui_.Fehler(T(Text::ArbeitsverzeichnisUngeeignet) + workDir_);
        return true;
    }
    return false;
}

// The day zip onto the disc, then the records of what is on it: the backup
// information and the directory file, the disc's identity file, the change
// list and the disc record, and the directory zip.
void Sicherung::SichereBilder(Lauf &lauf)
{
    TagesdateiAufDisc(lauf);
    if (!Verzeichnen(lauf))
        return;
    ui_.Meldung(T(Text::NeueDvdId));
    if (lauf.lastBacked > 0 && !WriteDvdIdentity(DvdIdentityPath(state_.dvdpath), lauf.dvdId, lauf.lastBacked))
        throw DbError(T(kSourceDatei), QStringLiteral("%1: cannot be written").arg(DvdIdentityPath(state_.dvdpath)));
    ui_.Meldung(T(Text::TagesaenderungRuecksetzen));
    ClassObjectOf<ArDirtyClass>(archiv_)->KillDay(lauf.weekday, lauf.dirtyRead);
    ClassObjectOf<ArDvdClass>(archiv_)->SetLastbackup(lauf.dvdId);
    VerzeichnisAufDisc(lauf);
}

// Nothing new and nothing changed: no zip. A directory zip that an earlier
// run could not put on the disc is made now, so the disc does not stay
// without one.
void Sicherung::OhneBilder(const Lauf &lauf)
{
    ui_.Meldung(T(Text::KeineBilddaten));
    AppendDirectoryLines(lauf, {});
    if (!QFileInfo::exists(Join(state_.dvdpath, QStringLiteral("dokverz.zip"))) &&
        QFileInfo(lauf.dokverzDat).size() > 0)
        VerzeichnisAufDisc(lauf);
}

// New documents since the last one on the disc, into the work directory.
void Sicherung::SchreibeBilder(Lauf &lauf)
{
    auto dokumente = ClassObjectOf<ArDokumenteClass>(archiv_);
    const qint64 lastid = dokumente->lastid();
    idDat_ = std::make_unique<QFile>(Join(workDir_, QStringLiteral("id.dat")));
    if (!idDat_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(T(kSourceDatei), QStringLiteral("%1: %2").arg(idDat_->fileName(), idDat_->errorString()));
    WriteLine(*idDat_, {lauf.runDate});
    WriteLine(*idDat_, {lauf.runTime});
    // The range dvdLast + 1 .. lastid is recorded whole; an identifier in it
    // without a document has nothing to back up, and is not an error that
    // would stop every backup from then on.
    if (lastid > lauf.dvdLast) {
        lauf.lastBacked = lastid;
        lauf.haveImages = true;
    }
    for (const qint64 id : dokumente->DocumentIds(lauf.dvdLast + 1, lastid)) {
        PruefeAbbruch();
        const QString key = BildDatei(id, workDir_);
        WriteLine(*idDat_, {id, key});
    }
}

// Documents changed on this weekday that are not among the new ones. A
// database failure while the change list is read, or while one of its
// documents is written, ends the program.
void Sicherung::SchreibeGeaenderte(Lauf &lauf)
{
    lauf.dirtyRead = EndsProgram([&] { return LeseAenderungsliste(lauf.weekday); });
    for (const DirtyEntry &entry : lauf.dirtyRead) {
        if (entry.id <= lauf.lastBacked && entry.id >= lauf.dvdLast + 1)
            continue;  // among the new documents, written already
        PruefeAbbruch();
        lauf.haveImages = true;
        const QString key = EndsProgram([&] { return BildDatei(entry.id, workDir_); });
        lauf.changed << entry.id;
        WriteLine(*idDat_, {entry.id, key});
    }
    CloseFile(idDat_);
}

// Every entry of that weekday's change list, as the query "Dirty" gives it.
QList<DirtyEntry> Sicherung::LeseAenderungsliste(const QString &weekday)
{
    auto dirty = archiv_.openQuery(QString::fromLatin1(ArDirtyClass::ClassName),
                                   QString::fromLatin1(ArDirtyClass::QueryDirty));
    dirty->execute({weekday});
    QList<DirtyEntry> entries;
    while (dirty->next())
        entries << DirtyEntry{dirty->column(1).toLongLong(), dirty->column(2).toLongLong()};
    dirty->close();
    return entries;
}

// The day zip, made in the work directory, goes onto the disc under a
// temporary name and gets its own name once it is complete there.
void Sicherung::TagesdateiAufDisc(Lauf &lauf)
{
    ui_.Meldung(T(Text::DateienKomprimieren));
    lauf.zipName = ZipName(now_());
    const QString dokZip = Join(workDir_, QStringLiteral("dok.zip"));
    QStringList files = imageFiles_;
    files << Join(workDir_, QStringLiteral("id.dat"));
    QString error;
    const auto progress = [this](const QString &name) {
        ui_.Fortschritt(T(Text::DateienKomprimieren) + QLatin1Char(' ') + name);
    };
    if (!ZipFiles(dokZip, files, progress, &error))
        throw DbError(T(kSourceZip), error);
    PruefeAbbruch();
    const QString target = Join(state_.dvdpath, lauf.zipName);
    ui_.Meldung(T(Text::Tagesdatei) + target + T(Text::AufDvdSchreiben));
    // An existing file of that name is an earlier backup: never replaced.
    if (!PutFileDurably(dokZip, target, Replace::Never, true, &error))
        throw DbError(T(kSourceDatei), error);
    QFile::remove(dokZip);
}

// The records of what is now on the disc: the backup information and the
// directory file's lines. Gives false when the backup information was
// refused (the run then ends as completed, as before the zips were made).
bool Sicherung::Verzeichnen(Lauf &lauf)
{
    auto dokumente = ClassObjectOf<ArDokumenteClass>(archiv_);
    if (lauf.lastBacked > 0) {
        ui_.Meldung(T(Text::BackupInfoErstellen));
        if (dokumente->SetBackupInfo(lauf.dvdId, lauf.dvdLast + 1, lauf.lastBacked).isEmpty()) {
            ui_.Fehler(T(Text::BackupInfoFehler));
            return false;
        }
    }
    QList<QVariantList> lines;
    if (lauf.lastBacked > 0)
        lines << QVariantList{lauf.dvdLast + 1, lauf.lastBacked, lauf.zipName};
    for (const qint64 id : lauf.changed)
        lines << QVariantList{id, id, lauf.zipName};
    AppendDirectoryLines(lauf, lines);
    for (const qint64 id : lauf.changed)
        dokumente->SetBackupInfo(lauf.dvdId, id, id);
    return true;
}

// Appends the run's lines to the directory file (after keeping its former
// state as dokverz.bak). A line of a range that a killed run of the same day
// already recorded, for a zip that is on the disc, is not written again:
// that zip holds the same documents. A failure ends the program.
void Sicherung::AppendDirectoryLines(const Lauf &lauf, const QList<QVariantList> &lines)
{
    CopyReplacing(lauf.dokverzDat, Join(state_.logpath, QStringLiteral("dokverz.bak")));
    QList<Bereich> recorded;
    QFile existing(lauf.dokverzDat);
    const QString dayPrefix = ZipName(QDateTime(lauf.runDate, QTime(0, 0))).left(12);  // "ar_yyyymmdd_"
    if (existing.open(QIODevice::ReadOnly)) {
        while (!existing.atEnd()) {
            const QStringList fields = RecordFields(existing.readLine());
            const QString zip = fields.value(2);
            if (zip.startsWith(dayPrefix) && PlainFileName(zip) && QFileInfo::exists(Join(state_.dvdpath, zip)))
                recorded << Bereich{fields.value(0), fields.value(1)};
        }
    }
    QByteArray bytes;
    for (const QVariantList &line : lines) {
        if (!recorded.contains(Bereich{line.value(0).toString(), line.value(1).toString()}))
            bytes += RecordLine(line);
    }
    QString error;
    if (!AppendDurably(lauf.dokverzDat, bytes, &error))
        throw DirectoryFailure(T(kSourceDatei), error);
}

// The directory file, zipped, onto the disc; the disc's previous one is kept
// as dokverz.bak. When the new one cannot be put there the old one is
// removed (dokverz.bak still holds it), so the next run sees that the disc
// has none and makes it.
void Sicherung::VerzeichnisAufDisc(const Lauf &lauf)
{
    ui_.Meldung(T(Text::VerzeichnisZippen));
    const QString workZip = Join(workDir_, QStringLiteral("dokverz.zip"));
    const QString discZip = Join(state_.dvdpath, QStringLiteral("dokverz.zip"));
    QString error;
    // No progress here: the line above says what is being zipped.
    if (!ZipFiles(workZip, {lauf.dokverzDat}, {}, &error))
        throw DbError(T(kSourceZip), error);
    QString ignored;
    if (QFileInfo::exists(discZip))
        PutFileDurably(discZip, Join(state_.dvdpath, QStringLiteral("dokverz.bak")), Replace::Always, false, &ignored);
    if (!PutFileDurably(workZip, discZip, Replace::Always, false, &error)) {
        QFile::remove(discZip);
        throw DbError(T(kSourceDatei), error);
    }
}

// The run's date is the backup's date, also when the run goes past
// midnight, so the next day's backup is not skipped.
void Sicherung::Abschluss(const Lauf &lauf)
{
    auto done = OpenById<ArPara>(archiv_, QStringLiteral("1"));
    done->lastbackup = lauf.runDate;
    state_.lastbackup = lauf.runDate;
    done->sys_Save();
    done.Close();
    CloseFiles();
    LoescheArbeitsdateien();
    ui_.Meldung(T(Text::SicherungBeendet));
}
