#include "sicherung_lauf.h"
#include "texts.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Two failures that differ only in the run's zip name (which carries the
// time of the run) have the same cause: a full disc stays full.
QString WithoutZipName(const QString &text)
{
    static const QRegularExpression zipName(QStringLiteral("ar_[0-9]{8}_[0-9]{6}\\.zip"));
    return QString(text).replace(zipName, QStringLiteral("ar_*.zip"));
}

}  // namespace

SicherungsLauf::SicherungsLauf(RunState &state, SicherungUi ui, Sicherung::Clock now, QObject *parent)
    : QObject(parent), state_(state), ui_(std::move(ui)), now_(std::move(now))
{
    // Emitted in the worker, received here in the window's thread: queued.
    connect(this, &SicherungsLauf::Zeile, this, &SicherungsLauf::OnZeile, Qt::QueuedConnection);
    connect(this, &SicherungsLauf::Fortschritt, this, &SicherungsLauf::OnFortschritt, Qt::QueuedConnection);
    connect(this, &SicherungsLauf::Leeren, this, &SicherungsLauf::OnLeeren, Qt::QueuedConnection);
    connect(this, &SicherungsLauf::Fehler, this, &SicherungsLauf::OnFehler, Qt::QueuedConnection);
    connect(this, &SicherungsLauf::Fertig, this, &SicherungsLauf::OnFertig, Qt::QueuedConnection);
}

SicherungsLauf::~SicherungsLauf()
{
    if (thread_) {
        thread_->requestInterruption();
        thread_->wait();
        delete thread_;
    }
}

bool SicherungsLauf::AutomaticStartAllowed() const
{
    return !thread_ && (!retryAfter_.isValid() || now_() >= retryAfter_);
}

bool SicherungsLauf::Start(bool automatic, Verbinden verbinden)
{
    if (thread_)
        return false;
    verbinden_ = std::move(verbinden);
    automatic_ = automatic;
    quiet_ = automatic && retryAfter_.isValid();
    runFailure_.clear();
    failure_ = nullptr;
    ergebnis_ = Sicherung::Ergebnis::Fehler;
    runState_ = state_;
    thread_ = QThread::create([this] { Work(); });
    thread_->setObjectName(QStringLiteral("Sicherung"));
    thread_->start();
    emit Gestartet();
    return true;
}

void SicherungsLauf::Stop()
{
    if (!thread_)
        return;
    thread_->requestInterruption();
    thread_->wait();
    // The worker's last lines and its end are still queued: handle them now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// In the worker thread: its own connection, its own copy of the running
// program's state, and nothing but queued signals to the window.
void SicherungsLauf::Work()
{
    SicherungUi ui;
    ui.Meldung = [this](const QString &text) { emit Zeile(text); };
    ui.Fortschritt = [this](const QString &text) { emit Fortschritt(text); };
    ui.ListeLeeren = [this] { emit Leeren(); };
    ui.Fehler = [this](const QString &text) { emit Fehler(text); };
    ui.Abbrechen = [] { return QThread::currentThread()->isInterruptionRequested(); };
    try {
        std::unique_ptr<Factory> archiv = verbinden_();
        if (!archiv->connectionUp()) {
            emit Fehler(T(Text::ArchivNichtErreichbar) + QStringLiteral(": ") + archiv->lastError());
        } else {
            // The turn lives on this run's connection: a server that dies
            // during its backup gives it up with the connection.
            const BackupTurn turn(*archiv);
            if (!turn.taken()) {
                emit Zeile(T(Text::SicherungAndererServer));
                ergebnis_ = Sicherung::Ergebnis::Abgewiesen;
            } else if (automatic_ && BackupMadeToday(*archiv, runState_, now_().date())) {
                emit Zeile(T(Text::SicherungSchonGemacht));
                ergebnis_ = Sicherung::Ergebnis::Beendet;
            } else {
                Sicherung sicherung(*archiv, runState_, ui, now_);
                ergebnis_ = sicherung.Run();
            }
        }
    } catch (...) {
        failure_ = std::current_exception();
        ergebnis_ = Sicherung::Ergebnis::Fehler;
    }
    emit Fertig();
}

void SicherungsLauf::OnZeile(const QString &text)
{
    if (!quiet_)
        ui_.Meldung(text);
}

void SicherungsLauf::OnFortschritt(const QString &text)
{
    if (!quiet_)
        ui_.Fortschritt(text);
}

void SicherungsLauf::OnLeeren()
{
    if (!quiet_)
        ui_.ListeLeeren();
}

void SicherungsLauf::OnFehler(const QString &text)
{
    runFailure_ = text;
    // A retry that fails for the same reason says nothing new.
    if (!quiet_ || WithoutZipName(text) != WithoutZipName(lastFailure_))
        ui_.Fehler(text);
}

void SicherungsLauf::OnFertig()
{
    if (!thread_)
        return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    state_.dvdpath = runState_.dvdpath;
    if (ergebnis_ == Sicherung::Ergebnis::Beendet) {
        state_.lastbackup = runState_.lastbackup;
        // A quiet retry that now succeeds says so.
        if (quiet_)
            ui_.Meldung(T(Text::SicherungBeendet));
        lastFailure_.clear();
        retryAfter_ = QDateTime();
    } else {
        lastFailure_ = runFailure_;
        retryAfter_ = now_().addSecs(kRetryPauseSeconds);
    }
    emit Beendet(static_cast<int>(ergebnis_));
}
