/*
 * Builds the labels, heading and buttons of the entry cards and turns a failed request into a
 * sentence to show. The builders append to the column the caller passes, in call order, and
 * entryCardText() is the base of the heading texts as well.
 */
#include "pages/entry/entry_card_parts.h"

#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "pages/entry/entry_navigation.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"
#include "widgets/action_card.h"
#include "widgets/app_button.h"
#include "widgets/enter_key_click.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QLabel* entryCardText(const QString& text, const QString& objectName, int pixelSize, QFont::Weight weight)
{
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // QLabel otherwise guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setPixelFont(label, pixelSize, weight);
    return label;
}

void addEntryCardHeading(QVBoxLayout* column, LineIcon icon, const QColor& primary, const QString& title,
                         const QString& titleName, const QString& text, const QString& textName)
{
    column->addWidget(ActionCard::iconTile(lineIcon(icon, primary), primary, 56));
    column->addWidget(entryCardText(title, titleName, 22, QFont::Bold));
    column->addWidget(entryCardText(text, textName, 14, QFont::Normal));
}

void addEntryCardButtons(QVBoxLayout* column, AppButton* submit, const QString& objectName, QWidget* page,
                         std::function<void()> action)
{
    submit->setObjectName(objectName);
    submit->setFocusPolicy(Qt::StrongFocus);
    submit->setMinimumHeight(46);
    submit->setAction(std::move(action));
    clickOnEnter(submit);
    column->addWidget(submit);

    auto* back = new QPushButton(lineIcon(LineIcon::arrowBack, ThemeColors::primary(page)),
                                 QStringLiteral("Retour a la connexion"));
    back->setObjectName(QStringLiteral("backToLoginButton"));
    back->setFlat(true);
    // Lets Enter click the button when it has the focus; a QPushButton without it answers to
    // Space.
    back->setAutoDefault(true);
    // The page is the connection's context, so the link ends with the page and the lambda never
    // runs on a deleted one.
    QObject::connect(back, &QPushButton::clicked, page, [page] { openLoginAlone(page); });
    column->addWidget(back, 0, Qt::AlignHCenter);
}

// Rethrows the stored exception to sort it by type. The pointer must not be null, so call it with
// std::current_exception() inside a catch block. An exception of another type, even one not
// derived from std::exception, gives the fallback.
QString entryFailureText(std::exception_ptr failure, const QString& fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LoginFailureException& refusal) {
        // Shown to the user as the server wrote it.
        return refusal.message();
    } catch (const AuthNetworkException& unreachable) {
        // Shown to the user as the network layer wrote it.
        return unreachable.message();
    } catch (...) {
        // Shown to the user in plain words.
        return fallback;
    }
}
