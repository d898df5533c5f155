// Texts the archive server shows, exactly as the user sees them.
#pragma once

#include <QString>

// The texts are UTF-8 in the source.
inline QString T(const char *text)
{
    return QString::fromUtf8(text);
}

namespace Text {
inline constexpr const char *Title = "Zurevererodi";
inline constexpr const char *WwsNichtErreichbar = "WWS-Server nicht erreichbar";
inline constexpr const char *ArchivNichtErreichbar = "Archiv-Server nicht erreichbar";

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
}  // namespace Text
