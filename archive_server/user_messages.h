// The one way the archive server's work talks to the operator: modal message
// boxes, the input box and the beep. Windows pass the dialog implementation;
// tests pass one that records.
#pragma once

#include "texts.h"

#include <QString>

class QWidget;

enum class MessageIcon { Critical, Exclamation, Information };

class UserMessages {
public:
    virtual ~UserMessages() = default;
    virtual void Show(const QString &text, MessageIcon icon,
                      const QString &title = QString::fromLatin1(Text::Title)) = 0;
    // The modal input box; cancelling gives empty text.
    virtual QString Ask(const QString &prompt, const QString &title, const QString &defaultText = QString()) = 0;
    virtual void Beep() = 0;
};

// Qt's modal message box and input dialog, owned by a window.
class DialogMessages : public UserMessages {
public:
    void SetOwner(QWidget *owner) { owner_ = owner; }
    void Show(const QString &text, MessageIcon icon, const QString &title) override;
    QString Ask(const QString &prompt, const QString &title, const QString &defaultText) override;
    void Beep() override;

private:
    QWidget *owner_ = nullptr;
};
