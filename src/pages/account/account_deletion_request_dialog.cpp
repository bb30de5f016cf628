/*
 * Builds a small dialog with a reason box and two buttons, and turns its outcome into one awaited
 * value. ask() opens the dialog without blocking, then waits on a RouteCompletion that the
 * dialog's signals fulfil. The reason is read while the dialog still exists, as closing it also
 * deletes it.
 */
#include "pages/account/account_deletion_request_dialog.h"

#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "widgets/kind_button.h"
#include "widgets/label_factory.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

AccountDeletionRequestDialog::AccountDeletionRequestDialog(QWidget* parent)
    : QDialog(parent)
    , m_reason(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("coreDeletionDialog"));
    setWindowTitle(QStringLiteral("Demander suppression Core"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addWidget(plainLabel(QStringLiteral("Demander suppression Core"), 16, QFont::Bold, ThemeColors::onSurface(this), this));
    column->addWidget(plainLabel(QStringLiteral("Motif facultatif"), 12, QFont::DemiBold,
                                 ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), this));
    m_reason->setObjectName(QStringLiteral("deletionReason"));
    m_reason->setPlaceholderText(QStringLiteral("Expliquez brièvement la demande"));
    // Tab moves on to the buttons instead of typing a tab into the text.
    m_reason->setTabChangesFocus(true);
    // Two lines at least, four at most before it scrolls.
    const int line = QFontMetrics(m_reason->font()).lineSpacing();
    // A line spacing of 16 gives a box between 44 and 76 pixels high.
    m_reason->setMinimumHeight(line * 2 + 12);
    m_reason->setMaximumHeight(line * 4 + 12);
    column->addWidget(m_reason);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new KindButton(KindButton::Kind::text, LineIcon::arrowBack, QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("deletionCancel"));
    auto* send = new KindButton(KindButton::Kind::filled, LineIcon::cloudOff, QStringLiteral("Envoyer"));
    send->setObjectName(QStringLiteral("deletionSend"));
    send->setAccent(QColor(0xDC, 0x26, 0x26));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(send, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(send);
    column->addLayout(row);
    resize(420, sizeHint().height());
}

QString AccountDeletionRequestDialog::reason() const
{
    return m_reason->toPlainText();
}

QCoro::Task<std::optional<QString>> AccountDeletionRequestDialog::ask(QWidget* parent)
{
    // The window, not the widget that asked, owns the dialog, so the caller may be gone when the
    // answer comes.
    auto* dialog = new AccountDeletionRequestDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by both handlers and this coroutine, so it outlives the dialog whichever way that
    // ends.
    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        // Accepting with an empty box gives a valid QVariant holding an empty string; any other
        // result gives an invalid one, which is how the two are told apart below.
        answer->complete(result == QDialog::Accepted ? QVariant(dialog->reason()) : QVariant());
    });
    // Taken down with its window: no answer.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    dialog->open();
    const QVariant chosen = co_await answer->wait();
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return std::optional<QString>(chosen.toString());
}
