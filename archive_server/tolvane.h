// The main window "Ferrow Rivavuvirave Verbindungsserver": the two check
// boxes, the activity list, the polling timer and the menus. The widgets are
// public, as the polling, backup and disc code drive them.
#pragma once

#include "archiv_server.h"
#include "sicherung_lauf.h"
#include "zyklus.h"

#include <QMainWindow>

#include <exception>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;

class tolvane : public QMainWindow {
    Q_OBJECT
public:
    tolvane(ArchivServer &server, QWidget *parent = nullptr);

    // Start-up, before the window is first shown: both connections and the
    // parameters, then the timer. Gives false when the program must end (a
    // connection failed and the server settings were shown, or a database
    // call failed and was reported).
    bool Start();

    // Puts a line at the top of the activity list, which keeps the newest 100.
    void Meldung(const QString &text);

    // Reports an error no handler caught, and ends the program.
    void Abbruch(const QString &text);

    // Runs a handler's work; an error that escapes it ends the program. A
    // database or backup error is shown with its source.
    template <class Work>
    void Guarded(Work work)
    {
        try {
            work();
        } catch (const DbError &error) {
            Abbruch(error.source() + QStringLiteral(": ") + error.description());
        } catch (const std::exception &error) {
            Abbruch(QString::fromUtf8(error.what()));
        }
    }

    // The daily backup onto the disc, when the tick finds it due: started in
    // its worker thread unless one is running or the pause after a refused
    // or failed run is not over. Virtual, so that a test can see the tick
    // call it.
    virtual void RunBackup();

    // The backup's worker; made by Start.
    SicherungsLauf *sicherung() { return sicherung_.get(); }

    bool ended() const { return ended_; }
    ArchivServer &server() { return server_; }
    Zyklus &zyklus() { return zyklus_; }

    // Ends the program cleanly as on SIGTERM: no new transfer, a running
    // converter stopped with its document left waiting, then the shutdown.
    void Beenden();

    QCheckBox *Aktiv;
    QCheckBox *dvderst;
    QTreeWidget *list1;
    QLabel *anzahl;  // waiting and failed documents
    QTimer *Timer1;
    QMenu *archiv;
    QAction *back;
    QAction *end;
    QMenu *einst;
    QAction *einstserver;
    QAction *einstallgemein;
    QAction *dvdverw;

    static constexpr int kMaxLines = 100;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void Timer1_Timer();
    void back_Click();
    void end_Click();
    void einstserver_Click();
    void einstallgemein_Click();
    void dvdverw_Click();

private:
    void EndProgram(int exitCode);
    void SwitchesChanged();
    void ShowCounts(qint64 waiting, int failed);
    void BetweenTransfers();
    void MakeSicherung();
    void StartBackup(bool automatic);
    void BackupEnded();

    ArchivServer &server_;
    Zyklus zyklus_;
    bool ended_ = false;
    // The server settings were saved; the cycle connects anew between
    // transfers.
    bool serverSettingsSaved_ = false;
    std::unique_ptr<SicherungsLauf> sicherung_;
};
