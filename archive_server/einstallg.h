// The general-settings window "Zurevererodi Einstellungen allgemein": the
// operating parameters kept in AR.Para "1".
#pragma once

#include "archiv_server.h"

#include <QDialog>

#include <exception>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class einstallg : public QDialog {
    Q_OBJECT
public:
    // Loads the fields; throws DbError when AR.Para "1" cannot be read.
    einstallg(ArchivServer &server, QWidget *owner);

    // A database error while saving closes the window; the owner rethrows it
    // here, after the modal loop has ended.
    void RethrowFailure() const;

    QLineEdit *logpath;
    QLineEdit *dvdpath;
    QLineEdit *Temppath;
    QTimeEdit *backuptime;
    QDateEdit *lastbackup;
    QLineEdit *DBLogout;
    QLineEdit *aktdvdid;
    QPushButton *BUSpeich;
    QPushButton *BUClose;

private slots:
    void BUSpeich_Click();

private:
    ArchivServer &server_;
    std::exception_ptr failure_;
};
