// Every text the archive server shows or logs, exactly as the user sees it,
// in German as written here; grouped by the window or the work that shows
// it. The source is UTF-8 and T() is the one conversion.
#pragma once

#include <QString>

inline QString T(const char *text)
{
    return QString::fromUtf8(text);
}

namespace Text {
// The program and its connections
inline constexpr const char *Title = "Zurevererodi";
inline constexpr const char *WwsNichtErreichbar = "WWS-Server nicht erreichbar";
inline constexpr const char *ArchivNichtErreichbar = "Archiv-Server nicht erreichbar";

// The main window
inline constexpr const char *HauptCaption = "Ferrow Rivavuvirave Verbindungsserver";
inline constexpr const char *Aktiv = "Verbindung Aktiv";
inline constexpr const char *DvdErstellen = "DVD-Erstellen";
inline constexpr const char *ListSpalte = "Aktion";
inline constexpr const char *Anzahl = "Wartende Belege: %1   davon fehlgeschlagen: %2";
inline constexpr const char *MenuArchiv = "Archiv";
inline constexpr const char *MenuBackup = "Backup";
inline constexpr const char *MenuBeenden = "Beenden";
inline constexpr const char *MenuEinstellungen = "Einstellungen";
inline constexpr const char *MenuServer = "Server";
inline constexpr const char *MenuAllgemein = "Allgemein";
inline constexpr const char *MenuDvdVerwaltung = "DvD-Verwaltung";

// The settings windows
inline constexpr const char *ServerCaption = "Zurevererodi Einstellungen Server";
inline constexpr const char *WwsServerIp = "WWS-Server      IP.-Nr.:";
inline constexpr const char *ArchivServerIp = "Archiv-Server      IP.-Nr.:";
inline constexpr const char *Port = "Port:";
inline constexpr const char *Speichern = "Speichern";
inline constexpr const char *Schliessen = "Schliessen";

inline constexpr const char *AllgCaption = "Zurevererodi Einstellungen allgemein";
inline constexpr const char *PathLog = "Path Logdateien:";
inline constexpr const char *PathDvd = "Path DVD-LW:";
inline constexpr const char *PathTemp = "Path temp.Dateien:";
inline constexpr const char *ZeitBackup = "Zeit Backup:";
inline constexpr const char *LetzterBackup = "letzter Backup:";
inline constexpr const char *Logoff = "Logoff von-bis,von-bis:";
inline constexpr const char *AktuelleDvdId = "Aktuelle DVD-Id.:";

// The disc window
inline constexpr const char *DvdCaption = "Zurevererodi DvD-Verwaltung";
inline constexpr const char *SpalteNr = "Nr";
inline constexpr const char *SpalteDvdId = "DvD-Id";
inline constexpr const char *SpalteErzeugt = "Erzeugt";
inline constexpr const char *SpalteLetzterBackup = "letzter Backup";
inline constexpr const char *DvdTesten = "DvD Testen";
inline constexpr const char *DvdInitialisieren = "DvD Initialisieren";
inline constexpr const char *DvdLoeschen = "DvD Löschen";
inline constexpr const char *DvdIdPrompt = "DvD-Id im Format JJJJNRWT .:";
inline constexpr const char *DvdAnlegen = "DvD Anlegen";
inline constexpr const char *DvdIdLaenge = "DvD-Id hat falsche Länge";
inline constexpr const char *DvdIdWochentag = "Wochentag in DvD-Id falsch";
inline constexpr const char *DvdIdJahr = "Jahr in DvD-Id falsch";
inline constexpr const char *DvdBereitsInitialisiert = "DvD im Laufwerk ist bereits initialisiert, DvDId = ";
inline constexpr const char *DvdNichtInitialisiert = "DvD konnte nicht initialisiert werden";
inline constexpr const char *DvdNichtInDatenbank = "DvD konnte in Datenbank nicht angelegt werden";
inline constexpr const char *DvdPrefix = "DvD ";
inline constexpr const char *DvdErfolgreich = " erfolgreich initialisiert";
inline constexpr const char *DvdNichtLesbar = "DvD nicht lesbar";
inline constexpr const char *DvdUnbekannt = "unbekannte DvD";
inline constexpr const char *KeineDvdSelektiert = "Keine DvD selektiert";
inline constexpr const char *DvdKannNichtGelesen = "DvD kann nicht gelesen werden";
inline constexpr const char *DvdNichtGeloescht = "DvD konnte nicht gelöscht werden";

// The transfer of a waiting document
inline constexpr const char *ProzessNichtGestartet = "Prozess konnte nicht gestartet werden";
inline constexpr const char *Uebernahme = "Übernahme   ";
inline constexpr const char *KeineDruckdaten = "Keine Druckdaten   ";
inline constexpr const char *BereitsArchiviert = "Bereits archiviert   ";
inline constexpr const char *AusWwsGeloescht = " - aus der WWS-Datenbank gelöscht";
inline constexpr const char *Zeitueberschreitung = "Konverter nach %1 s abgebrochen";
// An activity line for a document whose print data gave no PDF; the reason
// follows the keys.
inline constexpr const char *UmwandlungFehlgeschlagen = "Umwandlung fehlgeschlagen   ";
inline constexpr const char *BleibtImWws = " - Beleg bleibt in der WWS-Datenbank";
inline constexpr const char *FehlerCode = "Konverter endete mit Fehlercode %1";
inline constexpr const char *Abgestuerzt = "Konverter abgestürzt";
inline constexpr const char *KeinePdf = "keine PDF-Datei erzeugt";
inline constexpr const char *PdfLeer = "PDF-Datei leer";
inline constexpr const char *PdfUngueltig = "PDF-Datei ungültig";
inline constexpr const char *NichtLesbar = "%1 kann nicht gelesen werden: %2";
inline constexpr const char *NichtLoeschbar = "%1 kann nicht gelöscht werden: %2";
inline constexpr const char *NichtSchreibbar = "%1 kann nicht geschrieben werden: %2";

// The converter's work directory: the first text, then one of the reasons
inline constexpr const char *Arbeitsverzeichnis = "Arbeitsverzeichnis %1 %2";
inline constexpr const char *NichtAngelegt = "kann nicht angelegt werden: ";
inline constexpr const char *NichtLesbarVerzeichnis = "ist nicht lesbar: ";
inline constexpr const char *SymbolischerLink = "ist ein symbolischer Link";
inline constexpr const char *KeinVerzeichnis = "ist kein Verzeichnis";
inline constexpr const char *AndererBenutzer = "gehört einem anderen Benutzer";
inline constexpr const char *FuerAndereZugaenglich = "ist für andere Benutzer zugänglich";
inline constexpr const char *KeinEigenesVerzeichnis = "erlaubt kein eigenes Arbeitsverzeichnis: ";

// The polling cycle
inline constexpr const char *Datenbankfehler = "Datenbankfehler: ";
inline constexpr const char *VerbindungVerloren = "Verbindung zur Datenbank verloren";
inline constexpr const char *VerbindungWieder = "Verbindung zur Datenbank wiederhergestellt";
inline constexpr const char *Pause = "Übernahmen pausieren %1 s: ";
inline constexpr const char *KonverterFehlt = "Konverter kann nicht gestartet werden";
inline constexpr const char *Abgebrochen = "Übernahme abgebrochen, Beleg bleibt in der WWS-Datenbank";

// The service mode and its log
inline constexpr const char *DatenordnerBelegt =
    "Datenordner %1 wird schon von einem anderen tolvane benutzt (Prozess %2)";
inline constexpr const char *SperreFehlt = "Sperrdatei %1 kann nicht angelegt werden: %2";
inline constexpr const char *DienstGestartet = "Dienst gestartet";
inline constexpr const char *DienstBeendet = "Dienst beendet";
inline constexpr const char *StartFehlgeschlagen = "Start fehlgeschlagen: ";
// Appended to a log line written again within a short while, and to a
// question that nobody can answer without windows.
inline constexpr const char *Wiederholt = " (%1-mal wiederholt)";
inline constexpr const char *OhneFenster = " (ohne Fenster nicht beantwortet)";

// The daily backup
// What the service's log lines of the backup are about, so that a refused
// backup is not read as a fault of the transfers.
inline constexpr const char *SicherungKontext = "Sicherung";
inline constexpr const char *DvdNichtIdentifizierbar = "DvD nicht identifizierbar";
inline constexpr const char *FalscheDvd = "Falsche DvD eingelegt";
inline constexpr const char *FalscherWochentag = "DvD für falschen Wochentag eingelegt";
inline constexpr const char *ArbeitsverzeichnisUngeeignet = "Arbeitsverzeichnis für die Sicherung nicht verwendbar: ";
inline constexpr const char *SicherungStarten = "Sicherungsvorgang starten";
// Servers that share an archive back it up one at a time, once a day.
inline constexpr const char *SicherungAndererServer = "Sicherung läuft auf einem anderen Server";
inline constexpr const char *SicherungSchonGemacht = "Tagessicherung schon von einem anderen Server erstellt";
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
inline constexpr const char *SicherungAbgebrochen = "Sicherung abgebrochen, das Programm wird beendet";
}  // namespace Text
