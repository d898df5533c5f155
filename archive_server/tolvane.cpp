#include "tolvane.h"
#include "texts.h"

#include "dvdvw.h"
#include "einstallg.h"
#include "einstserv.h"
#include "sicherung.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

QAction *MenuItem(QMenu *menu, const char *name, const char *caption)
{
    QAction *action = menu->addAction(T(caption));
    action->setObjectName(QLatin1String(name));
    return action;
}

}  // namespace

tolvane::tolvane(ArchivServer &server, QWidget *parent) : QMainWindow(parent), server_(server), zyklus_(server)
{
    setObjectName(QStringLiteral("tolvane"));
    setWindowTitle(T(Text::HauptCaption));
    resize(640, 440);

    auto *central = new QWidget(this);
    auto *layout = new QGridLayout(central);
    Aktiv = new QCheckBox(T(Text::Aktiv), central);
    Aktiv->setObjectName(QStringLiteral("Aktiv"));
    dvderst = new QCheckBox(T(Text::DvdErstellen), central);
    dvderst->setObjectName(QStringLiteral("dvderst"));
    list1 = new QTreeWidget(central);
    list1->setObjectName(QStringLiteral("list1"));
    list1->setColumnCount(1);
    list1->setHeaderLabels({T(Text::ListSpalte)});
    list1->setRootIsDecorated(false);
    list1->setUniformRowHeights(true);
    layout->addWidget(Aktiv, 0, 0, Qt::AlignLeft);
    layout->addWidget(dvderst, 0, 1, Qt::AlignRight);
    anzahl = new QLabel(central);
    anzahl->setObjectName(QStringLiteral("anzahl"));
    layout->addWidget(list1, 1, 0, 1, 2);
    layout->addWidget(anzahl, 2, 0, 1, 2);
    setCentralWidget(central);

    Timer1 = zyklus_.timer();
    connect(&zyklus_, &Zyklus::backupDue, this, [this] {
        if (sicherung_ && sicherung_->AutomaticStartAllowed())
            Guarded([this] { RunBackup(); });
    });
    connect(&zyklus_, &Zyklus::betweenTransfers, this, &tolvane::BetweenTransfers);
    connect(&zyklus_, &Zyklus::countsChanged, this, &tolvane::ShowCounts);
    connect(Aktiv, &QCheckBox::toggled, this, &tolvane::SwitchesChanged);
    connect(dvderst, &QCheckBox::toggled, this, &tolvane::SwitchesChanged);

    archiv = menuBar()->addMenu(T(Text::MenuArchiv));
    archiv->setObjectName(QStringLiteral("archiv"));
    back = MenuItem(archiv, "back", Text::MenuBackup);
    end = MenuItem(archiv, "end", Text::MenuBeenden);
    einst = menuBar()->addMenu(T(Text::MenuEinstellungen));
    einst->setObjectName(QStringLiteral("einst"));
    einstserver = MenuItem(einst, "einstserver", Text::MenuServer);
    einstallgemein = MenuItem(einst, "einstallgemein", Text::MenuAllgemein);
    dvdverw = MenuItem(einst, "dvdverw", Text::MenuDvdVerwaltung);
    connect(back, &QAction::triggered, this, &tolvane::back_Click);
    connect(end, &QAction::triggered, this, &tolvane::end_Click);
    connect(einstserver, &QAction::triggered, this, &tolvane::einstserver_Click);
    connect(einstallgemein, &QAction::triggered, this, &tolvane::einstallgemein_Click);
    connect(dvdverw, &QAction::triggered, this, &tolvane::dvdverw_Click);
}

bool tolvane::Start()
{
    bool running = false;
    Guarded([&] {
        // Saved settings take effect at once: the connections are tried
        // again with them. Closing the window without saving ends the program.
        while (server_.Start(ReadServerSettings()) != ArchivServer::StartResult::Running) {
            einstserv settings(this);
            if (settings.exec() != QDialog::Accepted)
                return;
        }
        running = true;
    });
    if (!running)
        return false;
    const Switches switches = ReadSwitches();
    Aktiv->setChecked(switches.aktiv);
    dvderst->setChecked(switches.dvdErstellen);
    MakeSicherung();
    Timer1->start();
    return true;
}

void tolvane::SwitchesChanged()
{
    zyklus_.SetAktiv(Aktiv->isChecked());
    zyklus_.SetDvdErstellen(dvderst->isChecked());
    WriteSwitches({Aktiv->isChecked(), dvderst->isChecked()});
}

void tolvane::ShowCounts(qint64 waiting, int failed)
{
    anzahl->setText(T(Text::Anzahl).arg(waiting).arg(failed));
}

void tolvane::Beenden()
{
    if (ended_)
        return;
    connect(&zyklus_, &Zyklus::stopped, this, [this] { end_Click(); }, Qt::QueuedConnection);
    zyklus_.Stop();
}

void tolvane::Meldung(const QString &text)
{
    list1->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{text}));
    while (list1->topLevelItemCount() > kMaxLines)
        delete list1->takeTopLevelItem(list1->topLevelItemCount() - 1);
}

void tolvane::Abbruch(const QString &text)
{
    server_.messages().Show(text, MessageIcon::Critical);
    EndProgram(1);
}

void tolvane::EndProgram(int exitCode)
{
    ended_ = true;
    zyklus_.Stop();
    if (sicherung_)
        sicherung_->Stop();
    QCoreApplication::exit(exitCode);
}

void tolvane::closeEvent(QCloseEvent *event)
{
    ended_ = true;
    zyklus_.Stop();
    // A backup still going stops before it records anything, before the
    // connections close.
    if (sicherung_)
        sicherung_->Stop();
    server_.Shutdown();
    event->accept();
}

void tolvane::Timer1_Timer()
{
    if (!ended_)
        zyklus_.Tick();
}

// Saved server settings take effect here, where no transfer holds objects
// of the old connections.
void tolvane::BetweenTransfers()
{
    if (!serverSettingsSaved_)
        return;
    serverSettingsSaved_ = false;
    Guarded([this] { server_.Reconnect(ReadServerSettings()); });
}

void tolvane::RunBackup()
{
    StartBackup(true);
}

void tolvane::MakeSicherung()
{
    // The backup is unattended work: its lines go through the log, which
    // puts them into the activity list as well.
    SicherungUi ui;
    ui.Meldung = [this](const QString &text) { server_.messages().Report(LogLevel::Info, text); };
    // The compression progress rewrites the newest line, which is the
    // "Dateien komprimieren" line the run has just added; nothing when the
    // list is empty.
    ui.Fortschritt = [this](const QString &text) {
        if (QTreeWidgetItem *line = list1->topLevelItem(0))
            line->setText(0, text);
    };
    ui.ListeLeeren = [this] { list1->clear(); };
    ui.Fehler = [this](const QString &text) { server_.messages().Report(LogLevel::Error, text); };
    sicherung_ = std::make_unique<SicherungsLauf>(server_.state, ui);
    connect(sicherung_.get(), &SicherungsLauf::Beendet, this, &tolvane::BackupEnded);
}

// While the worker runs, "Backup" and "Beenden" are off; the timer and the
// transfers go on.
void tolvane::StartBackup(bool automatic)
{
    if (ended_ || !sicherung_ || !sicherung_->Start(automatic, server_.ArchivVerbinder()))
        return;
    back->setEnabled(false);
    end->setEnabled(false);
}

void tolvane::BackupEnded()
{
    back->setEnabled(true);
    end->setEnabled(true);
    if (const std::exception_ptr failure = sicherung_->failure())
        Guarded([failure] { std::rethrow_exception(failure); });
}

void tolvane::back_Click()
{
    StartBackup(false);
}

void tolvane::end_Click()
{
    server_.Shutdown();
    EndProgram(0);
}

// Saved server settings take effect at once: once the transfers going on
// have ended (no new one starts meanwhile), a tick connects anew with them.
void tolvane::einstserver_Click()
{
    einstserv settings(this);
    if (settings.exec() == QDialog::Accepted) {
        serverSettingsSaved_ = true;
        zyklus_.RequestBetweenTransfers();
    }
}

void tolvane::einstallgemein_Click()
{
    Guarded([this] {
        einstallg settings(server_, this);
        settings.exec();
        settings.RethrowFailure();
    });
}

void tolvane::dvdverw_Click()
{
    Guarded([this] {
        dvdvw window(server_, this);
        window.exec();
        window.RethrowFailure();
    });
}
