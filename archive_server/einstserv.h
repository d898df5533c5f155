// The server-settings window "Zurevererodi Einstellungen Server": addresses
// and ports of the WWS and archive database servers.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class einstserv : public QDialog {
    Q_OBJECT
public:
    explicit einstserv(QWidget *owner);

    QLineEdit *wwsip;
    QLineEdit *wwsport;
    QLineEdit *arip;
    QLineEdit *arport;
    QPushButton *BUSpeich;
    QPushButton *BUClose;

private slots:
    void BUSpeich_Click();
};
