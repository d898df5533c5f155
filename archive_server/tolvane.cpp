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

tolvane::tolvane(ArchivServer &server, QWidget *parent) : QMainWindow(parent), server_(server)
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
    layout->addWidget(list1, 1, 0, 1, 2);
    setCentralWidget(central);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &tolvane::Timer1_Timer);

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
    try {
        // Saved settings take effect at once: the connections are tried
        // again with them. Closing the window without saving ends the program.
        while (server_.Start(ReadServerSettings()) != ArchivServer::StartResult::Running) {
            einstserv settings(this);
            if (settings.exec() != QDialog::Accepted)
                return false;
        }
    } catch (const std::exception &error) {
        Abbruch(error);
        return false;
    }
    MakeSicherung();
    Timer1->start();
    return true;
}

void tolvane::Meldung(const QString &text)
{
    list1->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{text}));
    while (list1->topLevelItemCount() > kMaxLines)
        delete list1->takeTopLevelItem(list1->topLevelItemCount() - 1);
}

void tolvane::Abbruch(const std::exception &error)
{
    QString text = QString::fromUtf8(error.what());
    if (const auto *dbError = dynamic_cast<const DbError *>(&error))
        text = dbError->source() + QStringLiteral(": ") + text;
    server_.messages().Show(text, MessageIcon::Critical);
    EndProgram(1);
}

void tolvane::EndProgram(int exitCode)
{
    ended_ = true;
    Timer1->stop();
    if (sicherung_)
        sicherung_->Stop();
    QCoreApplication::exit(exitCode);
}

void tolvane::closeEvent(QCloseEvent *event)
{
    ended_ = true;
    Timer1->stop();
    // A backup still going stops before it records anything, before the
    // connections close.
    if (sicherung_)
        sicherung_->Stop();
    server_.Shutdown();
    event->accept();
}

void tolvane::Timer1_Timer()
{
    if (tickRunning_ || ended_)
        return;
    tickRunning_ = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{tickRunning_};

    if (serverSettingsSaved_) {
        serverSettingsSaved_ = false;
        Guarded([this] { server_.Reconnect(ReadServerSettings()); });
        if (ended_)
            return;
    }
    const RunState &state = server_.state;
    if (BackupDue(QTime::currentTime(), QDate::currentDate(), state.backuptime, state.lastbackup,
                  dvderst->isChecked()) &&
        sicherung_ && sicherung_->AutomaticStartAllowed()) {
        Guarded([this] { RunBackup(); });
        if (ended_)
            return;
    }
    if (!Aktiv->isChecked()) {
        Timer1->setInterval(10000);
        return;
    }
    Timer1->stop();
    Guarded([this] {
        if (!polling_) {
            converter_ = std::make_unique<KestranProcess>(FindKestran(), [this] { return !ended_; });
            polling_ = std::make_unique<Polling>(
                server_.wws(), server_.archiv(), server_.messages(),
                [this](const QString &text) { Meldung(text); }, *converter_);
        }
        try {
            const QString id = polling_->NextWaitingId();
            if (!id.isEmpty() && polling_->Uebernahme(id) == Polling::Result::ConverterNotStarted)
                Aktiv->setChecked(false);
        } catch (const std::exception &) {
            // Ended while the converter ran (the connections are closed by
            // now): nothing was deleted, and nothing more is shown.
            if (ended_)
                return;
            throw;
        }
    });
    if (ended_)
        return;
    Timer1->setInterval(100);
    Timer1->start();
}

void tolvane::RunBackup()
{
    StartBackup(true);
}

void tolvane::MakeSicherung()
{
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
    ui.Fehler = [this](const QString &text) {
        Meldung(text);
        qWarning("%s", qPrintable(text));
    };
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

// Saved server settings take effect at once: the next tick, which never
// starts while a transfer is going on, connects anew with them.
void tolvane::einstserver_Click()
{
    einstserv settings(this);
    if (settings.exec() == QDialog::Accepted)
        serverSettingsSaved_ = true;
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
