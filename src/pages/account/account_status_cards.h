#pragma once

#include "widgets/kind_button.h"

#include <QColor>
#include <QList>

#include <functional>

class QWidget;

// The four cards of the account screen, built for one state of the account.
// The screen rebuilds them after each load; their buttons call back into it.
class AccountStatusCards final {
public:
    static const QColor kGreen;
    static const QColor kOrange;
    static const QColor kRed;

    struct State {
        bool linked = false;
        bool verified = false;
        bool demo = false;
    };
    using Action = std::function<void()>;

    AccountStatusCards() = delete;

    // Takes ownership of `body` (the account fields and their save button).
    static QWidget* account(const State& state, QWidget* body, const QWidget* context);
    static QWidget* verification(const State& state, const Action& verify, const QWidget* context);
    static QWidget* sync(const State& state, const Action& refresh, const Action& recover, const Action& activate,
                         const QWidget* context);
    static QWidget* deletion(const Action& deleteLocal, const Action& requestCore, const QWidget* context);

    // A button of the screen, named `name` for tests.
    static KindButton* button(KindButton::Kind kind, LineIcon icon, const QString& label, const QString& name,
                              const Action& action);
    // Buttons at the right of their row.
    static QWidget* buttonRow(const QList<QWidget*>& buttons);
};
