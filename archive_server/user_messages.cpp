#include "user_messages.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

void DialogMessages::Show(const QString &text, MessageIcon icon, const QString &title)
{
    QMessageBox::Icon shown = QMessageBox::Critical;
    if (icon == MessageIcon::Exclamation)
        shown = QMessageBox::Warning;
    else if (icon == MessageIcon::Information)
        shown = QMessageBox::Information;
    QMessageBox box(shown, title, text, QMessageBox::Ok, owner_);
    box.exec();
}

QString DialogMessages::Ask(const QString &prompt, const QString &title, const QString &defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(owner_, title, prompt, QLineEdit::Normal, defaultText, &ok);
    return ok ? text : QString();
}

void DialogMessages::Beep()
{
    QApplication::beep();
}
