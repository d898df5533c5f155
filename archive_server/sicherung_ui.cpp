// The backup run as the main window starts it: from the polling tick when it
// is due and from the menu item "Backup".
#include "sicherung.h"
#include "tolvane.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QTreeWidget>

void tolvane::RunBackup()
{
    // One run at a time: a tick or a menu click handled while a message of
    // the run is open, or while the run lets events through, starts nothing.
    static bool running = false;
    if (running || ended())
        return;
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    SicherungUi ui;
    ui.Meldung = [this](const QString &text) { Meldung(text); };
    // The compression progress rewrites the newest line, which is the
    // "Dateien komprimieren" line the run has just added; nothing when the
    // list is empty.
    ui.Fortschritt = [this](const QString &text) {
        if (QTreeWidgetItem *line = list1->topLevelItem(0))
            line->setText(0, text);
    };
    ui.ListeLeeren = [this] { list1->clear(); };
    ui.Bedienung = [this](bool enabled) {
        back->setEnabled(enabled);
        end->setEnabled(enabled);
        if (enabled)
            Timer1->start();
        else
            Timer1->stop();
    };
    ui.Ereignisse = [] { QCoreApplication::processEvents(); };
    Sicherung sicherung(server().archiv(), server().state, server().messages(), ui);
    Guarded([&sicherung] { sicherung.Run(); });
}
