// The disc administration window "Zurevererodi DvD-Verwaltung": the backup
// discs the archive knows, and initialising, testing and retiring the disc in
// the drive. The checks live in DvdVerwaltung, which needs no window.
#pragma once

#include "archiv_server.h"

#include <QDate>
#include <QDialog>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTreeWidget;

// One row of the disc list.
struct DvdZeile {
    qint64 nr = 0;       // the record number, kept as the row's hidden data
    QStringList felder;  // "Nr", "DvD-Id", "Erzeugt", "letzter Backup"
    // The row's text: the four values joined with ";".
    QString Text() const { return felder.join(QLatin1Char(';')); }
};

class DvdVerwaltung {
public:
    DvdVerwaltung(Factory &archiv, const RunState &state, UserMessages &messages,
                  std::function<QDate()> today = [] { return QDate::currentDate(); });

    // The rows of the query "Liste" of AR.DvD, in its order.
    std::vector<DvdZeile> Liste();

    // Asks for an identifier, checks it and the disc, writes the identity
    // file and registers the disc. True when the list must be loaded again.
    bool Initialisieren();

    // Index of the row of the disc in the drive (the last one when several
    // match), or no value after the message that says why there is none.
    std::optional<int> Testen(const std::vector<DvdZeile> &rows);

    // Retires the disc of the selected record, which must be the disc in the
    // drive. True when the list must be loaded again.
    bool Loeschen(std::optional<qint64> selectedNr);

private:
    QString IdentityPath() const;

    Factory &archiv_;
    const RunState &state_;
    UserMessages &messages_;
    std::function<QDate()> today_;
};

// Dates of the list: day, month and two-digit year with the locale's date separator.
QString DvdDatum(const QVariant &value);

class dvdvw : public QDialog {
    Q_OBJECT
public:
    // Loads the list; throws DbError when the query fails.
    dvdvw(ArchivServer &server, QWidget *owner, std::function<QDate()> today = [] { return QDate::currentDate(); });

    // A database error in a handler closes the window; the owner rethrows it
    // here, after the modal loop has ended.
    void RethrowFailure() const;

    QTreeWidget *dvdli;
    QPushButton *BUSuch;
    QPushButton *BUNeu;
    QPushButton *BULoe;
    QPushButton *BUClose;

private slots:
    void BUSuch_Click();
    void BUNeu_Click();
    void BULoe_Click();

private:
    void Laden();
    template <class Work>
    void Handler(Work work);

    DvdVerwaltung verwaltung_;
    std::vector<DvdZeile> rows_;
    std::exception_ptr failure_;
};
