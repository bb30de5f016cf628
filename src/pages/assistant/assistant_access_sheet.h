#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// The sheet behind a reply that asks the user to act on the account: a robot
// icon, the reply's meta title (else "Action requise"), the reply's text,
// "Verifier mon compte" and "Continuer en local". Both buttons close it.
class AssistantAccessSheet final {
public:
    AssistantAccessSheet() = delete;

    static QString titleFor(const QString& metaTitle);
    // True when the user chose to check the account; false on "Continuer en
    // local" or a dismissal.
    static QCoro::Task<bool> ask(QWidget* parent, QString title, QString text);
};
