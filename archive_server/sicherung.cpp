#include "sicherung.h"
#include "texts.h"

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
        throw SicherungError(T(kSourceDatei),
                             QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void CloseFile(std::unique_ptr<QFile> &file)
{
    if (!file)
        return;
    const bool flushed = file->flush();
    const QString name = file->fileName(), why = file->errorString();
    file.reset();
    if (!flushed)
        throw SicherungError(T(kSourceDatei), QStringLiteral("cannot write %1: %2").arg(name, why));
}

QString Canonical(const QString &dir)
{
    return QFileInfo(dir).canonicalFilePath();
}

}  // namespace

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

Sicherung::Sicherung(Factory &archiv, RunState &state, UserMessages &messages, SicherungUi ui, Clock now)
    : archiv_(archiv), state_(state), messages_(messages), ui_(std::move(ui)), now_(std::move(now))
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
    ui_.Ereignisse();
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
    dokument->sys_Close();
    return key;
}

void Sicherung::CloseFiles()
{
    idDat_.reset();
    dokverz_.reset();
}

void Sicherung::LoescheArbeitsdateien()
{
    ui_.Meldung(T(Text::TempLoeschen));
    // Before AR.Para was read the work directory is not known: nothing is deleted.
    if (workDirKnown_ && !DeleteWorkFiles(workDir_, ProtectedDirs()))
        ui_.Meldung(T(Text::ArbeitsverzeichnisNichtGeleert) + workDir_);
}

void Sicherung::Fehlerpfad(const std::exception &error)
{
    QString source = T(kSourceDatei);
    if (const auto *dbError = dynamic_cast<const DbError *>(&error))
        source = dbError->source();
    else if (const auto *own = dynamic_cast<const SicherungError *>(&error))
        source = own->source();
    messages_.Show(source, MessageIcon::Critical, T(Text::ErrorTitle));
    CloseFiles();
    LoescheArbeitsdateien();
    ui_.Meldung(T(Text::SicherungBeendet));
    ui_.Bedienung(true);
}

void Sicherung::Run()
{
    if (running_)
        return;
    running_ = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{running_};

    workDir_.clear();
    workDirKnown_ = false;
    imageFiles_.clear();
    CloseFiles();
    bool endsProgram = false;  // steps whose errors end the program
    try {
        // 1. Parameters and the run's date and time.
        ui_.ListeLeeren();
        auto para = OpenById<ArPara>(archiv_, QStringLiteral("1"));
        const QString aktdvdid = para->aktdvdid;
        state_.dvdpath = para->dvdpath;
        workDir_ = para->Temppath;
        workDirKnown_ = true;
        para->sys_Close();
        const QDateTime runStart = now_();
        const QDate runDate = runStart.date();
        const QString weekday = WeekdayCode(runDate);

        // 2. The disc's identity; whatever cannot be read stays empty.
        const DvdIdentity identity = ReadDvdIdentity(DvdIdentityPath(state_.dvdpath));
        const QString dvdId = identity.dvdId;
        const qint64 dvdLast = identity.lastId;

        // 3. The disc checks, and the work directory the run will empty.
        const char *refusal = nullptr;
        if (dvdId.isEmpty())
            refusal = Text::DvdNichtIdentifizierbar;
        else if (dvdId.left(6) != aktdvdid)
            refusal = Text::FalscheDvd;
        else if (dvdId.mid(6, 2) != weekday)
            refusal = Text::FalscherWochentag;
        if (refusal) {
            messages_.Show(T(refusal), MessageIcon::Critical);
            return;
        }
        // The run writes into the work directory and empties it at the end:
        // one that is also another folder, or none at all, is refused before
        // anything is written.
        if (!UsableWorkDir(workDir_, ProtectedDirs())) {
            messages_.Show(T(Text::ArbeitsverzeichnisUngeeignet) + workDir_, MessageIcon::Critical);
            return;
        }

        // 4.
        ui_.Bedienung(false);
        ui_.Ereignisse();
        ui_.Meldung(T(Text::SicherungStarten));

        // 5.
        auto dokumente = ClassObjectOf<ArDokumenteClass>(archiv_);
        const qint64 lastid = dokumente->lastid();
        qint64 lastBacked = 0;
        bool haveImages = false;
        idDat_ = std::make_unique<QFile>(Join(workDir_, QStringLiteral("id.dat")));
        if (!idDat_->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw SicherungError(T(kSourceDatei), QStringLiteral("cannot create %1: %2")
                                                      .arg(idDat_->fileName(), idDat_->errorString()));
        WriteLine(*idDat_, {runDate});
        WriteLine(*idDat_, {runStart.time()});

        // 6. New documents since the last one on the disc.
        for (qint64 id = dvdLast + 1; id <= lastid; ++id) {
            lastBacked = id;
            haveImages = true;
            const QString key = BildDatei(id, workDir_);
            WriteLine(*idDat_, {id, key});
        }

        // 7.
        bool backupInfoFailed = false;
        if (haveImages) {
            ui_.Meldung(T(Text::BackupInfoErstellen));
            if (dokumente->SetBackupInfo(dvdId, dvdLast + 1, lastBacked).isEmpty()) {
                messages_.Show(T(Text::BackupInfoFehler), MessageIcon::Critical);
                backupInfoFailed = true;
            }
        }

        if (!backupInfoFailed) {
            // 8. The directory file.
            endsProgram = true;
            const QString zipName = ZipName(now_());
            const QString dokverzDat = Join(state_.logpath, QStringLiteral("dokverz.dat"));
            CopyReplacing(dokverzDat, Join(state_.logpath, QStringLiteral("dokverz.bak")));
            dokverz_ = std::make_unique<QFile>(dokverzDat);
            if (!dokverz_->open(QIODevice::WriteOnly | QIODevice::Append))
                throw SicherungError(T(kSourceDatei), QStringLiteral("cannot open %1: %2")
                                                          .arg(dokverzDat, dokverz_->errorString()));
            bool directoryChanged = false;
            if (lastBacked > 0) {
                WriteLine(*dokverz_, {dvdLast + 1, lastBacked, zipName});
                directoryChanged = true;
            }

            // 9. Documents changed on this weekday that are not among the new ones.
            auto dirty = archiv_.openQuery(QString::fromLatin1(ArDirtyClass::ClassName),
                                           QString::fromLatin1(ArDirtyClass::QueryDirty));
            dirty->execute({weekday});
            while (dirty->next()) {
                const qint64 id = dirty->column(1).toLongLong();
                if (id > lastBacked || id < dvdLast + 1) {
                    haveImages = true;
                    directoryChanged = true;
                    const QString key = BildDatei(id, workDir_);
                    dokumente->SetBackupInfo(dvdId, id, id);
                    WriteLine(*idDat_, {id, key});
                    WriteLine(*dokverz_, {id, id, zipName});
                }
            }
            dirty->close();
            CloseFile(idDat_);
            CloseFile(dokverz_);
            endsProgram = false;

            // 10. The directory file, zipped, onto the disc.
            if (directoryChanged) {
                ui_.Meldung(T(Text::VerzeichnisZippen));
                ui_.Ereignisse();
                CopyReplacing(Join(state_.dvdpath, QStringLiteral("dokverz.zip")),
                              Join(state_.dvdpath, QStringLiteral("dokverz.bak")));
                QFile::remove(Join(state_.dvdpath, QStringLiteral("dokverz.zip")));
                const QString workZip = Join(workDir_, QStringLiteral("dokverz.zip"));
                QString zipError;
                // No progress here: the line above says what is being zipped.
                if (!ZipFiles(workZip, {dokverzDat}, {}, &zipError))
                    throw SicherungError(T(kSourceZip), zipError);
                if (!QFile::copy(workZip, Join(state_.dvdpath, QStringLiteral("dokverz.zip"))))
                    throw SicherungError(T(kSourceDatei), QStringLiteral("cannot copy %1 to the disc").arg(workZip));
            }

            if (haveImages) {
                // 11. The day zip onto the disc.
                ui_.Meldung(T(Text::DateienKomprimieren));
                ui_.Ereignisse();
                const QString dokZip = Join(workDir_, QStringLiteral("dok.zip"));
                QStringList files = imageFiles_;
                files << Join(workDir_, QStringLiteral("id.dat"));
                QString zipError;
                const auto progress = [this](const QString &name) {
                    ui_.Fortschritt(T(Text::DateienKomprimieren) + QLatin1Char(' ') + name);
                };
                if (!ZipFiles(dokZip, files, progress, &zipError))
                    throw SicherungError(T(kSourceZip), zipError);
                const QString target = Join(state_.dvdpath, zipName);
                ui_.Meldung(T(Text::Tagesdatei) + target + T(Text::AufDvdSchreiben));
                // An existing file of that name is an earlier backup: never replaced.
                if (!QFile::copy(dokZip, target))
                    throw SicherungError(T(kSourceDatei), QStringLiteral("cannot copy %1 to %2").arg(dokZip, target));
                if (!QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther))
                    throw SicherungError(T(kSourceDatei), QStringLiteral("cannot make %1 read-only").arg(target));
                QFile::remove(dokZip);
                ui_.Meldung(T(Text::NeueDvdId));
                if (lastBacked > 0 &&
                    !WriteDvdIdentity(DvdIdentityPath(state_.dvdpath), dvdId, lastBacked))
                    throw SicherungError(T(kSourceDatei), QStringLiteral("cannot write %1")
                                                              .arg(DvdIdentityPath(state_.dvdpath)));
                ui_.Meldung(T(Text::TagesaenderungRuecksetzen));
                ui_.Ereignisse();
                ClassObjectOf<ArDirtyClass>(archiv_)->KillDay(weekday);
                ClassObjectOf<ArDvdClass>(archiv_)->SetLastbackup(dvdId);
            } else {
                // 12.
                ui_.Meldung(T(Text::KeineBilddaten));
            }
        }

        // 13. The run's date is the backup's date, also when the run goes past
        // midnight, so the next day's backup is not skipped.
        auto done = OpenById<ArPara>(archiv_, QStringLiteral("1"));
        done->lastbackup = runDate;
        state_.lastbackup = runDate;
        done->sys_Save();
        done->sys_Close();
        CloseFiles();
        LoescheArbeitsdateien();
        ui_.Meldung(T(Text::SicherungBeendet));
        ui_.Bedienung(true);
    } catch (const std::exception &error) {
        if (endsProgram) {
            CloseFiles();
            throw;
        }
        Fehlerpfad(error);
    }
}
