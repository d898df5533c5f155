// The daily backup onto the rewritable disc: the run Sicherung, which checks
// the disc, writes the day's image files into the work directory, packs them
// into one zip file on the disc, keeps the directory file of which document
// went into which zip file, records the backup in the archive and cleans up.
// No widgets here: the run reaches the main window through SicherungUi.
#pragma once

#include "archiv_server.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the run does to the main window. The run may go on in a worker
// thread: each of these is then delivered to the window's thread.
struct SicherungUi {
    std::function<void(const QString &)> Meldung;       // a new line at the top of the activity list
    std::function<void(const QString &)> Fortschritt;   // rewrites the compression progress line
    std::function<void()> ListeLeeren;                  // clears the activity list
    // A refusal or failure of the run, for the activity list and the log;
    // never a box that waits for someone.
    std::function<void(const QString &)> Fehler;
    // True when the run is to stop (the program is ending). Asked between
    // the steps that come before anything is recorded.
    std::function<bool()> Abbrechen;
};

// A failure while the directory file is written or the change list is read:
// it ends the program. Every other failure of the run, of the database or of
// its own file and zip work, is a DbError naming its source, and takes the
// error path.
class DirectoryFailure : public DbError {
public:
    using DbError::DbError;
};

class Sicherung {
public:
    using Clock = std::function<QDateTime()>;

    enum class Ergebnis {
        Abgewiesen,  // refused by the disc or work-directory checks; nothing changed
        Beendet,     // completed: the last-backup date is today
        Fehler,      // the error path: nothing recorded for a zip that is not on the disc
        Laeuft,      // a run was going on already; this call did nothing
    };

    Sicherung(Factory &archiv, RunState &state, SicherungUi ui,
              Clock now = [] { return QDateTime::currentDateTime(); });

    // The backup run. An error while the directory file is written or the
    // change list is read (which ends the program) is thrown on; every other
    // error takes the error path. A call while a run is going on returns at
    // once.
    Ergebnis Run();

    // Writes one document's image file into the work directory and gives its
    // key text (belart followed by belnr).
    QString BildDatei(qint64 id, const QString &workDir);

    bool running() const { return running_; }

    // Zip file name of a run at that moment: ar_yyyymmdd_hhmmss.zip.
    static QString ZipName(const QDateTime &at);

private:
    struct Lauf;
    Ergebnis Ablauf();
    Lauf Beginne();
    bool Abgewiesen(const Lauf &lauf);
    void SichereBilder(Lauf &lauf);
    void OhneBilder(const Lauf &lauf);
    static const char *DiscRefusal(const QString &dvdId, const QString &aktdvdid, const QString &weekday);
    void SchreibeBilder(Lauf &lauf);
    void SchreibeGeaenderte(Lauf &lauf);
    QList<DirtyEntry> LeseAenderungsliste(const QString &weekday);
    void TagesdateiAufDisc(Lauf &lauf);
    bool Verzeichnen(Lauf &lauf);
    void VerzeichnisAufDisc(const Lauf &lauf);
    void Abschluss(const Lauf &lauf);
    void AppendDirectoryLines(const Lauf &lauf, const QList<QVariantList> &lines);
    void PruefeAbbruch() const;
    void Fehlerpfad(const QString &source, const QString &description);
    void CloseFiles();
    void LoescheArbeitsdateien();
    QStringList ProtectedDirs() const;

    Factory &archiv_;
    RunState &state_;
    SicherungUi ui_;
    Clock now_;
    bool running_ = false;

    QString workDir_;
    bool workDirKnown_ = false;     // once AR.Para has been read
    QStringList imageFiles_;        // image files this run wrote, in order
    std::unique_ptr<QFile> idDat_;
};

// The archive's backup turn (ArParaClass), held from construction to
// destruction when it could be taken: of several servers sharing an archive,
// one backs it up at a time.
class BackupTurn {
public:
    explicit BackupTurn(Factory &archiv);
    ~BackupTurn();
    BackupTurn(const BackupTurn &) = delete;
    BackupTurn &operator=(const BackupTurn &) = delete;
    bool taken() const { return taken_; }

private:
    std::unique_ptr<ArParaClass> para_;
    bool taken_ = false;
};

// Whether today's backup was made already, by another server sharing the
// archive: reads the last-backup date of AR.Para "1" into state.
bool BackupMadeToday(Factory &archiv, RunState &state, const QDate &today);

// A file type the archive gives may become part of a file name only when it
// is a plain extension: 1 to 8 ASCII letters and digits.
bool PlainFileType(const QString &type);

// Whether a directory may be the backup's work directory, which it empties:
// an existing absolute directory that is neither the root, nor the home
// directory, nor (after links are resolved) one of the protected directories.
bool UsableWorkDir(const QString &dir, const QStringList &protectedDirs);

// Deletes the plain files directly inside dir: no sub-directories, no links
// (neither followed nor removed). Deletes nothing and gives false when the
// directory is not usable (above); single files that cannot be deleted are
// left and the rest go on.
bool DeleteWorkFiles(const QString &dir, const QStringList &protectedDirs);
