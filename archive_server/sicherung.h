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
#include <stdexcept>

namespace Text {
inline constexpr const char *DvdNichtIdentifizierbar = "DvD nicht identifizierbar";
inline constexpr const char *FalscheDvd = "Falsche DvD eingelegt";
inline constexpr const char *FalscherWochentag = "DvD für falschen Wochentag eingelegt";
inline constexpr const char *ArbeitsverzeichnisUngeeignet = "Arbeitsverzeichnis für die Sicherung nicht verwendbar: ";
inline constexpr const char *SicherungStarten = "Sicherungsvorgang starten";
// The menu's backup, refused while another server sharing the archive backs it up.
inline constexpr const char *SicherungAndererServer = "Sicherung läuft auf einem anderen Server";
inline constexpr const char *BackupInfoErstellen = "BackupInformation erstellen";
inline constexpr const char *BackupInfoFehler = "Fehler beim setzen der BackupInforamtion";
inline constexpr const char *VerzeichnisZippen = "Verzeichnisdatei Zippen und auf DVD schreiben";
inline constexpr const char *DateienKomprimieren = "Dateien komprimieren";
inline constexpr const char *Tagesdatei = "Tagesdatei ";
inline constexpr const char *AufDvdSchreiben = " auf DVD schreiben";
inline constexpr const char *NeueDvdId = "Neue DVD-Id erstellen";
inline constexpr const char *TagesaenderungRuecksetzen = "Tagesänderungsdatei rücksetzen";
inline constexpr const char *KeineBilddaten = "Keine Bilddaten zum Sichern vorhanden";
inline constexpr const char *TempLoeschen = "Temporäre Dateien löschen";
inline constexpr const char *SicherungBeendet = "Sicherungsvorgang beendet";
inline constexpr const char *DokumentId = "Dokument ID=";
inline constexpr const char *Bildinformation = " Bildinformation verarbeiten";
inline constexpr const char *DateitypUngueltig = " Dateityp nicht verwendbar, Bild nicht gesichert: ";
inline constexpr const char *ArbeitsverzeichnisNichtGeleert = "Arbeitsverzeichnis nicht geleert: ";
inline constexpr const char *ErrorTitle = "Error";
}  // namespace Text

// What the run does to the main window.
struct SicherungUi {
    std::function<void(const QString &)> Meldung;       // a new line at the top of the activity list
    std::function<void(const QString &)> Fortschritt;   // rewrites the compression progress line
    std::function<void()> ListeLeeren;                  // clears the activity list
    std::function<void(bool)> Bedienung;                // enables or disables Timer1, "Backup" and "Beenden"
    std::function<void()> Ereignisse;                   // lets pending window events be processed
};

// A failure of the backup's own file or zip work. source() names the
// component, as the error message shows it.
class SicherungError : public std::runtime_error {
public:
    SicherungError(const QString &source, const QString &description)
        : std::runtime_error(description.toStdString()), source_(source)
    {
    }
    QString source() const { return source_; }

private:
    QString source_;
};

class Sicherung {
public:
    using Clock = std::function<QDateTime()>;

    Sicherung(Factory &archiv, RunState &state, UserMessages &messages, SicherungUi ui,
              Clock now = [] { return QDateTime::currentDateTime(); });

    // The backup run. A refused or completed run returns normally; an error
    // while the directory file is written or the change list is read (which
    // ends the program) is thrown on, every other error takes the error path.
    // A call while a run is going on (from an event processed during it)
    // returns at once.
    void Run();

    // Writes one document's image file into the work directory and gives its
    // key text (belart followed by belnr).
    QString BildDatei(qint64 id, const QString &workDir);

    bool running() const { return running_; }

    // Zip file name of a run at that moment: ar_yyyymmdd_hhmmss.zip.
    static QString ZipName(const QDateTime &at);

private:
    void Fehlerpfad(const std::exception &error);
    void CloseFiles();
    void LoescheArbeitsdateien();
    QStringList ProtectedDirs() const;

    Factory &archiv_;
    RunState &state_;
    UserMessages &messages_;
    SicherungUi ui_;
    Clock now_;
    bool running_ = false;

    QString workDir_;
    bool workDirKnown_ = false;     // once AR.Para has been read
    QStringList imageFiles_;        // image files this run wrote, in order
    std::unique_ptr<QFile> idDat_;
    std::unique_ptr<QFile> dokverz_;
};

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
