/*
 * Loads the clients and registers the sheet offers and turns the cart into a recorded cash sale.
 * Loading picks a client for the cart and a register, and checkout stops with a message when no
 * register is chosen. Once its checks pass, m_submitting blocks a second sale while a copy of the
 * lines goes through draft() to the sale service, whose refusals come back as questions or
 * warnings. The sheet can be destroyed during any co_await, so members are touched afterwards only
 * once a QPointer shows it still exists.
 */
#include "widgets/pos/cart_bottom_sheet.h"

#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "services/pos_checkout.h"
#include "services/sale/sale_service.h"
#include "ui/app_feedback_service.h"
#include "widgets/confirm_dialog.h"
#include "widgets/pos/bottom_sheet.h"

#include <QDebug>
#include <QPointer>

#include <cmath>

QCoro::Task<> CartBottomSheet::loadLocalSelectors()
{
    QPointer<CartBottomSheet> self(this);
    // A copy: the second read starts even when the sheet closed during the first.
    const LocalSources sources = m_sources;
    // Both lists are read into locals, so when the second read throws, m_clients and m_caisses
    // keep their earlier content together instead of mixing a new list with an old one.
    std::vector<Client> clients;
    std::vector<Caisse> caisses;
    bool loaded = false;
    try {
        clients = co_await sources.clients();
        caisses = co_await sources.caisses();
        loaded = true;
    } catch (const std::exception& e) {
        qWarning() << "CART_SHEET_SELECTORS_FAILED" << e.what();
    }
    if (!self)
        co_return;
    if (loaded) {
        m_clients = std::move(clients);
        m_caisses = std::move(caisses);
        // The cart's client stays when known here; else the first, as a new cart starts.
        if (!selectedClient())
            m_services.cart.setClientId(m_clients.empty() ? std::nullopt
                                                          : std::optional<std::int64_t>(m_clients.front().id));
        // The register is chosen in three steps: the session's id, then its uuid, then the first
        // in the list. A session register with id 7 that is listed here under id 12 with the same
        // uuid selects 12. An empty list leaves none selected.
        m_selectedCaisseId.reset();
        const std::optional<Caisse>& session = PosSession::caisse();
        if (session) {
            for (const Caisse& caisse : m_caisses)
                if (caisse.id == session->id) {
                    m_selectedCaisseId = caisse.id;
                    break;
                }
            // The session must have a uuid here: two empty optionals compare equal, so without
            // this test a register lacking a uuid would pass as a match.
            if (!m_selectedCaisseId && session->caisseUuid) {
                for (const Caisse& caisse : m_caisses)
                    if (caisse.caisseUuid == session->caisseUuid) {
                        m_selectedCaisseId = caisse.id;
                        break;
                    }
            }
        }
        if (!m_selectedCaisseId && !m_caisses.empty())
            m_selectedCaisseId = m_caisses.front().id;
    }
    // Reached after a failed read too, so the loading state ends and selectorsLoaded is emitted
    // either way.
    m_loadingSelectors = false;
    refresh();
    emit selectorsLoaded();
}

// Compares the lines with the stock map built from those same lines. An empty result means either
// that nothing is short or that the comparison threw.
std::vector<QString> CartBottomSheet::insufficientStock(const std::vector<CartItem>& lines) const
{
    try {
        return shortageTexts(PosCheckout::shortLines(lines, PosCatalog::stockMapOf(lines)));
    } catch (const std::exception& e) {
        // Only the display of the shortages is at stake; the checkout checks again.
        qWarning() << "CART_SHEET_STOCK_CHECK_FAILED" << e.what();
        return {};
    }
}

std::vector<QString> CartBottomSheet::shortageTexts(const std::vector<PosCheckout::Shortage>& shortages)
{
    std::vector<QString> found;
    // The stock figure is rounded to the nearest whole number: 2.6 available for 5 requested reads
    // "(3 dispo / 5 demande)".
    for (const PosCheckout::Shortage& line : shortages)
        found.push_back(line.name + QStringLiteral(" (") + QString::number(static_cast<qint64>(std::llround(line.available)))
                        + QStringLiteral(" dispo / ") + QString::number(line.requested) + QStringLiteral(" demande)"));
    return found;
}

// Takes the client, discount and VAT rate as they stand at the call. amountReceived is left for
// runCheckout to fill in from the amount field.
SaleDraft CartBottomSheet::draft(std::vector<CartItem> lines, const Caisse& caisse, const QDateTime& moment) const
{
    SaleDraft draft;
    draft.lines = std::move(lines);
    draft.client = selectedClient();
    draft.caisse = caisse;
    draft.method = PaymentMethod::ESPECES;
    // A discount that cannot be converted to Money counts as no discount rather than stopping the
    // sale.
    draft.discount = Money::fromDouble(discount()).value_or(Money());
    draft.vatPercent = m_services.settings.facturationSettings().tvaPercent;
    draft.moment = moment;
    draft.observation = kObservation;
    draft.syncReason = QString::fromLatin1(kSyncReason);
    draft.forceSync = true;
    return draft;
}

// Checks what can be refused without the sale service, then locks the sheet and runs the sale. An
// empty cart or a sale in progress ends it silently.
QCoro::Task<> CartBottomSheet::checkout()
{
    const std::vector<CartItem> current = lines();
    if (m_submitting || current.empty())
        co_return;
    const std::optional<Caisse> caisse = selectedCaisse();
    if (!caisse) {
        warn(QStringLiteral("Veuillez choisir une caisse avant d'encaisser."));
        co_return;
    }
    // A uuid made only of blanks counts as missing.
    if (!caisse->caisseUuid || QString::fromStdString(*caisse->caisseUuid).trimmed().isEmpty()) {
        AppFeedbackService::instance().showToast(this, QStringLiteral("Caisse invalide : identifiant local manquant."),
                                                 FeedbackType::error);
        co_return;
    }
    // Set before the first co_await: until then the coroutine runs without giving control back, so
    // a second click already finds the flag raised.
    m_submitting = true;
    refresh();
    // No member is used after this await, because a successful sale closes the sheet.
    co_await runCheckout(current, *caisse);
}

// The sale service checks and records the whole sale, empties the shared cart
// and asks for the one sync; the sheet only gathers the draft and answers.
QCoro::Task<> CartBottomSheet::runCheckout(std::vector<CartItem> lines, Caisse caisse)
{
    QPointer<CartBottomSheet> self(this);
    // The steps after the recording run even when the sheet is gone by then.
    const Services services = m_services;
    // Unlocks the sheet after a refusal or an error so the user can correct and try again. It does
    // nothing once the sheet is gone.
    const auto release = [this, &self] {
        if (!self)
            return;
        m_submitting = false;
        refresh();
    };

    // The clock is read once, so a second attempt after the remainder question keeps the same
    // moment. "this->" is needed because the local variable hides the method of the same name.
    SaleDraft draft = this->draft(std::move(lines), caisse, services.clock.now());
    // An empty field leaves the amount unset, which differs from typing 0. "12,50" is accepted,
    // while "12x" and "-5" are refused before anything is sent.
    const QString typed = m_amountField->text().trimmed();
    if (!typed.isEmpty()) {
        draft.amountReceived = typedAmount(typed);
        if (!draft.amountReceived || *draft.amountReceived < Money()) {
            warn(QStringLiteral("Montant recu invalide : saisissez un montant en chiffres."));
            release();
            co_return;
        }
    }

    std::optional<QString> failure;
    try {
        // Comes before the recording; if the sheet closes during this wait, the sale is not sent
        // at all.
        co_await PosSession::setCaisseAsync(caisse);
        if (!self)
            co_return;
        SaleService sales(services.factures, services.cart);
        SaleOutcome outcome = co_await sales.record(draft);
        // With 1000 typed for a total of 1500, the user chooses between correcting the amount and
        // recording the sale with a remainder. Without a typed amount the question is skipped and
        // the refusal is shown as a warning below.
        if (outcome.refusal == SaleRefusal::amountBelowTotal && draft.amountReceived && *draft.amountReceived >= Money()) {
            if (!self)
                co_return;
            const bool accepted = co_await ConfirmDialog::ask(this, QStringLiteral("Montant insuffisant"), outcome.message,
                                                              QStringLiteral("Corriger"),
                                                              QStringLiteral("Enregistrer avec reste a payer"));
            if (!self)
                co_return;
            if (!accepted) {
                release();
                co_return;
            }
            // The same draft goes back with only this flag changed, so the second attempt carries
            // the lines and amount the user was asked about.
            draft.remainderConfirmed = true;
            outcome = co_await sales.record(draft);
        }
        // A sale recorded by now stays recorded when the sheet is gone; only the messages and the
        // closing are skipped.
        if (!self)
            co_return;
        if (!outcome.recorded()) {
            if (outcome.refusal == SaleRefusal::stockShortage) {
                const std::vector<QString> texts = shortageTexts(outcome.shortages);
                // The warning names at most three short lines: with five, the last two are left
                // out.
                QStringList first;
                for (std::size_t i = 0; i < texts.size() && i < 3; ++i)
                    first << texts[i];
                warn(QStringLiteral("Stock insuffisant : ") + first.join(QStringLiteral(", ")));
            } else if (outcome.refusal == SaleRefusal::recordingFailed) {
                AppFeedbackService::instance().showError(this, outcome.message);
            } else {
                warn(outcome.message);
            }
            release();
            co_return;
        }
        // The receipt may be dereferenced only here, after recorded() has been checked.
        const SaleReceipt& receipt = *outcome.receipt;
        const QString done = receipt.remaining > Money()
            ? QStringLiteral("Vente encaissee depuis le panier. Reste a payer : ") + moneyText(receipt.remaining)
            : QStringLiteral("Vente encaissee depuis le panier.");
        AppFeedbackService::instance().showToast(this, done, FeedbackType::success);
        // Reset without refresh(), since the sheet closes on the next line with the true that
        // reports a recorded sale.
        m_submitting = false;
        BottomSheet::finish(this, true);
        co_return;
    } catch (const std::exception& e) {
        // shown to the user in the error card below
        failure = QString::fromUtf8(e.what());
    }
    // An exception that arrives after the sheet is gone ends here without a message, as there is
    // no widget left to show it on.
    if (!self)
        co_return;
    AppFeedbackService::instance().showError(this, *failure);
    release();
}
